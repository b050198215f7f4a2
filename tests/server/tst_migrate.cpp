// migrate against the MariaDB of the test run (MEDIFOLIO_TEST_MARIADB_URL
// and _PASSWORD; skipped without them): the demo archive with 1,000 more
// records of real-sized texts, its images, a session and its audit trail
// is copied into an empty database and verified; the SQLite files are left
// as they were; a second migrate into the now full database is refused.
// Then the same statements, sent to a server on the SQLite original and to
// one on the MariaDB copy (same image folder), must get the same replies;
// the next insert gets the same ID on both; the session signed in before
// the move still works on MariaDB; check passes on the copy.
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>
#include <QtTest>

#include <httplib.h>

#include "maintenancefixture.h"
#include "support/realdata.h"
#include "support/serverlauncher.h"
#include "support/teststatements.h"

using namespace MaintenanceFixture;

namespace {

// Returns the file's SHA-256 as lowercase hex, or an empty array when the file cannot be opened;
// callers check for non-empty first, so two unreadable files can never pass as equal.
QByteArray sha256Of(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Reads the whole open file through the device, so large database files are hashed without
    // being loaded in one piece.
    hash.addData(&file);
    return hash.result().toHex();
}

// The body is the session text followed directly by the SQL, with no separator between them; the
// result is the status and body joined by a space, for example "403 …", or an empty string when no
// reply came at all.
QString postWithSession(int port, const QString &session, const QString &sql)
{
    httplib::Client http("127.0.0.1", port);
    http.set_tcp_nodelay(true);
    const auto reply = http.Post("/medfoldir/medifolio.php", (session + sql).toStdString(), "text/plain; charset=UTF-8");
    return reply ? QStringLiteral("%1 %2").arg(reply->status).arg(QString::fromStdString(reply->body)) : QString();
}

} // namespace

// QtTest runs these slots in declaration order, and each one relies on state the earlier ones
// left: the source server, the two served folders and the signed-in session.
class TestMigrate : public QObject
{
    Q_OBJECT

    QString m_url;
    // Holds the single database password, handed to migrate, check and the servers through the
    // environment rather than in the URL; its value must never appear in migrate's output.
    QMap<QString, QString> m_password;
    // Kept alive after being stopped, because later slots still read its data folder and image
    // files.
    std::unique_ptr<ServerLauncher> m_source;
    std::unique_ptr<ServedFolder> m_sqlite;
    // Both served folders point at the same data folder, so image replies from the two back ends
    // can be compared byte for byte.
    std::unique_ptr<ServedFolder> m_mariadb;

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("MEDIFOLIO_TEST_MARIADB_URL"))
            QSKIP("no MariaDB for the tests (MEDIFOLIO_TEST_MARIADB_URL; scripts/mariadb-test-server.sh)");
        // A random suffix names a fresh database for each run: bounded(1 << 30) is printed in hex
        // without padding, giving at most eight digits (0x3fffffff), so repeated runs do not
        // collide with a full database.
        m_url = qEnvironmentVariable("MEDIFOLIO_TEST_MARIADB_URL")
                + QStringLiteral("_mig%1").arg(QRandomGenerator::global()->bounded(1u << 30), 0, 16);
        m_password.insert(QStringLiteral("MEDIFOLIO_DB_PASSWORD"), qEnvironmentVariable("MEDIFOLIO_TEST_MARIADB_PASSWORD"));
        // The source is an SQLite archive, whichever back end the run tests.
        qunsetenv("MEDIFOLIO_TEST_BACKEND");
        // Session sign-in is turned on here so that a session can be created before the move and
        // tried again on MariaDB afterwards.
        m_source = std::make_unique<ServerLauncher>(ServerLauncher::Demo,
                                                    QStringList{QStringLiteral("--auth"), QStringLiteral("sessions")});
        QVERIFY2(m_source->isRunning(), qPrintable(m_source->errorString()));
        // The 1061 rows that migrate reports for info are the demo's rows plus these 1,000 records
        // and the one inserted on the next line.
        QCOMPARE(RealData::InsertRecords(*m_source, 1000, 1001, 1), 1000);
        QVERIFY(TestArchive::Insert(*m_source, RecordInsert(7, 1001, QStringLiteral("2026-01-31"))) > 0);
    }

    void migrateVerifiesAndLeavesSqliteAlone()
    {
        // A session signed in before the move, with its audit rows.
        const TestArchive::SignInReply signIn = TestArchive::SignIn(*m_source, 1, QStringLiteral("zhangwei"),
                                                                    QStringLiteral("zhang123"));
        QVERIFY2(!signIn.session().isEmpty(), qPrintable(signIn.result()));
        m_session = signIn.session();
        // The server is stopped before hashing and migrating, so no write can change the SQLite
        // files while they are read.
        m_source->stop();

        const QString dir = m_source->dataDir();
        // Hashes taken before the migrate prove afterwards that migrate only read the SQLite
        // files.
        const QByteArray archiveBefore = sha256Of(dir + QStringLiteral("/medifolio.db"));
        const QByteArray auditBefore = sha256Of(dir + QStringLiteral("/audit.db"));
        QVERIFY(!archiveBefore.isEmpty() && !auditBefore.isEmpty());

        const CommandResult migrate = Run({QStringLiteral("migrate"), QStringLiteral("--data"), dir,
                                           QStringLiteral("--to"), m_url},
                                          m_password);
        QVERIFY2(migrate.exitCode == 0, qPrintable(migrate.err));
        // Every table is reported on its own indented "  name: " line of the summary.
        for (const char *table : {"info", "saveimg", "bone", "doctor", "department", "sessions", "audit"})
            QVERIFY2(migrate.out.contains(QStringLiteral("  %1: ").arg(QLatin1String(table))), qPrintable(migrate.out));
        QVERIFY2(migrate.out.contains(QLatin1String("info: 1061 rows")), qPrintable(migrate.out));
        QVERIFY(!migrate.out.contains(m_password.first()));

        const CommandResult again = Run({QStringLiteral("migrate"), QStringLiteral("--data"), dir,
                                         QStringLiteral("--to"), m_url},
                                        m_password);
        // The database now holds the copy, so a second migrate into it must stop with exit code 1.
        QCOMPARE(again.exitCode, 1);
        QVERIFY2(again.err.contains(QLatin1String("is not empty")), qPrintable(again.err));
        // Without the password: refused by MariaDB, said so.
        const CommandResult noPassword = Run({QStringLiteral("migrate"), QStringLiteral("--data"), dir,
                                              QStringLiteral("--to"), m_url + QStringLiteral("x")});
        // The URL with an appended "x" names another database and no password is passed, so
        // MariaDB refuses the connection and the error must be reported.
        QCOMPARE(noPassword.exitCode, 1);
        QVERIFY2(noPassword.err.contains(QLatin1String("error:")), qPrintable(noPassword.err));

        QCOMPARE(sha256Of(dir + QStringLiteral("/medifolio.db")), archiveBefore);
        QCOMPARE(sha256Of(dir + QStringLiteral("/audit.db")), auditBefore);

        // Runs check against the copy, using the same data folder for its images.
        const CommandResult check = Run({QStringLiteral("check"), QStringLiteral("--data"), dir, QStringLiteral("--db"), m_url},
                                        m_password);
        QVERIFY2(check.exitCode == 0, qPrintable(check.out + check.err));

        m_sqlite = std::make_unique<ServedFolder>(dir);
        m_mariadb = std::make_unique<ServedFolder>(dir, QStringList{QStringLiteral("--db"), m_url}, m_password);
        QVERIFY2(m_sqlite->isRunning(), qPrintable(m_sqlite->errorString()));
        QVERIFY2(m_mariadb->isRunning(), qPrintable(m_mariadb->errorString()));
    }

    void sameReplies_data()
    {
        QTest::addColumn<QString>("sql");
        // Visibility filter for account 1001: shared records, department records of departments 0
        // and 1, and that account's own private records.
        const QString visible = QStringLiteral("SELECT * FROM info WHERE (del=0 AND (secret=2 or (secret=1 AND (departmentnum=0 "
                                               "OR departmentnum=1)) or (secret=0 AND addperson=1001)))");
        QTest::newRow("record list") << visible + QStringLiteral(" ORDER BY ID DESC LIMIT 0,2000");
        // Mixes a Chinese term, an escaped backslash and percent, and markup, so both back ends
        // must read LIKE escapes the same way.
        QTest::newRow("search, hostile pattern")
            << visible + QStringLiteral(" AND (name LIKE '%病例1%' OR zhenduan LIKE '%\\\\%%' OR tag LIKE '%<b>%') LIMIT 0,1000");
        // FIND_IN_SET must return the rows in the listed order 61, 5, 700, 2 on both back ends,
        // not in ID order.
        QTest::newRow("favourites order") << QStringLiteral("SELECT * FROM info WHERE (del=0 AND addperson=1001) AND ID IN(61,5,700,2) "
                                                            "order by FIND_IN_SET(ID,'61,5,700,2')");
        QTest::newRow("one record, all columns") << QStringLiteral("SELECT * FROM info WHERE ID=1061");
        QTest::newRow("images of the demo") << QStringLiteral("SELECT * FROM saveimg WHERE ID>0 ORDER BY ID");
        QTest::newRow("type tree") << QStringLiteral("SELECT * FROM bone WHERE departmentnum=1 ORDER BY ID");
        QTest::newRow("accounts") << QStringLiteral("SELECT ID,docname,departmentnum,number,power,stopuse FROM doctor WHERE power<>2");
        QTest::newRow("departments") << QStringLiteral("SELECT ID,departname,code FROM department");
        QTest::newRow("highest number") << QStringLiteral("SELECT MAX(number) FROM doctor");
        QTest::newRow("nothing matches") << QStringLiteral("SELECT * FROM info WHERE ID=99999");
    }

    void sameReplies()
    {
        QFETCH(QString, sql);
        QVERIFY(m_sqlite && m_mariadb);
        const QString fromSqlite = m_sqlite->statement(sql);
        // A non-empty SQLite reply is required so that two failed requests cannot compare as
        // equal.
        QVERIFY2(!fromSqlite.isEmpty(), "no reply from the SQLite server");
        QCOMPARE(m_mariadb->statement(sql), fromSqlite);
    }

    void sameImagesAndNextIds()
    {
        QVERIFY(m_sqlite && m_mariadb);
        QDirIterator it(m_source->dataDir() + QStringLiteral("/image"), QDir::Files, QDirIterator::Subdirectories);
        int images = 0;
        while (it.hasNext()) {
            // Paths are made relative to the data folder, so each one starts with the image folder
            // and can be requested from either server.
            const QString path = QDir(m_source->dataDir()).relativeFilePath(it.next());
            const QByteArray fromMariaDb = m_mariadb->image(path);
            QVERIFY2(!fromMariaDb.isEmpty(), qPrintable(path));
            QCOMPARE(fromMariaDb, m_sqlite->image(path));
            ++images;
        }
        // Guards against an empty image folder making the loop above pass without comparing
        // anything.
        QVERIFY(images > 0);
        // IDs go on from the same place.
        for (const QString &sql : {RecordInsert(8, 1001, QStringLiteral("2026-02-01")),
                                   QStringLiteral("INSERT INTO bone SET parentID=0,typename='新类型',departmentnum=1")}) {
            const QString fromSqlite = m_sqlite->statement(sql);
            QVERIFY2(fromSqlite.startsWith(QLatin1String("new")), qPrintable(fromSqlite));
            QCOMPARE(m_mariadb->statement(sql), fromSqlite);
        }
    }

    void sessionGoesOnOnMariaDb()
    {
        QVERIFY(!m_session.isEmpty());
        // A third server runs on the MariaDB copy with sessions turned on, and gets the session
        // token that was issued by the SQLite server before the move.
        ServedFolder sessions(m_source->dataDir(),
                              {QStringLiteral("--db"), m_url, QStringLiteral("--auth"), QStringLiteral("sessions")},
                              m_password);
        QVERIFY2(sessions.isRunning(), qPrintable(sessions.errorString()));
        const QString reply = postWithSession(sessions.port(), m_session,
                                              QStringLiteral("SELECT * FROM info WHERE (del=0 AND addperson=1001) AND ID=1061"));
        QVERIFY2(reply.startsWith(QLatin1String("200 [")), qPrintable(reply.left(200)));
        // Sixty-four zeros make a token of the right shape that was never issued, so the server
        // must answer 403.
        QVERIFY2(postWithSession(sessions.port(), QString(64, QLatin1Char('0')), QStringLiteral("SELECT * FROM info WHERE ID=1"))
                     .startsWith(QLatin1String("403")),
                 "an unknown session is refused");
    }

private:
    // Set by migrateVerifiesAndLeavesSqliteAlone and read by sessionGoesOnOnMariaDb; it stays
    // empty if the sign-in failed.
    QString m_session;
};

QTEST_MAIN(TestMigrate)
#include "tst_migrate.moc"
