/*
 * Runs an httplib server on its own thread and sends every GET and POST to Handle, which logs the
 * request and answers from the per-path Reply table. The test thread writes replies and reads
 * requests while the server thread handles them, so both tables sit behind m_mutex. A stall waits
 * on m_wake until it times out, a ReleaseStalls generation bump arrives, or m_stopping is set. The
 * destructor sets m_stopping and wakes waiters before stopping the server, so handlers blocked in
 * a stall return and the join can finish.
 */
#include "support/faultserver.h"

#include <httplib.h>

#include <QTcpServer>

#include <chrono>

QByteArray FaultServer::Request::header(const QByteArray &name) const
{
    // Handle stores header names in lower case, so lowering the query makes the lookup
    // case-insensitive; a missing header gives an empty array.
    const QByteArray key = name.toLower();
    for (const auto &[k, v] : headers)
        if (k == key)
            return v;
    return {};
}

FaultServer::FaultServer()
    : m_server(std::make_unique<httplib::Server>())
{
    // One request per connection: no worker lingers in a keep-alive wait
    // when the server stops.
    m_server->set_keep_alive_max_count(1);
    auto handler = [this](const httplib::Request &req, httplib::Response &res) { Handle(req, res); };
    m_server->Get(".*", handler);
    m_server->Post(".*", handler);
    // Binding before the thread starts means m_port is known when the constructor returns, so Url
    // and Port work immediately.
    m_port = m_server->bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // Wait until the listening loop runs, so a stop cannot come before it.
    while (!m_server->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FaultServer::~FaultServer()
{
    {
        // The flag is set and every waiter woken before stop(), so a running stall ends at once
        // and returns false; otherwise stop and join would wait out the whole stall.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_server->stop();
    m_thread.join();
}

void FaultServer::SetReply(const QString &path, const Reply &reply)
{
    std::lock_guard lock(m_mutex);
    m_replies[path.toStdString()] = reply;
}

void FaultServer::SetText(const QString &path, const QByteArray &body, const QByteArray &contentType)
{
    Reply reply;
    reply.body = body;
    reply.contentType = contentType;
    SetReply(path, reply);
}

QString FaultServer::Url(const QString &path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
}

std::vector<FaultServer::Request> FaultServer::Requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

int FaultServer::RequestCount() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_requests.size());
}

void FaultServer::ReleaseStalls()
{
    {
        std::lock_guard lock(m_mutex);
        // Each stall remembers the generation it started under and ends when the value changes, so
        // only stalls already waiting are released.
        ++m_releaseGeneration;
    }
    m_wake.notify_all();
}

int FaultServer::ClosedPort()
{
    QTcpServer probe;
    // Port 0 lets the system pick a free loopback port; closing the probe leaves that port with no
    // listener.
    probe.listen(QHostAddress::LocalHost, 0);
    const int port = probe.serverPort();
    probe.close();
    return port;
}

bool FaultServer::Stall(int ms)
{
    std::unique_lock lock(m_mutex);
    const unsigned generation = m_releaseGeneration;
    m_wake.wait_for(lock, std::chrono::milliseconds(ms),
                    [&] { return m_stopping || m_releaseGeneration != generation; });
    return !m_stopping;
}

void FaultServer::Handle(const httplib::Request &req, httplib::Response &res)
{
    Reply reply;
    bool known = false;
    {
        std::lock_guard lock(m_mutex);
        Request seen;
        seen.method = QByteArray::fromStdString(req.method);
        seen.path = QByteArray::fromStdString(req.path);
        seen.body = QByteArray::fromStdString(req.body);
        for (const auto &[name, value] : req.headers)
            seen.headers.append({QByteArray::fromStdString(name).toLower(),
                                 QByteArray::fromStdString(value)});
        m_requests.push_back(std::move(seen));
        const auto it = m_replies.find(req.path);
        if (it != m_replies.end()) {
            // The reply is copied while locked, so stalling and sending run without the mutex and
            // other requests and ReleaseStalls are not blocked.
            reply = it->second;
            known = true;
        }
    }
    if (!known) {
        res.status = 404;
        res.set_content("not found", "text/plain");
        return;
    }
    if (reply.stallBeforeHeadersMs > 0 && !Stall(reply.stallBeforeHeadersMs)) {
        // Stall returned false because the server is stopping, so the request ends with 503 and no
        // body.
        res.status = 503;
        return;
    }

    res.status = reply.status;
    const std::string contentType = reply.contentType.toStdString();
    const std::string body = reply.body.toStdString();
    for (const auto &[name, value] : reply.headers)
        res.set_header(name.toStdString(), value.toStdString());
    if (reply.bodyStallMs <= 0) {
        res.body = body;
        if (!contentType.empty())
            res.set_header("Content-Type", contentType);
        return;
    }

    // The head is clamped to the body: for example, bodyHeadBytes 10 on a 4-byte body sends all 4
    // bytes first and only done() after the stall.
    const std::size_t head = std::min<std::size_t>(std::max(reply.bodyHeadBytes, 0), body.size());
    const int stallMs = reply.bodyStallMs;
    res.set_chunked_content_provider(
        contentType, [this, body, head, stallMs](std::size_t offset, httplib::DataSink &sink) {
            // The provider is first called at offset 0 and sends the head. The next call stalls,
            // then sends the rest and finishes. With a head of 0, the first call goes straight to
            // the stall. Returning false when stopping aborts the response.
            if (offset == 0 && head > 0)
                return sink.write(body.data(), head);
            if (!Stall(stallMs))
                return false;
            if (body.size() > head)
                sink.write(body.data() + head, body.size() - head);
            sink.done();
            return true;
        });
}
