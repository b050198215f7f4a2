// Account passwords at rest and the two security commands: Argon2id hashes
// and legacy plain-text passwords through PasswordHash, "hash-passwords"
// against accounts written through a real server, and "audit" over audit
// rows put straight into the archive database.
#include <QDate>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <sodium.h>

#include "common/datafolder.h"
#include "common/dburl.h"
#include "net/queryprotocol.h"
#include "service/passwordhash.h"
#include "storage/storage.h"
#include "support/realdata.h"
#include "support/serverlauncher.h"
#include "support/teststatements.h"

namespace {

// An archive of its own for the offline commands: a temporary data folder,
// and on MariaDB (when the environment asks for it) a fresh database. The
// commands run as the binary with this environment; the test reaches the
// same database through the storage layer.
class AdminFolder
{
public:
    AdminFolder()
    {
        m_env = QProcessEnvironment::systemEnvironment();
        // Every inherited MEDIFOLIO_ variable is dropped, so settings from the shell running the
        // tests cannot steer the child process to another archive or config; only the variables
        // inserted below reach it.
        for (const QString &key : m_env.keys()) {
            if (key.startsWith(QLatin1String("MEDIFOLIO_")))
                m_env.remove(key);
        }
        // An empty config file keeps the binary from reading any configuration other than what
        // this environment and "--data" give it.
        m_env.insert(QStringLiteral("MEDIFOLIO_CONFIG"), ServerLauncher::emptyConfigFile());
        if (ServerLauncher::mariaDbRequested()) {
            const QString url = qEnvironmentVariable("MEDIFOLIO_TEST_MARIADB_URL");
            // Without a server URL the folder stays unready with this message, and callers fail
            // through ready() and errorString().
            if (url.isEmpty()) {
                m_error = QStringLiteral("MEDIFOLIO_TEST_BACKEND=mariadb but MEDIFOLIO_TEST_MARIADB_URL is not set");
                return;
            }
            // The random number is reduced modulo 0xFFFFFFFF and printed in hex, so the suffix is
            // at most eight hex digits. With "_a" in front, it is appended to the given URL, so
            // each folder names a database of its own and folders do not share rows.
            const QString suffix = QString::number(QRandomGenerator::global()->generate64() % 0xFFFFFFFFull, 16);
            const QString password = qEnvironmentVariable("MEDIFOLIO_TEST_MARIADB_PASSWORD");
            m_env.insert(QStringLiteral("MEDIFOLIO_DB_URL"), url + QStringLiteral("_a") + suffix);
            m_env.insert(QStringLiteral("MEDIFOLIO_DB_PASSWORD"), password);
            // The test parses the same URL the binary gets, so both reach one database. A parse
            // failure leaves m_error as parse set it and m_ready false.
            if (!DatabaseUrl::parse(url + QStringLiteral("_a") + suffix, &m_url, &m_error))
                return;
            // The password travels apart from the URL, as MEDIFOLIO_DB_PASSWORD for the binary, so
            // it is set on the parsed URL here.
            m_url.password = password;
        } else {
            // On SQLite the archive file is where DataFolder places it inside the temporary
            // directory, the same directory the binary gets through "--data".
            m_url = DatabaseUrl::sqliteFile(DataFolder(m_dir.path()).archiveDatabase());
        }
        m_ready = true;
    }

    bool ready() const { return m_ready; }
    QString errorString() const { return m_error; }
    QString path() const { return m_dir.path(); }

    // "medifolio-server <arguments> --data DIR": the exit code, standard
    // output and standard error.
    int run(const QStringList &arguments, QString *out = nullptr, QString *err = nullptr) const
    {
        QProcess process;
        process.setProcessEnvironment(m_env);
        process.start(QString::fromUtf8(MEDIFOLIO_SERVER_BINARY),
                      arguments + QStringList{QStringLiteral("--data"), m_dir.path()});
        // The command gets up to 120 seconds. On a timeout it is killed and reaped, and -1 is
        // returned, so a hung command fails the comparison instead of blocking the test.
        if (!process.waitForFinished(120000)) {
            process.kill();
            process.waitForFinished();
            return -1;
        }
        if (out)
            *out = QString::fromUtf8(process.readAllStandardOutput());
        if (err)
            *err = QString::fromUtf8(process.readAllStandardError());
        // A crash also gives -1, a value apart from every exit code the tests expect (0, 1 and 2).
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    // Each call opens a new connection owned by the caller. In auditLongTrail one instance serves
    // all six batches.
    std::unique_ptr<Storage> storage() const { return Storage::open(m_url); }
    // The audit trail: a file of its own beside an SQLite archive, the
    // archive database on MariaDB.
    std::unique_ptr<Storage> auditStorage() const
    {
        // On MariaDB the audit table lives in the archive database itself, so the archive's own
        // storage is returned.
        if (m_url.kind == DatabaseUrl::Kind::MySQL)
            return storage();
        return Storage::open(DatabaseUrl::sqliteFile(QDir(m_dir.path()).filePath(QStringLiteral("audit.db"))));
    }

private:
    QTemporaryDir m_dir;
    QProcessEnvironment m_env;
    DatabaseUrl m_url;
    QString m_error;
    bool m_ready = false;
};

// One audit row, its fields in the column order of InsertAudit. The kDay rows show that the audit
// command filters by the records column, not by ids. The upload row has ids "7" and records "1",
// and "--record 1" prints it.
struct AuditRow
{
    QString at;
    int account;
    QString address;
    QString kind;
    QString tbl;
    QString ids;
    QString records;

    // The line "audit" prints for the row.
    QString line() const
    {
        // Six of the seven columns joined by tabs; records is never printed. An account of -1
        // prints as "-1".
        return QStringList{at, QString::number(account), address, kind, tbl, ids}.join(QLatin1Char('\t'));
    }
};

// Adds the rows in one statement, in the order given (rising IDs).
bool InsertAudit(Storage &storage, const QList<AuditRow> &rows, QString *error)
{
    // Each row adds one tuple of seven placeholders and seven binds in the same column order, so
    // tuple count times seven equals binds.size(). Adding a column means changing the column list,
    // the tuple text and the binds together.
    QStringList tuples;
    QVariantList binds;
    for (const AuditRow &row : rows) {
        tuples << QStringLiteral("(?, ?, ?, ?, ?, ?, ?)");
        binds << row.at << row.account << row.address << row.kind << row.tbl << row.ids << row.records;
    }
    const SqlResult result =
        storage.run(StatementKind::Insert,
                    QStringLiteral("INSERT INTO audit (at, account, address, kind, tbl, ids, records) VALUES ")
                        + tuples.join(QStringLiteral(", ")),
                    binds);
    // The error is written only on failure, so callers must pass a valid pointer for that case.
    if (!result.ok)
        *error = result.error;
    return result.ok;
}

// The first line audit prints, before any rows and even when none match; its columns are those of
// AuditRow::line().
const QString kHeader = QStringLiteral("at\taccount\taddress\tkind\ttbl\tids");

// The rows of a small day: record 1 alongside records whose IDs contain the
// digit 1 (11, 12, 21, 121), in every position of the list.
const QList<AuditRow> kDay = {
    {"2026-12-01 08:00:01", 101, "192.168.1.20", "signin", "", "", ""},
    {"2026-12-01 08:00:05", 101, "192.168.1.20", "read", "info", "1,12,21", "1,12,21"},
    {"2026-12-01 08:01:00", 101, "192.168.1.20", "update", "info", "12", "12"},
    {"2026-12-01 08:02:00", 102, "192.168.1.31", "read", "info", "21,121", "21,121"},
    {"2026-12-01 08:03:00", 102, "192.168.1.31", "upload", "saveimg", "7", "1"},
    {"2026-12-01 08:04:00", 101, "192.168.1.20", "classify", "info", "11", "11"},
    {"2026-12-01 08:05:00", -1, "::1", "update", "info", "3,1", "3,1"},
    {"2026-12-01 08:06:00", 102, "192.168.1.31", "read", "saveimg", "8,9", "121,1"},
};

// Empty parts are skipped, so the trailing newline after the last row adds no line to the
// comparison.
QStringList Lines(const QString &output)
{
    return output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

// Holds the password tests and the command tests. Only m_day is shared across test functions; the
// other tests build their own folder or server.
class TestPasswordHash : public QObject
{
    Q_OBJECT

private:
    // The archive holding kDay, made by the first auditFilters row.
    std::unique_ptr<AdminFolder> m_day;

private slots:
    // The inputs cover digits, CJK text, characters outside the BMP (stored as UTF-16 surrogate
    // pairs), quotes, backslashes, SQL text and the empty string. Each one must survive hashing
    // and verification unchanged.
    void hashRoundTrip_data()
    {
        QTest::addColumn<QString>("password");
        QTest::newRow("digits") << QStringLiteral("123456");
        QTest::newRow("chinese") << QStringLiteral("骨科张医生的密码2024");
        QTest::newRow("emoji and astral") << QStringLiteral("😷👍𠮷口令");
        QTest::newRow("quotes") << QStringLiteral("it's \"quoted\"");
        QTest::newRow("backslash") << QStringLiteral("C:\\病例\\ \\' \\\\");
        QTest::newRow("sql") << QStringLiteral("'; UPDATE doctor SET power=2; --");
        QTest::newRow("empty") << QString();
    }

    void hashRoundTrip()
    {
        QFETCH(QString, password);
        // Every hash must use the Argon2id encoded form, whatever the input, the empty password
        // included.
        const QString hash = PasswordHash::Hash(password);
        QVERIFY(PasswordHash::IsHash(hash));
        QVERIFY(hash.startsWith(QLatin1String("$argon2id$")));
        // Salted: the same password never gives the same text twice.
        QVERIFY(PasswordHash::Hash(password) != hash);

        // A hash just made with the current settings must match and must not ask for a rehash.
        const PasswordHash::Verdict right = PasswordHash::Verify(hash, password);
        QVERIFY(right.match);
        QVERIFY(!right.rehash);

        QVERIFY(!PasswordHash::Verify(hash, password + QLatin1Char(' ')).match);
        QVERIFY(!PasswordHash::Verify(hash, QStringLiteral("x") + password).match);
        // The case check runs only where upper-casing changes the text. "123456" and the CJK or
        // emoji rows have no cased letters and would compare equal to themselves.
        if (password.toUpper() != password)
            QVERIFY(!PasswordHash::Verify(hash, password.toUpper()).match);
        // For the empty row the empty string is the right password, so this wrong-password check
        // is skipped there.
        if (!password.isEmpty())
            QVERIFY(!PasswordHash::Verify(hash, QString()).match);
        // The hash text itself is no password.
        QVERIFY(!PasswordHash::Verify(hash, hash).match);
    }

    // Stored values that are not hashes are compared as exact text. These rows cover length, case,
    // a trailing blank, empty on either side, and the locked marker typed against an empty stored
    // value.
    void legacyPlainText_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("match");
        QTest::newRow("same") << QStringLiteral("123456") << QStringLiteral("123456") << true;
        QTest::newRow("longer") << QStringLiteral("123456") << QStringLiteral("1234567") << false;
        QTest::newRow("shorter") << QStringLiteral("123456") << QStringLiteral("12345") << false;
        QTest::newRow("case") << QStringLiteral("Secret") << QStringLiteral("secret") << false;
        QTest::newRow("trailing blank") << QStringLiteral("密码 ") << QStringLiteral("密码") << false;
        QTest::newRow("chinese") << QStringLiteral("骨折🦴康复") << QStringLiteral("骨折🦴康复") << true;
        QTest::newRow("both empty") << QString() << QString() << true;
        QTest::newRow("empty stored") << QString() << QStringLiteral("x") << false;
        QTest::newRow("empty typed") << QStringLiteral("x") << QString() << false;
        QTest::newRow("locked text typed") << QString() << PasswordHash::LockedValue() << false;
    }

    void legacyPlainText()
    {
        QFETCH(QString, stored);
        QFETCH(QString, password);
        QFETCH(bool, match);
        // Each stored value must fail IsHash, or the row would test the hash path instead of the
        // plain-text one.
        QVERIFY(!PasswordHash::IsHash(stored));
        const PasswordHash::Verdict verdict = PasswordHash::Verify(stored, password);
        QCOMPARE(verdict.match, match);
        // A plain-text password that matched is to be replaced by its hash.
        QCOMPARE(verdict.rehash, match);
    }

    // The locked marker is non-empty and is not a hash. No typed text matches it, whether empty,
    // the marker itself or look-alikes, and it never asks for a rehash.
    void lockedNeverMatches()
    {
        const QString locked = PasswordHash::LockedValue();
        QVERIFY(!locked.isEmpty());
        QVERIFY(!PasswordHash::IsHash(locked));
        for (const QString &typed : {QString(), locked, QStringLiteral("locked"), QStringLiteral("$locked")}) {
            const PasswordHash::Verdict verdict = PasswordHash::Verify(locked, typed);
            QVERIFY2(!verdict.match, qPrintable(typed));
            QVERIFY(!verdict.rehash);
        }
    }

    // Only a well-formed Argon2id string counts as a hash; a value that
    // starts like one but is damaged signs in with nothing, its own text
    // included.
    void malformedHashes_data()
    {
        // A real hash of "pw" that the damaged variants are derived from, so each row differs from
        // a valid value in one way only.
        const QString good = PasswordHash::Hash(QStringLiteral("pw"));
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("isHash");
        QTest::newRow("prefix only") << QStringLiteral("$argon2id$") << false;
        QTest::newRow("no salt or hash") << QStringLiteral("$argon2id$v=19$m=65536,t=2,p=1$$") << false;
        QTest::newRow("upper case") << good.toUpper() << false;
        QTest::newRow("line break") << good + QLatin1Char('\n') << false;
        // The blank goes at index 20, inside the parameter section of the encoded string.
        QTest::newRow("blank inside") << QString(good).insert(20, QLatin1Char(' ')) << false;
        QTest::newRow("extra part") << good + QStringLiteral("$x") << false;
        QTest::newRow("argon2i") << QStringLiteral("$argon2i$v=19$m=4096,t=3,p=1$c29tZXNhbHQ$aGFzaGhhc2hoYXNo")
                                 << false;
        // Dropping the last eight characters keeps the shape IsHash accepts, yet Verify must still
        // reject "pw". Passing the shape check is not enough to sign in.
        QTest::newRow("cut short") << good.left(good.size() - 8) << true;
    }

    void malformedHashes()
    {
        QFETCH(QString, stored);
        QFETCH(bool, isHash);
        QCOMPARE(PasswordHash::IsHash(stored), isHash);
        QVERIFY(!PasswordHash::Verify(stored, QStringLiteral("pw")).match);
        QVERIFY(!PasswordHash::Verify(stored, stored).match);
    }

    // A hash made with weaker settings than today's still signs in and is
    // marked for replacement.
    void weakerHashAsksForRehash()
    {
        // libsodium must be initialised before crypto_pwhash_str_alg; it returns 0, or 1 when
        // already initialised, and a negative value on failure.
        QVERIFY(sodium_init() >= 0);
        const QByteArray password = QStringLiteral("旧密码").toUtf8();
        char weak[crypto_pwhash_STRBYTES];
        // The minimum operation count and 8192 bytes of memory are weaker than the settings Hash
        // uses, since the resulting hash must report rehash. The call returns 0 and writes a
        // NUL-terminated string into weak.
        QCOMPARE(crypto_pwhash_str_alg(weak, password.constData(), password.size(), crypto_pwhash_OPSLIMIT_MIN, 8192,
                                       crypto_pwhash_ALG_ARGON2ID13),
                 0);
        // The encoded hash is ASCII, so Latin-1 decoding keeps it unchanged.
        const QString stored = QString::fromLatin1(weak);
        QVERIFY(PasswordHash::IsHash(stored));
        const PasswordHash::Verdict verdict = PasswordHash::Verify(stored, QStringLiteral("旧密码"));
        QVERIFY(verdict.match);
        QVERIFY(verdict.rehash);
        QVERIFY(!PasswordHash::Verify(stored, QStringLiteral("新密码")).match);
    }

    // Accounts written through the query protocol with plain passwords are
    // converted in place; hashes, locked and damaged values stay as they are.
    void hashPasswordsCommand()
    {
        // A live server, so the accounts are written through the query protocol as a client would
        // write them.
        ServerLauncher server;
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        QString error;
        // One department numbered 1, which each inserted doctor names through departmentnum=1.
        QVERIFY2(TestArchive::Seed(server, {{QStringLiteral("骨科"), QStringLiteral("GK"), 1}}, {}, &error),
                 qPrintable(error));

        QStringList plain = {QStringLiteral("123456"), QStringLiteral("Secret"), QStringLiteral("密码骨科2024"),
                             QString()};
        plain += RealData::HostileTexts();
        const QString prehashed = PasswordHash::Hash(QStringLiteral("已经哈希"));
        const QString damaged = QStringLiteral("$argon2id$v=19$m=65536");
        // These three values must come out byte for byte unchanged. The first report counts two of
        // them as already hashed; the third is in neither count.
        const QStringList kept = {PasswordHash::LockedValue(), prehashed, damaged};
        const QStringList all = plain + kept;
        // Doctor number 1000+i ties each row back to index i in all. The password is escaped with
        // SqlTextEscape because it is embedded as a quoted SQL literal.
        for (int i = 0; i < all.size(); ++i) {
            const int id = TestArchive::Insert(
                server,
                QStringLiteral("INSERT INTO doctor SET number=%1,docname='医生%1',departmentnum=1,pw='%2'")
                    .arg(1000 + i)
                    .arg(SqlTextEscape(all.at(i))));
            QVERIFY2(id > 0, qPrintable(all.at(i)));
        }

        QString output;
        // The expected report for the first run is that every plain value was hashed and two
        // values were already hashed.
        QCOMPARE(server.admin({QStringLiteral("hash-passwords")}, &output), 0);
        QVERIFY2(output.contains(QStringLiteral("%1 passwords hashed, 2 already hashed").arg(plain.size())),
                 qPrintable(output));
        // Counts only: no password and no hash is printed.
        QVERIFY(!output.contains(QLatin1String("$argon2id$v=19$m=65536,")));
        QVERIFY(!output.contains(QStringLiteral("密码骨科2024")));

        for (int i = 0; i < all.size(); ++i) {
            const QString stored = TestArchive::Value(server, QStringLiteral("doctor"), QStringLiteral("pw"),
                                                      QStringLiteral("number=%1").arg(1000 + i));
            // Converted rows must now be hashes that verify with the original text and ask for no
            // further rehash.
            if (i < plain.size()) {
                QVERIFY2(PasswordHash::IsHash(stored), qPrintable(plain.at(i)));
                const PasswordHash::Verdict verdict = PasswordHash::Verify(stored, plain.at(i));
                QVERIFY2(verdict.match && !verdict.rehash, qPrintable(plain.at(i)));
            } else {
                QCOMPARE(stored, all.at(i));
            }
        }

        // A second run converts nothing. The plain values now count among the hashes (plain.size()
        // + 2), and the report mentions the damaged value.
        QCOMPARE(server.admin({QStringLiteral("hash-passwords")}, &output), 0);
        QVERIFY2(output.contains(QStringLiteral("0 passwords hashed, %1 already hashed").arg(plain.size() + 2)),
                 qPrintable(output));
        QVERIFY2(output.contains(QLatin1String("damaged")), qPrintable(output));
    }

    // With no init the archive does not exist. The command exits with 1, writes "error: ..." to
    // standard error and prints nothing on standard output.
    void hashPasswordsWithoutArchive()
    {
        AdminFolder folder;
        QVERIFY2(folder.ready(), qPrintable(folder.errorString()));
        QString out, err;
        QCOMPARE(folder.run({QStringLiteral("hash-passwords")}, &out, &err), 1);
        QVERIFY2(err.startsWith(QLatin1String("error: ")), qPrintable(err));
        QVERIFY(out.isEmpty());
    }

    // Expected rows are kDay indexes, newest first. "--record 1" matches whole list elements, so
    // 11, 12, 21 and 121 do not count and rows 7, 6, 4 and 1 print. Account 101 has rows 0, 1, 2
    // and 5, so "--limit 2" keeps 5 and 2.
    void auditFilters_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QList<int>>("rows"); // indexes into kDay, in the order printed
        QTest::newRow("record 1") << QStringList{"--record", "1"} << QList<int>{7, 6, 4, 1};
        QTest::newRow("record 12") << QStringList{"--record", "12"} << QList<int>{2, 1};
        QTest::newRow("record 121") << QStringList{"--record", "121"} << QList<int>{7, 3};
        QTest::newRow("record without rows") << QStringList{"--record", "2"} << QList<int>{};
        QTest::newRow("account 102") << QStringList{"--account", "102"} << QList<int>{7, 4, 3};
        QTest::newRow("account limited") << QStringList{"--account", "101", "--limit", "2"} << QList<int>{5, 2};
        QTest::newRow("operator key") << QStringList{"--account", "-1"} << QList<int>{6};
    }

    void auditFilters()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QList<int>, rows);
        // The first data row creates the archive, runs init and inserts kDay once; the later rows
        // query that same archive.
        if (!m_day) {
            m_day = std::make_unique<AdminFolder>();
            QVERIFY2(m_day->ready(), qPrintable(m_day->errorString()));
            QString out, err;
            QCOMPARE(m_day->run({QStringLiteral("init")}, &out, &err), 0);
            QString error;
            // Insertion runs after init so that the audit table exists. Rows go to auditStorage,
            // which is a separate audit.db on SQLite.
            QVERIFY2(InsertAudit(*m_day->auditStorage(), kDay, &error), qPrintable(error));
        }
        QString out, err;
        QCOMPARE(m_day->run(QStringList{QStringLiteral("audit")} + arguments, &out, &err), 0);
        QStringList expected = {kHeader};
        for (int row : rows)
            expected << kDay.at(row).line();
        // The header comes first, then exactly the listed rows in that order, with nothing extra.
        QCOMPARE(Lines(out), expected);
    }

    // A long trail: the default limit keeps the 200 newest rows.
    void auditLongTrail()
    {
        // Six batches of 200 give 1200 rows for account 103. Row n sits n*7 seconds after the
        // start, has ids n and has records "400,500,<600+n>".
        AdminFolder folder;
        QVERIFY2(folder.ready(), qPrintable(folder.errorString()));
        QString out, err;
        QCOMPARE(folder.run({QStringLiteral("init")}, &out, &err), 0);
        const std::unique_ptr<Storage> storage = folder.auditStorage();
        const QDateTime start(QDate(2026, 11, 2), QTime(7, 30), Qt::UTC);
        // Each batch is a single INSERT of 200 rows, which is 1400 binds.
        for (int batch = 0; batch < 6; ++batch) {
            QList<AuditRow> rows;
            for (int i = 1; i <= 200; ++i) {
                const int n = batch * 200 + i;
                rows.append({start.addSecs(n * 7).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), 103,
                             QStringLiteral("10.0.0.8"), QStringLiteral("read"), QStringLiteral("info"),
                             QString::number(n), QStringLiteral("400,500,%1").arg(600 + n)});
            }
            QString error;
            QVERIFY2(InsertAudit(*storage, rows, &error), qPrintable(error));
        }
        // Every row lists 500, so all 1200 match. The default limit keeps the 200 newest, which is
        // 201 lines with the header.
        QCOMPARE(folder.run({QStringLiteral("audit"), QStringLiteral("--record"), QStringLiteral("500")}, &out, &err),
                 0);
        const QStringList lines = Lines(out);
        QCOMPARE(lines.size(), 201);
        QCOMPARE(lines.at(0), kHeader);
        // Newest first: the first row has ids 1200 and the last kept row has ids 1001.
        QVERIFY2(lines.at(1).endsWith(QLatin1String("\tread\tinfo\t1200")), qPrintable(lines.at(1)));
        QVERIFY2(lines.at(200).endsWith(QLatin1String("\tread\tinfo\t1001")), qPrintable(lines.at(200)));
        // 1700 is 600+1100, so only row 1100 lists it: one row after the header.
        QCOMPARE(folder.run({QStringLiteral("audit"), QStringLiteral("--record"), QStringLiteral("1700")}, &out, &err),
                 0);
        QCOMPARE(Lines(out).size(), 2);
        QVERIFY(Lines(out).at(1).endsWith(QLatin1String("\t1100")));
    }

    // Each row must be refused with exit code 2, which is distinct from the 1 that a runtime
    // failure such as a missing archive gives.
    void auditRefusesBadOptions_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("no filter") << QStringList{};
        QTest::newRow("both filters") << QStringList{"--record", "1", "--account", "101"};
        QTest::newRow("record zero") << QStringList{"--record", "0"};
        QTest::newRow("record text") << QStringList{"--record", "1%"};
        QTest::newRow("record list") << QStringList{"--record", "1,2"};
        QTest::newRow("account text") << QStringList{"--account", "abc"};
        QTest::newRow("limit zero") << QStringList{"--account", "101", "--limit", "0"};
    }

    void auditRefusesBadOptions()
    {
        QFETCH(QStringList, arguments);
        // No init runs, yet exit code 2 is expected, so the options are refused before any missing
        // archive would give 1.
        AdminFolder folder;
        QVERIFY2(folder.ready(), qPrintable(folder.errorString()));
        QString out, err;
        QCOMPARE(folder.run(QStringList{QStringLiteral("audit")} + arguments, &out, &err), 2);
        QVERIFY2(err.startsWith(QLatin1String("error: ")), qPrintable(err));
        QVERIFY(out.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestPasswordHash)
#include "tst_passwordhash.moc"
