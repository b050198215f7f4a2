// The health answer a load balancer polls: "ok" while the database answers
// and the image folder takes files, 503 with a short reason otherwise, in
// both modes and without a token; back to "ok" once the fault is mended.
#include <QDir>
#include <QFile>
#include <QTest>

#include <httplib.h>

#include "support/serverlauncher.h"

class Health : public QObject
{
    Q_OBJECT

    static std::pair<int, QByteArray> get(const ServerLauncher &server, const char *method = "GET")
    {
        httplib::Client client("127.0.0.1", server.port());
        client.set_tcp_nodelay(true);
        httplib::Result result = QByteArrayView(method) == "GET"
            ? client.Get("/medfoldir/health")
            : client.Post("/medfoldir/health", server.token().toStdString(), "text/plain");
        return result ? std::pair{result->status, QByteArray::fromStdString(result->body)}
                      : std::pair{0, QByteArray()};
    }

private slots:
    void answers_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("token mode") << QStringList{QStringLiteral("--auth"), QStringLiteral("token")};
        QTest::newRow("session mode") << QStringList{QStringLiteral("--auth"), QStringLiteral("sessions")};
    }
    void answers()
    {
        QFETCH(QStringList, arguments);
        ServerLauncher server(ServerLauncher::Empty, arguments);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        // No token asked for, and nothing said but "ok".
        QCOMPARE(get(server), std::pair(200, QByteArray("ok")));
        // Only GET is answered.
        QCOMPARE(get(server, "POST").first, 404);

        // An image folder that cannot take a file: a plain file stands in
        // its place (a read-only mode would not stop a root server).
        const QString images = server.dataDir() + QStringLiteral("/image");
        QVERIFY(QDir(images).removeRecursively());
        {
            QFile blocker(images);
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        QCOMPARE(get(server), std::pair(503, QByteArray("image folder not writable")));
        QTRY_VERIFY_WITH_TIMEOUT(server.log().contains(QLatin1String("health: image folder not writable")), 5000);

        QVERIFY(QFile::remove(images));
        QVERIFY(QDir().mkpath(images));
        QCOMPARE(get(server), std::pair(200, QByteArray("ok")));
        QTRY_VERIFY_WITH_TIMEOUT(server.log().contains(QLatin1String("health: ok")), 5000);
        // The check leaves nothing behind in the image folder.
        QCOMPARE(QDir(images).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }
};

QTEST_GUILESS_MAIN(Health)
#include "tst_health.moc"
