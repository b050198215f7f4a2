// The record server against hostile clients on loopback: slow and trickling
// connections must not keep a normal client waiting, floods of headers and
// bodies must not leave the memory grown, requests from web pages are
// refused, the request log cannot be forged, and SIGTERM ends the server
// whatever the clients do.
//
// Bounds in time are generous (seconds where a sound server answers in
// milliseconds): without the protection the requests would wait for ever.
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QThread>
#include <QtTest>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "serverclient.h"
#include "support/serverlauncher.h"

namespace {

// A normal request must be answered within this while an attack runs.
constexpr int kAnswerBoundMs = 3000;
constexpr int kUploadLimit = 8 * 1024 * 1024;

// A memory figure of a process in KiB: "VmRSS" (resident now) or "VmHWM"
// (the peak).
qint64 memoryKiB(qint64 pid, const QByteArray &field)
{
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

int connectTo(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(quint16(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// Attack connections, driven by a thread of their own: each sends a little
// every period (staggered over the period), and is opened again when the
// server closes it.
class Attack
{
public:
    enum Kind {
        SlowHeaders,     // one byte of an endless header per period
        SlowBodies,      // a statement announcing 1 MB, one byte of it per period
        KeepAliveTrickle // a whole request per period on a keep-alive connection
    };

    Attack(int port, Kind kind, int connections, int periodMs)
        : m_port(port), m_kind(kind), m_period(periodMs), m_conns(size_t(connections))
    {
        m_thread = std::thread([this] { run(); });
    }
    ~Attack()
    {
        m_stop = true;
        m_thread.join();
        for (const Conn &c : m_conns)
            if (c.fd >= 0)
                ::close(c.fd);
    }

    int openConnections() const { return m_open; }
    long reopened() const { return m_reopened; }
    long answers() const { return m_answers; }

private:
    struct Conn
    {
        int fd = -1;
        size_t sent = 0;
        std::chrono::steady_clock::time_point due;
    };

    QByteArray nextBytes(Conn &c) const
    {
        static const QByteArray slowHeader =
            "POST /medfoldir/medifolio.php HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
        static const QByteArray slowBody =
            "POST /medfoldir/medifolio.php HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000000\r\n\r\n";
        static const QByteArray request =
            "POST /medfoldir/update/ver.ini HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n";
        switch (m_kind) {
        case SlowHeaders:
            return c.sent < size_t(slowHeader.size()) ? slowHeader.mid(qsizetype(c.sent), 1) : QByteArray("x");
        case SlowBodies: return c.sent == 0 ? slowBody : QByteArray("x");
        case KeepAliveTrickle: return request;
        }
        return {};
    }

    void reopen(Conn &c)
    {
        if (c.fd >= 0) {
            ::close(c.fd);
            ++m_reopened;
        }
        c.fd = connectTo(m_port);
        if (c.fd >= 0)
            ::fcntl(c.fd, F_SETFL, O_NONBLOCK);
        c.sent = 0;
    }

    void run()
    {
        const auto start = std::chrono::steady_clock::now();
        for (size_t i = 0; i < m_conns.size(); ++i) {
            reopen(m_conns[i]);
            m_conns[i].due = start + std::chrono::milliseconds(m_period * qint64(i) / qint64(m_conns.size()));
        }
        m_reopened = 0;
        while (!m_stop) {
            const auto now = std::chrono::steady_clock::now();
            int open = 0;
            for (Conn &c : m_conns) {
                if (c.fd < 0) {
                    reopen(c);
                    continue;
                }
                char buffer[4096];
                const ssize_t got = ::recv(c.fd, buffer, sizeof buffer, 0);
                if (got > 0)
                    m_answers += QByteArray::fromRawData(buffer, got).count("HTTP/1.1 ");
                if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                    reopen(c);
                    continue;
                }
                if (now >= c.due) {
                    const QByteArray bytes = nextBytes(c);
                    if (::send(c.fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) != bytes.size()) {
                        reopen(c);
                        continue;
                    }
                    c.sent += size_t(bytes.size());
                    c.due += std::chrono::milliseconds(m_period);
                }
                ++open;
            }
            m_open = open;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    const int m_port;
    const Kind m_kind;
    const int m_period;
    std::vector<Conn> m_conns;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_open{0};
    std::atomic<long> m_reopened{0};
    std::atomic<long> m_answers{0};
    std::thread m_thread;
};

// Sends a request head (and no body) and returns the status of the answer,
// 0 when none came within 'waitMs'; 'elapsedMs' is the time it took.
int headOnly(int port, const QByteArray &head, int waitMs, qint64 *elapsedMs)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
    if (!socket.waitForConnected(5000))
        return 0;
    QElapsedTimer timer;
    timer.start();
    socket.write(head);
    QByteArray data;
    while (!data.contains("\r\n\r\n") && timer.elapsed() < waitMs
           && socket.waitForReadyRead(int(qMax<qint64>(1, waitMs - timer.elapsed()))))
        data += socket.readAll();
    data += socket.readAll();
    *elapsedMs = timer.elapsed();
    return data.startsWith("HTTP/1.1 ") ? data.mid(9, 3).toInt() : 0;
}

} // namespace

class TestServerHostile : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServerLauncher> m_server;
    std::unique_ptr<ServerClient> m_client;

    // A normal client's statement on a connection of its own (as a client
    // starting up opens one), answered in time; 'worstMs' keeps the longest
    // wait.
    void normalRequest(qint64 *worstMs)
    {
        QElapsedTimer timer;
        timer.start();
        ServerClient client(*m_server);
        const HttpReply reply = client.query(QStringLiteral("SELECT ID,name FROM info WHERE ID=1"));
        const qint64 ms = timer.elapsed();
        *worstMs = qMax(*worstMs, ms);
        QCOMPARE(reply.status, 200);
        QVERIFY2(ms < kAnswerBoundMs, qPrintable(QStringLiteral("answered after %1 ms").arg(ms)));
    }

private slots:
    void initTestCase()
    {
        // Hundreds of attack sockets besides the test's own.
        rlimit files{};
        getrlimit(RLIMIT_NOFILE, &files);
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);

        // All clients of these tests share one address: no limit per address.
        m_server = std::make_unique<ServerLauncher>(
            ServerLauncher::Empty,
            QStringList{"--per-address-connections", "0", "--body-limit", QString::number(kUploadLimit)});
        QVERIFY2(m_server->isRunning(), qPrintable(m_server->errorString()));
        m_client = std::make_unique<ServerClient>(*m_server);
        QVERIFY(m_client->insert(QStringLiteral("INSERT INTO info SET name='normal',addperson=11,date='2026-03-15'")) > 0);
    }

    // Connections that trickle hold no thread: a normal client is answered
    // all through the attack, and the attack's connections stay open.
    void slowClientsDoNotBlock_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("connections");
        QTest::addColumn<int>("periodMs");
        QTest::addColumn<int>("seconds");
        QTest::newRow("slow headers") << int(Attack::SlowHeaders) << 200 << 1000 << 5;
        QTest::newRow("slow bodies") << int(Attack::SlowBodies) << 200 << 1000 << 5;
        QTest::newRow("keep-alive trickle") << int(Attack::KeepAliveTrickle) << 64 << 2500 << 6;
    }

    void slowClientsDoNotBlock()
    {
        QFETCH(int, kind);
        QFETCH(int, connections);
        QFETCH(int, periodMs);
        QFETCH(int, seconds);
        Attack attack(m_server->port(), Attack::Kind(kind), connections, periodMs);
        QTRY_COMPARE_WITH_TIMEOUT(attack.openConnections(), connections, 10000);
        QElapsedTimer timer;
        timer.start();
        qint64 worst = 0;
        int answered = 0;
        while (timer.elapsed() < seconds * 1000) {
            normalRequest(&worst);
            if (QTest::currentTestFailed())
                return;
            ++answered;
            QThread::msleep(50);
        }
        qInfo("%d normal requests, slowest %lld ms; attack: %d open, %ld reopened, %ld answers", answered, worst,
              attack.openConnections(), attack.reopened(), attack.answers());
        QVERIFY(answered >= seconds);
        QCOMPARE(attack.openConnections(), connections);
        if (kind == Attack::KeepAliveTrickle)
            QVERIFY(attack.answers() >= connections); // the trickle is served too
    }

    // A request that has not arrived whole within the request deadline is
    // cut off, although a byte arrives every 200 ms; one connection more
    // than the limit per address is closed at once.
    void requestDeadlineAndAddressLimit()
    {
        ServerLauncher server(ServerLauncher::Empty,
                              QStringList{"--request-timeout", "2", "--per-address-connections", "8"});
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));

        QTcpSocket slow;
        slow.connectToHost(QStringLiteral("127.0.0.1"), quint16(server.port()));
        QVERIFY(slow.waitForConnected(5000));
        QElapsedTimer timer;
        timer.start();
        const QByteArray head = "POST /medfoldir/medifolio.php HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
        for (int i = 0; slow.state() == QAbstractSocket::ConnectedState && timer.elapsed() < 15000; ++i) {
            slow.write(i < head.size() ? head.mid(i, 1) : QByteArray("x"));
            slow.waitForBytesWritten(1000);
            slow.waitForDisconnected(200);
        }
        QCOMPARE(slow.state(), QAbstractSocket::UnconnectedState);
        QVERIFY2(timer.elapsed() >= 1500 && timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed())));

        // Nine connections from one address: one is closed unanswered,
        // whichever the server takes last.
        std::vector<std::unique_ptr<QTcpSocket>> held;
        for (int i = 0; i < 9; ++i) {
            held.push_back(std::make_unique<QTcpSocket>());
            held.back()->connectToHost(QStringLiteral("127.0.0.1"), quint16(server.port()));
            QVERIFY(held.back()->waitForConnected(5000));
        }
        int answered = 0, closed = 0;
        for (auto &socket : held) {
            socket->write("GET /medfoldir/update/ver.ini HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
            socket->waitForBytesWritten(1000);
        }
        for (auto &socket : held) {
            QByteArray data;
            while (!data.contains("\r\n\r\n") && socket->state() == QAbstractSocket::ConnectedState
                   && socket->waitForReadyRead(5000))
                data += socket->readAll();
            data += socket->readAll();
            answered += data.startsWith("HTTP/1.1 200");
            closed += data.isEmpty() && socket->state() != QAbstractSocket::ConnectedState;
        }
        // The connection cut above may not be counted off yet: 7 or 8.
        QVERIFY2(closed >= 1 && answered >= 7 && answered + closed == 9,
                 qPrintable(QStringLiteral("%1 answered, %2 closed").arg(answered).arg(closed)));
        held.clear();
        ServerClient client(server);
        QTRY_COMPARE_WITH_TIMEOUT(client.get(QStringLiteral("/medfoldir/update/ver.ini")).status, 200, 10000);
    }

    // Millions of header lines are refused without the memory growing, and
    // after a burst of large bodies the memory goes back under a fixed
    // bound; while the burst lasts it stays under the body budget.
    void floodsLeaveMemoryBounded()
    {
#if defined(__SANITIZE_ADDRESS__)
        // AddressSanitizer's shadow memory and freed-block quarantine make the
        // server's resident size say nothing about what it holds.
        QSKIP("resident memory is not comparable under AddressSanitizer");
#endif
        const qint64 pid = m_server->processId();
        QVERIFY(memoryKiB(pid, "VmRSS") > 0);
        const int port = m_server->port();

        // 8 requests of 2,000,000 short header lines each, in parallel.
        std::vector<int> floodStatus(8, -1);
        {
            std::vector<std::thread> threads;
            for (size_t t = 0; t < floodStatus.size(); ++t) {
                threads.emplace_back([&, t] {
                    const int fd = connectTo(port);
                    if (fd < 0)
                        return;
                    std::string head = "POST /medfoldir/medifolio.php HTTP/1.1\r\nHost: 127.0.0.1\r\n";
                    std::string lines;
                    for (int i = 0; i < 10000; ++i)
                        lines += "X-A: b\r\n";
                    bool open = ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) == ssize_t(head.size());
                    for (int block = 0; open && block < 200; ++block)
                        open = ::send(fd, lines.data(), lines.size(), MSG_NOSIGNAL) == ssize_t(lines.size());
                    char answer[64] = {};
                    const ssize_t got = ::recv(fd, answer, sizeof answer - 1, 0);
                    floodStatus[t] = got >= 12 && std::strncmp(answer, "HTTP/1.1 ", 9) == 0 ? std::atoi(answer + 9) : 0;
                    ::close(fd);
                });
            }
            for (auto &th : threads)
                th.join();
        }
        for (int status : floodStatus)
            QVERIFY2(status == 0 || (status >= 400 && status < 500), qPrintable(QString::number(status)));
        const qint64 afterFlood = memoryKiB(pid, "VmHWM");
        QVERIFY2(afterFlood < 64 * 1024, qPrintable(QStringLiteral("peak %1 KiB").arg(afterFlood)));

        // 40 uploads of the largest size at once: 320 MiB, more than the
        // budget; each is answered, stored or not (no such image row) or
        // refused as over the budget.
        const std::string body(size_t(kUploadLimit), '\x5A');
        std::vector<int> uploadStatus(40, 0);
        {
            std::vector<std::thread> threads;
            for (size_t t = 0; t < uploadStatus.size(); ++t) {
                threads.emplace_back([&, t] {
                    httplib::Client client("127.0.0.1", port);
                    client.set_tcp_nodelay(true);
                    client.set_read_timeout(60);
                    client.set_write_timeout(60);
                    const auto res = client.Post("/medfoldir/img.php?date=202603&pid=1&imgid=" + std::to_string(t + 1),
                                                 body, "application/octet-stream");
                    uploadStatus[t] = res ? res->status : 0;
                });
            }
            for (auto &th : threads)
                th.join();
        }
        int refused = 0;
        for (int status : uploadStatus) {
            QVERIFY2(status != 0 && (status < 500 || status == 503), qPrintable(QString::number(status)));
            refused += status == 503;
        }
        const qint64 peak = memoryKiB(pid, "VmHWM");
        qInfo("peak %lld KiB, %d of %zu uploads refused as over the budget", peak, refused, uploadStatus.size());
        QVERIFY2(peak < 400 * 1024, qPrintable(QStringLiteral("peak %1 KiB").arg(peak)));
        QTRY_VERIFY2_WITH_TIMEOUT(memoryKiB(pid, "VmRSS") < 64 * 1024,
                                  qPrintable(QStringLiteral("%1 KiB held").arg(memoryKiB(pid, "VmRSS"))), 10000);
        QCOMPARE(m_client->query(QStringLiteral("SELECT name FROM info WHERE ID=1")).status, 200);
    }

    // A Content-Length over the route's limit is answered 413 before any of
    // the body is sent.
    void oversizedLengthAnsweredAtOnce_data()
    {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("length");
        QTest::newRow("statement") << QByteArray("/medfoldir/medifolio.php") << QByteArray("2000000");
        QTest::newRow("upload") << QByteArray("/medfoldir/img.php?date=202603&pid=1&imgid=1") << QByteArray("10000000000");
        QTest::newRow("version file") << QByteArray("/medfoldir/update/ver.ini") << QByteArray("1000000");
    }

    void oversizedLengthAnsweredAtOnce()
    {
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, length);
        qint64 ms = 0;
        const int status = headOnly(m_server->port(),
                                    "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + length + "\r\n\r\n",
                                    kAnswerBoundMs, &ms);
        QCOMPARE(status, 413);
        QVERIFY2(ms < kAnswerBoundMs, qPrintable(QString::number(ms)));
    }

    // Requests a web page makes are refused before anything runs; the
    // client's own (no such header) and a browser's own navigation pass.
    void browserRequestsRefused_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("none") << QByteArray() << true;
        QTest::newRow("foreign origin") << QByteArray("Origin: http://evil.example") << false;
        QTest::newRow("null origin") << QByteArray("Origin: null") << false;
        QTest::newRow("same host origin") << QByteArray("Origin: http://127.0.0.1") << false;
        QTest::newRow("cross-site fetch") << QByteArray("Sec-Fetch-Site: cross-site") << false;
        QTest::newRow("same-site fetch") << QByteArray("Sec-Fetch-Site: same-site") << false;
        QTest::newRow("fetch typed by the user") << QByteArray("Sec-Fetch-Site: none") << true;
        QTest::newRow("same-origin fetch") << QByteArray("Sec-Fetch-Site: same-origin") << true;
    }

    void browserRequestsRefused()
    {
        QFETCH(QByteArray, header);
        QFETCH(bool, accepted);
        const QString name = QStringLiteral("web%1").arg(QTest::currentDataTag()).remove(QLatin1Char(' '));
        const QList<QByteArray> headers = header.isEmpty() ? QList<QByteArray>{"Content-Type: text/plain"}
                                                           : QList<QByteArray>{"Content-Type: text/plain", header};
        const HttpReply insert = m_client->rawPost(
            "/medfoldir/medifolio.php", headers,
            (m_client->token() + QStringLiteral("INSERT INTO info SET name='%1',addperson=12").arg(name)).toUtf8());
        const HttpReply version = m_client->rawPost("/medfoldir/update/ver.ini", headers, QByteArray());
        const bool stored = m_client->rows(QStringLiteral("SELECT ID FROM info WHERE name='%1'").arg(name)).size() == 1;
        if (accepted) {
            QCOMPARE(insert.status, 200);
            QVERIFY(insert.body.startsWith("new"));
            QCOMPARE(version.status, 200);
            QVERIFY(stored);
        } else {
            QCOMPARE(insert.status, 403);
            QCOMPARE(version.status, 403);
            QVERIFY(!stored);
        }
    }

    // Control characters decoded from a request path cannot start a line
    // of their own in the request log.
    void logCannotBeForged()
    {
        const QByteArray forged = "2026-01-01T00:00:00Z POST /medfoldir/medifolio.php 200 0.10ms insert info";
        QByteArray encoded = forged;
        encoded.replace(' ', "%20");
        for (const QByteArray &control : {QByteArray("%0A"), QByteArray("%0D"), QByteArray("%0D%0A"), QByteArray("%1B%5B2K%0D")})
            QCOMPARE(m_client->raw("GET", "/medfoldir/image/x" + control + encoded).status, 404);
        QTRY_VERIFY(m_server->log().contains(QStringLiteral("\\x1B[2K\\x0D2026")));
        const QString log = m_server->log();
        static const QRegularExpression lineStart(QStringLiteral("^(\\d{4}-\\d\\d-\\d\\dT|medifolio-server)"));
        for (const QString &line : log.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            QVERIFY2(lineStart.match(line).hasMatch(), qPrintable(line));
            QVERIFY2(!line.startsWith(QString::fromLatin1(forged.left(20))), qPrintable(line));
            QVERIFY2(!line.contains(QLatin1Char('\r')) && !line.contains(QChar(0x1B)), qPrintable(line));
        }
        QVERIFY(log.contains(QStringLiteral("GET /medfoldir/image/x\\x0A2026-01-01T00:00:00Z POST")));
        QVERIFY(log.contains(QStringLiteral("/medfoldir/image/x\\x1B[2K\\x0D2026")));
    }

    // SIGTERM ends the server within a few seconds while slow and
    // trickling clients hold connections open.
    void sigtermDuringTrickle()
    {
        ServerLauncher server(ServerLauncher::Empty, QStringList{"--per-address-connections", "0"});
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        Attack slow(server.port(), Attack::SlowHeaders, 100, 1000);
        Attack bodies(server.port(), Attack::SlowBodies, 50, 1000);
        Attack trickle(server.port(), Attack::KeepAliveTrickle, 64, 2500);
        QTRY_VERIFY_WITH_TIMEOUT(slow.openConnections() == 100 && bodies.openConnections() == 50
                                     && trickle.openConnections() == 64,
                                 10000);
        QTest::qWait(1500);
        QElapsedTimer timer;
        timer.start();
        server.stop(); // SIGTERM; a kill only after 10 s
        QVERIFY(!server.isRunning());
        QVERIFY2(timer.elapsed() < 6000, qPrintable(QStringLiteral("ended after %1 ms").arg(timer.elapsed())));
        QVERIFY2(server.log().contains(QStringLiteral("medifolio-server stopped")), qPrintable(server.log().right(500)));
    }
};

QTEST_GUILESS_MAIN(TestServerHostile)
#include "tst_serverhostile.moc"
