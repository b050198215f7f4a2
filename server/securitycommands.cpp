/*
 * Two command-line commands over the archive. HashPasswords rewrites the plain-text passwords in
 * table doctor as Argon2id hashes. Audit prints the audit rows of one record or one account as
 * tab-separated lines. Both set up their options with CommandOutput::prepare, load the server
 * configuration from those options, and open their database through openArchive, which prints the
 * reason and yields null on failure. Each returns 0 when done and 1 on a configuration or database
 * failure; Audit returns 2 for bad options.
 */
#include "securitycommands.h"

#include <QCommandLineParser>

#include <cstdio>
#include <memory>

#include "commandoutput.h"
#include "passwordhash.h"
#include "serverconfig.h"
#include "storage.h"

namespace SecurityCommands {

namespace {

using CommandOutput::prepare;
using CommandOutput::printErr;
using CommandOutput::printOut;

// The archive database named by the storage options, connected; null after
// printing the reason.
std::unique_ptr<Storage> openArchive(const QCommandLineParser &parser, bool auditTrail = false)
{
    // The configuration is loaded from the same parsed options as the server's, so a failure here
    // is a bad option or setting.
    ServerConfig config;
    QString error;
    if (!ServerConfig::load(parser, &config, &error)) {
        printErr(QStringLiteral("error: ") + error);
        return nullptr;
    }
    // auditTrail selects the audit database, where Audit's table lives; otherwise the archive
    // database is used.
    std::unique_ptr<Storage> archive = Storage::open(auditTrail ? config.auditDb : config.archiveDb);
    // check runs before any statement, so a database that cannot be reached fails here with its
    // description.
    if (!archive->check(&error)) {
        printErr(QStringLiteral("error: archive database %1: %2").arg(archive->describe(), error));
        return nullptr;
    }
    return archive;
}

// One audit field on one output line: tabs and line breaks would split it.
QString field(const QVariant &value)
{
    // Every control character below 0x20, and DEL, becomes a space: "a\tb" prints as "a b" and
    // stays in one column of one line.
    QString text = value.toString();
    for (QChar &c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QLatin1Char(' ');
    }
    return text;
}

} // namespace

int HashPasswords(const QStringList &arguments)
{
    QCommandLineParser parser;
    prepare(parser, arguments,
            QStringLiteral("Replaces every plain-text account password by its Argon2id hash. Clients of the "
                           "token protocol cannot check hashed passwords: run it only for a server that stays "
                           "in session mode."),
            {});
    const std::unique_ptr<Storage> archive = openArchive(parser);
    if (!archive)
        return 1;

    const SqlResult rows =
        archive->run(StatementKind::Select, QStringLiteral("SELECT ID, pw FROM doctor ORDER BY ID"), {});
    if (!rows.ok) {
        printErr(QStringLiteral("error: cannot read the accounts: ") + rows.error);
        return 1;
    }

    struct Plain
    {
        qint64 id;
        QString pw;
    };
    QList<Plain> plain;
    int already = 0;
    int damaged = 0;
    // Each account falls into one of three groups: already a hash or the locked value, a damaged
    // hash (kept out below), or plain text to hash.
    for (int row = 0; row < rows.rowCount(); ++row) {
        const QString pw = rows.cell(row, 1).toString();
        if (PasswordHash::IsHash(pw) || pw == PasswordHash::LockedValue()) {
            ++already;
        } else if (pw.startsWith(QLatin1String("$argon2"), Qt::CaseInsensitive)) {
            // A damaged hash (PasswordHash::Verify never takes it for plain
            // text): hashing it as a password would turn the hash text into
            // the password. Left for an administrator to set again.
            ++damaged;
        } else {
            // The plain password is kept with its ID because the update names it as the old value.
            plain.append({rows.cell(row, 0).toLongLong(), pw});
        }
    }

    // The update names the old value, so that a password changed meanwhile
    // is not overwritten by the hash of the one read here. MariaDB compares
    // text ignoring case and trailing blanks; the comparison there is binary.
    const QString update = archive->dialect() == SqlDialect::MySQL
        ? QStringLiteral("UPDATE doctor SET pw=? WHERE ID=? AND pw=BINARY ?")
        : QStringLiteral("UPDATE doctor SET pw=? WHERE ID=? AND pw=?");
    if (!plain.isEmpty())
        printErr(QStringLiteral("hashing %1 passwords").arg(plain.size()));
    int hashed = 0;
    int changed = 0;
    for (qsizetype i = 0; i < plain.size(); ++i) {
        // An empty hash is taken as the sign of a failure and stops the run. The hashes stored
        // before it stay.
        const QString hash = PasswordHash::Hash(plain.at(i).pw);
        if (hash.isEmpty()) {
            printErr(QStringLiteral("error: cannot hash a password (out of memory); %1 passwords hashed so far")
                         .arg(hashed));
            return 1;
        }
        const SqlResult result = archive->run(StatementKind::Update, update, {hash, plain.at(i).id, plain.at(i).pw});
        if (!result.ok) {
            printErr(QStringLiteral("error: cannot store the hash of account row %1: %2; %3 passwords hashed so far")
                         .arg(plain.at(i).id)
                         .arg(result.error)
                         .arg(hashed));
            return 1;
        }
        // No affected row means the WHERE on the old password matched nothing. The password
        // changed, or the row went, after it was read, so that account is left alone.
        if (result.rowsAffected > 0)
            ++hashed;
        else
            ++changed;
        // Progress prints every 50 accounts but not after the last one: 120 accounts print "50 of
        // 120" and "100 of 120".
        if ((i + 1) % 50 == 0 && i + 1 < plain.size())
            printErr(QStringLiteral("%1 of %2").arg(i + 1).arg(plain.size()));
    }
    // The summary goes to standard output; notes and warnings go to standard error.
    printOut(QStringLiteral("%1 passwords hashed, %2 already hashed").arg(hashed).arg(already));
    if (changed > 0)
        printErr(QStringLiteral("note: %1 passwords changed while this ran and were left as they are").arg(changed));
    if (damaged > 0)
        printErr(QStringLiteral("warning: %1 accounts hold a damaged password hash; no password signs them in "
                                "until their password is set again")
                     .arg(damaged));
    return 0;
}

int Audit(const QStringList &arguments)
{
    QCommandLineParser parser;
    prepare(parser, arguments,
            QStringLiteral("Prints the audit rows of one record or one account, newest first: time (UTC), "
                           "account, address, kind, table, row IDs."),
            {{QStringLiteral("record"), QStringLiteral("Rows that concern this record ID."), QStringLiteral("ID")},
             {QStringLiteral("account"), QStringLiteral("Rows of this account number (-1: the operator key)."),
              QStringLiteral("N")},
             {QStringLiteral("limit"), QStringLiteral("At most this many rows (default 200)."), QStringLiteral("N"),
              QStringLiteral("200")}});
    const bool byRecord = parser.isSet(QStringLiteral("record"));
    const bool byAccount = parser.isSet(QStringLiteral("account"));
    // Equal flags catch both cases: neither option given and both given.
    if (byRecord == byAccount) {
        printErr(QStringLiteral("error: give exactly one of --record ID and --account N"));
        return 2;
    }
    bool ok = false;
    // The option defaults to "200". A value that is not a number, or is below 1, fails with code
    // 2.
    const qint64 limit = parser.value(QStringLiteral("limit")).toLongLong(&ok);
    if (!ok || limit < 1) {
        printErr(QStringLiteral("error: --limit must be a positive number"));
        return 2;
    }
    qint64 record = 0;
    int account = 0;
    if (byRecord) {
        record = parser.value(QStringLiteral("record")).toLongLong(&ok);
        if (!ok || record < 1) {
            printErr(QStringLiteral("error: --record must be a positive record ID"));
            return 2;
        }
    } else {
        // Any integer is accepted, negatives included; the option help names -1 for the operator
        // key.
        account = parser.value(QStringLiteral("account")).toInt(&ok);
        if (!ok) {
            printErr(QStringLiteral("error: --account must be an account number"));
            return 2;
        }
    }

    const std::unique_ptr<Storage> archive = openArchive(parser, true);
    if (!archive)
        return 1;

    // 'records' is a list of decimal IDs joined by ","; framing it with
    // commas finds the ID only as a whole item (1 does not find 12 or 21).
    // Rows of "info" keep their record IDs in 'ids' alone.
    QString condition;
    QVariantList binds;
    if (byRecord) {
        condition = archive->dialect() == SqlDialect::MySQL
            ? QStringLiteral("(CONCAT(',', records, ',') LIKE ? OR (tbl = 'info' AND CONCAT(',', ids, ',') LIKE ?))")
            : QStringLiteral("((',' || records || ',') LIKE ? OR (tbl = 'info' AND (',' || ids || ',') LIKE ?))");
        // Record 7 gives the pattern "%,7,%". It matches ",7,12," but not ",17,". The same pattern
        // is bound twice, once for each LIKE.
        binds << QStringLiteral("%,%1,%").arg(record) << QStringLiteral("%,%1,%").arg(record);
    } else {
        condition = QStringLiteral("account = ?");
        binds << account;
    }
    // The limit is the last '?', so it is bound after the condition's values.
    binds << limit;
    // Rows come newest first by descending ID, at most 'limit' of them.
    const SqlResult rows = archive->run(
        StatementKind::Select,
        QStringLiteral("SELECT at, account, address, kind, tbl, ids FROM audit WHERE %1 ORDER BY ID DESC LIMIT ?")
            .arg(condition),
        binds);
    if (!rows.ok) {
        printErr(QStringLiteral("error: cannot read the audit trail: ") + rows.error);
        return 1;
    }
    // A header line names the six columns. Each row then prints its cells in the same order,
    // joined by tabs.
    printOut(QStringLiteral("at\taccount\taddress\tkind\ttbl\tids"));
    for (int row = 0; row < rows.rowCount(); ++row) {
        QStringList line;
        for (int column = 0; column < rows.columns; ++column)
            line << field(rows.cell(row, column));
        printOut(line.join(QLatin1Char('\t')));
    }
    // Flushes standard output so every row is written before the command returns.
    std::fflush(stdout);
    return 0;
}

} // namespace SecurityCommands
