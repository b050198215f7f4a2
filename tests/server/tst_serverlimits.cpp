// What a hostile or careless client cannot do to a real medifolio-server:
// replace a stored image, store a body that is no image, reach through a
// symbolic link in the image store, fill the server's memory with long
// distinct statements, make it work in time that grows with the square of
// a list, store bytes that are not UTF-8, or run one statement without end.
// And what the client may do: search for a whole details text, send a
// condition of a thousand terms.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "images/imagecache.h"
#include "serverclient.h"
#include "support/realdata.h"
#include "support/serverlauncher.h"

namespace {

// The server's resident memory in KiB, from /proc.
qint64 residentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

QString idList(qint64 first, int count, int step = 1)
{
    QStringList items;
    items.reserve(count);
    for (int i = 0; i < count; ++i)
        items << QString::number(first + qint64(i) * step);
    return items.join(QLatin1Char(','));
}

} // namespace

class TestServerLimits : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<ServerLauncher> m_server;
    std::unique_ptr<ServerClient> m_client;
    qint64 m_record = 0; // dated 2026-03-15

    qint64 imageRow(qint64 record, qsizetype filelen)
    {
        return m_client->insert(QStringLiteral("INSERT INTO saveimg SET personID=%1,imgname ='New Image',filelen=%2,"
                                               "imgorder=1,imgdate='2026-04-02',addperson=11")
                                    .arg(record)
                                    .arg(filelen));
    }

    static QString uploadPath(const QString &month, qint64 record, qint64 image)
    {
        return QStringLiteral("/medfoldir/img.php?date=%1&pid=%2&imgid=%3").arg(month).arg(record).arg(image);
    }

    static QString imagePath(const QString &month, qint64 record, qint64 image)
    {
        return QStringLiteral("/medfoldir/image/%1/%2/%3.jpg").arg(month).arg(record).arg(image);
    }

    QString storeDir(const QString &month, qint64 record) const
    {
        return m_server->dataDir() + QStringLiteral("/image/%1/%2").arg(month).arg(record);
    }

    qint64 insertRecord(const QString &date, int adder, const QString &tag = QString())
    {
        return m_client->insert(QStringLiteral("INSERT INTO info SET name='x',addperson=%1,changenum=changenum+1,"
                                               "date='%2',tag='%3'")
                                    .arg(adder)
                                    .arg(date, ServerClient::escape(tag)));
    }

private slots:
    void initTestCase()
    {
        m_server = std::make_unique<ServerLauncher>();
        QVERIFY2(m_server->isRunning(), qPrintable(m_server->errorString()));
        m_client = std::make_unique<ServerClient>(*m_server);
        m_record = insertRecord(QStringLiteral("2026-03-15"), 11);
        QVERIFY(m_record > 0);
    }

    // Fetching a stored photo and posting as many zeros (or another image
    // of the same length) to its upload address changes nothing.
    void storedImageCannotBeReplaced()
    {
        const QByteArray photo = MaskStoredImage(RealData::CameraPhotoJpeg(1920, 1080, 3), 0x5C);
        const qint64 image = imageRow(m_record, photo.size());
        QVERIFY(image > 0);
        const HttpReply stored = m_client->post(uploadPath(QStringLiteral("202603"), m_record, image), photo);
        QCOMPARE(stored.body, QByteArray::number(photo.size()));

        const HttpReply fetched = m_client->get(imagePath(QStringLiteral("202603"), m_record, image));
        QCOMPARE(fetched.status, 200);
        QVERIFY(fetched.body == photo);
        // The same picture under another mask: a valid upload of that length.
        QByteArray plain = MaskStoredImage(photo, 0x5C);
        plain[0] = char(0xFF);
        const QByteArray remasked = MaskStoredImage(plain, 0x21);
        for (const QByteArray &attack : {QByteArray(fetched.body.size(), '\0'), remasked, photo}) {
            QCOMPARE(attack.size(), photo.size());
            const HttpReply reply = m_client->post(uploadPath(QStringLiteral("202603"), m_record, image), attack);
            QCOMPARE(reply.status, 200);
            QCOMPARE(reply.body, QByteArray("0"));
        }
        QVERIFY(m_client->get(imagePath(QStringLiteral("202603"), m_record, image)).body == photo);
        QCOMPARE(QDir(storeDir(QStringLiteral("202603"), m_record)).entryList(QDir::Files | QDir::Hidden).size(),
                 QDir(storeDir(QStringLiteral("202603"), m_record)).entryList(QDir::Files).size());
    }

    // Only the masked form of a JPEG of the row's length is stored.
    void bodiesThatAreNoImage_data()
    {
        QTest::addColumn<QByteArray>("body");
        const QByteArray jpeg = RealData::CameraPhotoJpeg(320, 240, 5);
        QTest::newRow("one byte") << QByteArray("\x42");
        QTest::newRow("HTML") << QByteArray("<html><body><script>alert(1)</script></body></html>");
        QTest::newRow("executable") << (QByteArray("\x7F" "ELF\x02\x01\x01") + QByteArray(400, '\x90'));
        QTest::newRow("plain JPEG, not masked") << MaskStoredImage(jpeg, 0x00).replace(0, 1, "\x37");
        QTest::newRow("masked JPEG cut short") << MaskStoredImage(jpeg, 0x66).left(jpeg.size() / 2);
        QTest::newRow("masked PNG") << MaskStoredImage(QByteArray("\x89PNG\r\n\x1A\n") + QByteArray(300, 'p'), 0x10);
    }

    void bodiesThatAreNoImage()
    {
        QFETCH(QByteArray, body);
        const qint64 image = imageRow(m_record, body.size());
        QVERIFY(image > 0);
        const HttpReply reply = m_client->post(uploadPath(QStringLiteral("202603"), m_record, image), body);
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.body, QByteArray("0"));
        QCOMPARE(m_client->get(imagePath(QStringLiteral("202603"), m_record, image)).status, 404);
        QVERIFY(!QFile::exists(storeDir(QStringLiteral("202603"), m_record) + QStringLiteral("/%1.jpg").arg(image)));
    }

    // A link in the store, to a file or a folder outside it, is never
    // written through and never read.
    void symbolicLinksInTheStore()
    {
        const QString outside = m_server->dataDir() + QStringLiteral("/outside");
        QVERIFY(QDir().mkpath(outside));
        const QString target = outside + QStringLiteral("/target.txt");
        QFile secret(target);
        QVERIFY(secret.open(QIODevice::WriteOnly));
        secret.write("TOPSECRET");
        secret.close();

        // A link where an image belongs.
        const QByteArray jpeg = MaskStoredImage(RealData::CameraPhotoJpeg(320, 240, 6), 0x3A);
        const qint64 image = imageRow(m_record, jpeg.size());
        QVERIFY(QDir().mkpath(storeDir(QStringLiteral("202603"), m_record)));
        const QString link = storeDir(QStringLiteral("202603"), m_record) + QStringLiteral("/%1.jpg").arg(image);
        QVERIFY(QFile::link(target, link));
        QCOMPARE(m_client->get(imagePath(QStringLiteral("202603"), m_record, image)).status, 404);
        QCOMPARE(m_client->post(imagePath(QStringLiteral("202603"), m_record, image), QByteArray()).status, 404);
        QCOMPARE(m_client->post(uploadPath(QStringLiteral("202603"), m_record, image), jpeg).body, QByteArray("0"));

        // A record folder and a month folder that are links.
        const qint64 april = insertRecord(QStringLiteral("2026-04-09"), 11);
        const qint64 may = insertRecord(QStringLiteral("2026-05-09"), 11);
        QVERIFY(april > 0 && may > 0);
        QVERIFY(QDir().mkpath(m_server->dataDir() + QStringLiteral("/image/202604")));
        QVERIFY(QFile::link(outside, storeDir(QStringLiteral("202604"), april)));
        QVERIFY(QFile::link(outside, m_server->dataDir() + QStringLiteral("/image/202605")));
        // Files the links would reach: outside/77.jpg and outside/MAY/77.jpg.
        QVERIFY(QFile::copy(target, outside + QStringLiteral("/77.jpg")));
        QVERIFY(QDir().mkpath(outside + QStringLiteral("/%1").arg(may)));
        QVERIFY(QFile::copy(target, outside + QStringLiteral("/%1/77.jpg").arg(may)));
        for (const auto &[month, record] : {std::pair{QStringLiteral("202604"), april}, std::pair{QStringLiteral("202605"), may}}) {
            for (const HttpReply &reply : {m_client->get(imagePath(month, record, 77)),
                                           m_client->post(imagePath(month, record, 77), QByteArray())}) {
                QCOMPARE(reply.status, 404);
                QVERIFY(!reply.body.contains("TOPSECRET"));
            }
            const qint64 row = imageRow(record, jpeg.size());
            QVERIFY(row > 0);
            QCOMPARE(m_client->post(uploadPath(month, record, row), jpeg).body, QByteArray("0"));
        }
        // Nothing was written outside the store.
        QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 (QStringList{QString::number(may), "77.jpg", "target.txt"}));
        QCOMPARE(QDir(outside + QStringLiteral("/%1").arg(may)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"77.jpg"});
        QVERIFY(secret.open(QIODevice::ReadOnly));
        QCOMPARE(secret.readAll(), QByteArray("TOPSECRET"));
    }

    // Distinct long IN lists and UPDATEs, from several connections at once,
    // leave the server's memory within a fixed bound: the statement text
    // is the same for every list and the statement caches are bounded.
    void distinctLongListsKeepMemoryBounded()
    {
        const qint64 pid = m_server->processId();
        QVERIFY(pid > 0);
        const auto runLists = [this](int connections, int perConnection, int offset) {
            std::atomic<int> failures{0};
            std::vector<std::thread> threads;
            for (int c = 0; c < connections; ++c) {
                threads.emplace_back([&, c] {
                    ServerClient client(*m_server);
                    for (int i = 0; i < perConnection; ++i) {
                        const int n = offset + c * perConnection + i;
                        const QString list = idList(1000000 + n, 20000, 3);
                        const HttpReply reply = n % 2
                            ? client.query(QStringLiteral("UPDATE info SET del=0 WHERE del=1 AND ID IN (%1)").arg(list))
                            : client.query(QStringLiteral("SELECT ID,name FROM info WHERE del=0 AND ID IN (%1,%2)")
                                               .arg(list).arg(m_record));
                        if (reply.status != 200 || (reply.text() != "updateok" && !reply.text().startsWith('[')))
                            ++failures;
                    }
                });
            }
            for (std::thread &t : threads)
                t.join();
            return failures.load();
        };
        QCOMPARE(runLists(4, 4, 0), 0); // the worker threads and their caches warm
        const qint64 before = residentKiB(pid);
        QCOMPARE(runLists(4, 33, 100), 0);
        const qint64 after = residentKiB(pid);
        qInfo("server memory: %lld KiB before, %lld KiB after 132 distinct 20,000-item lists", before, after);
        QVERIFY(before > 0 && after > 0);
        QVERIFY2(after - before < 96 * 1024, qPrintable(QString("grew by %1 KiB").arg(after - before)));
    }

    // The favourites statement with 40,000 IDs: rows in the order of the
    // list, answered in time that grows with the list's length (within 20
    // times that of 2,000 IDs, and generous slack), not with its square.
    void findInSetOfFortyThousandIds()
    {
        QList<qint64> records;
        for (int i = 0; i < 40; ++i) {
            const qint64 id = insertRecord(QStringLiteral("2026-03-16"), 4242);
            QVERIFY(id > 0);
            records << id;
        }
        QList<qint64> wanted = records;
        std::shuffle(wanted.begin(), wanted.end(), std::mt19937(7));
        const auto favourites = [&](int count) {
            // The records spread over the list among IDs that do not exist.
            QStringList items;
            const int every = count / int(wanted.size());
            for (int i = 0; i < count; ++i)
                items << QString::number(i % every == 0 && i / every < wanted.size() ? wanted.at(i / every)
                                                                                     : 50000000 + i);
            const QString list = items.join(QLatin1Char(','));
            return QStringLiteral("SELECT * FROM info WHERE (del=0 AND addperson=4242) AND ID IN(%1) order by "
                                  "FIND_IN_SET(ID,'%1')")
                .arg(list);
        };
        const auto timed = [this](const QString &statement, QList<qint64> *ids) {
            QElapsedTimer timer;
            timer.start();
            const QJsonArray rows = m_client->rows(statement);
            const qint64 ns = timer.nsecsElapsed();
            ids->clear();
            for (const QJsonValue &row : rows)
                ids->append(row.toObject().value("ID").toInteger());
            return ns;
        };
        QList<qint64> got;
        timed(favourites(2000), &got);
        const qint64 small = std::min(timed(favourites(2000), &got), timed(favourites(2000), &got));
        QCOMPARE(got, wanted);
        const qint64 large = timed(favourites(40000), &got);
        QCOMPARE(got, wanted);
        qInfo("FIND_IN_SET: 2,000 IDs %.1f ms, 40,000 IDs %.1f ms", small / 1e6, large / 1e6);
        QVERIFY2(large <= 20 * small * 3 + 2'000'000'000LL,
                 qPrintable(QString("2,000 IDs %1 ms, 40,000 IDs %2 ms").arg(small / 1e6).arg(large / 1e6)));
    }

    // Bytes that are not UTF-8 are refused with a reason; nothing is stored,
    // nothing is changed.
    void invalidUtf8Refused_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("GBK") << QByteArray("\xB2\xA1\xC0\xFD");
        QTest::newRow("Latin-1") << QByteArray("Jos\xE9");
        QTest::newRow("overlong quote") << QByteArray("\xC0\xA7");
        QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80");
        QTest::newRow("cut short") << QByteArray("\xE7\x97");
    }

    void invalidUtf8Refused()
    {
        QFETCH(QByteArray, bytes);
        const QByteArray token = m_client->token().toUtf8();
        const auto send = [&](const QByteArray &statement) {
            return m_client->post(QStringLiteral("/medfoldir/medifolio.php"), token + statement,
                                  "text/plain; charset=UTF-8");
        };
        const HttpReply insert = send("INSERT INTO info SET name='" + bytes + "',addperson=7070,date='2026-03-01'");
        QCOMPARE(insert.status, 400);
        QCOMPARE(insert.text(), QStringLiteral("statement is not valid UTF-8"));
        QCOMPARE(m_client->query(QStringLiteral("SELECT ID FROM info WHERE addperson=7070")).text(),
                 QStringLiteral("noresult"));
        const HttpReply update = send("UPDATE info SET name='" + bytes + "' WHERE ID=" + QByteArray::number(m_record));
        QCOMPARE(update.status, 400);
        QCOMPARE(m_client->rows(QStringLiteral("SELECT name FROM info WHERE ID=%1").arg(m_record)).at(0).toObject()
                     .value("name").toString(),
                 QStringLiteral("x"));
    }

    // A search for a whole details text of 20,000 Chinese characters (over
    // 60,000 bytes of pattern) finds its record.
    void searchForWholeDetails()
    {
        const QString details = RealData::LongChineseText(RealData::kDetailsLimit, 9);
        const qint64 id = insertRecord(QStringLiteral("2026-03-17"), 5151, details);
        QVERIFY(id > 0);
        const QString pattern = ServerClient::escapePattern(details);
        QVERIFY(pattern.toUtf8().size() > 50000); // past the built-in limit of SQLite's LIKE
        const QJsonArray rows =
            m_client->rows(QStringLiteral("SELECT ID FROM info WHERE del=0 AND addperson=5151 AND tag LIKE '%%1%'").arg(pattern));
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.at(0).toObject().value("ID").toInteger(), id);
        // One character less than the whole still matches; one more, not.
        QCOMPARE(m_client->rows(QStringLiteral("SELECT ID FROM info WHERE tag LIKE '%%1%'")
                                    .arg(ServerClient::escapePattern(details.mid(1))))
                     .size(),
                 1);
        QCOMPARE(m_client->query(QStringLiteral("SELECT ID FROM info WHERE tag LIKE '%%1x%'").arg(pattern)).text(),
                 QStringLiteral("noresult"));
    }

    // Conditions of a thousand terms and more are answered with rows.
    void longOrChains()
    {
        QList<qint64> ids;
        for (int i = 0; i < 3; ++i)
            ids << insertRecord(QStringLiteral("2026-03-18"), 6161);
        for (int terms : {999, 1000, 2500}) {
            QStringList equal, like;
            for (int i = 0; i < terms; ++i) {
                equal << QStringLiteral("ID=%1").arg(i < ids.size() ? ids.at(i) : 90000000 + i);
                like << QStringLiteral("treetype LIKE '%*%1*%'").arg(i);
            }
            const HttpReply byId = m_client->query(QStringLiteral("SELECT ID FROM info WHERE addperson=6161 AND (%1)")
                                                       .arg(equal.join(QStringLiteral(" OR "))));
            QCOMPARE(byId.status, 200);
            QCOMPARE(QJsonDocument::fromJson(byId.body).array().size(), ids.size());
            const HttpReply byType = m_client->query(QStringLiteral("SELECT ID FROM info WHERE addperson=6161 AND (%1)")
                                                         .arg(like.join(QStringLiteral(" or "))));
            QCOMPARE(byType.status, 200);
            QCOMPARE(byType.text(), QStringLiteral("noresult"));
        }
    }

    // A statement that would run for minutes (a LIKE pattern whose every
    // try runs long, over long texts) is stopped at the time limit and
    // answered as such; the server goes on answering.
    void statementTimeLimit()
    {
        const QString text(60000, u'a');
        for (int i = 0; i < 12; ++i)
            QVERIFY(insertRecord(QStringLiteral("2026-03-19"), 7272, text) > 0);
        QElapsedTimer timer;
        timer.start();
        const HttpReply reply = m_client->query(
            QStringLiteral("SELECT ID FROM info WHERE addperson=7272 AND tag LIKE '%%1b'").arg(QString(30000, u'a')));
        qInfo("stopped after %lld ms", timer.elapsed());
        QCOMPARE(reply.status, 503);
        QCOMPARE(reply.text(), QStringLiteral("statement timed out"));
        QVERIFY(timer.elapsed() < 30000);
        QCOMPARE(m_client->rows(QStringLiteral("SELECT ID FROM info WHERE addperson=7272")).size(), 12);
        QVERIFY(m_server->log().contains(QStringLiteral("statement timed out")));
    }

    // MariaDB: the connection is lost while an insert waits on the server
    // (killed from another session): whether it was stored is unknown, and
    // the answer says so instead of "adderror".
    void insertWithUnknownOutcome()
    {
        if (!m_server->usesMariaDb())
            QSKIP("a lost database connection concerns the MariaDB back end only");
        const QUrl url(qEnvironmentVariable("MEDIFOLIO_TEST_MARIADB_URL"));
        const QProcessEnvironment env = MariaDbCli::environment();
        const QStringList connect = MariaDbCli::connection();
        const auto sql = [&](const QString &statement) {
            QProcess client;
            client.setProcessEnvironment(env);
            client.start(QStringLiteral("mariadb"), connect + QStringList{"-e", statement});
            client.waitForFinished(20000);
            return QString::fromUtf8(client.readAllStandardOutput()).trimmed();
        };
        // The archive database is the one the server's connections use.
        const QString database =
            sql(QStringLiteral("SELECT DB FROM information_schema.PROCESSLIST WHERE USER='%1' AND DB LIKE '%2\\_%' "
                               "AND ID<>CONNECTION_ID() LIMIT 1")
                    .arg(url.userName(), url.path().mid(1)));
        QVERIFY2(!database.isEmpty(), "no connection of the server found");

        // A session holds the table, so that the server's insert waits.
        QProcess locker;
        locker.setProcessEnvironment(env);
        locker.start(QStringLiteral("mariadb"), connect + QStringList{"--unbuffered", database});
        QVERIFY(locker.waitForStarted());
        locker.write("LOCK TABLES info WRITE; SELECT 'locked'; DO SLEEP(60);\n");
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT((said += locker.readAllStandardOutput()).contains("locked")
                                     || locker.state() != QProcess::Running,
                                 10000);
        QVERIFY2(locker.state() == QProcess::Running, locker.readAllStandardError().constData());

        HttpReply reply;
        std::thread insert([&] {
            ServerClient client(*m_server);
            reply = client.query(QStringLiteral("INSERT INTO info SET name='unknown',addperson=8383,date='2026-03-20'"));
        });
        QString waiting;
        QTRY_VERIFY_WITH_TIMEOUT(
            !(waiting = sql(QStringLiteral("SELECT ID FROM information_schema.PROCESSLIST WHERE INFO LIKE 'INSERT INTO `info`%' "
                                           "AND STATE LIKE '%lock%' LIMIT 1")))
                 .isEmpty(),
            10000);
        sql(QStringLiteral("KILL CONNECTION %1").arg(waiting));
        insert.join();
        locker.kill();
        locker.waitForFinished();
        QCOMPARE(reply.status, 503);
        QCOMPARE(reply.text(), QStringLiteral("outcome unknown"));
        // The server goes on with a fresh connection.
        QVERIFY(m_client->insert(QStringLiteral("INSERT INTO info SET name='after',addperson=8384,date='2026-03-20'")) > 0);
    }
};

QTEST_GUILESS_MAIN(TestServerLimits)
#include "tst_serverlimits.moc"
