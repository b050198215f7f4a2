// Which refused MariaDB statements are sent again: never a write whose
// outcome is unknown, never an error that would only repeat. With a MariaDB
// (MEDIFOLIO_TEST_MARIADB_URL) also a real deadlock: the statement chosen as
// its victim is sent again and lands, as a certification failure would.
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

#include <thread>

#include "common/dburl.h"
#include "storage/galeraretry.h"
#include "storage/storage.h"

class GaleraRetryTest : public QObject
{
    Q_OBJECT

private slots:
    void decides_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("notOpened");
        QTest::addColumn<bool>("read");
        QTest::addColumn<bool>("write");
        QTest::newRow("certification failure / deadlock") << 1213 << false << true << true;
        QTest::newRow("lock wait timeout") << 1205 << false << true << true;
        QTest::newRow("node not synced") << 1047 << false << true << true;
        QTest::newRow("server gone mid-statement") << 2006 << false << true << false;
        QTest::newRow("connection lost mid-statement") << 2013 << false << true << false;
        QTest::newRow("connection not opened") << 0 << true << true << true;
        QTest::newRow("unknown failure") << 0 << false << false << false;
        QTest::newRow("statement time limit") << 1969 << false << false << false;
        QTest::newRow("duplicate key") << 1062 << false << false << false;
        QTest::newRow("syntax error") << 1064 << false << false << false;
    }
    void decides()
    {
        QFETCH(int, code);
        QFETCH(bool, notOpened);
        QFETCH(bool, read);
        QFETCH(bool, write);
        QCOMPARE(GaleraRetry::mayRetry(code, false, notOpened), read);
        QCOMPARE(GaleraRetry::mayRetry(code, true, notOpened), write);
    }

    void pausesGrowWithJitter()
    {
        for (int retry = 1; retry < GaleraRetry::MaxAttempts; ++retry) {
            const int base = 20 << (retry - 1);
            QSet<qint64> seen;
            for (int i = 0; i < 200; ++i) {
                const qint64 ms = GaleraRetry::pause(retry).count();
                QVERIFY2(ms >= base && ms <= base + base / 2, qPrintable(QString::number(ms)));
                seen.insert(ms);
            }
            QVERIFY(seen.size() > 1); // not in step
        }
    }

    void deadlockVictimIsSentAgain()
    {
        const QString base = qEnvironmentVariable("MEDIFOLIO_TEST_MARIADB_URL");
        if (base.isEmpty())
            QSKIP("needs a MariaDB server (MEDIFOLIO_TEST_MARIADB_URL, see scripts/mariadb-test-server.sh)");
        DatabaseUrl url;
        QString error;
        const QString suffix = QString::number(QRandomGenerator::global()->generate(), 16);
        QVERIFY2(DatabaseUrl::parse(base + QStringLiteral("_retry") + suffix, &url, &error), qPrintable(error));
        url.password = qEnvironmentVariable("MEDIFOLIO_TEST_MARIADB_PASSWORD");
        std::unique_ptr<Storage> storage = Storage::open(url);
        // Creates the database (and the archive's tables, not used here).
        QVERIFY2(storage->createSchema(SchemaKind::Archive, QStringLiteral("forum_members"), &error), qPrintable(error));

        // The other party: a transaction on a connection of its own.
        QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), QStringLiteral("other"));
        other.setHostName(url.host);
        other.setPort(url.port);
        other.setUserName(url.user);
        other.setPassword(url.password);
        other.setDatabaseName(url.database);
        QVERIFY2(other.open(), qPrintable(other.lastError().text()));
        QSqlQuery q(other);
        auto exec = [&q](const QString &sql) {
            const bool ok = q.exec(sql);
            if (!ok)
                qWarning("%s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
            return ok;
        };
        QVERIFY(exec(QStringLiteral("CREATE TABLE pair (id INT PRIMARY KEY, n INT NOT NULL) ENGINE=InnoDB")));
        QVERIFY(exec(QStringLiteral("CREATE TABLE ballast (id INT PRIMARY KEY) ENGINE=InnoDB")));
        QVERIFY(exec(QStringLiteral("INSERT INTO pair VALUES (1, 0), (2, 0)")));

        auto deadlocks = [&q] {
            q.exec(QStringLiteral("SHOW GLOBAL STATUS LIKE 'Innodb_deadlocks'"));
            return q.next() ? q.value(1).toInt() : -1;
        };
        const int deadlocksBefore = deadlocks();
        QVERIFY(deadlocksBefore >= 0);

        // The other transaction holds row 2 and, by the 300 rows it wrote,
        // weighs more: InnoDB picks the storage's statement as the victim.
        QVERIFY(exec(QStringLiteral("START TRANSACTION")));
        QVERIFY(exec(QStringLiteral("INSERT INTO ballast SELECT seq FROM seq_1_to_300")));
        QVERIFY(exec(QStringLiteral("UPDATE pair SET n = n + 1 WHERE id = 2")));

        // Locks row 1, then waits for row 2.
        const QString both = QStringLiteral("UPDATE pair SET n = n + 10 WHERE id IN (1, 2)");
        SqlResult result;
        std::thread victim([&] { result = storage->run(StatementKind::Update, both, {}); });
        // Until the statement is seen waiting (an account sees its own
        // connections in the process list).
        QSqlDatabase watch = QSqlDatabase::cloneDatabase(other, QStringLiteral("watch"));
        QVERIFY(watch.open());
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                QSqlQuery list(watch);
                list.exec(QStringLiteral("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO LIKE "
                                         "'UPDATE pair SET n = n + 10%'"));
                return list.next() && list.value(0).toInt() == 1;
            }(),
            10000);
        // Row 1 now closes the circle: a deadlock.
        const bool ownUpdate = exec(QStringLiteral("UPDATE pair SET n = n + 1 WHERE id = 1"));
        QVERIFY(exec(QStringLiteral("COMMIT")));
        victim.join();
        QVERIFY2(ownUpdate, "the other transaction was the victim");
        // There was a deadlock, the storage's statement was its victim, and
        // it landed all the same.
        QCOMPARE(deadlocks(), deadlocksBefore + 1);
        QVERIFY2(result.ok, qPrintable(result.error));
        QCOMPARE(result.rowsAffected, 2);
        QVERIFY(exec(QStringLiteral("SELECT n FROM pair ORDER BY id")));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), 11);
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), 11);
        exec(QStringLiteral("DROP DATABASE `%1`").arg(url.database));
        q = QSqlQuery();
        watch.close();
        other.close();
        watch = QSqlDatabase();
        other = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("watch"));
        QSqlDatabase::removeDatabase(QStringLiteral("other"));
    }
};

QTEST_GUILESS_MAIN(GaleraRetryTest)
#include "tst_galeraretry.moc"
