#include "http/httpserver.h"

#include <QDateTime>

#include <microhttpd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

#include <fcntl.h>
#include <malloc.h>
#include <netdb.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/replybuffers.h"

namespace {

using Clock = std::chrono::steady_clock;

// Bodies of the routes that take none (their POST carries an empty body):
// anything up to this is read and dropped.
constexpr int64_t kSmallBody = 64 * 1024;
// Freed request and reply bytes after which the allocator is asked to hand
// its free pages back.
constexpr int64_t kTrimAfterBytes = 8 * 1024 * 1024;
// How often the deadline of every connection is looked at.
constexpr auto kReaperPeriod = std::chrono::milliseconds(250);
// A connection answered before its body was read lingers: the rest of the
// body is read and dropped for a while, so that the client, still sending,
// reads the answer instead of a reset.
constexpr auto kLingerTime = std::chrono::seconds(5);
constexpr int64_t kLingerBytes = 64 * 1024 * 1024;
constexpr size_t kMaxLingering = 256;

std::atomic<int64_t> g_freedBytes{0};
// Bytes of request bodies being read now, counted against the budget.
std::atomic<int64_t> g_bodyBytes{0};

// One TCP connection, for the whole-request deadline: the time since which
// a request is being read (or awaited on a keep-alive connection).
struct Connection
{
    int fd = -1;
    Clock::time_point readingSince = Clock::now();
    bool reading = true;
    bool cut = false;
    bool linger = false; // answered with a body still coming
};

struct Lingering
{
    int fd;
    Clock::time_point until;
    int64_t left;
};

// One request, from its request line to its completion.
struct Request
{
    HttpRequest http;
    std::string rawPath; // as sent, for the log of requests refused early
    std::string method;  // as sent, for the log
    Clock::time_point start = Clock::now();
    int64_t limit = 0;
    bool started = false;
    bool tooLarge = false;
    bool overBudget = false;
    int64_t charged = 0; // bytes of the budget this request holds
    int status = 0; // the status answered; 0 while none
    QString kind;
    QString table;
    QString note;
};

void freeReplyBody(void *body)
{
    // A sent reply's buffer is kept for the next reply where there is
    // room; only what is freed counts towards trimming.
    auto *text = static_cast<std::string *>(body);
    const int64_t capacity = int64_t(text->capacity());
    if (!ReplyBuffers::give(std::move(*text)))
        g_freedBytes += capacity;
    delete text;
}

Connection *connectionOf(MHD_Connection *connection)
{
    const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? static_cast<Connection *>(info->socket_context) : nullptr;
}

const char *header(MHD_Connection *connection, const char *name)
{
    return MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
}

// The client's address as text ("127.0.0.1", "::1"), empty when unknown.
std::string peerAddress(MHD_Connection *connection)
{
    const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (!info || !info->client_addr)
        return {};
    char text[INET6_ADDRSTRLEN] = {};
    const sockaddr *peer = info->client_addr;
    if (peer->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(peer)->sin_addr, text, sizeof text);
    else if (peer->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 *>(peer)->sin6_addr, text, sizeof text);
    return text;
}

// Raises the soft limit of open files to the hard one: every connection
// takes a descriptor.
rlim_t raiseFileLimit()
{
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) != 0)
        return 1024;
    if (files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
        getrlimit(RLIMIT_NOFILE, &files);
    }
    return files.rlim_cur;
}

// The values of every X-Forwarded-For header of the request, in order,
// joined by ","; 'present' tells whether there was one.
struct ForwardedFor
{
    std::string values;
    bool present = false;
};

MHD_Result collectForwardedFor(void *context, MHD_ValueKind, const char *key, const char *value)
{
    auto *out = static_cast<ForwardedFor *>(context);
    if (key && strcasecmp(key, "X-Forwarded-For") == 0) {
        if (out->present)
            out->values += ',';
        out->values += value ? value : "";
        out->present = true;
    }
    return MHD_YES;
}

// An address as its canonical text.
std::string addressText(const AddressPrefix &address)
{
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(address.v4 ? AF_INET : AF_INET6, address.bytes, text, sizeof text);
    return text;
}

std::string trimmed(const std::string &text)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

} // namespace

bool AddressPrefix::parse(const std::string &text, AddressPrefix *out)
{
    AddressPrefix p;
    const size_t slash = text.find('/');
    const std::string address = text.substr(0, slash);
    if (address.empty() || address.size() >= INET6_ADDRSTRLEN)
        return false;
    if (inet_pton(AF_INET, address.c_str(), p.bytes) == 1) {
        p.v4 = true;
        p.bits = 32;
    } else if (inet_pton(AF_INET6, address.c_str(), p.bytes) == 1) {
        static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        if (std::memcmp(p.bytes, mapped, 12) == 0) {
            std::memmove(p.bytes, p.bytes + 12, 4);
            std::memset(p.bytes + 4, 0, 12);
            p.v4 = true;
            p.bits = 32;
        } else {
            p.v4 = false;
            p.bits = 128;
        }
    } else {
        return false;
    }
    if (slash != std::string::npos) {
        const std::string bits = text.substr(slash + 1);
        if (bits.empty() || bits.size() > 3 || bits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        const int n = std::atoi(bits.c_str());
        if (n > p.bits)
            return false;
        p.bits = n;
    }
    *out = p;
    return true;
}

bool AddressPrefix::contains(const AddressPrefix &address) const
{
    if (v4 != address.v4)
        return false;
    const int whole = bits / 8;
    if (std::memcmp(bytes, address.bytes, size_t(whole)) != 0)
        return false;
    const int rest = bits % 8;
    if (rest == 0)
        return true;
    const unsigned char mask = static_cast<unsigned char>(0xff << (8 - rest));
    return (bytes[whole] & mask) == (address.bytes[whole] & mask);
}

bool AddressPrefix::listed(const std::vector<AddressPrefix> &prefixes, const std::string &address)
{
    AddressPrefix a;
    if (prefixes.empty() || address.find('/') != std::string::npos || !parse(address, &a))
        return false;
    for (const AddressPrefix &p : prefixes) {
        if (p.contains(a))
            return true;
    }
    return false;
}

bool AddressPrefix::parseList(const std::string &text, std::vector<AddressPrefix> *out, std::string *bad)
{
    std::vector<AddressPrefix> list;
    if (!trimmed(text).empty()) {
        size_t at = 0;
        for (;;) {
            const size_t comma = text.find(',', at);
            const std::string item = trimmed(text.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
            AddressPrefix p;
            if (!parse(item, &p)) {
                if (bad)
                    *bad = item;
                return false;
            }
            list.push_back(p);
            if (comma == std::string::npos)
                break;
            at = comma + 1;
        }
    }
    *out = std::move(list);
    return true;
}

std::string HttpServer::clientAddress(const std::string &peer, const std::string &forwardedFor,
                                      const std::vector<AddressPrefix> &trusted)
{
    if (!AddressPrefix::listed(trusted, peer))
        return peer;
    // Every item must be a plain address, else the header is not used.
    std::vector<AddressPrefix> hops;
    size_t at = 0;
    for (;;) {
        const size_t comma = forwardedFor.find(',', at);
        const std::string item =
            trimmed(forwardedFor.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        AddressPrefix hop;
        if (item.find('/') != std::string::npos || !AddressPrefix::parse(item, &hop))
            return peer;
        hops.push_back(hop);
        if (comma == std::string::npos)
            break;
        at = comma + 1;
    }
    // From the right, the first hop that is not one of the proxies.
    for (size_t i = hops.size(); i-- > 0;) {
        bool proxy = false;
        for (const AddressPrefix &p : trusted)
            proxy = proxy || p.contains(hops[i]);
        if (!proxy)
            return addressText(hops[i]);
    }
    return addressText(hops.front());
}

struct HttpServer::Impl
{
    HttpSettings settings;
    Router router;
    Handler handler;
    MHD_Daemon *daemon = nullptr;
    int listenFd = -1;

    std::mutex mutex; // stop flags
    std::condition_variable wake;
    bool stopRequested = false;
    bool stopped = false;

    std::mutex connectionsMutex;
    std::unordered_set<Connection *> connections;
    std::thread reaper;
    std::vector<Lingering> lingering; // under connectionsMutex
    std::atomic<bool> lingerAdded{false};

    static void *onRequestLine(void *cls, const char *uri, MHD_Connection *connection);
    static MHD_Result onRequest(void *cls, MHD_Connection *connection, const char *url, const char *method,
                                const char *version, const char *uploadData, size_t *uploadDataSize,
                                void **context);
    static void onCompleted(void *cls, MHD_Connection *connection, void **context,
                            MHD_RequestTerminationCode code);
    static void onConnection(void *cls, MHD_Connection *connection, void **socketContext,
                             MHD_ConnectionNotificationCode code);

    // Takes 'bytes' more of the body budget for 'request'; false when the
    // budget has not that much left.
    bool charge(Request &request, int64_t bytes) const;
    // Frees the body of 'request' and gives its part of the budget back.
    static void release(Request &request);
    MHD_Result answer(MHD_Connection *connection, Request &request, HttpReply &&reply);
    MHD_Result refuse(MHD_Connection *connection, Request &request, int status, const char *text, const char *note);
    // refuse() before the body is read: the connection lingers when a body
    // was announced.
    MHD_Result refuseEarly(MHD_Connection *connection, Request &request, int status, const char *text,
                           const char *note);
    void drainLingering();
    void reap();
    void writeLog(const Request &request, int status) const;
};

void *HttpServer::Impl::onRequestLine(void *, const char *uri, MHD_Connection *)
{
    auto *request = new Request;
    const char *query = std::strchr(uri, '?');
    if (query) {
        request->rawPath.assign(uri, size_t(query - uri));
        request->http.query = query + 1;
    } else {
        request->rawPath = uri;
    }
    return request;
}

bool HttpServer::Impl::charge(Request &request, int64_t bytes) const
{
    const int64_t before = g_bodyBytes.fetch_add(bytes);
    if (before + bytes > settings.bodyBudget && before > 0) {
        g_bodyBytes -= bytes;
        return false;
    }
    request.charged += bytes;
    return true;
}

void HttpServer::Impl::release(Request &request)
{
    g_bodyBytes -= request.charged;
    request.charged = 0;
    g_freedBytes += int64_t(request.http.body.capacity());
    std::string().swap(request.http.body);
}

MHD_Result HttpServer::Impl::refuse(MHD_Connection *connection, Request &request, int status, const char *text,
                                    const char *note)
{
    HttpReply reply;
    reply.status = status;
    reply.body = text;
    reply.note = QString::fromLatin1(note);
    return answer(connection, request, std::move(reply));
}

MHD_Result HttpServer::Impl::refuseEarly(MHD_Connection *connection, Request &request, int status,
                                         const char *text, const char *note)
{
    const char *length = header(connection, MHD_HTTP_HEADER_CONTENT_LENGTH);
    const bool bodyComing = (length && std::strtoull(length, nullptr, 10) > 0)
                            || header(connection, MHD_HTTP_HEADER_TRANSFER_ENCODING);
    if (bodyComing) {
        if (Connection *tcp = connectionOf(connection)) {
            std::lock_guard lock(connectionsMutex);
            tcp->linger = true;
        }
    }
    return refuse(connection, request, status, text, note);
}

MHD_Result HttpServer::Impl::answer(MHD_Connection *connection, Request &request, HttpReply &&reply)
{
    request.status = reply.status;
    request.kind = std::move(reply.kind);
    request.table = std::move(reply.table);
    request.note = std::move(reply.note);
    auto *body = new std::string(std::move(reply.body));
    MHD_Response *response =
        MHD_create_response_from_buffer_with_free_callback_cls(body->size(), body->data(), &freeReplyBody, body);
    if (!response) {
        delete body;
        return MHD_NO;
    }
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, reply.contentType);
    const MHD_Result queued = MHD_queue_response(connection, unsigned(reply.status), response);
    MHD_destroy_response(response);
    return queued;
}

MHD_Result HttpServer::Impl::onRequest(void *cls, MHD_Connection *connection, const char *url, const char *method,
                                       const char *, const char *uploadData, size_t *uploadDataSize, void **context)
{
    Impl &self = *static_cast<Impl *>(cls);
    auto *request = static_cast<Request *>(*context);
    if (!request) {
        request = new Request;
        *context = request;
    }

    if (!request->started) {
        // Request line and headers are in: decide before reading any body.
        request->started = true;
        request->start = Clock::now();
        request->http.method = method;
        request->method = method;
        request->http.path = url;
        request->http.address = peerAddress(connection);
        if (!self.settings.trustedProxies.empty()) {
            ForwardedFor forwarded;
            MHD_get_connection_values(connection, MHD_HEADER_KIND, &collectForwardedFor, &forwarded);
            if (forwarded.present)
                request->http.address =
                    clientAddress(request->http.address, forwarded.values, self.settings.trustedProxies);
        }
        if (MHD_get_connection_values(connection, MHD_HEADER_KIND, nullptr, nullptr) > kMaxHeaders)
            return self.refuseEarly(connection, *request, 431, "too many header lines", "too many header lines");
        // Browsers label every request a web page makes; the client never
        // sends these, so such a request is a page on the user's machine
        // reaching for the archive.
        const char *fetchSite = header(connection, "Sec-Fetch-Site");
        if (header(connection, "Origin")
            || (fetchSite && std::strcmp(fetchSite, "none") != 0 && std::strcmp(fetchSite, "same-origin") != 0))
            return self.refuseEarly(connection, *request, 403, "cross-site request refused", "browser request");
        if (std::strcmp(method, "HEAD") == 0)
            request->http.method = "GET"; // answered as GET, without the body
        request->limit = self.router(request->http);
        if (request->limit < 0)
            return self.refuseEarly(connection, *request, 404, "not found", "");
        if (const char *length = header(connection, MHD_HTTP_HEADER_CONTENT_LENGTH)) {
            const unsigned long long announced = std::strtoull(length, nullptr, 10);
            if (announced > uint64_t(request->limit))
                return self.refuseEarly(connection, *request, 413, "payload too large", "body over the limit");
            // Address space only: the pages (and the budget) are taken as
            // the bytes arrive, so a body that trickles holds little.
            request->http.body.reserve(size_t(announced));
        }
        return MHD_YES;
    }

    if (*uploadDataSize > 0) {
        // A body is counted as it comes (a chunked one has no length to
        // check first); once over the limit or the budget, the rest is read
        // and dropped, so that the client gets its answer.
        const size_t size = *uploadDataSize;
        *uploadDataSize = 0;
        if (!request->tooLarge && size > uint64_t(request->limit) - request->http.body.size())
            request->tooLarge = true;
        const int64_t grown = int64_t(request->http.body.size() + size) - request->charged;
        if (!request->tooLarge && grown > 0 && !self.charge(*request, grown))
            request->tooLarge = request->overBudget = true;
        if (request->tooLarge && request->http.body.capacity() > 0) {
            g_freedBytes += int64_t(request->http.body.capacity());
            std::string().swap(request->http.body);
        }
        if (!request->tooLarge)
            request->http.body.append(uploadData, size);
        return MHD_YES;
    }

    // The whole request is in.
    if (Connection *tcp = connectionOf(connection)) {
        std::lock_guard lock(self.connectionsMutex);
        tcp->reading = false;
    }
    if (request->overBudget)
        return self.refuse(connection, *request, 503, "server busy", "bodies over the memory budget");
    if (request->tooLarge)
        return self.refuse(connection, *request, 413, "payload too large", "body over the limit");
    HttpReply reply = self.handler(request->http);
    release(*request);
    return self.answer(connection, *request, std::move(reply));
}

void HttpServer::Impl::onCompleted(void *cls, MHD_Connection *connection, void **context, MHD_RequestTerminationCode)
{
    Impl &self = *static_cast<Impl *>(cls);
    auto *request = static_cast<Request *>(*context);
    *context = nullptr;
    if (!request)
        return;
    int status = request->status;
    if (status == 0) {
        // Refused by the HTTP layer itself (a malformed request, headers
        // over the buffer) or left by the client before an answer.
        const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_HTTP_STATUS);
        status = info ? int(info->http_status) : 0;
        if (status != 0 && request->method.empty()) {
            request->method = "-";
            request->http.path = request->rawPath;
            request->note = QStringLiteral("refused before the headers were read");
        }
    }
    if (status != 0 && self.settings.log)
        self.writeLog(*request, status);
    release(*request);
    delete request;
    // The next request on a keep-alive connection starts its deadline now.
    if (Connection *tcp = connectionOf(connection)) {
        std::lock_guard lock(self.connectionsMutex);
        tcp->reading = true;
        tcp->readingSince = Clock::now();
    }
}

void HttpServer::Impl::onConnection(void *cls, MHD_Connection *connection, void **socketContext,
                                    MHD_ConnectionNotificationCode code)
{
    Impl &self = *static_cast<Impl *>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        auto *tcp = new Connection;
        const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        tcp->fd = info ? info->connect_fd : -1;
        std::lock_guard lock(self.connectionsMutex);
        self.connections.insert(tcp);
        *socketContext = tcp;
        return;
    }
    // Called before the descriptor is closed: while the connection is in
    // the set, its descriptor is its own.
    auto *tcp = static_cast<Connection *>(*socketContext);
    *socketContext = nullptr;
    if (!tcp)
        return;
    {
        std::lock_guard lock(self.connectionsMutex);
        self.connections.erase(tcp);
        // The socket outlives the connection through a descriptor of its
        // own; the answer is followed by the end of the stream.
        if (tcp->linger && !tcp->cut && tcp->fd >= 0 && self.lingering.size() < kMaxLingering) {
            const int fd = ::fcntl(tcp->fd, F_DUPFD_CLOEXEC, 0);
            if (fd >= 0) {
                ::shutdown(fd, SHUT_WR);
                self.lingering.push_back({fd, Clock::now() + kLingerTime, kLingerBytes});
                self.lingerAdded = true;
            }
        }
    }
    if (self.lingerAdded)
        self.wake.notify_all();
    delete tcp;
}

void HttpServer::Impl::drainLingering()
{
    std::vector<pollfd> fds;
    {
        std::lock_guard lock(connectionsMutex);
        for (const Lingering &l : lingering)
            fds.push_back({l.fd, POLLIN, 0});
    }
    ::poll(fds.data(), fds.size(), 50);
    const auto now = Clock::now();
    std::lock_guard lock(connectionsMutex);
    for (size_t i = 0; i < lingering.size();) {
        Lingering &l = lingering[i];
        char scrap[65536];
        ssize_t got = 0;
        while (l.left > 0 && (got = ::recv(l.fd, scrap, sizeof scrap, MSG_DONTWAIT)) > 0)
            l.left -= got;
        // EWOULDBLOCK is EAGAIN here; elsewhere it may be a second code.
#if EWOULDBLOCK == EAGAIN
        const bool open = got < 0 && errno == EAGAIN;
#else
        const bool open = got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
#endif
        if (open && l.left > 0 && now < l.until) {
            ++i;
            continue;
        }
        ::close(l.fd);
        lingering[i] = lingering.back();
        lingering.pop_back();
    }
}

void HttpServer::Impl::reap()
{
    const auto deadline = std::chrono::seconds(settings.requestTimeout);
    auto lastCheck = Clock::now();
    for (;;) {
        bool drain = false;
        {
            std::lock_guard lock(connectionsMutex);
            drain = !lingering.empty();
        }
        if (drain)
            drainLingering();
        {
            std::unique_lock lock(mutex);
            wake.wait_for(lock, drain ? std::chrono::milliseconds(0) : kReaperPeriod,
                          [this] { return stopped || lingerAdded; });
            lingerAdded = false;
            if (stopped) {
                std::lock_guard connectionsLock(connectionsMutex);
                for (const Lingering &l : lingering)
                    ::close(l.fd);
                lingering.clear();
                return;
            }
        }
        if (Clock::now() - lastCheck < kReaperPeriod)
            continue;
        lastCheck = Clock::now();
        {
            // A request still being read past its deadline: shut the
            // socket, and the event loop closes the connection.
            const auto now = Clock::now();
            std::lock_guard connectionsLock(connectionsMutex);
            for (Connection *tcp : connections) {
                if (tcp->reading && !tcp->cut && tcp->fd >= 0 && now - tcp->readingSince > deadline) {
                    ::shutdown(tcp->fd, SHUT_RDWR);
                    tcp->cut = true;
                }
            }
        }
        if (g_freedBytes.load() > kTrimAfterBytes) {
            g_freedBytes = 0;
            malloc_trim(0);
        }
    }
}

void HttpServer::Impl::writeLog(const Request &request, int status) const
{
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - request.start).count();
    // Method, path (no query string), status, time, statement kind and
    // table, and a refusal reason: never values or the token.
    QByteArray line = QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toUtf8();
    line += ' ';
    line += escapeForLog(QByteArray::fromStdString(request.method).left(20));
    line += ' ';
    line += escapeForLog(QByteArray::fromStdString(request.http.path).left(200));
    line += ' ';
    line += QByteArray::number(status);
    line += ' ';
    line += QByteArray::number(ms, 'f', 2);
    line += "ms";
    if (!request.kind.isEmpty())
        line += ' ' + escapeForLog(request.kind.toUtf8()) + ' ' + escapeForLog(request.table.toUtf8());
    if (!request.note.isEmpty())
        line += " (" + escapeForLog(request.note.toUtf8()) + ')';
    line += '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
}

QByteArray HttpServer::escapeForLog(const QByteArray &text)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(text.size());
    const auto escapeByte = [&out](unsigned char c) {
        out += "\\x";
        out += hex[c >> 4];
        out += hex[c & 15];
    };
    const auto *p = reinterpret_cast<const unsigned char *>(text.constData());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n;) {
        const unsigned char c = p[i];
        if (c == '\\') {
            out += "\\\\";
            ++i;
            continue;
        }
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7F)
                escapeByte(c);
            else
                out += char(c);
            ++i;
            continue;
        }
        // A UTF-8 sequence: kept when well formed and not a C1 control or
        // a line or paragraph separator; otherwise every byte is escaped.
        int length = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
        char32_t code = length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
        bool valid = length > 0 && i + length <= n;
        for (int k = 1; valid && k < length; ++k) {
            valid = (p[i + k] & 0xC0) == 0x80;
            code = (code << 6) | (p[i + k] & 0x3F);
        }
        valid = valid && !(length == 3 && code < 0x800) && !(length == 4 && (code < 0x10000 || code > 0x10FFFF))
                && !(code >= 0xD800 && code <= 0xDFFF) && !(code >= 0x80 && code < 0xA0) && code != 0x2028
                && code != 0x2029;
        if (valid) {
            out.append(reinterpret_cast<const char *>(p + i), length);
            i += length;
        } else {
            escapeByte(c);
            ++i;
        }
    }
    return out;
}

HttpServer::HttpServer(const HttpSettings &settings, Router router, Handler handler)
    : d(std::make_unique<Impl>())
{
    d->settings = settings;
    d->router = std::move(router);
    d->handler = std::move(handler);
    // Large blocks (request bodies, images) are mapped and unmapped on
    // their own, so that a burst of large requests does not leave the heap
    // grown for good (the allocator would otherwise raise this threshold
    // after each large block freed).
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
}

HttpServer::~HttpServer()
{
    if (d->daemon) {
        stop();
        run();
    }
    if (d->listenFd >= 0)
        ::close(d->listenFd);
}

int HttpServer::bind()
{
    const HttpSettings &s = d->settings;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo *found = nullptr;
    if (getaddrinfo(s.listen.empty() ? nullptr : s.listen.c_str(), std::to_string(s.port).c_str(), &hints, &found) != 0)
        return -1;
    int fd = -1;
    for (addrinfo *a = found; a && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0)
            continue;
        const int yes = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        // A burst of new connections (a client opening several at once)
        // waits in a long accept queue instead of for SYN retransmits.
        if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, SOMAXCONN) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    if (fd < 0)
        return -1;
    sockaddr_storage bound{};
    socklen_t boundLength = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &boundLength);
    const int port = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6 *>(&bound)->sin6_port)
                                                 : ntohs(reinterpret_cast<sockaddr_in *>(&bound)->sin_port);

    // Descriptors for the connections, the databases and the image files.
    const rlim_t files = raiseFileLimit();
    const unsigned maxConnections =
        unsigned(std::max<int64_t>(16, std::min<int64_t>(s.maxConnections, int64_t(files) - 64 - s.threads)));
    const unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_USE_ITC | MHD_USE_TURBO;
    d->daemon = MHD_start_daemon(
        flags, 0, nullptr, nullptr, &Impl::onRequest, d.get(),
        MHD_OPTION_LISTEN_SOCKET, MHD_socket(fd),
        MHD_OPTION_THREAD_POOL_SIZE, unsigned(std::max(1, s.threads)),
        MHD_OPTION_CONNECTION_LIMIT, maxConnections,
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, unsigned(std::max(0, s.perAddressConnections)),
        MHD_OPTION_CONNECTION_TIMEOUT, unsigned(std::max(1, s.idleTimeout)),
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, size_t(kHeaderBytes),
        MHD_OPTION_URI_LOG_CALLBACK, &Impl::onRequestLine, d.get(),
        MHD_OPTION_NOTIFY_COMPLETED, &Impl::onCompleted, d.get(),
        MHD_OPTION_NOTIFY_CONNECTION, &Impl::onConnection, d.get(),
        MHD_OPTION_END);
    if (!d->daemon) {
        ::close(fd);
        return -1;
    }
    d->listenFd = fd;
    d->reaper = std::thread([impl = d.get()] { impl->reap(); });
    return port;
}

bool HttpServer::run()
{
    if (!d->daemon)
        return false;
    {
        std::unique_lock lock(d->mutex);
        d->wake.wait(lock, [this] { return d->stopRequested; });
    }
    // Whatever the handlers and clients do, serving ends within the
    // deadline: past it the process leaves without waiting further.
    std::thread watchdog([impl = d.get()] {
        std::unique_lock lock(impl->mutex);
        if (!impl->wake.wait_for(lock, std::chrono::seconds(impl->settings.shutdownTimeout),
                                 [impl] { return impl->stopped; })) {
            static const char message[] = "medifolio-server: requests still running at the stop deadline; leaving\n";
            std::fwrite(message, 1, sizeof message - 1, stderr);
            std::_Exit(1);
        }
    });
    // No new connections from here; the open ones are closed once the
    // handlers running now return.
    const MHD_socket listening = MHD_quiesce_daemon(d->daemon);
    if (listening != MHD_INVALID_SOCKET && int(listening) == d->listenFd) {
        ::close(d->listenFd);
        d->listenFd = -1;
    }
    MHD_stop_daemon(d->daemon);
    d->daemon = nullptr;
    {
        std::lock_guard lock(d->mutex);
        d->stopped = true;
    }
    d->wake.notify_all();
    watchdog.join();
    d->reaper.join();
    return true;
}

void HttpServer::stop()
{
    {
        std::lock_guard lock(d->mutex);
        d->stopRequested = true;
    }
    d->wake.notify_all();
}
