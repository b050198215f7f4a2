// Two server copies on one MariaDB database and one data folder, as behind
// a load balancer: what one copy writes the other reads, an image stored
// through one is served by the other, counters raised through both at once
// all land, and a session opened on one copy is good (and ended) on both.
// Skips without a MariaDB (MEDIFOLIO_TEST_MARIADB_URL).
#include <QProcess>
#include <QTest>

#include <httplib.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "images/imagecache.h"
#include "net/queryprotocol.h"
#include "support/realdata.h"
#include "support/serverlauncher.h"
#include "support/teststatements.h"

namespace {

// One server copy more on the data folder and database of 'first'.
struct Copy
{
    // The copy's own server process, owned by this struct and stopped in the destructor.
    QProcess process;
    // Zero when the copy could not be started; the tests then show error as the reason.
    int port = 0;
    QString error;

    // The copy's log goes to the file named by log; port and error come back from the first
    // launcher's startCopy.
    Copy(const ServerLauncher &first, const QString &log) { port = first.startCopy(process, log, &error); }
    // Asks the process to end, waits up to ten seconds, then kills it and waits up to five more,
    // so a hung copy does not outlive the test.
    ~Copy()
    {
        process.terminate();
        if (!process.waitForFinished(10000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
};

// A status of 0 with an empty body means no HTTP reply arrived at all.
struct Answer
{
    int status = 0;
    QByteArray body;
};

// A failed request yields the default Answer, so later comparisons with 200 or 403 fail instead of
// reading through an empty result.
Answer post(httplib::Client &client, const std::string &path, const QByteArray &body,
            const char *type = "text/plain; charset=UTF-8")
{
    auto result = client.Post(path, body.constData(), size_t(body.size()), type);
    return result ? Answer{result->status, QByteArray::fromStdString(result->body)} : Answer{};
}

// Fixed record date; the upload and image paths use the month folder 202603, which matches it.
const QString kDate = QStringLiteral("2026-03-14");

} // namespace

// The slots run in order after initTestCase and share m_a and m_b, so rows written by one test
// remain for the next.
class TwoServers : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServerLauncher> m_a;
    // Declared after m_a, so it is destroyed first and the copy stops before the first server.
    std::unique_ptr<Copy> m_b;

    // The copy is sent the first server's token; onA goes through the launcher itself.
    QString onB(const QString &sql) const { return TestArchive::Statement(m_b->port, m_a->token(), sql); }
    QString onA(const QString &sql) const { return TestArchive::Statement(*m_a, sql); }

private slots:
    void initTestCase()
    {
        // Without the variable the whole case is skipped before any server starts.
        if (qEnvironmentVariableIsEmpty("MEDIFOLIO_TEST_MARIADB_URL"))
            QSKIP("needs a MariaDB server (MEDIFOLIO_TEST_MARIADB_URL, see scripts/mariadb-test-server.sh)");
        // Set before m_a is created, so it is already in the environment when the launcher starts.
        qputenv("MEDIFOLIO_TEST_BACKEND", "mariadb");
        m_a = std::make_unique<ServerLauncher>();
        QVERIFY2(m_a->isRunning(), qPrintable(m_a->errorString()));
        m_b = std::make_unique<Copy>(*m_a, m_a->dataDir() + QStringLiteral("/server-b.log"));
        QVERIFY2(m_b->port != 0, qPrintable(m_b->error));
    }

    // The tag is built to exactly kDetailsLimit characters: the hostile line first, then Chinese
    // text filling the rest.
    void recordWrittenOnOneIsReadOnTheOther()
    {
        const QString hostile = RealData::HostileLine();
        const QString details = hostile + RealData::LongChineseText(RealData::kDetailsLimit - int(hostile.size()));
        const QString reply = onA(QStringLiteral("INSERT INTO info SET name='%1',sex=1,age=42,number='1',type=1,"
                                                 "secret=0,zhenduan='d',tag='%2',departmentnum=1,docname='doc',"
                                                 "addperson=101,changenum=changenum+1,date='%3'")
                                      .arg(SqlTextEscape(hostile), SqlTextEscape(details), kDate));
        // An insert answers "new" followed by the row ID, so mid(3) turns "new57" into "57".
        QVERIFY2(reply.startsWith(QLatin1String("new")), qPrintable(reply));
        const QString id = reply.mid(3);
        QCOMPARE(TestArchive::Value(*m_a, QStringLiteral("info"), QStringLiteral("tag"), QStringLiteral("ID=") + id),
                 details);
        // The same row read through the second copy, field for field.
        const QString row = onA(QStringLiteral("SELECT name,tag FROM info WHERE ID=%1").arg(id));
        // A row reply begins with '['; only the first 200 characters are shown on failure.
        QVERIFY2(row.startsWith(u'['), qPrintable(row.left(200)));
        // Both copies must give the same reply text for the same row.
        QCOMPARE(onB(QStringLiteral("SELECT name,tag FROM info WHERE ID=%1").arg(id)), row);
        // And the other way round: an edit on the second copy is seen on the first.
        QCOMPARE(onB(QStringLiteral("UPDATE info SET name='改名' WHERE ID=%1").arg(id)), QStringLiteral("updateok"));
        QCOMPARE(TestArchive::Value(*m_a, QStringLiteral("info"), QStringLiteral("name"), QStringLiteral("ID=") + id),
                 QStringLiteral("改名"));
    }

    void imageUploadedOnOneIsServedByTheOther()
    {
        // If the insert failed, mid(3) gives no positive number and the next check fails.
        const QString record = onA(QStringLiteral("INSERT INTO info SET name='照片',addperson=101,date='%1'").arg(kDate)).mid(3);
        QVERIFY(record.toInt() > 0);
        const QByteArray photo = MaskStoredImage(RealData::CameraPhotoJpeg(4000, 3000), 0x5C);
        // The image row, with filelen set to the masked photo's size, is written through the
        // second copy for the record written through the first.
        const QString image = onB(QStringLiteral("INSERT INTO saveimg SET personID=%1,imgname='图片',filelen=%2,"
                                                 "imgorder=1,imgdate='%3',addperson=101")
                                      .arg(record)
                                      .arg(photo.size())
                                      .arg(kDate))
                                  .mid(3);
        QVERIFY(image.toInt() > 0);
        // The upload names the month folder and both IDs; the second path is where the stored file
        // is then requested.
        const std::string upload =
            QStringLiteral("/medfoldir/img.php?date=202603&pid=%1&imgid=%2").arg(record, image).toStdString();
        const std::string path = QStringLiteral("/medfoldir/image/202603/%1/%2.jpg").arg(record, image).toStdString();
        httplib::Client a("127.0.0.1", m_a->port());
        a.set_tcp_nodelay(true);
        httplib::Client b("127.0.0.1", m_b->port);
        b.set_tcp_nodelay(true);
        // The operator key stands in front of an upload and as the body of
        // an image request in session mode; token mode sends neither.
        const QByteArray key = m_a->sessions() ? m_a->token().toLatin1() : QByteArray();
        // The reply gives the stored byte count, which equals the photo size alone, so the key in
        // front is not counted.
        const Answer stored = post(a, upload, key + photo, "application/octet-stream");
        QCOMPARE(stored.status, 200);
        QCOMPARE(stored.body, QByteArray::number(photo.size()));
        // The second copy answers with the bytes the first copy stored in the shared data folder.
        const Answer served = post(b, path, key, "application/octet-stream");
        QCOMPARE(served.status, 200);
        QVERIFY(served.body == photo);
        // Stored once: the second copy refuses to replace it.
        const Answer again = post(b, upload, key + MaskStoredImage(RealData::CameraPhotoJpeg(640, 480, 2), 7),
                                  "application/octet-stream");
        // A reply of "0" means nothing was stored.
        QCOMPARE(again.body, QByteArray("0"));
        // The first copy still serves the first photo, so the refused upload changed nothing.
        QVERIFY(post(a, path, key, "application/octet-stream").body == photo);
    }

    // 2 copies × 4 threads × 25 requests = 200 raises; the insert leaves changenum at 1, so the
    // row must end at 201.
    void concurrentIncrementsThroughBothAllLand()
    {
        const QString id = onA(QStringLiteral("INSERT INTO info SET name='计数',addperson=101,changenum=changenum+1,"
                                              "date='%1'").arg(kDate)).mid(3);
        QVERIFY(id.toInt() > 0);
        constexpr int kThreadsPerCopy = 4;
        constexpr int kEach = 25;
        const QByteArray body =
            (m_a->token() + QStringLiteral("UPDATE info SET changenum=changenum+1 WHERE ID=%1").arg(id)).toUtf8();
        std::atomic<int> ok{0};
        std::atomic<int> failed{0};
        std::vector<std::thread> threads;
        for (int port : {m_a->port(), m_b->port}) {
            for (int t = 0; t < kThreadsPerCopy; ++t) {
                // Each thread has its own client with keep-alive, so its 25 requests share one
                // connection; port is captured by value because the loop variable moves on.
                threads.emplace_back([&, port] {
                    httplib::Client client("127.0.0.1", port);
                    client.set_tcp_nodelay(true);
                    client.set_keep_alive(true);
                    for (int i = 0; i < kEach; ++i) {
                        const Answer answer = post(client, "/medfoldir/medifolio.php", body);
                        (answer.body == "updateok" ? ok : failed)++;
                    }
                });
            }
        }
        for (std::thread &thread : threads)
            thread.join();
        QCOMPARE(failed.load(), 0);
        QCOMPARE(ok.load(), 2 * kThreadsPerCopy * kEach);
        QCOMPARE(TestArchive::Value(*m_a, QStringLiteral("info"), QStringLiteral("changenum"), QStringLiteral("ID=") + id),
                 QString::number(1 + 2 * kThreadsPerCopy * kEach));
    }

    // Each copy must answer 200 with the body "ok".
    void healthOnBothCopies()
    {
        httplib::Client a("127.0.0.1", m_a->port());
        a.set_tcp_nodelay(true);
        httplib::Client b("127.0.0.1", m_b->port);
        b.set_tcp_nodelay(true);
        for (httplib::Client *client : {&a, &b}) {
            auto result = client->Get("/medfoldir/health");
            QVERIFY(result);
            QCOMPARE(result->status, 200);
            QCOMPARE(QByteArray::fromStdString(result->body), QByteArray("ok"));
        }
    }

    // Uses its own server with session sign-in and an empty archive, seeded with one department
    // and doctor 101, apart from m_a and m_b.
    void sessionOpenedOnOneCopyWorksAndEndsOnBoth()
    {
        ServerLauncher a(ServerLauncher::Empty, {QStringLiteral("--auth"), QStringLiteral("sessions")});
        QVERIFY2(a.isRunning(), qPrintable(a.errorString()));
        QString error;
        QVERIFY2(TestArchive::Seed(a, {{QStringLiteral("骨科"), QStringLiteral("GK"), 1}},
                                   {{101, QStringLiteral("张医生"), 1, 0}}, &error),
                 qPrintable(error));
        // The copy is started only after seeding, on the data of this server.
        Copy b(a, a.dataDir() + QStringLiteral("/server-b.log"));
        QVERIFY2(b.port != 0, qPrintable(b.error));

        const TestArchive::SignInReply signIn = TestArchive::SignIn(a, 2, QStringLiteral("101"), QStringLiteral("101"));
        QCOMPARE(signIn.result(), QStringLiteral("ok"));
        const QString session = signIn.session();
        const QString select = QStringLiteral("SELECT ID,docname FROM doctor WHERE number=101");
        const QString onFirst = TestArchive::SessionStatement(a, session, select).text;
        QVERIFY2(onFirst.startsWith(u'['), qPrintable(onFirst));
        // The session string stands where the token would, and the copy must give the same reply
        // as the first server.
        QCOMPARE(TestArchive::Statement(b.port, session, select), onFirst);

        QCOMPARE(TestArchive::SessionForm(a, QStringLiteral("signout.php"), session.toLatin1()).status, 200);
        // The copy that signed out refuses at once; the other one, which
        // remembered the session it just checked, within its cache time
        // (one second by default).
        QCOMPARE(TestArchive::SessionStatement(a, session, select).status, 403);
        // The copy is polled with raw posts until it answers 403, for at most five seconds.
        httplib::Client client("127.0.0.1", b.port);
        client.set_tcp_nodelay(true);
        QTRY_COMPARE_WITH_TIMEOUT(post(client, "/medfoldir/medifolio.php", (session + select).toUtf8()).status, 403,
                                  5000);
    }
};

QTEST_GUILESS_MAIN(TwoServers)
#include "tst_twoservers.moc"
