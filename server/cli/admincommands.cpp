/*
 * Parses the server program's command line and runs one subcommand. run() takes the subcommand
 * name out of the arguments and dispatches to it. Each cmd function parses and checks its own
 * options, then loads the configuration and opens the databases through Context before it touches
 * any data. init and demo share initialise(), which creates the folder, every schema and the
 * version file in a fixed order. serve checks the schema version, prepares the search index and
 * runs the record server until a stop signal. Bad or missing options give exit code 2, later
 * failures 1, success 0.
 */
#include "cli/admincommands.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <thread>

#include "buildconfig.h"
#include "cli/commandoutput.h"
#include "cli/demodata.h"
#include "cli/maintenancecommands.h"
#include "cli/securitycommands.h"
#include "common/datafolder.h"
#include "common/passwordfile.h"
#include "maintenance/archiveadmin.h"
#include "maintenance/schemaversion.h"
#include "service/recordserver.h"
#include "service/serverconfig.h"
#include "storage/searchindex.h"
#include "storage/storage.h"

namespace AdminCommands {

namespace {

using CommandOutput::prepare;
using CommandOutput::printErr;
using CommandOutput::printOut;

// The configuration and the opened databases of one subcommand.
struct Context
{
    // Filled by open(). Its fields choose the databases, the forum table and the data folder that
    // every later step uses.
    ServerConfig config;
    std::unique_ptr<Storage> archive;
    std::unique_ptr<Storage> forum; // null when the forum role is off

    // Loads the configuration from the parsed options, then opens the archive and, only when the
    // forum role is enabled, the forum database. It returns false, with the reason on standard
    // error, only when the configuration cannot be loaded.
    bool open(const QCommandLineParser &parser)
    {
        QString error;
        if (!ServerConfig::load(parser, &config, &error)) {
            printErr(QStringLiteral("error: ") + error);
            return false;
        }
        archive = Storage::open(config.archiveDb);
        if (config.forumEnabled)
            forum = Storage::open(config.forumDb);
        return true;
    }

    // Asks each opened database to check itself, archive first. The first failure is reported with
    // that database's description and ends the check, so a broken archive hides any forum problem.
    bool check()
    {
        QString error;
        if (!archive->check(&error)) {
            printErr(QStringLiteral("error: archive database %1: %2").arg(archive->describe(), error));
            return false;
        }
        if (forum && !forum->check(&error)) {
            printErr(QStringLiteral("error: forum database %1: %2").arg(forum->describe(), error));
            return false;
        }
        return true;
    }

    // Builds a fresh ArchiveAdmin over the opened databases. forum.get() is null when the forum
    // role is off, and images go under the data folder's image root.
    ArchiveAdmin admin()
    {
        return ArchiveAdmin(*archive, forum.get(), config.forumTable,
                            DataFolder(config.dataDir).imageRoot());
    }
};

// Prepares the search index of the configured archive (SearchIndex::Prepare)
// and sets config.searchIndex to whether the gateway may use it. False
// (with the reason on standard error) when the index cannot be made.
bool openSearchIndex(ServerConfig &config)
{
    QString error;
    // config.searchIndex goes in as the requested setting and comes back as the decision. Success
    // is judged by an empty error, not by the returned flag, so turning the index off still counts
    // as success.
    config.searchIndex = SearchIndex::Prepare(config.archiveDb, config.searchIndex, &error);
    if (error.isEmpty())
        return true;
    std::fprintf(stderr, "medifolio-server: error: search index: %s\n", qPrintable(error));
    return false;
}

// Picks the password by precedence: --password, then --password-file, then 'fallback'. With
// --password-file '-' the password is read from standard input. Returns false, with a message,
// only when the file cannot be read.
bool readSecret(const QCommandLineParser &parser, const QString &fallback, QString *out)
{
    if (parser.isSet(QStringLiteral("password"))) {
        *out = parser.value(QStringLiteral("password"));
        return true;
    }
    if (!parser.isSet(QStringLiteral("password-file"))) {
        *out = fallback;
        return true;
    }
    if (!ReadPasswordFile(parser.value(QStringLiteral("password-file")), DashMeans::StandardInput, out)) {
        printErr(QStringLiteral("error: cannot read the password file"));
        return false;
    }
    return true;
}

// The end of an "add" command: 'shown' on standard output when the row was
// added ('id' is its ID), the reason on standard error when not ('id' -1).
int reportAdded(const ArchiveAdmin &admin, qint64 id, qint64 shown)
{
    // A refused add gives exit code 1. Otherwise 'shown' is printed and the code is 0; for
    // accounts, 'shown' is the account number rather than the row ID.
    if (id < 0) {
        printErr(QStringLiteral("error: ") + admin.lastError());
        return 1;
    }
    printOut(QString::number(shown));
    return 0;
}

// The two password options shared by add-account and add-forum-member; readSecret() reads
// whichever was given.
const QList<QCommandLineOption> passwordOptions()
{
    return {{QStringLiteral("password"),
             QStringLiteral("Password (visible to other users in the process list; prefer --password-file)."),
             QStringLiteral("TEXT")},
            {QStringLiteral("password-file"),
             QStringLiteral("File holding the password on its first line ('-' reads standard input)."),
             QStringLiteral("FILE")}};
}

// The order matters. The schema version is probed before any table is created, so finishInit() can
// compare it with what the schema steps produce. The version file is written only after every
// database step has succeeded. Each step stops at its first error and puts the message on standard
// error.
bool initialise(Context &ctx)
{
    QString error;
    const DataFolder folder(ctx.config.dataDir);
    if (!folder.create(&error)) {
        printErr(QStringLiteral("error: ") + error);
        return false;
    }
    // A negative result means the probe failed. Any other value is kept unchanged for
    // finishInit().
    const int versionBefore = SchemaVersion::probe(SchemaVersion::Settings::of(ctx.config), &error);
    if (versionBefore < 0) {
        printErr(QStringLiteral("error: archive database %1: %2").arg(ctx.archive->describe(), error));
        return false;
    }
    if (!ctx.archive->createSchema(SchemaKind::Archive, ctx.config.forumTable, &error)) {
        printErr(QStringLiteral("error: archive database %1: %2").arg(ctx.archive->describe(), error));
        return false;
    }
    // The index is prepared after the archive schema exists, because it is made from the
    // configured archive database.
    if (!openSearchIndex(ctx.config))
        return false;
    // The audit trail of session mode (a file of its own beside an SQLite
    // archive).
    if (const std::unique_ptr<Storage> audit = Storage::open(ctx.config.auditDb);
        !audit->createSchema(SchemaKind::Audit, ctx.config.forumTable, &error)) {
        printErr(QStringLiteral("error: audit database %1: %2").arg(audit->describe(), error));
        return false;
    }
    // The server's own forum database is created here; a real forum's
    // database (MySQL) is only read and never altered.
    if (ctx.forum && ctx.config.forumDb.kind == DatabaseUrl::Kind::SQLite
        && !ctx.forum->createSchema(SchemaKind::Forum, ctx.config.forumTable, &error)) {
        printErr(QStringLiteral("error: forum database %1: %2").arg(ctx.forum->describe(), error));
        return false;
    }
    // Receives the version seen before createSchema(), and may report progress through printOut.
    if (!SchemaVersion::finishInit(SchemaVersion::Settings::of(ctx.config), versionBefore, printOut, &error)) {
        printErr(QStringLiteral("error: archive database %1: %2").arg(ctx.archive->describe(), error));
        return false;
    }
    // Written last, so a folder whose database steps failed gets no version file.
    if (!folder.writeVersionFile(&error)) {
        printErr(QStringLiteral("error: ") + error);
        return false;
    }
    return true;
}

// Takes only the storage options. Exit code 1 when opening or initialising fails; on success it
// prints the data folder and the archive's description.
int cmdInit(const QStringList &arguments)
{
    QCommandLineParser parser;
    prepare(parser, arguments,
            QStringLiteral("Creates the data folder, the database tables and the version file."), {});
    Context ctx;
    if (!ctx.open(parser) || !initialise(ctx))
        return 1;
    printOut(QStringLiteral("initialised %1 (archive %2)").arg(ctx.config.dataDir, ctx.archive->describe()));
    return 0;
}

// Runs all of init first, so demo also works on a folder that does not exist yet.
int cmdDemo(const QStringList &arguments)
{
    QCommandLineParser parser;
    prepare(parser, arguments,
            QStringLiteral("Initialises the data folder and loads the demo data set into empty tables."), {});
    Context ctx;
    if (!ctx.open(parser) || !initialise(ctx))
        return 1;
    // Counts the accounts. A count above zero refuses the load; a failed query or an empty table
    // lets it go on.
    const SqlResult existing =
        ctx.archive->run(StatementKind::Select, QStringLiteral("SELECT COUNT(*) FROM doctor"), {});
    if (existing.ok && existing.rowCount() == 1 && existing.cell(0, 0).toLongLong() > 0) {
        printErr(QStringLiteral("error: the archive already holds accounts; demo data needs an empty archive"));
        return 1;
    }
    ArchiveAdmin admin = ctx.admin();
    QStringList summary;
    QString error;
    // On success, 'summary' holds the sign-in table that is printed below.
    if (!DemoData::load(admin, &summary, &error)) {
        printErr(QStringLiteral("error: ") + error);
        return 1;
    }
    printOut(QStringLiteral("demo data loaded into %1").arg(ctx.config.dataDir));
    for (const QString &line : summary)
        printOut(line);
    return 0;
}

int cmdAddDepartment(const QStringList &arguments)
{
    QCommandLineParser parser;
    prepare(parser, arguments, QStringLiteral("Adds a department; prints its number."),
            {{QStringLiteral("name"), QStringLiteral("Department name."), QStringLiteral("NAME")},
             {QStringLiteral("code"), QStringLiteral("Department code."), QStringLiteral("CODE")},
             {QStringLiteral("type"), QStringLiteral("Department type (1 is listed at personal sign-in; default 1)."),
              QStringLiteral("N"), QStringLiteral("1")}});
    // Only --name is required. --code may be empty, and a non-numeric --type becomes 0 through
    // QString::toInt().
    if (parser.value(QStringLiteral("name")).isEmpty()) {
        printErr(QStringLiteral("error: --name is required"));
        return 2;
    }
    Context ctx;
    if (!ctx.open(parser) || !ctx.check())
        return 1;
    ArchiveAdmin admin = ctx.admin();
    const qint64 id = admin.addDepartment(parser.value(QStringLiteral("name")),
                                          parser.value(QStringLiteral("code")),
                                          parser.value(QStringLiteral("type")).toInt());
    return reportAdded(admin, id, id);
}

int cmdAddAccount(const QStringList &arguments)
{
    QCommandLineParser parser;
    QList<QCommandLineOption> options = {
        {QStringLiteral("number"), QStringLiteral("Account number (sign-in name)."), QStringLiteral("N")},
        {QStringLiteral("name"), QStringLiteral("Person's name."), QStringLiteral("NAME")},
        {QStringLiteral("department"), QStringLiteral("Department number."), QStringLiteral("D")},
        {QStringLiteral("power"), QStringLiteral("0 normal, 1 guest, 2 administrator (default 0)."),
         QStringLiteral("P"), QStringLiteral("0")},
        {QStringLiteral("phone"), QStringLiteral("Mobile number."), QStringLiteral("PHONE")},
    };
    options += passwordOptions();
    prepare(parser, arguments,
            QStringLiteral("Adds an archive account. The password defaults to the account number."), options);
    // All three numbers must parse. --power parses from its default "0" when it is absent, while a
    // missing --number or --department leaves its flag false and exits with code 2 before any
    // database is opened.
    bool numberOk = false, deptOk = false, powerOk = false;
    const int number = parser.value(QStringLiteral("number")).toInt(&numberOk);
    const int department = parser.value(QStringLiteral("department")).toInt(&deptOk);
    const int power = parser.value(QStringLiteral("power")).toInt(&powerOk);
    if (!numberOk || !deptOk || !powerOk || parser.value(QStringLiteral("name")).isEmpty()) {
        printErr(QStringLiteral("error: --number, --name and --department are required (numbers where numbers)"));
        return 2;
    }
    QString password;
    // The fallback is the account number as text: --number 1001 without a password option sets the
    // password "1001".
    if (!readSecret(parser, QString::number(number), &password))
        return 2;
    Context ctx;
    if (!ctx.open(parser) || !ctx.check())
        return 1;
    ArchiveAdmin admin = ctx.admin();
    const qint64 id = admin.addAccount(number, parser.value(QStringLiteral("name")), department, power, password,
                                       parser.value(QStringLiteral("phone")));
    return reportAdded(admin, id, number);
}

int cmdAddForumMember(const QStringList &arguments)
{
    QCommandLineParser parser;
    QList<QCommandLineOption> options = {
        {QStringLiteral("username"), QStringLiteral("Forum user name."), QStringLiteral("NAME")},
        {QStringLiteral("uid"), QStringLiteral("Forum user ID (the archive account number); default: next free."),
         QStringLiteral("N"), QStringLiteral("0")},
    };
    options += passwordOptions();
    prepare(parser, arguments,
            QStringLiteral("Adds a forum member with a salted password hash; prints its uid."), options);
    bool uidOk = false;
    const int uid = parser.value(QStringLiteral("uid")).toInt(&uidOk);
    // --uid defaults to "0", which passes this check. A negative or non-numeric value exits with
    // code 2.
    if (parser.value(QStringLiteral("username")).isEmpty() || !uidOk || uid < 0) {
        printErr(QStringLiteral("error: --username is required; --uid must be a positive number"));
        return 2;
    }
    // Required here because readSecret() would otherwise fall back to an empty password.
    if (!parser.isSet(QStringLiteral("password")) && !parser.isSet(QStringLiteral("password-file"))) {
        printErr(QStringLiteral("error: --password-file (or --password) is required"));
        return 2;
    }
    QString password;
    if (!readSecret(parser, QString(), &password))
        return 2;
    Context ctx;
    if (!ctx.open(parser) || !ctx.check())
        return 1;
    // Checked only after open(), because whether the forum role is on comes from the loaded
    // configuration.
    if (!ctx.forum) {
        printErr(QStringLiteral("error: the forum role is off"));
        return 1;
    }
    ArchiveAdmin admin = ctx.admin();
    const qint64 id = admin.addForumMember(uid, parser.value(QStringLiteral("username")), password);
    return reportAdded(admin, id, id);
}

// Builds its parser itself rather than through prepare(), because it adds the serve options to the
// storage options.
int cmdServe(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Serves the archive over HTTP until SIGINT or SIGTERM."));
    parser.addHelpOption();
    ServerConfig::addStorageOptions(parser);
    ServerConfig::addServeOptions(parser);
    parser.process(arguments);

    // SIGINT and SIGTERM are taken by one waiting thread; every other
    // thread (the workers included) inherits the blocked mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // This must run before any other thread starts, the server's workers included, since a new
    // thread takes its signal mask from the thread that creates it. A stop signal that arrives
    // before the waiter exists stays pending, and sigwait() still picks it up.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    Context ctx;
    if (!ctx.open(parser) || !ctx.check())
        return 1;
    // An archive of another schema version is never served as it is.
    if (QString error; !SchemaVersion::readyToServe(SchemaVersion::Settings::of(ctx.config), &error)) {
        printErr(QStringLiteral("error: ") + error);
        return 1;
    }
    if (!openSearchIndex(ctx.config))
        return 1;
    RecordServer server(ctx.config, *ctx.archive, ctx.forum.get());
    // Returns the port actually listened on, which is the one printed below, or a negative value
    // on failure.
    const int port = server.bind();
    if (port < 0) {
        printErr(QStringLiteral("error: cannot listen on %1:%2").arg(ctx.config.listen).arg(ctx.config.port));
        return 1;
    }
    // The waiter holds the server by reference. join() below runs before the server is destroyed,
    // so the reference stays valid for the waiter's whole life.
    std::thread waiter([&server, stopSignals] {
        int received = 0;
        sigwait(&stopSignals, &received);
        server.stop();
    });
    const QString host = ctx.config.listen.contains(QLatin1Char(':'))
                             ? QLatin1Char('[') + ctx.config.listen + QLatin1Char(']')
                             : ctx.config.listen;
    printOut(QStringLiteral("medifolio-server listening on http://%1:%2/medfoldir/ (archive %3, forum %4, %5)")
                 .arg(host)
                 .arg(port)
                 .arg(ctx.archive->describe(),
                      ctx.forum ? ctx.forum->describe() : QStringLiteral("off"),
                      ctx.config.sessions ? QStringLiteral("session mode") : QStringLiteral("token mode")));
    // Blocks until serving ends, either through stop() from the waiter or on its own. Its result
    // sets the exit code.
    const bool ok = server.run();
    // Wake the waiter if serving ended without a signal.
    pthread_kill(waiter.native_handle(), SIGTERM);
    // Joined before returning. After a signal-led stop the waiter has already called stop() and
    // finished; otherwise the SIGTERM just sent ends its sigwait().
    waiter.join();
    printErr(QStringLiteral("medifolio-server stopped"));
    return ok ? 0 : 1;
}

// Lists every subcommand, including those handled in SecurityCommands and MaintenanceCommands.
void usage()
{
    printErr(QStringLiteral(
        "usage: medifolio-server COMMAND [options]   (COMMAND --help for its options)\n"
        "  init --data DIR           create the data folder, tables and version file\n"
        "  demo --data DIR           init plus the demo data set\n"
        "  serve --data DIR [--listen ADDR] [--port N]\n"
        "  add-department --name NAME [--code CODE] [--type N]\n"
        "  add-account --number N --name NAME --department D [--power P] [--password-file FILE]\n"
        "  add-forum-member --username NAME [--uid N] --password-file FILE\n"
        "  hash-passwords --data DIR     replace plain-text account passwords by hashes\n"
        "  audit --data DIR (--record ID | --account N) [--limit N]\n"
        "  audit --data DIR --verify     check the trail's hash chain\n"
        "  audit --data DIR --denied [--gap MINUTES] [--min N]   bursts of refused statements\n"
        "  audit --data DIR --prune [--audit-keep-days N]   remove rows older than kept (>= 180 days)\n"
        "  backup --data DIR --to FILE   consistent backup while the server runs\n"
        "  restore --from FILE --data DIR    into an empty or new folder\n"
        "  check --data DIR              images, rows and database integrity\n"
        "  migrate --data DIR --to mysql://user@host:port/db   SQLite archive to MariaDB\n"
        "  upgrade --data DIR            bring the archive's schema to this version"));
}

} // namespace

// arguments[0] is the program and arguments[1] the subcommand. With fewer than two arguments,
// usage is printed and the exit code is 2.
int run(const QStringList &arguments)
{
    if (arguments.size() < 2) {
        usage();
        return 2;
    }
    const QString command = arguments.at(1);
    // Answered here, before any parser exists, from the build configuration's version numbers.
    if (command == QLatin1String("--version") || command == QLatin1String("-v")) {
        printOut(QStringLiteral("medifolio-server %1.%2.%3")
                     .arg(MEDIFOLIO_CFG_VERSION_MAJOR)
                     .arg(MEDIFOLIO_CFG_VERSION_MINOR)
                     .arg(MEDIFOLIO_CFG_VERSION_REVISION));
        return 0;
    }
    // The subcommand name is removed and joined to the program name, so the subcommand's help
    // names both: {"srv", "init", "--data", "d"} becomes {"srv init", "--data", "d"}.
    QStringList rest = arguments;
    rest.removeAt(1);
    rest[0] = arguments.at(0) + QLatin1Char(' ') + command;
    if (command == QLatin1String("init"))
        return cmdInit(rest);
    if (command == QLatin1String("demo"))
        return cmdDemo(rest);
    if (command == QLatin1String("serve"))
        return cmdServe(rest);
    if (command == QLatin1String("add-department"))
        return cmdAddDepartment(rest);
    if (command == QLatin1String("add-account"))
        return cmdAddAccount(rest);
    if (command == QLatin1String("add-forum-member"))
        return cmdAddForumMember(rest);
    if (command == QLatin1String("hash-passwords"))
        return SecurityCommands::HashPasswords(rest);
    if (command == QLatin1String("audit"))
        return SecurityCommands::Audit(rest);
    if (command == QLatin1String("backup"))
        return MaintenanceCommands::Backup(rest);
    if (command == QLatin1String("restore"))
        return MaintenanceCommands::Restore(rest);
    if (command == QLatin1String("check"))
        return MaintenanceCommands::Check(rest);
    if (command == QLatin1String("migrate"))
        return MaintenanceCommands::Migrate(rest);
    if (command == QLatin1String("upgrade"))
        return MaintenanceCommands::Upgrade(rest);
    // An unknown command prints usage and exits with 2. --help and -h also reach this point and
    // exit with 0.
    usage();
    return command == QLatin1String("--help") || command == QLatin1String("-h") ? 0 : 2;
}

} // namespace AdminCommands
