// Sign-in rules of session mode against a real server: the password policy,
// account.php (create and reset by each kind of caller), one-time and
// plain-text passwords that must be changed, their expiry, sessions ended
// by a reset or by their lifetime, the forum uid that only its member
// claims, and the sign-in slowing kept in the database. The archive
// database is read (and aged where a time must pass) through the storage
// layer, on SQLite and MariaDB alike.
#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QUrlQuery>
#include <QtTest>

#include <future>
#include <memory>
#include <vector>

#include "common/datafolder.h"
#include "common/dburl.h"
#include "serverclient.h"
#include "service/passwordpolicy.h"
#include "service/signinthrottle.h"
#include "storage/storage.h"
#include "support/serverlauncher.h"
#include "support/teststatements.h"

using TestArchive::SessionStatement;

namespace {

// One server reply: the HTTP status and the body parsed as a JSON object. result() and text() give
// an empty string when the key is missing or its value is not a string, so a malformed reply fails
// the comparisons instead of crashing.
struct Reply
{
    int status = 0;
    QJsonObject json;
    QString result() const { return json.value(QStringLiteral("result")).toString(); }
    QString text(const char *key) const { return json.value(QLatin1String(key)).toString(); }
};

// Builds a form-urlencoded body from the pairs in the order given.
QByteArray formBody(const QList<std::pair<QString, QString>> &items)
{
    QUrlQuery form;
    for (const auto &[key, value] : items)
        form.addQueryItem(key, value);
    // QUrlQuery leaves '+' as it is, and a form decoder reads '+' as a space, so each '+' becomes
    // %2B; a password such as "a+b" then reaches the server unchanged.
    return form.toString(QUrl::FullyEncoded).toUtf8().replace("+", "%2B");
}

// Posts the form to the endpoint through the session-mode helper and parses the body. A body that
// is not a JSON object gives an empty object, so result() is empty.
Reply post(const ServerLauncher &server, const char *endpoint, const QList<std::pair<QString, QString>> &items)
{
    const TestArchive::HttpText r = TestArchive::SessionForm(server, QLatin1String(endpoint), formBody(items));
    return {r.status, QJsonDocument::fromJson(r.text.toUtf8()).object()};
}

// Signs in with the account number and a password. The results these tests expect are "ok" with a
// 64-character session, "mustchange", "denied", "expired" and "wait" with a number of seconds.
Reply signIn(const ServerLauncher &server, qint64 number, const QString &password)
{
    return post(server, "signin.php",
                {{"edition", "2"}, {"number", QString::number(number)}, {"password", password}});
}

// Asks password.php to replace 'old', which may be a one-time or plain-text password, with
// 'chosen'. The reply's result is "ok", "weak" or "expired", or "denied"; "weak" comes with a
// reason.
Reply changePassword(const ServerLauncher &server, qint64 number, const QString &old, const QString &chosen)
{
    return post(server, "password.php",
                {{"number", QString::number(number)}, {"password", old}, {"newpassword", chosen}});
}

// Calls account.php as the holder of 'session'. "create" also sends the name and power; "reset"
// sends only the session, action and number. An empty session string stands for a caller with no
// session.
Reply account(const ServerLauncher &server, const QString &session, const QString &action, qint64 number,
              const QString &name = QStringLiteral("新医生"), int power = 0)
{
    QList<std::pair<QString, QString>> items{{"session", session}, {"action", action},
                                             {"number", QString::number(number)}};
    // Name and power go only with "create"; a reset keeps the account's own name and power.
    if (action == u"create")
        items += {{"docname", name}, {"power", QString::number(power)}};
    return post(server, "account.php", items);
}

// Hex SHA-256 of the UTF-8 text. The tests find rows by sessions.token_hash and
// signin_failures.account_key with this value, for example digest(old) for a session token.
QString digest(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// Whole seconds since the epoch: the unit of password_state.expires and of the sessions times.
// signin_failures.at is in milliseconds instead.
qint64 nowSeconds()
{
    return QDateTime::currentSecsSinceEpoch();
}

// A server in session mode whose archive the test also reaches through the
// storage layer. On MariaDB the launcher's database is found by a marker
// department only this fixture writes.
class Archive
{
public:
    // Starts an empty server with session authentication and a session cache of 0, followed by any
    // extra arguments. The archive cannot be read until open() succeeds.
    explicit Archive(const QStringList &arguments = {})
    {
        QStringList serve{QStringLiteral("--auth"), QStringLiteral("sessions"), QStringLiteral("--session-cache"),
                          QStringLiteral("0")};
        server = std::make_unique<ServerLauncher>(ServerLauncher::Empty, serve + arguments);
    }

    // Finds the database the running server uses and opens it through the storage layer. It must
    // succeed before row(), value(), exec() or addFailures() are called, because db stays null
    // until then.
    bool open(QString *error)
    {
        // A server that failed to start leaves its own error text, and nothing more is tried.
        if (!server->isRunning()) {
            *error = server->errorString();
            return false;
        }
        // A random 64-bit name in hex, written through the server's admin command. A database that
        // holds this department is therefore the one this launcher writes to.
        const QString marker = QStringLiteral("marker_%1").arg(QRandomGenerator::global()->generate64(), 0, 16);
        if (server->admin({"add-department", "--name", marker, "--type", "0"}) != 0) {
            *error = QStringLiteral("marker department not added");
            return false;
        }
        DatabaseUrl url;
        // On SQLite the archive is a file inside the server's data folder, so no search is needed.
        if (!server->usesMariaDb()) {
            url = DatabaseUrl::sqliteFile(DataFolder(server->dataDir()).archiveDatabase());
        } else {
            DatabaseUrl base;
            // On MariaDB the base URL comes from the environment and the password from a separate
            // variable. A URL that does not parse fails here with the parser's error.
            if (!DatabaseUrl::parse(qEnvironmentVariable("MEDIFOLIO_TEST_MARIADB_URL"), &base, error))
                return false;
            base.password = qEnvironmentVariable("MEDIFOLIO_TEST_MARIADB_PASSWORD");
            DatabaseUrl schemata = base;
            schemata.database = QStringLiteral("information_schema");
            const std::unique_ptr<Storage> info = Storage::open(schemata);
            // In LIKE, "\_" is a literal underscore followed by anything. A base database "db"
            // matches "db_1a2b" but not "db" itself or "dbx".
            const SqlResult names = info->run(
                StatementKind::Select,
                QStringLiteral("SELECT schema_name FROM schemata WHERE schema_name LIKE ?"),
                {base.database + QStringLiteral("\\_%")});
            // Stops at the first database whose department table holds the marker exactly once. A
            // failed query yields no rows and ends the loop.
            for (int row = 0; names.ok && row < names.rowCount() && url.database.isEmpty(); ++row) {
                const QString name = names.cell(row, 0).toString();
                // The name is spliced into the next statement inside backticks, so any name that
                // fails the identifier check is skipped rather than quoted.
                if (!DatabaseUrl::isSafeIdentifier(name))
                    continue;
                const SqlResult found = info->run(
                    StatementKind::Select,
                    QStringLiteral("SELECT COUNT(*) FROM `%1`.department WHERE departname = ?").arg(name), {marker});
                // The count must be exactly 1. A database without the marker, or one whose query
                // fails, is passed over.
                if (found.ok && found.rowCount() == 1 && found.cell(0, 0).toInt() == 1) {
                    url = base;
                    url.database = name;
                }
            }
            // No candidate held the marker, so the test cannot tell which database belongs to this
            // server.
            if (url.database.isEmpty()) {
                *error = QStringLiteral("the server's MariaDB database was not found");
                return false;
            }
        }
        // Opening alone does not prove the connection; check() reports the first error through
        // 'error'.
        db = Storage::open(url);
        return db->check(error);
    }

    // One row of one SELECT, as texts; empty when no row matched.
    QStringList row(const QString &sql, const QVariantList &binds = {}) const
    {
        // Only the first row is read. A failed statement and an empty result both give an empty
        // list.
        const SqlResult r = db->run(StatementKind::Select, sql, binds);
        QStringList out;
        if (r.ok && r.rowCount() > 0) {
            for (int c = 0; c < r.columns; ++c)
                out << r.cell(0, c).toString();
        }
        return out;
    }
    // First column of the first row, or an empty string when there is none, because
    // QStringList::value gives a default out of range.
    QString value(const QString &sql, const QVariantList &binds = {}) const { return row(sql, binds).value(0); }
    // Reports only whether the statement ran. An UPDATE that matches no row still returns true, so
    // callers check the effect with a later SELECT.
    bool exec(const QString &sql, const QVariantList &binds = {}) const
    {
        return db->run(StatementKind::Update, sql, binds).ok;
    }

    // A failed attempt on 'account' (the key as the server counts it) from
    // 'prefix', 'secondsAgo' ago, as any server copy records it.
    bool addFailures(const QString &accountKey, const QStringList &prefixes, int count, int secondsAgo = 0) const
    {
        // Milliseconds, like signin_failures.at. secondsAgo = 120 gives now minus 120000.
        const qint64 at = QDateTime::currentMSecsSinceEpoch() - qint64(secondsAgo) * 1000;
        QList<QVariantList> rows;
        // The key is stored as its digest, and the prefixes are used in turn. For example, 400
        // rows over the 20 attack prefixes give 20 failures per prefix.
        for (int i = 0; i < count; ++i)
            rows.append({digest(accountKey), prefixes.at(i % prefixes.size()), at});
        QString error;
        // All rows go in through one runEach. The error text is dropped, and only success is
        // returned.
        return db->runEach(QStringLiteral("INSERT INTO signin_failures (account_key, prefix, at) VALUES (?, ?, ?)"),
                           rows, &error);
    }

    // Owned here, and stopped when the Archive is destroyed, as in cleanupTestCase.
    std::unique_ptr<ServerLauncher> server;
    // Null until open() has found and checked the database.
    std::unique_ptr<Storage> db;
};

// Other networks an attack comes from: ten /24s and ten /64s.
QStringList attackPrefixes()
{
    // Twenty networks that alternate between IPv4 /24 and IPv6 /64. The IPv6 group is in hex, so i
    // = 10 gives "2001:db8:a::/64".
    QStringList out;
    for (int i = 1; i <= 10; ++i) {
        out << QStringLiteral("198.51.%1.0/24").arg(i);
        out << QStringLiteral("2001:db8:%1::/64").arg(i, 0, 16);
    }
    return out;
}

} // namespace

// The test slots share one archive, made in initTestCase, and run in the order they are declared.
// Each test uses its own account numbers so that rows left by one test do not change another.
// Tests that count failures start their own Archive so their counts begin at zero.
class TestServerSignIn : public QObject
{
    Q_OBJECT

    std::unique_ptr<Archive> m_a;
    // Filled by initTestCase: admin, otherAdmin, doctor and guest hold real sessions, "none" is
    // empty and "forged" is 64 'a's, the length of a real session.
    QHash<QString, QString> m_sessions; // caller -> session

    // Valid only after initTestCase has created m_a.
    const ServerLauncher &server() const { return *m_a->server; }

    // The session of a sign-in that gave "ok"; any other result, including "mustchange" or "wait",
    // gives an empty string.
    QString session(qint64 number, const QString &password)
    {
        const Reply r = signIn(server(), number, password);
        return r.result() == u"ok" ? r.text("session") : QString();
    }

private slots:
    // Open must come first: the seeding and every later check need both the running server and the
    // database.
    void initTestCase()
    {
        // The marker department added by open() is the first row, which shifts the seeded
        // department IDs that the comment below lists.
        m_a = std::make_unique<Archive>();
        QString error;
        QVERIFY2(m_a->open(&error), qPrintable(error));
        // Departments 1 and 2 are offered at registration (type 1); 3 is not.
        QVERIFY2(TestArchive::Seed(server(),
                                   {{QStringLiteral("骨科"), QStringLiteral("GK"), 1},
                                    {QStringLiteral("放射科"), QStringLiteral("FSK"), 1},
                                    {QStringLiteral("院办"), QStringLiteral("YB"), 0}},
                                   {{101, QStringLiteral("张伟"), 2, 0},
                                    {103, QStringLiteral("王芳"), 2, 1},
                                    {104, QStringLiteral("刘洋"), 2, 2},
                                    {105, QStringLiteral("陈静"), 2, 0},
                                    {106, QStringLiteral("杨磊"), 2, 2},
                                    {107, QStringLiteral("赵敏"), 2, 0},
                                    {108, QStringLiteral("黄强"), 2, 0},
                                    {109, QStringLiteral("吴刚"), 2, 1},
                                    {201, QStringLiteral("孙丽"), 3, 0},
                                    {202, QStringLiteral("郑浩"), 3, 2}},
                                   &error),
                 qPrintable(error));
        // The marker department took ID 1: 骨科 is 2, 放射科 3, 院办 4.
        for (const auto &[name, number] : {std::pair{"admin", 104}, {"otherAdmin", 202}, {"doctor", 101},
                                           {"guest", 103}}) {
            // Each seeded account signs in with its number as the password. A failed sign-in names
            // the caller in the message and stops the whole test case.
            const QString s = session(number, QString::number(number));
            QVERIFY2(!s.isEmpty(), name);
            m_sessions.insert(QLatin1String(name), s);
        }
        // Callers with no session and with a session the server never issued; both must be refused
        // the same way as non-administrators.
        m_sessions.insert(QStringLiteral("none"), QString());
        m_sessions.insert(QStringLiteral("forged"), QString(64, u'a'));
    }

    void cleanupTestCase() { m_a.reset(); }

    // Rows pair a password, an account number and a name with the reason the policy is expected to
    // give; an empty reason means the password is accepted.
    void policy_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<qint64>("number");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("reason");
        // Empty and seven-character passwords are refused as "short"; the next row shows the
        // length is counted in characters, not UTF-16 units.
        QTest::newRow("empty") << QString() << qint64(101) << "张伟" << "short";
        QTest::newRow("seven") << "Zx9#kLm" << qint64(101) << "张伟" << "short";
        // Seven characters outside the BMP are fourteen UTF-16 units.
        QTest::newRow("seven wide") << QString::fromUtf8("𠀀𠀁𠀂𠀃𠀄𠀅𠀆") << qint64(101) << "张伟" << "short";
        // A password equal to the account number is refused as "account".
        QTest::newRow("number") << "31000001" << qint64(31000001) << "张伟" << "account";
        // The name matches even with other case and surrounding spaces in the stored name, as this
        // row expects.
        QTest::newRow("name") << "ZHANG WEIMING" << qint64(101) << " zhang weiming " << "name";
        QTest::newRow("chinese name") << "欧阳修远欧阳修远" << qint64(101) << "欧阳修远欧阳修远" << "name";
        // These rows are on the common-password list. The first ones are not plain words, so the
        // list must hold more than dictionary entries.
        QTest::newRow("pinyin") << "WoAiNi1314" << qint64(101) << "张伟" << "common";
        QTest::newRow("keyboard") << "1qaz2wsx" << qint64(101) << "张伟" << "common";
        QTest::newRow("digits") << "88888888" << qint64(101) << "张伟" << "common";
        QTest::newRow("qq") << "QQ123456" << qint64(101) << "张伟" << "common";
        QTest::newRow("latin") << "Password1" << qint64(101) << "张伟" << "common";
        // Long passwords that match none of the rules are accepted, with an empty reason, in
        // Chinese and in Latin letters.
        QTest::newRow("good") << "骨科病例2026春" << qint64(101) << "张伟" << "";
        QTest::newRow("good latin") << "tulip-Harbor-93" << qint64(101) << "张伟" << "";
    }

    // Checks each row of policy_data against PasswordPolicy::check directly, without going through
    // the server.
    void policy()
    {
        QFETCH(QString, password);
        QFETCH(qint64, number);
        QFETCH(QString, name);
        QFETCH(QString, reason);
        // A guard that the common-password list was loaded: with an empty list the "common" rows
        // would pass for the wrong reason.
        QVERIFY(PasswordPolicy::listSize() > 300);
        // reason() maps the check's result to the same text that password.php returns as "reason".
        QCOMPARE(QLatin1String(PasswordPolicy::reason(PasswordPolicy::check(password, number, name))), reason);
    }

    // The keys the slowing counts under and its waits.
    void slowingFigures()
    {
        // IPv4 addresses count under their /24.
        QCOMPARE(SignInThrottle::prefixOf("192.0.2.77"), QStringLiteral("192.0.2.0/24"));
        QCOMPARE(SignInThrottle::prefixOf("127.0.0.9"), SignInThrottle::prefixOf("127.0.0.1"));
        // An IPv4-mapped IPv6 address counts as its IPv4 /24.
        QCOMPARE(SignInThrottle::prefixOf("::ffff:192.0.2.77"), QStringLiteral("192.0.2.0/24"));
        // IPv6 addresses count under their /64; the lower 64 bits are ignored.
        QCOMPARE(SignInThrottle::prefixOf("2001:db8:1:2:3:4:5:6"), QStringLiteral("2001:db8:1:2::/64"));
        QCOMPARE(SignInThrottle::prefixOf("2001:db8:1:2:ffff::1"), QStringLiteral("2001:db8:1:2::/64"));
        // A zone suffix such as %eth0 is dropped before the prefix is taken.
        QCOMPARE(SignInThrottle::prefixOf("fe80::1%eth0"), QStringLiteral("fe80::/64"));
        // Neighbouring /64s are different keys, so slowing one leaves the other untouched.
        QVERIFY(SignInThrottle::prefixOf("2001:db8:1:3::1") != SignInThrottle::prefixOf("2001:db8:1:2::1"));
        // Pairs of failure count and expected wait in seconds. The values fit a wait that starts
        // at 1 s from the fifth failure, doubles every 50 failures from 55 (55 → 2, 105 → 4, 255 →
        // 32) and is capped at 60.
        const std::pair<int, int> delays[] = {{4, 0}, {5, 1}, {54, 1}, {55, 2}, {105, 4}, {255, 32}, {305, 60},
                                              {100000, 60}};
        for (const auto &[failures, seconds] : delays)
            QCOMPARE(SignInThrottle::accountDelay(failures), seconds);
    }

    // Rows run in order against the shared archive, so each create uses a fresh number. Only row
    // 105 is expected to be reset twice, and both times by admin.
    void accountByRole_data()
    {
        QTest::addColumn<QString>("caller");
        QTest::addColumn<QString>("action");
        QTest::addColumn<qint64>("number");
        QTest::addColumn<int>("power");
        QTest::addColumn<QString>("result");
        // An administrator may create doctors (power 0) and guests (power 1), but not another
        // administrator (power 2).
        QTest::newRow("admin creates a doctor") << "admin" << "create" << qint64(3001) << 0 << "ok";
        QTest::newRow("admin creates a guest") << "admin" << "create" << qint64(3002) << 1 << "ok";
        QTest::newRow("admin creates an admin") << "admin" << "create" << qint64(3003) << 2 << "invalid";
        // Number 0 is refused as "invalid"; an existing number gives "exists".
        QTest::newRow("admin creates number 0") << "admin" << "create" << qint64(0) << 0 << "invalid";
        QTest::newRow("admin creates existing") << "admin" << "create" << qint64(101) << 0 << "exists";
        // The second administrator belongs to department 3, so its new account is expected there.
        QTest::newRow("other admin creates") << "otherAdmin" << "create" << qint64(3004) << 0 << "ok";
        QTest::newRow("doctor creates") << "doctor" << "create" << qint64(3005) << 0 << "denied";
        QTest::newRow("guest creates") << "guest" << "create" << qint64(3006) << 0 << "denied";
        QTest::newRow("no session creates") << "none" << "create" << qint64(3007) << 0 << "denied";
        QTest::newRow("forged session creates") << "forged" << "create" << qint64(3008) << 0 << "denied";
        // A reset succeeds only for a doctor or guest in the caller's own department.
        QTest::newRow("admin resets a doctor") << "admin" << "reset" << qint64(105) << 0 << "ok";
        QTest::newRow("admin resets a guest") << "admin" << "reset" << qint64(109) << 0 << "ok";
        QTest::newRow("admin resets an admin") << "admin" << "reset" << qint64(106) << 0 << "denied";
        QTest::newRow("admin resets itself") << "admin" << "reset" << qint64(104) << 0 << "denied";
        // Account 201 is in department 3 and 9999 does not exist. Both give "denied", so the reply
        // does not tell a foreign account from a missing one.
        QTest::newRow("admin resets elsewhere") << "admin" << "reset" << qint64(201) << 0 << "denied";
        QTest::newRow("admin resets nobody") << "admin" << "reset" << qint64(9999) << 0 << "denied";
        QTest::newRow("other admin resets") << "otherAdmin" << "reset" << qint64(105) << 0 << "denied";
        QTest::newRow("doctor resets") << "doctor" << "reset" << qint64(105) << 0 << "denied";
        QTest::newRow("guest resets") << "guest" << "reset" << qint64(105) << 0 << "denied";
        QTest::newRow("no session resets") << "none" << "reset" << qint64(105) << 0 << "denied";
    }

    // Compares the doctor row before and after the call. A refused call must leave the row
    // unchanged, and an accepted one must store a hashed one-time password that is due in 72
    // hours.
    void accountByRole()
    {
        QFETCH(QString, caller);
        QFETCH(QString, action);
        QFETCH(qint64, number);
        QFETCH(int, power);
        QFETCH(QString, result);
        // Read before the call; empty for a number that does not exist yet.
        const QStringList before =
            m_a->row(QStringLiteral("SELECT ID, pw, departmentnum, power FROM doctor WHERE number = ?"), {number});
        // Taken before the request, so the expiry check below allows for the time the call took.
        const qint64 t = nowSeconds();
        const Reply r = account(server(), m_sessions.value(caller), action, number, QStringLiteral("新医生"), power);
        QCOMPARE(r.status, 200);
        QCOMPARE(r.result(), result);
        const QStringList after =
            m_a->row(QStringLiteral("SELECT ID, pw, departmentnum, power, docname FROM doctor WHERE number = ?"),
                     {number});
        if (result != u"ok") {
            // A refused call returns the result alone, with no password, id or expiry.
            QCOMPARE(r.json.size(), 1); // nothing but the result
            // Only the first four columns are compared, because 'before' has no docname column.
            // For a refused create of a new number, both sides are empty.
            QCOMPARE(after.mid(0, 4), before);
            return;
        }
        const QString password = r.text("password");
        // 12 characters from an alphabet without 0, 1, I, O and l.
        QCOMPARE(password.size(), 12);
        QVERIFY2(!password.contains(QRegularExpression(QStringLiteral("[^2-9A-HJ-NP-Za-km-z]"))), qPrintable(password));
        QCOMPARE(r.json.value(QStringLiteral("number")).toInteger(), number);
        // The id in the reply is the doctor row's ID, compared as text.
        QCOMPARE(QString::number(r.json.value(QStringLiteral("id")).toInteger()), after.value(0));
        const QDateTime expires = QDateTime::fromString(r.text("expires"), Qt::ISODate);
        QVERIFY2(r.text("expires").endsWith(u'Z') && expires.isValid(), qPrintable(r.text("expires")));
        // Expiry is 72 hours after the request, within 5 seconds, and is given in UTC.
        QVERIFY(qAbs(expires.toSecsSinceEpoch() - (t + 72 * 3600)) <= 5);
        // Stored as its hash only, in the caller's department, held to a change.
        const QString stored = after.value(1);
        // Only an Argon2id hash is stored; the plain one-time password never appears in the
        // column.
        QVERIFY2(stored.startsWith(u"$argon2id$"), qPrintable(stored));
        QVERIFY(!stored.contains(password));
        // New and reset accounts stay in the caller's department: 2 for admin and 3 for
        // otherAdmin.
        const QString department = caller == u"admin" ? QStringLiteral("2") : QStringLiteral("3");
        QCOMPARE(after.value(2), department);
        if (action == u"create") {
            QVERIFY(before.isEmpty());
            QCOMPARE(after.value(3), QString::number(power));
            QCOMPARE(after.value(4), QStringLiteral("新医生"));
        } else {
            // A reset changes the password only; the department and power stay as they were.
            QCOMPARE(after.mid(2, 2), before.mid(2, 2));
        }
        // password_state has a row keyed by account and the current hash, whose expires is the
        // same epoch second as the reply's expiry.
        QCOMPARE(m_a->value(QStringLiteral("SELECT expires FROM password_state WHERE account = ? AND pw = ?"),
                            {number, stored}),
                 QString::number(expires.toSecsSinceEpoch()));
        // The one-time password works only to reach a password change.
        QCOMPARE(signIn(server(), number, password).result(), QStringLiteral("mustchange"));
    }

    // A one-time password signs in only to be changed; the new one must
    // pass the policy; afterwards the one-time password is worthless.
    void oneTimePasswordChanged()
    {
        // The number and name are chosen so that the "account" and "name" rules below have
        // something to match.
        const Reply made = account(server(), m_sessions.value("admin"), "create", 31000001, "Zhang Weiming");
        QCOMPARE(made.result(), QStringLiteral("ok"));
        const QString once = made.text("password");
        const Reply first = signIn(server(), 31000001, once);
        QCOMPARE(first.result(), QStringLiteral("mustchange"));
        // "mustchange" carries no session, so the one-time password opens nothing by itself.
        QVERIFY(!first.json.contains(QStringLiteral("session")));
        QCOMPARE(signIn(server(), 31000001, once + "x").result(), QStringLiteral("denied"));

        // Each weak choice is refused with the same reason the policy gives.
        const std::pair<const char *, const char *> weak[] = {
            {"abc", "short"}, {"31000001", "account"}, {"zhang WEIMING", "name"}, {"woaini1314", "common"}};
        for (const auto &[chosen, reason] : weak) {
            const Reply r = changePassword(server(), 31000001, once, QLatin1String(chosen));
            QCOMPARE(r.result(), QStringLiteral("weak"));
            QCOMPARE(r.text("reason"), QLatin1String(reason));
        }
        // Giving the one-time password again changes nothing.
        QCOMPARE(changePassword(server(), 31000001, once, once).text("reason"), QStringLiteral("same"));
        // The wrong current password is "denied", and the one-time password remains usable.
        QCOMPARE(changePassword(server(), 31000001, "wrong-one", "tulip-Harbor-93").result(),
                 QStringLiteral("denied"));
        QCOMPARE(signIn(server(), 31000001, once).result(), QStringLiteral("mustchange"));

        // After a successful change, the one-time password stops working and the new one signs in
        // with a full session.
        QCOMPARE(changePassword(server(), 31000001, once, "tulip-Harbor-93").result(), QStringLiteral("ok"));
        QCOMPARE(signIn(server(), 31000001, once).result(), QStringLiteral("denied"));
        const Reply ok = signIn(server(), 31000001, "tulip-Harbor-93");
        QCOMPARE(ok.result(), QStringLiteral("ok"));
        QCOMPARE(ok.text("session").size(), 64);
        // The password_state row is removed once the password has been changed.
        QCOMPARE(m_a->value(QStringLiteral("SELECT COUNT(*) FROM password_state WHERE account = ?"), {31000001}),
                 QStringLiteral("0"));
    }

    // A plain-text password left from the token protocol: hashed at its
    // first sign-in, which must change it; "hash-passwords" marks the
    // passwords it converts the same way.
    void plainTextPasswordMustChange()
    {
        // adminAsIs stores the given password without hashing it, so the next read sees the plain
        // text.
        QCOMPARE(server().adminAsIs({"add-account", "--number", "3200", "--name", "钱进", "--department", "2",
                                     "--password", "旧密码3200"}),
                 0);
        QCOMPARE(server().adminAsIs({"add-account", "--number", "3201", "--name", "孙立", "--department", "2",
                                     "--password", "旧密码3201"}),
                 0);
        QCOMPARE(m_a->value(QStringLiteral("SELECT pw FROM doctor WHERE number = 3200")), QStringLiteral("旧密码3200"));
        // A wrong password leaves the plain text untouched.
        QCOMPARE(signIn(server(), 3200, "旧密码").result(), QStringLiteral("denied"));
        QCOMPARE(m_a->value(QStringLiteral("SELECT pw FROM doctor WHERE number = 3200")), QStringLiteral("旧密码3200"));
        // The right plain-text password is replaced by its hash, and the account is still held to
        // a change.
        QCOMPARE(signIn(server(), 3200, "旧密码3200").result(), QStringLiteral("mustchange"));
        const QString stored = m_a->value(QStringLiteral("SELECT pw FROM doctor WHERE number = 3200"));
        QVERIFY2(stored.startsWith(u"$argon2id$"), qPrintable(stored));
        // The account is still held to a change when signing in through the new hash.
        QCOMPARE(signIn(server(), 3200, "旧密码3200").result(), QStringLiteral("mustchange"));
        QCOMPARE(changePassword(server(), 3200, "旧密码3200", "新的密码很长3200").result(), QStringLiteral("ok"));
        QCOMPARE(signIn(server(), 3200, "新的密码很长3200").result(), QStringLiteral("ok"));

        QString output;
        // Converts the remaining plain-text passwords, here that of account 3201.
        QCOMPARE(server().adminAsIs({"hash-passwords"}, &output), 0);
        const QString converted = m_a->value(QStringLiteral("SELECT pw FROM doctor WHERE number = 3201"));
        QVERIFY2(converted.startsWith(u"$argon2id$"), qPrintable(converted));
        // The converted account gets a password_state row keyed by its new hash, just as a
        // one-time password does.
        QCOMPARE(m_a->value(QStringLiteral("SELECT expires FROM password_state WHERE account = 3201 AND pw = ?"),
                            {converted}),
                 QStringLiteral("0"));
        QCOMPARE(signIn(server(), 3201, "旧密码3201").result(), QStringLiteral("mustchange"));
        // Hashed through the operator key (as the fixture's accounts are):
        // nothing to change.
        QCOMPARE(signIn(server(), 107, "107").result(), QStringLiteral("ok"));
    }

    // Past 72 hours a one-time password neither signs in nor changes the
    // password; a new reset does.
    void oneTimePasswordExpires()
    {
        // One-time password, due in 72 hours.
        const Reply made = account(server(), m_sessions.value("admin"), "create", 3400);
        QCOMPARE(made.result(), QStringLiteral("ok"));
        // Moves the due time one second into the past instead of waiting 72 hours.
        QVERIFY(m_a->exec(QStringLiteral("UPDATE password_state SET expires = ? WHERE account = 3400"),
                          {nowSeconds() - 1}));
        // Both sign-in and change report "expired" for an expired one-time password.
        QCOMPARE(signIn(server(), 3400, made.text("password")).result(), QStringLiteral("expired"));
        QCOMPARE(changePassword(server(), 3400, made.text("password"), "tulip-Harbor-93").result(),
                 QStringLiteral("expired"));
        // A wrong password still gives "denied", so "expired" is reported only to a caller who
        // holds that password.
        QCOMPARE(signIn(server(), 3400, "wrong").result(), QStringLiteral("denied"));
        // A new reset issues a fresh one-time password with a fresh 72 hours and makes the expired
        // one worthless.
        const Reply again = account(server(), m_sessions.value("admin"), "reset", 3400);
        QCOMPARE(again.result(), QStringLiteral("ok"));
        QCOMPARE(signIn(server(), 3400, made.text("password")).result(), QStringLiteral("denied"));
        QCOMPARE(signIn(server(), 3400, again.text("password")).result(), QStringLiteral("mustchange"));
    }

    // Two sessions of one account both end when the account is reset; other accounts' sessions go
    // on.
    void resetEndsSessions()
    {
        const QString first = session(108, "108");
        const QString second = session(108, "108");
        QVERIFY(!first.isEmpty() && !second.isEmpty());
        // Shows the session worked before the reset, so the 403 afterwards comes from the reset.
        QCOMPARE(SessionStatement(server(), first, "SELECT * FROM bone").status, 200);
        const Reply reset = account(server(), m_sessions.value("admin"), "reset", 108);
        QCOMPARE(reset.result(), QStringLiteral("ok"));
        QCOMPARE(SessionStatement(server(), first, "SELECT * FROM bone").status, 403);
        QCOMPARE(SessionStatement(server(), second, "SELECT * FROM bone").status, 403);
        // The rows are deleted, not only refused.
        QCOMPARE(m_a->value(QStringLiteral("SELECT COUNT(*) FROM sessions WHERE account = 108")), QStringLiteral("0"));
        // The old password stops working, and the new one-time password asks for a change.
        QCOMPARE(signIn(server(), 108, "108").result(), QStringLiteral("denied"));
        QCOMPARE(signIn(server(), 108, reset.text("password")).result(), QStringLiteral("mustchange"));
        // The administrator's own session goes on.
        QCOMPARE(SessionStatement(server(), m_sessions.value("admin"), "SELECT * FROM bone").status, 200);
    }

    // A forum uid is claimed by its member only (register.php), and only
    // into a department the form offers.
    void forumUidClaim()
    {
        // Adds two forum members whose uids 5001 and 5002 are free as doctor numbers.
        QCOMPARE(server().admin({"add-forum-member", "--username", "LiNa", "--uid", "5001", "--password", "论坛密码1"}),
                 0);
        QCOMPARE(server().admin({"add-forum-member", "--username", "ZhouJie", "--uid", "5002", "--password",
                                 "论坛密码2"}),
                 0);
        // An administrator cannot create a doctor with a forum member's uid, and no row is
        // written.
        QCOMPARE(account(server(), m_sessions.value("admin"), "create", 5001).result(), QStringLiteral("exists"));
        QCOMPARE(m_a->value(QStringLiteral("SELECT COUNT(*) FROM doctor WHERE number = 5001")), QStringLiteral("0"));

        // register.php takes the forum user name, the forum password, a display name and a
        // department.
        const auto registration = [&](const char *user, const char *password, int department) {
            return post(server(), "register.php",
                        {{"user", QLatin1String(user)}, {"password", QString::fromUtf8(password)},
                         {"docname", "李娜"}, {"departmentnum", QString::number(department)}, {"phone", ""}});
        };
        // 院办 (4) is of type 0, 99 does not exist.
        QCOMPARE(registration("ZhouJie", "论坛密码2", 4).result(), QStringLiteral("error"));
        QCOMPARE(registration("ZhouJie", "论坛密码2", 99).result(), QStringLiteral("error"));
        // The failed registrations wrote no row for the member.
        QCOMPARE(m_a->value(QStringLiteral("SELECT COUNT(*) FROM doctor WHERE number = 5002")), QStringLiteral("0"));
        // Department 3 (放射科) is of type 1, so the claim succeeds there.
        QCOMPARE(registration("LiNa", "论坛密码1", 3).result(), QStringLiteral("ok"));
        // The claimed account is a doctor, with power 0, in the department chosen.
        QCOMPARE(m_a->row(QStringLiteral("SELECT departmentnum, power FROM doctor WHERE number = 5001")),
                 (QStringList{"3", "0"}));
    }

    // The server's own tables are named by no statement, the operator
    // key's included.
    void serverTablesUnreachable()
    {
        // Each server table is tried with both an administrator's session and the operator token.
        for (const char *table : {"password_state", "signin_failures", "signin_trusted", "sessions"}) {
            for (const QString &caller : {m_sessions.value("admin"), server().token()}) {
                const TestArchive::HttpText r =
                    SessionStatement(server(), caller, QStringLiteral("SELECT * FROM %1").arg(QLatin1String(table)));
                // Refused as a bad statement (400). The body has no '$', so no stored hash text
                // leaks into it.
                QCOMPARE(r.status, 400);
                QVERIFY2(!r.text.contains(u'$'), qPrintable(r.text));
            }
        }
    }

    // Sessions end their lifetime (12 hours) after sign-in, however busy.
    void sessionLifetime()
    {
        // Two sessions of one account, aged differently below.
        const QString old = session(101, "101");
        const QString young = session(101, "101");
        QVERIFY(!old.isEmpty() && !young.isEmpty());
        const qint64 t = nowSeconds();
        // Created 12 hours and 5 seconds ago but seen just now: recent activity does not extend
        // the session's life.
        QVERIFY(m_a->exec(QStringLiteral("UPDATE sessions SET created = ?, seen = ? WHERE token_hash = ?"),
                          {t - 12 * 3600 - 5, t, digest(old)}));
        // Created 120 seconds short of 12 hours, so the session is still within its lifetime.
        QVERIFY(m_a->exec(QStringLiteral("UPDATE sessions SET created = ?, seen = ? WHERE token_hash = ?"),
                          {t - 12 * 3600 + 120, t, digest(young)}));
        QCOMPARE(SessionStatement(server(), old, "SELECT * FROM bone").status, 403);
        QCOMPARE(SessionStatement(server(), young, "SELECT * FROM bone").status, 200);
        // An expired session's row is deleted when it is refused.
        QCOMPARE(m_a->value(QStringLiteral("SELECT COUNT(*) FROM sessions WHERE token_hash = ?"), {digest(old)}),
                 QStringLiteral("0"));
    }

    // The setting: two hours.
    void sessionLifetimeSetting()
    {
        // A separate server whose session lifetime is set to 2, which the comment above reads as
        // two hours. Its archive is opened the same way and is destroyed with 'other'.
        Archive other({QStringLiteral("--session-lifetime"), QStringLiteral("2")});
        QString error;
        QVERIFY2(other.open(&error), qPrintable(error));
        // Signed in below with "7", its number, since no password is given here.
        QCOMPARE(other.server->admin({"add-account", "--number", "7", "--name", "甲", "--department", "1"}), 0);
        const Reply r = signIn(*other.server, 7, "7");
        QCOMPARE(r.result(), QStringLiteral("ok"));
        const QString s = r.text("session");
        const qint64 t = nowSeconds();
        // 120 seconds short of two hours: still valid.
        QVERIFY(other.exec(QStringLiteral("UPDATE sessions SET created = ? WHERE token_hash = ?"),
                           {t - 2 * 3600 + 120, digest(s)}));
        QCOMPARE(SessionStatement(*other.server, s, "SELECT * FROM bone").status, 200);
        // Two hours and 5 seconds old: refused.
        QVERIFY(other.exec(QStringLiteral("UPDATE sessions SET created = ? WHERE token_hash = ?"),
                           {t - 2 * 3600 - 5, digest(s)}));
        QCOMPARE(SessionStatement(*other.server, s, "SELECT * FROM bone").status, 403);
    }

    // An account attacked from many networks is slowed for every network
    // but the one its owner signs in from; a failure from there takes that
    // trust away until the right password is given again.
    void attackedAccountOwnerSignsIn()
    {
        // A fresh server, so only the failures this test adds are counted.
        Archive a;
        QString error;
        QVERIFY2(a.open(&error), qPrintable(error));
        for (const char *number : {"401", "402"})
            QCOMPARE(a.server->admin({"add-account", "--number", number, "--name", "甲", "--department", "1"}), 0);
        // 401 signed in from here before; 402 never did.
        QCOMPARE(signIn(*a.server, 401, "401").result(), QStringLiteral("ok"));
        // 400 failures per account, dated now and spread over the 20 attack networks: 20 from
        // each.
        QVERIFY(a.addFailures("account:401", attackPrefixes(), 400));
        QVERIFY(a.addFailures("account:402", attackPrefixes(), 400));

        QCOMPARE(signIn(*a.server, 401, "401").result(), QStringLiteral("ok"));
        const Reply slowed = signIn(*a.server, 402, "402");
        QCOMPARE(slowed.result(), QStringLiteral("wait"));
        // 400 failures: the longest wait, never more.
        const int seconds = slowed.json.value(QStringLiteral("seconds")).toInt();
        // 400 failures call for the longest wait. What remains of it is above 55 seconds and never
        // more than MaxWaitSeconds.
        QVERIFY2(seconds > 55 && seconds <= SignInThrottle::MaxWaitSeconds, qPrintable(QString::number(seconds)));
        // An attempt that must wait is not counted.
        QCOMPARE(a.value(QStringLiteral("SELECT COUNT(*) FROM signin_failures WHERE account_key = ?"),
                         {digest("account:402")}),
                 QStringLiteral("400"));

        // The owner mistypes: from now on this network is slowed too.
        QCOMPARE(signIn(*a.server, 401, "wrong").result(), QStringLiteral("denied"));
        // The right password now has to wait, because the owner's network has lost its trust.
        QCOMPARE(signIn(*a.server, 401, "401").result(), QStringLiteral("wait"));
        // Once the wait is over the right password clears this network's
        // failures and trusts it again; the attack's stay.
        QVERIFY(a.exec(QStringLiteral("UPDATE signin_failures SET at = at - 120000 WHERE account_key = ?"),
                       {digest("account:401")}));
        QCOMPARE(signIn(*a.server, 401, "401").result(), QStringLiteral("ok"));
        // A second "ok" shows the first success left no wait behind it.
        QCOMPARE(signIn(*a.server, 401, "401").result(), QStringLiteral("ok"));
        // 400 rows stay: the mistyped attempt is cleared, but the attack's failures are not.
        QCOMPARE(a.value(QStringLiteral("SELECT COUNT(*) FROM signin_failures WHERE account_key = ?"),
                         {digest("account:401")}),
                 QStringLiteral("400"));
    }

    // The same through the addresses the server is told behind a trusted
    // proxy: guesses from ever new networks are slowed once the account has
    // five failures, its owner's network is not; twenty failures from
    // addresses of one /64 slow that /64 and no other.
    void slowingByForwardedAddress()
    {
        Archive a({QStringLiteral("--trusted-proxies"), QStringLiteral("127.0.0.1")});
        QString error;
        QVERIFY2(a.open(&error), qPrintable(error));
        QCOMPARE(a.server->admin({"add-account", "--number", "431", "--name", "甲", "--department", "1"}), 0);
        ServerClient http(*a.server);
        // Posts a sign-in that claims 'address' as the client and returns only the result text.
        const auto from = [&](const QString &address, qint64 number, const QString &password) {
            const HttpReply r = http.rawPost(
                "/medfoldir/signin.php",
                {"Content-Type: application/x-www-form-urlencoded", "X-Forwarded-For: " + address.toLatin1()},
                formBody({{"edition", "2"}, {"number", QString::number(number)}, {"password", password}}));
            return QJsonDocument::fromJson(r.body).object().value(QStringLiteral("result")).toString();
        };
        QCOMPARE(from("192.0.2.10", 431, "431"), QStringLiteral("ok"));
        const auto network = [](int i) {
            return i % 2 ? QStringLiteral("198.51.%1.7").arg(i) : QStringLiteral("2001:db8:%1::7").arg(i);
        };
        // AccountFailures guesses, each from a different network, so no single network comes near
        // its own limit.
        for (int i = 1; i <= SignInThrottle::AccountFailures; ++i)
            QCOMPARE(from(network(i), 431, QStringLiteral("guess%1").arg(i)), QStringLiteral("denied"));
        // (However long the guesses took on a busy machine, the last was just now.)
        const auto justNow = [&] {
            // Sets every failure's time to now, so the wait cannot have run out before the next
            // requests.
            return a.exec(QStringLiteral("UPDATE signin_failures SET at = ?"), {QDateTime::currentMSecsSinceEpoch()});
        };
        QVERIFY(justNow());
        // Further guesses from still newer networks must wait.
        for (int i = 6; i <= 8; ++i)
            QCOMPARE(from(network(i), 431, QStringLiteral("guess%1").arg(i)), QStringLiteral("wait"));
        // The right password too, from a network the account never used ...
        QCOMPARE(from("203.0.113.5", 431, "431"), QStringLiteral("wait"));
        // ... but not from the owner's (another address of the same /24).
        QCOMPARE(from("192.0.2.77", 431, "431"), QStringLiteral("ok"));
        // Network 1 holds exactly one failure; the waited attempts added none.
        QCOMPARE(a.value(QStringLiteral("SELECT COUNT(*) FROM signin_failures WHERE prefix = '198.51.1.0/24'")),
                 QStringLiteral("1"));

        // PrefixFailures failures from addresses in one /64, each for a different account (8001
        // upward). No account reaches five failures.
        for (int i = 1; i <= SignInThrottle::PrefixFailures; ++i)
            QCOMPARE(from(QStringLiteral("2001:db8:aa:0:%1::1").arg(i, 0, 16), 8000 + i, "guess"),
                     QStringLiteral("denied"));
        QVERIFY(justNow());
        // Another address in the same /64 waits, for an account with no failures of its own.
        QCOMPARE(from("2001:db8:aa:0:ffff::1", 8100, "guess"), QStringLiteral("wait"));
        // The neighbouring /64 is not slowed, so the same guess is checked and denied.
        QCOMPARE(from("2001:db8:aa:1::1", 8100, "guess"), QStringLiteral("denied"));
    }

    // Below five failures nothing waits; from the fifth an account takes one
    // guess a second, whether it exists or not, and guesses sent at once
    // do not share the free second.
    void accountSlowedFromFifthFailure()
    {
        Archive a;
        QString error;
        QVERIFY2(a.open(&error), qPrintable(error));
        QCOMPARE(a.server->admin({"add-account", "--number", "411", "--name", "甲", "--department", "1"}), 0);
        // The same limit holds for the existing account 411 and for 998, which does not exist, so
        // a wait does not reveal whether an account exists.
        for (const qint64 number : {qint64(411), qint64(998)}) {
            for (int i = 0; i < SignInThrottle::AccountFailures; ++i)
                QCOMPARE(signIn(*a.server, number, "wrong").result(), QStringLiteral("denied"));
            // Dates the failures now, so the sixth attempt falls inside the one-second wait
            // whatever the test's pace.
            QVERIFY(a.exec(QStringLiteral("UPDATE signin_failures SET at = ?"), {QDateTime::currentMSecsSinceEpoch()}));
            // The attempt after AccountFailures failures waits exactly 1 second, the first step of
            // the table in slowingFigures.
            const Reply r = signIn(*a.server, number, "wrong");
            QCOMPARE(r.result(), QStringLiteral("wait"));
            QCOMPARE(r.json.value(QStringLiteral("seconds")).toInt(), 1);
        }
        // Six guesses at once, the last failure two seconds old: one is checked.
        QVERIFY(a.exec(QStringLiteral("UPDATE signin_failures SET at = at - 2000")));
        std::vector<std::future<QString>> guesses;
        for (int i = 0; i < 6; ++i) {
            // Each thread has its own client, so the six requests reach the server together.
            guesses.push_back(std::async(std::launch::async, [&a, i] {
                ServerClient client(*a.server);
                const HttpReply r = client.post(
                    QStringLiteral("/medfoldir/signin.php"),
                    formBody({{"edition", "2"}, {"number", "411"}, {"password", QStringLiteral("guess%1").arg(i)}}),
                    "application/x-www-form-urlencoded");
                return QJsonDocument::fromJson(r.body).object().value(QStringLiteral("result")).toString();
            }));
        }
        QStringList results;
        for (auto &g : guesses)
            results << g.get();
        // Only one guess was checked; the other five had to wait instead of sharing the free
        // second.
        QCOMPARE(results.count(QStringLiteral("denied")), 1);
        QCOMPARE(results.count(QStringLiteral("wait")), 5);
        // The right password after the wait.
        QTRY_COMPARE_WITH_TIMEOUT(signIn(*a.server, 411, "411").result(), QStringLiteral("ok"), 5000);
    }

    // Twenty failures from one network (any accounts): one attempt a second
    // from it, except for an account that signed in from it and has not
    // failed there.
    void prefixSlowed()
    {
        Archive a;
        QString error;
        QVERIFY2(a.open(&error), qPrintable(error));
        for (const char *number : {"421", "422"})
            QCOMPARE(a.server->admin({"add-account", "--number", number, "--name", "甲", "--department", "1"}), 0);
        // 421 signs in from loopback first, which makes that network trusted for it.
        QCOMPARE(signIn(*a.server, 421, "421").result(), QStringLiteral("ok"));
        // Twenty accounts, one failure each: no account is slowed.
        for (int i = 0; i < SignInThrottle::PrefixFailures; ++i)
            QCOMPARE(signIn(*a.server, 7000 + i, "wrong").result(), QStringLiteral("denied"));
        QCOMPARE(a.value(QStringLiteral("SELECT COUNT(*) FROM signin_failures WHERE prefix = '127.0.0.0/24'")),
                 QStringLiteral("20"));
        // Dates the network's failures now, so the wait is still running for the next attempt.
        QVERIFY(a.exec(QStringLiteral("UPDATE signin_failures SET at = ?"), {QDateTime::currentMSecsSinceEpoch()}));
        // 422 has never signed in from here, so even its right password waits 1 second.
        const Reply r = signIn(*a.server, 422, "422");
        QCOMPARE(r.result(), QStringLiteral("wait"));
        QCOMPARE(r.json.value(QStringLiteral("seconds")).toInt(), 1);
        // 421 signed in from this network before and has not failed there, so it is not slowed.
        QCOMPARE(signIn(*a.server, 421, "421").result(), QStringLiteral("ok"));
        // Once the one-second wait has passed, 422 signs in.
        QTRY_COMPARE_WITH_TIMEOUT(signIn(*a.server, 422, "422").result(), QStringLiteral("ok"), 5000);
    }
};

// Runs the private slots in declaration order without a GUI application.
QTEST_GUILESS_MAIN(TestServerSignIn)
#include "tst_serversignin.moc"
