// What the load benchmarks of medifolio-server share: the server process,
// the key in front of each statement, the adders' sign-in, CPU time and
// latency samples.
#pragma once

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

using Clock = std::chrono::steady_clock;

constexpr int kAdders = 50; // records are spread over this many accounts
// The key in front of every statement: the query token, or in session mode
// the operator key (inserts) and the adders' sessions (lists).
inline std::string g_key = "MEDOLIOECORD";

// CPU seconds (user + system) used so far by process 'pid'.
inline double cpuSeconds(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray stat = file.readAll();
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    // Fields 14 and 15 of the stat line (utime, stime), counted after the
    // command name, are at index 11 and 12 here.
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / double(sysconf(_SC_CLK_TCK));
}

struct Stats
{
    std::vector<double> latenciesMs;
    long errors = 0;
    long long replyBytes = 0; // bodies of the replies received
};

// The server binary: the one built with the benchmark, or the one named by
// MEDIFOLIO_BENCH_SERVER (to compare two versions in turn on one machine).
inline QString ServerBinary()
{
    const QString chosen = qEnvironmentVariable("MEDIFOLIO_BENCH_SERVER");
    return chosen.isEmpty() ? QStringLiteral(MEDIFOLIO_SERVER_BINARY) : chosen;
}

// Starts medifolio-server with 'arguments' and returns the port it listens
// on, 0 when it did not start. The request log goes to stderr with 'log',
// to /dev/null otherwise.
inline int StartServer(QProcess &server, const QProcessEnvironment &env, const QStringList &arguments, bool log)
{
    server.setProcessEnvironment(env);
    if (log)
        server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    else
        server.setStandardErrorFile(QProcess::nullDevice());
    server.start(ServerBinary(), arguments);
    int port = 0;
    QByteArray printed;
    const QRegularExpression re("127\\.0\\.0\\.1:(\\d+)/medfoldir");
    while (port == 0 && server.waitForReadyRead(20000)) {
        printed += server.readAllStandardOutput();
        const auto m = re.match(QString::fromUtf8(printed));
        if (m.hasMatch())
            port = m.captured(1).toInt();
    }
    return port;
}

inline void StopServer(QProcess &server)
{
    server.terminate();
    server.waitForFinished(10000);
}

// Stores 'password' for the adders (numbers 1000 up) through the operator
// key 'key': a session-mode server hashes it, and an account whose password
// was stored that way signs in without first having to change it (as one
// added in plain text must).
inline bool StoreAdderPasswords(int port, const std::string &key, const std::string &password)
{
    httplib::Client client("127.0.0.1", port);
    for (int a = 0; a < kAdders; ++a) {
        const std::string body =
            key + "UPDATE doctor SET pw='" + password + "' WHERE number=" + std::to_string(1000 + a);
        const auto res = client.Post("/medfoldir/medifolio.php", body, "text/plain; charset=UTF-8");
        if (!res || res->body != "updateok") {
            std::fprintf(stderr, "password of %d not stored: %s\n", 1000 + a, res ? res->body.c_str() : "no answer");
            return false;
        }
    }
    return true;
}

// Signs in the adders (numbers 1000 up, kAdders of them) on the server at
// 'port', each with the form fields 'form' gives for its number, and
// returns their sessions in that order; empty when a sign-in failed (said
// on stderr).
inline std::vector<std::string> SignInAdders(int port, const std::function<std::string(int number)> &form)
{
    const std::string marker = "\"session\":\"";
    std::vector<std::string> sessions;
    httplib::Client signIn("127.0.0.1", port);
    for (int a = 0; a < kAdders; ++a) {
        const auto res = signIn.Post("/medfoldir/signin.php", form(1000 + a), "application/x-www-form-urlencoded");
        const size_t at = res ? res->body.find(marker) : std::string::npos;
        if (at == std::string::npos) {
            std::fprintf(stderr, "sign-in of %d failed: %s\n", 1000 + a, res ? res->body.c_str() : "no answer");
            return {};
        }
        sessions.push_back(res->body.substr(at + marker.size(), 64));
    }
    return sessions;
}
