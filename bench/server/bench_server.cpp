// Load benchmark of medifolio-server: N keep-alive connections, one thread
// each, on loopback. Starts its own server in a temporary data folder,
// inserts the records through HTTP (the insert benchmark), then runs the
// recent-records list query of the personal edition (about 30 rows out of
// all records) for a fixed time (the list benchmark). Prints statements per
// second and latency percentiles for both.
//
//   bench_server [--connections 16] [--records 5000] [--seconds 10] [--slow 0] [--threads N] [--mariadb] [--log]
//                [--sessions]
//   bench_server --mixed [--connections 16] [--records 24000] [--seconds 20] [--mix kind=weight,...]
//                [--photo-kb 3000] [--think MS] [--threads N] [--mariadb] [--sessions] [--log]
//
// --mixed runs the mixed-load benchmark instead (mixedload.h): lists,
// image lists, searches, inserts, updates, photo uploads and downloads from
// every connection at once, on an archive of long records and photos.
//
// --sessions runs the server in session mode: the records are inserted with
// an operator key, each of the 50 adders signs in once as the personal
// edition (forum name and password) whose list statement the benchmark
// sends, and every list statement carries its adder's session, so that the
// server checks the session, applies the visibility rule and writes the
// audit trail: the cost of the account rules against the token run.
//
// --threads sets the server's threads (default: twice the connections, at
// least 32).
// --slow N keeps N further connections open during the list benchmark, each
// sending one byte of a request header per second (and opening again when
// the server closes it): the slow-client load a hostile network puts on the
// server while the normal clients are measured.
//
// --mariadb uses MEDIFOLIO_TEST_MARIADB_URL / MEDIFOLIO_TEST_MARIADB_PASSWORD
// (scripts/mariadb-test-server.sh) instead of SQLite.
#include <QCoreApplication>
#include <QFile>
#include <QDate>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <httplib.h>

#include "benchcommon.h"
#include "mixedload.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

void report(const char *what, std::vector<Stats> &perThread, double seconds, double serverCpu, double clientCpu)
{
    std::vector<double> all;
    long errors = 0;
    for (Stats &s : perThread) {
        all.insert(all.end(), s.latenciesMs.begin(), s.latenciesMs.end());
        errors += s.errors;
    }
    std::sort(all.begin(), all.end());
    const auto pct = [&](double p) {
        return all.empty() ? 0.0 : all[std::min(all.size() - 1, size_t(p * double(all.size())))];
    };
    std::printf("%-8s %8zu statements in %6.2f s: %8.0f statements/s, p50 %.2f ms, p99 %.2f ms, max %.2f ms, errors %ld\n",
                what, all.size(), seconds, double(all.size()) / seconds, pct(0.50), pct(0.99),
                all.empty() ? 0.0 : all.back(), errors);
    // CPU per statement is what the throughput on otherwise idle cores follows.
    if (!all.empty())
        std::printf("         CPU per statement: server %.0f us, benchmark client %.0f us\n",
                    serverCpu * 1e6 / double(all.size()), clientCpu * 1e6 / double(all.size()));
}

std::string recordInsert(int i, const QDate &today)
{
    const int adder = 1000 + i % kAdders;
    const QString date = today.addDays(-((i / kAdders) % 100)).toString(Qt::ISODate);
    return g_key
           + QStringLiteral("INSERT INTO info SET name='病人%1',sex=%2,age=%3,number='2024%4',type=1,secret=%5,"
                            "zhenduan='桡骨远端骨折',tag='主诉：外伤后腕部疼痛。\\n处理：手法复位，石膏固定。',"
                            "departmentnum=%6,docname='张医生',addperson=%7,changenum=changenum+1,date='%8'")
                 .arg(i)
                 .arg(1 + i % 2)
                 .arg(20 + i % 60)
                 .arg(i)
                 .arg(i % 3)
                 .arg(1 + adder % 4)
                 .arg(adder)
                 .arg(date)
                 .toStdString();
}

// N connections that each send one header byte a second, reopened when the
// server closes them, until stop is set. Counts the reconnects.
class SlowClients
{
public:
    SlowClients(int port, int count) : m_port(port), m_fds(size_t(count), -1)
    {
        m_thread = std::thread([this] { run(); });
    }
    ~SlowClients()
    {
        m_stop = true;
        m_thread.join();
        for (int fd : m_fds)
            if (fd >= 0)
                ::close(fd);
    }
    long reconnects() const { return m_reconnects; }

private:
    int open()
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(quint16(m_port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
            ::fcntl(fd, F_SETFL, O_NONBLOCK);
            return fd;
        }
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    void run()
    {
        static const char header[] = "POST /medfoldir/medifolio.php HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Padding: ";
        std::vector<size_t> sent(m_fds.size(), 0);
        while (!m_stop) {
            for (size_t i = 0; i < m_fds.size() && !m_stop; ++i) {
                if (m_fds[i] < 0) {
                    m_fds[i] = open();
                    sent[i] = 0;
                    continue;
                }
                char drain[512];
                const ssize_t got = ::recv(m_fds[i], drain, sizeof drain, 0);
                const char byte = sent[i] < sizeof header - 1 ? header[sent[i]] : 'x';
                if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                    || ::send(m_fds[i], &byte, 1, MSG_NOSIGNAL) != 1) {
                    ::close(m_fds[i]);
                    m_fds[i] = open();
                    sent[i] = 0;
                    ++m_reconnects;
                } else {
                    ++sent[i];
                }
            }
            for (int k = 0; k < 10 && !m_stop; ++k)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    int m_port;
    std::vector<int> m_fds;
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_reconnects{0};
    std::thread m_thread;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    int connections = 16, records = 5000, slow = 0, threads = 0;
    double seconds = 10;
    bool mariadb = false, log = false, sessions = false, mixed = false, recordsGiven = false, secondsGiven = false;
    int photoKb = 3000, thinkMs = 0;
    QString mixSpec;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == "--connections" && i + 1 < args.size())
            connections = args[++i].toInt();
        else if (args[i] == "--records" && i + 1 < args.size())
            records = args[++i].toInt(), recordsGiven = true;
        else if (args[i] == "--seconds" && i + 1 < args.size())
            seconds = args[++i].toDouble(), secondsGiven = true;
        else if (args[i] == "--threads" && i + 1 < args.size())
            threads = args[++i].toInt();
        else if (args[i] == "--slow" && i + 1 < args.size())
            slow = args[++i].toInt();
        else if (args[i] == "--mariadb")
            mariadb = true;
        else if (args[i] == "--sessions")
            sessions = true;
        else if (args[i] == "--log")
            log = true;
        else if (args[i] == "--mixed")
            mixed = true;
        else if (args[i] == "--mix" && i + 1 < args.size())
            mixSpec = args[++i];
        else if (args[i] == "--photo-kb" && i + 1 < args.size())
            photoKb = args[++i].toInt();
        else if (args[i] == "--think" && i + 1 < args.size())
            thinkMs = args[++i].toInt();
        else {
            std::fprintf(stderr, "usage: bench_server [--connections N] [--records N] [--seconds S] [--slow N] [--threads N] [--mariadb] [--log] [--sessions]\n"
                                 "                    [--mixed [--mix list=W,search=W,...] [--photo-kb N] [--think MS]]\n");
            return 2;
        }
    }

    QTemporaryDir dir;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (mariadb) {
        const QString url = env.value("MEDIFOLIO_TEST_MARIADB_URL");
        if (url.isEmpty()) {
            std::fprintf(stderr, "--mariadb needs MEDIFOLIO_TEST_MARIADB_URL (scripts/mariadb-test-server.sh)\n");
            return 2;
        }
        env.insert("MEDIFOLIO_DB_URL", url + QStringLiteral("_bench%1").arg(QRandomGenerator::global()->bounded(1u << 30), 0, 16));
        env.insert("MEDIFOLIO_DB_PASSWORD", env.value("MEDIFOLIO_TEST_MARIADB_PASSWORD"));
    }
    QProcess init;
    init.setProcessEnvironment(env);
    init.start(ServerBinary(), {"init", "--data", dir.path()});
    if (!init.waitForFinished(60000) || init.exitCode() != 0) {
        std::fprintf(stderr, "init failed: %s\n", init.readAllStandardError().constData());
        return 1;
    }
    QStringList serveArguments{"serve", "--data", dir.path(), "--port", "0",
                               "--threads", QString::number(threads > 0 ? threads : std::max(32, connections * 2)),
                               "--per-address-connections", "0"};
    if (sessions) {
        g_key = QByteArray::number(QRandomGenerator::global()->generate64(), 16).rightJustified(16, '0').repeated(4).toStdString();
        QFile keyFile(dir.filePath("operator.key"));
        QFile passwordFile(dir.filePath("password"));
        if (!keyFile.open(QIODevice::WriteOnly) || !passwordFile.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "cannot write the key files\n");
            return 1;
        }
        keyFile.write(QByteArray::fromStdString(g_key) + '\n');
        passwordFile.write("bench-password\n");
        keyFile.close();
        passwordFile.close();
        for (int a = 0; a < kAdders; ++a) {
            QProcess add;
            add.setProcessEnvironment(env);
            add.start(ServerBinary(), {"add-account", "--data", dir.path(), "--number", QString::number(1000 + a),
                                                "--name", QStringLiteral("医生%1").arg(a), "--department",
                                                QString::number(1 + (1000 + a) % 4), "--password-file",
                                                passwordFile.fileName()});
            if (!add.waitForFinished(60000) || add.exitCode() != 0) {
                std::fprintf(stderr, "add-account failed: %s\n", add.readAllStandardError().constData());
                return 1;
            }
            // The forum member the personal edition signs in as.
            QProcess member;
            member.setProcessEnvironment(env);
            member.start(ServerBinary(), {"add-forum-member", "--data", dir.path(), "--username",
                                          QStringLiteral("bench%1").arg(1000 + a), "--uid", QString::number(1000 + a),
                                          "--password-file", passwordFile.fileName()});
            if (!member.waitForFinished(60000) || member.exitCode() != 0) {
                std::fprintf(stderr, "add-forum-member failed: %s\n", member.readAllStandardError().constData());
                return 1;
            }
        }
        serveArguments << "--auth" << "sessions" << "--operator-key-file" << keyFile.fileName();
    }
    if (mixed) {
        MixedOptions options;
        options.connections = connections;
        options.records = recordsGiven ? records : 24000;
        options.seconds = secondsGiven ? seconds : 20;
        options.sessions = sessions;
        options.mariadb = mariadb;
        options.log = log;
        options.photoKb = photoKb;
        options.thinkMs = thinkMs;
        options.mix = mixSpec;
        return RunMixed(options, env, dir.path(), serveArguments);
    }
    QProcess server;
    // All clients of the benchmark share the loopback address.
    const int port = StartServer(server, env, serveArguments, log);
    if (port == 0) {
        std::fprintf(stderr, "server did not start\n");
        return 1;
    }
    std::printf("medifolio-server on port %d (%s, %s), %d connections, %d records, %d slow connections\n", port,
                mariadb ? "MariaDB" : "SQLite", sessions ? "session mode" : "token mode", connections, records, slow);

    const QDate today = QDate::currentDate();
    const auto runThreads = [&](auto &&work) {
        std::vector<Stats> stats{size_t(connections)};
        std::vector<std::thread> workers;
        const double serverCpu0 = cpuSeconds(server.processId());
        const double clientCpu0 = cpuSeconds(getpid());
        const auto start = Clock::now();
        for (int t = 0; t < connections; ++t)
            workers.emplace_back([&, t] {
                httplib::Client client("127.0.0.1", port);
                client.set_keep_alive(true);
                client.set_tcp_nodelay(true);
                work(t, client, stats[size_t(t)]);
            });
        for (auto &th : workers)
            th.join();
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        return std::make_tuple(std::move(stats), elapsed, cpuSeconds(server.processId()) - serverCpu0,
                               cpuSeconds(getpid()) - clientCpu0);
    };
    const auto timed = [](httplib::Client &client, const std::string &body, Stats &stats, const char *expectPrefix) {
        const auto t0 = Clock::now();
        const auto res = client.Post("/medfoldir/medifolio.php", body, "application/x-www-form-urlencoded");
        stats.latenciesMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (!res || res->status != 200 || res->body.compare(0, strlen(expectPrefix), expectPrefix) != 0) {
            if (stats.errors++ == 0)
                std::fprintf(stderr, "first failure: %s\n",
                             res ? (std::to_string(res->status) + " " + res->body.substr(0, 80)).c_str()
                                 : httplib::to_string(res.error()).c_str());
        }
    };

    // Insert benchmark: the record editor's insert, the records split over the connections.
    std::atomic<int> next{0};
    auto [insertStats, insertTime, insertServerCpu, insertClientCpu] = runThreads([&](int, httplib::Client &client, Stats &stats) {
        for (int i = next++; i < records; i = next++)
            timed(client, recordInsert(i, today), stats, "new");
    });
    report("insert", insertStats, insertTime, insertServerCpu, insertClientCpu);

    // List benchmark: the personal edition's recent list ("最近1月"), with
    // the slow connections attached when asked for.
    if (slow > 0) {
        rlimit files{};
        getrlimit(RLIMIT_NOFILE, &files);
        files.rlim_cur = std::max<rlim_t>(files.rlim_cur, std::min<rlim_t>(files.rlim_max, rlim_t(slow) * 2 + 256));
        setrlimit(RLIMIT_NOFILE, &files);
    }
    std::unique_ptr<SlowClients> slowClients = slow > 0 ? std::make_unique<SlowClients>(port, slow) : nullptr;
    if (slowClients)
        std::this_thread::sleep_for(std::chrono::seconds(2)); // let them connect and start trickling
    // The key each adder's list statements carry.
    std::vector<std::string> listKeys(kAdders, g_key);
    if (sessions) {
        listKeys = SignInAdders(port, [](int number) {
            return "edition=0&user=bench" + std::to_string(number) + "&password=bench-password";
        });
        if (listKeys.empty())
            return 1;
    }
    const std::string since = today.addDays(-30).toString(Qt::ISODate).toStdString();
    auto [listStats, listTime, listServerCpu, listClientCpu] = runThreads([&](int t, httplib::Client &client, Stats &stats) {
        const auto end = Clock::now() + std::chrono::duration<double>(seconds);
        int k = t;
        while (Clock::now() < end) {
            const int adder = k++ % kAdders;
            const std::string body = listKeys[size_t(adder)] + "SELECT * FROM info WHERE (del=0 AND addperson=" +
                                     std::to_string(1000 + adder) + ") AND date>='" + since + "'";
            timed(client, body, stats, "[");
        }
    });
    report("list", listStats, listTime, listServerCpu, listClientCpu);
    if (slowClients) {
        std::printf("         %d slow connections attached, %ld reopened after the server closed them\n", slow,
                    slowClients->reconnects());
        slowClients.reset();
    }
    {
        httplib::Client probe("127.0.0.1", port);
        const auto res = probe.Post("/medfoldir/medifolio.php",
                                    listKeys[0] + "SELECT * FROM info WHERE (del=0 AND addperson=1000) AND date>='" + since + "'",
                                    "text/plain");
        std::printf("list reply: %zu bytes, %ld rows\n", res ? res->body.size() : 0,
                    res ? long(std::count(res->body.begin(), res->body.end(), '{')) : 0L);
    }
    StopServer(server);
    return 0;
}
