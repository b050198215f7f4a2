/*
 * Runs the security subcommands. hash-passwords turns the plain-text passwords of the doctor table
 * into Argon2id hashes and marks each account for a forced password change. audit prints the audit
 * rows of one record or one account, or dispatches to the chain check, the report of
 * refused-statement bursts, or pruning. Database access goes through openArchive, which opens
 * either the archive or the audit database from ServerConfig, or through an AuditTrail built on
 * config.auditDb. Reports are tab-separated lines on standard output and errors go to standard
 * error; exit status 2 means bad options and 1 a failure.
 */
#include "cli/securitycommands.h"

#include <QCommandLineParser>
#include <QDateTime>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "cli/commandoutput.h"
#include "service/auditlog.h"
#include "service/passwordhash.h"
#include "service/passwordstate.h"
#include "service/serverconfig.h"
#include "storage/storage.h"

namespace SecurityCommands {

namespace {

using CommandOutput::prepare;
using CommandOutput::printErr;
using CommandOutput::printOut;

// The archive database named by the storage options, connected; null after
// printing the reason.
std::unique_ptr<Storage> openArchive(const QCommandLineParser &parser, bool auditTrail = false)
{
    // The same parser options select the configuration. 'auditTrail' only chooses config.auditDb
    // instead of config.archiveDb, and check() must succeed before the handle is returned.
    ServerConfig config;
    QString error;
    if (!ServerConfig::load(parser, &config, &error)) {
        printErr(QStringLiteral("error: ") + error);
        return nullptr;
    }
    std::unique_ptr<Storage> archive = Storage::open(auditTrail ? config.auditDb : config.archiveDb);
    if (!archive->check(&error)) {
        printErr(QStringLiteral("error: archive database %1: %2").arg(archive->describe(), error));
        return nullptr;
    }
    return archive;
}

// One audit field on one output line: tabs and line breaks would split it.
QString field(const QVariant &value)
{
    // Every control character below 0x20 and DEL (0x7f) becomes a space, e.g. "a\tb\nc" prints as
    // "a b c", so each value stays one column of one line.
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
            QStringLiteral("Replaces every plain-text account password by its Argon2id hash; each must then "
                           "be changed at its account's next sign-in. Clients of the token protocol cannot check "
                           "hashed passwords: run it only for a server that stays in session mode."),
            {});
    const std::unique_ptr<Storage> archive = openArchive(parser);
    if (!archive)
        return 1;

    // Columns 0, 1 and 2 (ID, pw, number) are read by position below; ordering by ID makes the
    // hashing order repeatable.
    const SqlResult rows =
        archive->run(StatementKind::Select, QStringLiteral("SELECT ID, pw, number FROM doctor ORDER BY ID"), {});
    if (!rows.ok) {
        printErr(QStringLiteral("error: cannot read the accounts: ") + rows.error);
        return 1;
    }
    // The table of passwords to be changed, for an archive never served in
    // session mode (only missing tables are created).
    if (QString error; !archive->createSchema(SchemaKind::Archive, QStringLiteral("me_ucenter_members"), &error)) {
        printErr(QStringLiteral("error: cannot create the session tables: ") + error);
        return 1;
    }

    // 'id' keys the UPDATE, 'pw' is the value read (matched again when storing), and 'number' is
    // the account number passed to PasswordState::force.
    struct Plain
    {
        qint64 id;
        QString pw;
        qint64 number;
    };
    QList<Plain> plain;
    int already = 0;
    int damaged = 0;
    for (int row = 0; row < rows.rowCount(); ++row) {
        const QString pw = rows.cell(row, 1).toString();
        // Rows fall into three groups: a valid hash or the locked marker counts as already done,
        // text starting with "$argon2" in any case that is not a valid hash counts as damaged, and
        // everything else is hashed.
        if (PasswordHash::IsHash(pw) || pw == PasswordHash::LockedValue()) {
            ++already;
        } else if (pw.startsWith(QLatin1String("$argon2"), Qt::CaseInsensitive)) {
            // A damaged hash (PasswordHash::Verify never takes it for plain
            // text): hashing it as a password would turn the hash text into
            // the password. Left for an administrator to set again.
            ++damaged;
        } else {
            plain.append({rows.cell(row, 0).toLongLong(), pw, rows.cell(row, 2).toLongLong()});
        }
    }

    // The update names the old value, so that a password changed meanwhile
    // is not overwritten by the hash of the one read here. MariaDB compares
    // text ignoring case and trailing blanks; the comparison there is binary.
    const QString update = archive->dialect() == SqlDialect::MySQL
        ? QStringLiteral("UPDATE doctor SET pw=? WHERE ID=? AND pw=BINARY ?")
        : QStringLiteral("UPDATE doctor SET pw=? WHERE ID=? AND pw=?");
    // Progress goes to standard error, so standard output holds only the final count line.
    if (!plain.isEmpty())
        printErr(QStringLiteral("hashing %1 passwords").arg(plain.size()));
    int hashed = 0;
    int changed = 0;
    for (qsizetype i = 0; i < plain.size(); ++i) {
        // An empty hash aborts the whole run with status 1. Rows stored earlier in the loop keep
        // their hashes, which the message reports.
        const QString hash = PasswordHash::Hash(plain.at(i).pw);
        if (hash.isEmpty()) {
            printErr(QStringLiteral("error: cannot hash a password (out of memory); %1 passwords hashed so far")
                         .arg(hashed));
            return 1;
        }
        // The password was known in plain text: it must be changed at the
        // account's next sign-in (marked before the hash is stored).
        if (!PasswordState::force(*archive, plain.at(i).number, hash, 0)) {
            printErr(QStringLiteral("error: cannot mark account row %1 for a password change; %2 passwords hashed "
                                    "so far")
                         .arg(plain.at(i).id)
                         .arg(hashed));
            return 1;
        }
        // The binds follow the placeholders: new hash, row ID, then the old plain text the row
        // must still hold.
        const SqlResult result = archive->run(StatementKind::Update, update, {hash, plain.at(i).id, plain.at(i).pw});
        if (!result.ok) {
            printErr(QStringLiteral("error: cannot store the hash of account row %1: %2; %3 passwords hashed so far")
                         .arg(plain.at(i).id)
                         .arg(result.error)
                         .arg(hashed));
            return 1;
        }
        // No row affected means pw no longer equalled the value read, so the row is left alone and
        // counted as changed meanwhile rather than hashed.
        if (result.rowsAffected > 0)
            ++hashed;
        else
            ++changed;
        // Progress every 50 rows except after the last, e.g. for 120 passwords "50 of 120" and
        // "100 of 120"; for exactly 100, only "50 of 100".
        if ((i + 1) % 50 == 0 && i + 1 < plain.size())
            printErr(QStringLiteral("%1 of %2").arg(i + 1).arg(plain.size()));
    }
    // The final count is the only standard output line. Changed and damaged counts are notes on
    // standard error and do not alter the exit status.
    printOut(QStringLiteral("%1 passwords hashed, %2 already hashed").arg(hashed).arg(already));
    if (changed > 0)
        printErr(QStringLiteral("note: %1 passwords changed while this ran and were left as they are").arg(changed));
    if (damaged > 0)
        printErr(QStringLiteral("warning: %1 accounts hold a damaged password hash; no password signs them in "
                                "until their password is set again")
                     .arg(damaged));
    return 0;
}

namespace {

// "audit --verify": 0 when the chain is intact, 1 when it is broken or
// cannot be read.
int verifyTrail(const ServerConfig &config)
{
    // Names the trail first, so every report says which database it covers.
    printOut(QStringLiteral("audit trail: ") + config.auditDb.describe());
    AuditTrail trail(config.auditDb);
    AuditTrail::Verdict verdict;
    QString error;
    // False means the trail could not be read, which differs from a readable trail whose verdict
    // is broken; both give status 1.
    if (!trail.verify(&verdict, &error)) {
        printErr(QStringLiteral("error: cannot read the audit trail %1: %2").arg(config.auditDb.describe(), error));
        return 1;
    }
    // Rows older than the chain are not checked; the report says how many were skipped and the
    // last such ID.
    if (verdict.unchained > 0)
        printOut(QStringLiteral("%1 rows written before the chain (up to ID %2) carry no hash; checking starts after "
                                "them")
                     .arg(verdict.unchained)
                     .arg(verdict.unchainedLastId));
    if (!verdict.startedAfterPruning.isEmpty())
        printOut(QStringLiteral("the chain starts after pruning: %1").arg(verdict.startedAfterPruning));
    // For a broken chain, the first bad row and its problem are printed, then the intact rows
    // before it when there are any.
    if (!verdict.intact) {
        printOut(QStringLiteral("broken at row %1: %2").arg(verdict.brokenAt).arg(verdict.problem));
        if (verdict.rows > 0)
            printOut(QStringLiteral("%1 rows before it (IDs %2 to %3) are intact")
                         .arg(verdict.rows)
                         .arg(verdict.firstId)
                         .arg(verdict.lastId));
        // Standard output is flushed so the whole report is written before the status is returned.
        std::fflush(stdout);
        return 1;
    }
    if (verdict.rows == 0)
        printOut(QStringLiteral("chain intact: no chained rows"));
    else
        printOut(QStringLiteral("chain intact: %1 rows (IDs %2 to %3), last hash %4")
                     .arg(verdict.rows)
                     .arg(verdict.firstId)
                     .arg(verdict.lastId)
                     .arg(QString::fromStdString(verdict.headHash)));
    std::fflush(stdout);
    return 0;
}

// "audit --denied": runs of refused statements per account, each run's
// rows no more than 'gapMinutes' apart.
int deniedBursts(const ServerConfig &config, qint64 gapMinutes, qint64 minimum)
{
    // Builds bursts in one pass over the refused rows. 'current' is the burst being extended, and
    // 'flush' keeps it only when it reaches 'minimum' refusals.
    AuditTrail trail(config.auditDb);
    struct Burst
    {
        qint64 account = 0;
        QDateTime first, last;
        qint64 count = 0;
        QStringList addresses;
    };
    QList<Burst> bursts;
    Burst current;
    // Resetting 'current' to a fresh Burst makes count 0, which the row handler reads as "start a
    // new burst".
    const auto flush = [&] {
        if (current.count >= minimum)
            bursts.append(current);
        current = Burst();
    };
    QString error;
    // Ordering by account and then ID puts each account's refusals next to each other in the order
    // written, which the gap test below relies on.
    const bool ok = trail.select(
        QStringLiteral("SELECT account, at, address FROM audit WHERE kind = 'denied' ORDER BY account, ID"), {}, 3,
        [&](const QVariantList &row) {
            const qint64 account = row.at(0).toLongLong();
            // 'at' is stored as "yyyy-MM-dd HH:mm:ss" text and taken as UTC. Text that does not
            // parse gives an invalid time, which ends the current burst.
            QDateTime at = QDateTime::fromString(row.at(1).toString(), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            at.setTimeSpec(Qt::UTC);
            // A new burst starts when the account changes, either time is invalid, or the gap
            // exceeds gapMinutes*60 seconds. With a gap of 10, refusals at 12:00, 12:08 and 12:25
            // make bursts of 2 and 1; with --min 3 both are dropped.
            if (current.count > 0
                && (account != current.account || !at.isValid() || !current.last.isValid()
                    || current.last.secsTo(at) > gapMinutes * 60))
                flush();
            if (current.count == 0) {
                current.account = account;
                current.first = at;
            }
            current.last = at;
            ++current.count;
            // Addresses are listed once each, in the order first seen.
            const QString address = field(row.at(2));
            if (!current.addresses.contains(address))
                current.addresses.append(address);
        },
        &error);
    if (!ok) {
        printErr(QStringLiteral("error: cannot read the audit trail %1: %2").arg(config.auditDb.describe(), error));
        return 1;
    }
    // The row loop only flushes a burst when the next one begins, so the last burst is flushed
    // here.
    if (current.count > 0)
        flush();
    // Bursts of all accounts are merged into one list ordered by their first refusal.
    std::sort(bursts.begin(), bursts.end(), [](const Burst &a, const Burst &b) { return a.first < b.first; });
    printOut(QStringLiteral("account\tfirst\tlast\tcount\taddresses"));
    for (const Burst &b : std::as_const(bursts)) {
        printOut(QStringLiteral("%1\t%2\t%3\t%4\t%5")
                     .arg(b.account)
                     .arg(b.first.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                          b.last.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
                     .arg(b.count)
                     .arg(b.addresses.join(QLatin1Char(','))));
    }
    std::fflush(stdout);
    return 0;
}

// "audit --prune": removes the rows older than audit_keep_days, recording
// each removal in the chain.
int pruneTrail(const ServerConfig &config)
{
    // A keep of 180 days removes rows written more than 180 days before now, in UTC. The cutoff is
    // formatted like the 'at' column, so the trail compares it as text.
    const QDateTime cutoff = QDateTime::currentDateTimeUtc().addDays(-config.auditKeepDays);
    const std::string cutoffText = cutoff.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
    AuditTrail trail(config.auditDb);
    AuditTrail::Pruned pruned;
    QString error;
    // Transactions of up to 10,000 rows: the servers writing the trail
    // wait for the chain head no longer than one of them takes.
    if (!trail.prune(cutoffText, 10000, &pruned, &error)) {
        // pruned.rows counts the rows removed before the failure, and the message reports that
        // count.
        printErr(QStringLiteral("error: pruning the audit trail %1: %2 (%3 rows removed before)")
                     .arg(config.auditDb.describe(), error)
                     .arg(pruned.rows));
        return 1;
    }
    printOut(QStringLiteral("%1 rows written before %2 UTC (kept %3 days) removed; %4 pruning rows added to the chain")
                 .arg(pruned.rows)
                 .arg(QString::fromStdString(cutoffText))
                 .arg(config.auditKeepDays)
                 .arg(pruned.pruningRows));
    std::fflush(stdout);
    return 0;
}

} // namespace

int Audit(const QStringList &arguments)
{
    QCommandLineParser parser;
    prepare(parser, arguments,
            QStringLiteral("Prints the audit rows of one record or one account, newest first: time (UTC), "
                           "account, address, kind, table, row IDs. --verify checks the trail's hash chain, "
                           "--denied lists bursts of refused statements, --prune removes rows older than "
                           "audit_keep_days."),
            {{QStringLiteral("record"), QStringLiteral("Rows that concern this record ID."), QStringLiteral("ID")},
             {QStringLiteral("account"), QStringLiteral("Rows of this account number (-1: the operator key)."),
              QStringLiteral("N")},
             {QStringLiteral("limit"), QStringLiteral("At most this many rows (default 200)."), QStringLiteral("N"),
              QStringLiteral("200")},
             {QStringLiteral("verify"), QStringLiteral("Check the hash chain: the first broken link, or the rows "
                                                       "checked (exit status 1 when broken).")},
             {QStringLiteral("denied"), QStringLiteral("Bursts of refused statements per account: account, first "
                                                       "and last time, count, addresses.")},
             {QStringLiteral("gap"), QStringLiteral("--denied: minutes between two refusals of one burst at most "
                                                    "(default 10)."),
              QStringLiteral("MINUTES"), QStringLiteral("10")},
             {QStringLiteral("min"), QStringLiteral("--denied: bursts of at least this many refusals (default 3)."),
              QStringLiteral("N"), QStringLiteral("3")},
             {QStringLiteral("prune"), QStringLiteral("Remove the rows older than audit_keep_days, recording the "
                                                      "removal in the chain.")},
             {QStringLiteral("audit-keep-days"), QStringLiteral("Days the trail keeps its rows (at least 180, "
                                                                "default 180)."),
              QStringLiteral("N")}});
    // The five modes exclude each other: none or two of them is a usage error with status 2.
    const bool byRecord = parser.isSet(QStringLiteral("record"));
    const bool byAccount = parser.isSet(QStringLiteral("account"));
    const bool verify = parser.isSet(QStringLiteral("verify"));
    const bool denied = parser.isSet(QStringLiteral("denied"));
    const bool prune = parser.isSet(QStringLiteral("prune"));
    if (int(byRecord) + int(byAccount) + int(verify) + int(denied) + int(prune) != 1) {
        printErr(QStringLiteral("error: give exactly one of --record ID, --account N, --verify, --denied and --prune"));
        return 2;
    }
    bool ok = false;
    // The trail modes load ServerConfig themselves, so a configuration error is status 2 here,
    // whereas openArchive's failure below gives 1.
    if (verify || denied || prune) {
        qint64 gap = 0, minimum = 0;
        if (denied) {
            // A gap of 0 is allowed: since the test is "more than", only refusals within the same
            // second share a burst.
            gap = parser.value(QStringLiteral("gap")).toLongLong(&ok);
            if (!ok || gap < 0) {
                printErr(QStringLiteral("error: --gap must be a number of minutes"));
                return 2;
            }
            minimum = parser.value(QStringLiteral("min")).toLongLong(&ok);
            if (!ok || minimum < 1) {
                printErr(QStringLiteral("error: --min must be a positive number"));
                return 2;
            }
        }
        ServerConfig config;
        QString error;
        if (!ServerConfig::load(parser, &config, &error)) {
            printErr(QStringLiteral("error: ") + error);
            return 2;
        }
        if (verify)
            return verifyTrail(config);
        if (denied)
            return deniedBursts(config, gap, minimum);
        return pruneTrail(config);
    }
    // --limit is checked only for the record and account listings; it defaults to "200".
    const qint64 limit = parser.value(QStringLiteral("limit")).toLongLong(&ok);
    if (!ok || limit < 1) {
        printErr(QStringLiteral("error: --limit must be a positive number"));
        return 2;
    }
    qint64 record = 0;
    int account = 0;
    if (byRecord) {
        // Record IDs must be at least 1. Account numbers accept any integer, including -1 for the
        // operator key.
        record = parser.value(QStringLiteral("record")).toLongLong(&ok);
        if (!ok || record < 1) {
            printErr(QStringLiteral("error: --record must be a positive record ID"));
            return 2;
        }
    } else {
        account = parser.value(QStringLiteral("account")).toInt(&ok);
        if (!ok) {
            printErr(QStringLiteral("error: --account must be an account number"));
            return 2;
        }
    }

    // true selects the audit database, which holds the audit table queried below.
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
        // The same pattern fills both placeholders, e.g. record 12 gives "%,12,%", which matches
        // ",5,12," but not ",112,".
        binds << QStringLiteral("%,%1,%").arg(record) << QStringLiteral("%,%1,%").arg(record);
    } else {
        condition = QStringLiteral("account = ?");
        binds << account;
    }
    // The limit is bound last because LIMIT ? is the last placeholder of the statement.
    binds << limit;
    // Only the fixed condition text is spliced in; the record pattern, account and limit are all
    // bound values. ID DESC gives newest first.
    const SqlResult rows = archive->run(
        StatementKind::Select,
        QStringLiteral("SELECT at, account, address, kind, tbl, ids FROM audit WHERE %1 ORDER BY ID DESC LIMIT ?")
            .arg(condition),
        binds);
    if (!rows.ok) {
        printErr(QStringLiteral("error: cannot read the audit trail: ") + rows.error);
        return 1;
    }
    printOut(QStringLiteral("at\taccount\taddress\tkind\ttbl\tids"));
    // Each cell goes through 'field' and the cells are joined by tabs, in the order of the header
    // line and the SELECT list.
    for (int row = 0; row < rows.rowCount(); ++row) {
        QStringList line;
        for (int column = 0; column < rows.columns; ++column)
            line << field(rows.cell(row, column));
        printOut(line.join(QLatin1Char('\t')));
    }
    std::fflush(stdout);
    return 0;
}

} // namespace SecurityCommands
