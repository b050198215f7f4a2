// The HTTP/1.1 side of the record server, made for networks where some
// clients are hostile: an event-driven server (epoll, a fixed pool of
// threads) on which an idle or slow connection holds no thread.
//
//   - A whole request (line, headers and body) must arrive within
//     requestTimeout seconds of its first byte, however it trickles; an idle
//     keep-alive connection is closed after idleTimeout seconds.
//   - Request line and headers share a fixed per-connection buffer
//     (kHeaderBytes); more than kMaxHeaders header lines are refused (431).
//   - The router gives each route its largest body: a Content-Length above
//     it is answered 413 before any of the body is read; a chunked body is
//     counted as it arrives and dropped once over, then answered 413.
//   - Bodies being read may take bodyBudget bytes together, counted as
//     they arrive; a request whose body would go beyond is read to its end,
//     dropped and answered 503, so that a burst of large uploads cannot
//     exhaust the memory.
//   - Connections are limited in all and per client address.
//   - A request carrying an Origin header, or Sec-Fetch-Site other than
//     "none" or "same-origin", comes from a web page: refused with 403.
//   - Bodies live only as long as their request; memory freed by large
//     bodies and replies is handed back to the system.
//   - One log line per request on stderr, control characters escaped.
//   - The client address of a request (HttpRequest::address) is its peer's,
//     unless the peer is one of the trusted proxies: then it is the
//     rightmost address of X-Forwarded-For that is not itself a trusted
//     proxy (the leftmost when all are). A header that is not a list of
//     plain IPv4 or IPv6 addresses is ignored, and so is the header of any
//     other peer.
//   - stop() ends serving within shutdownTimeout seconds, whatever the
//     clients and handlers do.
//
// Handlers run on the server's threads; database work in one holds up only
// the connections of that thread, so the pool is as large as the number of
// statements that may run at once.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct HttpReply
{
    int status = 200;
    std::string body;
    const char *contentType = "text/plain; charset=utf-8";
    QString kind;  // statement kind for the log, empty otherwise
    QString table; // statement table for the log
    QString note;  // refusal reason or error class for the log
};

struct HttpRequest
{
    std::string method;
    std::string path;  // percent-decoded, without the query string
    std::string query; // the raw query string (after '?'), not decoded
    std::string body;
    std::string address; // the client's IP address as text
    int route = -1; // set by the router
};

// An IPv4 or IPv6 address, or a prefix of one ("10.0.0.0/8", "fd00::/8").
// IPv4 addresses mapped into IPv6 (::ffff:a.b.c.d) count as IPv4.
struct AddressPrefix
{
    bool v4 = true;
    unsigned char bytes[16] = {};
    int bits = 32;

    // Parses "ADDR" or "ADDR/BITS"; false when it is neither.
    static bool parse(const std::string &text, AddressPrefix *out);
    bool contains(const AddressPrefix &address) const;
    // Whether 'address' (an address as text) lies in one of 'prefixes'.
    static bool listed(const std::vector<AddressPrefix> &prefixes, const std::string &address);
    // A comma-separated list; false with the first item that is not an
    // address or prefix in '*bad'. An empty text is an empty list.
    static bool parseList(const std::string &text, std::vector<AddressPrefix> *out, std::string *bad);
};

struct HttpSettings
{
    std::string listen = "127.0.0.1";
    int port = 0;
    int threads = 64;
    int maxConnections = 1000;
    int perAddressConnections = 200; // 0: no limit per address
    int requestTimeout = 60;         // seconds to read one whole request
    int idleTimeout = 30;            // seconds a keep-alive connection may idle
    int shutdownTimeout = 5;         // seconds stop() may take
    int64_t bodyBudget = int64_t(256) << 20;
    bool log = true;
    // Peers whose X-Forwarded-For header names the client.
    std::vector<AddressPrefix> trustedProxies;
};

class HttpServer
{
public:
    static constexpr int kMaxHeaders = 100;
    static constexpr size_t kHeaderBytes = 64 * 1024;

    // Sets request.route from its method and path and returns the largest
    // body that route takes, or -1 when there is no such route (404).
    using Router = std::function<int64_t(HttpRequest &request)>;
    // Answers a request whose body was read whole.
    using Handler = std::function<HttpReply(HttpRequest &request)>;

    HttpServer(const HttpSettings &settings, Router router, Handler handler);
    ~HttpServer();
    HttpServer(const HttpServer &) = delete;
    HttpServer &operator=(const HttpServer &) = delete;

    // Binds and starts serving; returns the bound port, or -1.
    int bind();
    // Blocks until stop(), then ends serving within the shutdown deadline.
    // False when serving never started.
    bool run();
    // Asks run() to end; callable from any thread.
    void stop();

    // A log field with control characters, backslashes and bytes that are
    // not UTF-8 written as \xHH (a backslash as \\), so that no field can
    // start a line of its own or pass for another.
    static QByteArray escapeForLog(const QByteArray &text);

    // The client address of a request from 'peer' that carried the
    // X-Forwarded-For values 'forwardedFor' (several headers joined by
    // ","), given the trusted proxies (see above).
    static std::string clientAddress(const std::string &peer, const std::string &forwardedFor,
                                     const std::vector<AddressPrefix> &trusted);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
