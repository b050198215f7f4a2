/*
 * Runs the backup, restore, check, migrate and schema-upgrade subcommands: each builds its parser
 * through CommandOutput::prepare, checks its own options, loads the server configuration where it
 * needs one, and hands the work to the Maintenance or SchemaVersion functions. All five share one
 * exit pattern: 2 for missing or malformed options, 1 when the configuration or the operation
 * fails, 0 on success. Results and summaries go to standard output, while progress, warnings and
 * errors go to standard error, so a script can capture the result alone.
 */
#include "cli/maintenancecommands.h"

#include <QCommandLineParser>
#include <QDir>

#include "cli/commandoutput.h"
#include "common/dburl.h"
#include "common/passwordfile.h"
#include "maintenance/maintenancebackup.h"
#include "maintenance/maintenancecheck.h"
#include "maintenance/maintenancemigrate.h"
#include "maintenance/schemaversion.h"
#include "service/serverconfig.h"

namespace MaintenanceCommands {

namespace {

using CommandOutput::prepare;
using CommandOutput::printErr;
using CommandOutput::printOut;

// Both progress and warning lines go to standard error, which leaves standard output for the
// summary or the list of problems.
Maintenance::Reporter stderrReporter()
{
    Maintenance::Reporter reporter;
    reporter.progress = [](const QString &line) { printErr(line); };
    reporter.warning = [](const QString &line) { printErr(line); };
    return reporter;
}

// Prints the loader's reason after "error: "; every caller turns false into exit status 1.
bool loadConfig(const QCommandLineParser &parser, ServerConfig *config)
{
    QString error;
    if (!ServerConfig::load(parser, config, &error)) {
        printErr(QStringLiteral("error: ") + error);
        return false;
    }
    return true;
}

} // namespace

int Backup(const QStringList &arguments)
{
    QCommandLineParser parser;
    prepare(parser, arguments,
            QStringLiteral("Writes a consistent backup of the data folder (databases and images, with a manifest "
                           "of counts and SHA-256 checksums) to one tar file while the server runs."),
            {{QStringLiteral("to"), QStringLiteral("The archive file to write (must not exist)."), QStringLiteral("FILE")},
             {QStringLiteral("wait"),
              QStringLiteral("Seconds to wait for images whose upload is still on its way (default 10)."),
              QStringLiteral("SECONDS"), QStringLiteral("10")}});
    // --wait defaults to "10". A non-number or a negative value is refused with status 2, as is a
    // missing --to, before any configuration is read.
    bool waitOk = false;
    Maintenance::BackupOptions options;
    options.waitSeconds = parser.value(QStringLiteral("wait")).toInt(&waitOk);
    if (parser.value(QStringLiteral("to")).isEmpty() || !waitOk || options.waitSeconds < 0) {
        printErr(QStringLiteral("error: --to FILE is required; --wait must be a number of seconds"));
        return 2;
    }
    ServerConfig config;
    if (!loadConfig(parser, &config))
        return 1;
    QString summary, error;
    // A relative --to path is resolved against the current directory, so Backup always receives an
    // absolute path.
    if (!Maintenance::Backup(config, QDir::current().absoluteFilePath(parser.value(QStringLiteral("to"))), options,
                             stderrReporter(), &summary, &error)) {
        printErr(QStringLiteral("error: ") + error);
        return 1;
    }
    printOut(summary);
    return 0;
}

int Restore(const QStringList &arguments)
{
    QCommandLineParser parser;
    prepare(parser, arguments,
            QStringLiteral("Restores a backup into an empty or new data folder (SQLite), verifying it against its "
                           "manifest. Never overwrites anything."),
            {{QStringLiteral("from"), QStringLiteral("The backup file."), QStringLiteral("FILE")}});
    // Restore reads no ServerConfig: the target folder is taken from --data, or from
    // MEDIFOLIO_DATA when that is empty, and both it and --from must be non-empty.
    QString dataDir = parser.value(QStringLiteral("data"));
    if (dataDir.isEmpty())
        dataDir = qEnvironmentVariable("MEDIFOLIO_DATA");
    if (parser.value(QStringLiteral("from")).isEmpty() || dataDir.isEmpty()) {
        printErr(QStringLiteral("error: --from FILE and --data DIR are required"));
        return 2;
    }
    QString summary, error;
    if (!Maintenance::Restore(parser.value(QStringLiteral("from")), dataDir, stderrReporter(), &summary, &error)) {
        printErr(QStringLiteral("error: ") + error);
        return 1;
    }
    printOut(summary);
    return 0;
}

int Check(const QStringList &arguments)
{
    QCommandLineParser parser;
    prepare(parser, arguments,
            QStringLiteral("Checks a data folder: every live image row has its stored file of its length, every "
                           "stored file has a row, the databases pass their integrity check. Exit status 0 only "
                           "when all pass; the problems are listed on standard output."),
            {});
    ServerConfig config;
    if (!loadConfig(parser, &config))
        return 1;
    // Check returning false means the check could not run (status 1 with the error). Problems it
    // finds come back in the list instead, and any of them also makes the status 1.
    QStringList problems;
    QString summary, error;
    if (!Maintenance::Check(config, stderrReporter(), &problems, &summary, &error)) {
        printErr(QStringLiteral("error: ") + error);
        return 1;
    }
    // One problem per line on standard output; the summary goes to standard error on failure and
    // to standard output on success.
    for (const QString &problem : std::as_const(problems))
        printOut(problem);
    if (!problems.isEmpty()) {
        printErr(QStringLiteral("check failed: ") + summary);
        return 1;
    }
    printOut(QStringLiteral("check passed: ") + summary);
    return 0;
}

int Migrate(const QStringList &arguments)
{
    QCommandLineParser parser;
    prepare(parser, arguments,
            QStringLiteral("Copies the SQLite archive of the data folder into an empty MariaDB database and "
                           "verifies it. The password comes from MEDIFOLIO_DB_PASSWORD, MEDIFOLIO_DB_PASSWORD_FILE "
                           "or --db-password-file. Stop the server first: writes made during the copy are not "
                           "in it."),
            {{QStringLiteral("to"), QStringLiteral("The MariaDB database: mysql://user@host:port/db."),
              QStringLiteral("URL")}});
    DatabaseUrl target;
    QString error;
    if (parser.value(QStringLiteral("to")).isEmpty()) {
        printErr(QStringLiteral("error: --to mysql://user@host:port/db is required"));
        return 2;
    }
    if (!DatabaseUrl::parse(parser.value(QStringLiteral("to")), &target, &error)
        || target.kind != DatabaseUrl::Kind::MySQL) {
        printErr(QStringLiteral("error: --to: ") + (error.isEmpty() ? QStringLiteral("must be a mysql:// URL") : error));
        return 2;
    }
    // Password precedence: MEDIFOLIO_DB_PASSWORD wins whenever it is set, even when empty.
    // Otherwise --db-password-file overrides MEDIFOLIO_DB_PASSWORD_FILE. With neither, the
    // password stays whatever the URL parse left.
    if (qEnvironmentVariableIsSet("MEDIFOLIO_DB_PASSWORD")) {
        target.password = qEnvironmentVariable("MEDIFOLIO_DB_PASSWORD");
    } else {
        QString file = qEnvironmentVariable("MEDIFOLIO_DB_PASSWORD_FILE");
        if (parser.isSet(QStringLiteral("db-password-file")))
            file = parser.value(QStringLiteral("db-password-file"));
        if (!file.isEmpty() && !ReadPasswordFile(file, DashMeans::FileName, &target.password)) {
            printErr(QStringLiteral("error: cannot read password file %1").arg(file));
            return 1;
        }
    }
    // The source is the data folder's SQLite archive, whatever the
    // environment names for serving.
    ServerConfig config;
    if (!loadConfig(parser, &config))
        return 1;
    QString summary;
    if (!Maintenance::Migrate(config, target, stderrReporter(), &summary, &error)) {
        printErr(QStringLiteral("error: ") + error);
        return 1;
    }
    printOut(summary);
    return 0;
}

int Upgrade(const QStringList &arguments)
{
    QCommandLineParser parser;
    prepare(parser, arguments,
            QStringLiteral("Upgrades the archive's schema to this server's version. Back the data folder up "
                           "first (medifolio-server backup)."),
            {});
    ServerConfig config;
    if (!loadConfig(parser, &config))
        return 1;
    QString error;
    // Counts the lines upgrade reports. Zero lines means no step ran, e.g. an archive already at
    // SchemaVersion::Current prints "already; nothing to do".
    int steps = 0;
    if (!SchemaVersion::upgrade(
            SchemaVersion::Settings::of(config),
            [&steps](const QString &line) {
                ++steps;
                printOut(line);
            },
            &error)) {
        printErr(QStringLiteral("error: ") + error);
        return 1;
    }
    printOut(steps == 0 ? QStringLiteral("schema version %1 already; nothing to do").arg(SchemaVersion::Current)
                        : QStringLiteral("upgraded %1 to schema version %2")
                              .arg(config.archiveDb.describe())
                              .arg(SchemaVersion::Current));
    return 0;
}

} // namespace MaintenanceCommands
