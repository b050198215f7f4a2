// A small HTTP server on 127.0.0.1 for the transport faults a real record
// server will not produce: any status code, stalls before the headers or in
// the middle of the body, HTML and script-warning pages, odd line breaks,
// named charsets and byte bodies. It records every request it receives.
// It serves on its own thread from a free port and stops in its destructor.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}

class FaultServer
{
public:
    // How the server answers one path.
    struct Reply
    {
        int status = 200;
        QByteArray body;
        // Sent as the Content-Type header; empty sends none.
        QByteArray contentType = "text/plain";
        // Hold the request this long before anything is sent back.
        int stallBeforeHeadersMs = 0;
        // With a body stall, the headers and the first bodyHeadBytes bytes go
        // out at once (chunked) and the rest follows after bodyStallMs.
        int bodyStallMs = 0;
        int bodyHeadBytes = 0;
        // Further response headers, sent as given.
        QList<QPair<QByteArray, QByteArray>> headers;
    };

    struct Request
    {
        QByteArray method;
        QByteArray path;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers; // names in lower case
        QByteArray header(const QByteArray &name) const;
    };

    FaultServer();
    ~FaultServer();
    FaultServer(const FaultServer &) = delete;
    FaultServer &operator=(const FaultServer &) = delete;

    // Answers GET and POST to path ("/x") as given; unknown paths get 404.
    void SetReply(const QString &path, const Reply &reply);
    // Shorthand for a 200 reply with the body and content type.
    void SetText(const QString &path, const QByteArray &body,
                 const QByteArray &contentType = "text/plain");

    int Port() const { return m_port; }
    QString Url(const QString &path) const;

    std::vector<Request> Requests() const;
    int RequestCount() const;
    // Ends every stall now; later stalls still wait.
    void ReleaseStalls();

    // A loopback port that nothing listens on.
    static int ClosedPort();

private:
    void Handle(const httplib::Request &request, httplib::Response &response);
    // Waits up to ms or until released or stopping; true when not stopping.
    bool Stall(int ms);

    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    unsigned m_releaseGeneration = 0;
    std::map<std::string, Reply> m_replies;
    std::vector<Request> m_requests;
};
