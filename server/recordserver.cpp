#include "recordserver.h"

#include <QDateTime>
#include <QFile>
#include <QUrlQuery>

#include <httplib.h>

#include <chrono>
#include <cstdio>

#include <sys/socket.h>

#include "datafolder.h"
#include "jsonwriter.h"

namespace {

using Clock = std::chrono::steady_clock;

// What the log line of the request being handled on this thread says
// besides method, path and status. Set by the pre-routing handler and the
// endpoint handlers, printed by the logger.
struct RequestLog
{
    Clock::time_point start;
    QString kind;
    QString table;
    QString note;
};
thread_local RequestLog t_log;

const char *kindName(StatementKind kind)
{
    switch (kind) {
    case StatementKind::Select: return "select";
    case StatementKind::Insert: return "insert";
    case StatementKind::Update: return "update";
    }
    return "?";
}

RecordServer::Reply textReply(int status, const char *text)
{
    RecordServer::Reply r;
    r.status = status;
    r.body = text;
    return r;
}

// Reads the raw body of a request, whatever its content type says, into
// 'body'. Past 'limit' bytes the rest is read and dropped (so that the
// connection stays in step and the client gets its answer) and the request
// is answered 413. False when the body was refused; 'res' then holds the
// answer. The library refuses a Content-Length beyond the limit itself,
// before reading; this also bounds chunked bodies, which it does not.
bool readBody(const httplib::ContentReader &reader, size_t limit, httplib::Response &res, std::string &body)
{
    bool tooLarge = false;
    const bool read = reader([&](const char *data, size_t length) {
        if (!tooLarge && length > limit - body.size()) {
            tooLarge = true;
            std::string().swap(body);
        }
        if (!tooLarge)
            body.append(data, length);
        return true;
    });
    if (tooLarge || res.status == 413) {
        res.status = 413;
        res.set_content("payload too large", "text/plain");
        t_log.note = QStringLiteral("body over the limit");
        return false;
    }
    if (!read) {
        res.status = 400;
        res.set_content("bad request body", "text/plain");
        t_log.note = QStringLiteral("body not read");
        return false;
    }
    return true;
}

} // namespace

RecordServer::RecordServer(const ServerConfig &config, Storage &archive, Storage *forum)
    : m_config(config),
      m_archive(archive),
      m_forum(forum),
      m_images(DataFolder(config.dataDir).imageRoot()),
      m_token(config.token.toStdString()),
      m_http(std::make_unique<httplib::Server>())
{
    routes();
}

RecordServer::~RecordServer() = default;

RecordServer::Reply RecordServer::statement(const std::string &body, Endpoint endpoint)
{
    if (body.size() < m_token.size() || body.compare(0, m_token.size(), m_token) != 0) {
        Reply r = textReply(403, "forbidden");
        r.note = QStringLiteral("missing or wrong token");
        return r;
    }
    const QString text = QString::fromUtf8(body.data() + m_token.size(),
                                           qsizetype(body.size() - m_token.size()));
    Storage &storage = endpoint == Endpoint::Forum ? *m_forum : m_archive;
    GatewayOptions options;
    options.dialect = storage.dialect();
    options.forumTable = m_config.forumTable;
    const GatewayResult translated = TranslateStatement(text, endpoint, options);
    if (translated.valueRefused) {
        // Answered as the database answers a write it cannot store, so that
        // the client's handling of a refused insert or update applies.
        Reply r;
        r.kind = QString::fromLatin1(kindName(translated.statement.kind));
        r.table = translated.statement.table;
        r.note = translated.reason;
        r.body = translated.statement.kind == StatementKind::Insert ? "adderror" : "updateerror";
        return r;
    }
    if (!translated.ok) {
        Reply r;
        r.status = 400;
        r.body = translated.reason.toStdString();
        r.note = translated.reason;
        return r;
    }
    const TranslatedStatement &st = translated.statement;
    Reply r;
    r.kind = QString::fromLatin1(kindName(st.kind));
    r.table = st.table;
    if (st.kind == StatementKind::Select) {
        JsonRows rows = storage.selectJson(st.sql, st.binds, st.replyKeys);
        if (!rows.ok) {
            r.status = 500;
            r.body = "database error";
            r.note = QStringLiteral("database error"); // the driver text may quote values
        } else if (rows.rows == 0) {
            r.body = "noresult";
        } else {
            r.body = std::move(rows.json);
            r.contentType = "application/json; charset=utf-8";
        }
        return r;
    }
    const SqlResult result = storage.run(st.kind, st.sql, st.binds);
    if (!result.ok)
        r.note = QStringLiteral("database error");
    if (st.kind == StatementKind::Insert)
        r.body = result.ok ? "new" + std::to_string(result.insertId) : "adderror";
    else
        r.body = result.ok ? "updateok" : "updateerror";
    return r;
}

RecordServer::Reply RecordServer::upload(const std::string &query, const std::string &body)
{
    // Keys come from the URL only: a body sent as a form must not add any.
    const QUrlQuery keys(QString::fromUtf8(query.data(), qsizetype(query.size())));
    const auto key = ImageKey::parse(keys.queryItemValue(QStringLiteral("date")),
                                     keys.queryItemValue(QStringLiteral("pid")),
                                     keys.queryItemValue(QStringLiteral("imgid")));
    if (!key) {
        Reply r = textReply(400, "0");
        r.note = QStringLiteral("bad keys");
        return r;
    }
    Reply refused = textReply(200, "0");
    if (body.empty()) {
        refused.note = QStringLiteral("empty body");
        return refused;
    }
    // The image row must exist, be live, belong to that record, whose date
    // must lie in the month of the URL, and announce exactly this size.
    const SqlResult row = m_archive.run(
        StatementKind::Select,
        QStringLiteral("SELECT saveimg.filelen, info.date FROM saveimg JOIN info ON info.ID = saveimg.personID "
                       "WHERE saveimg.ID = ? AND saveimg.personID = ? AND saveimg.del = 0"),
        {key->imageId, key->recordId});
    if (!row.ok) {
        Reply r = textReply(500, "0");
        r.note = QStringLiteral("database error");
        return r;
    }
    if (row.rowCount() != 1) {
        refused.note = QStringLiteral("no such image row");
        return refused;
    }
    if (!row.cell(0, 1).toString().startsWith(key->datePrefix() + QLatin1Char('-'))) {
        refused.note = QStringLiteral("record not of that month");
        return refused;
    }
    if (row.cell(0, 0).toLongLong() != qint64(body.size())) {
        refused.note = QStringLiteral("size differs from filelen");
        return refused;
    }
    QString error;
    if (!m_images.write(*key, QByteArray::fromRawData(body.data(), qsizetype(body.size())), &error)) {
        Reply r = textReply(500, "0");
        r.note = QStringLiteral("write failed");
        return r;
    }
    Reply r;
    r.body = std::to_string(body.size());
    return r;
}

RecordServer::Reply RecordServer::image(const QString &month, const QString &recordId,
                                        const QString &imageId)
{
    const auto key = ImageKey::parse(month, recordId, imageId);
    const auto bytes = key ? m_images.read(*key) : std::nullopt;
    if (!bytes)
        return textReply(404, "not found");
    Reply r;
    r.body.assign(bytes->constData(), size_t(bytes->size()));
    r.contentType = "application/octet-stream";
    return r;
}

RecordServer::Reply RecordServer::versionFile()
{
    QFile file(DataFolder(m_config.dataDir).versionFile());
    if (!file.open(QIODevice::ReadOnly))
        return textReply(404, "not found");
    const QByteArray bytes = file.readAll();
    Reply r;
    r.body.assign(bytes.constData(), size_t(bytes.size()));
    return r;
}

void RecordServer::serve(const httplib::Request &, httplib::Response &res, Reply &&reply)
{
    res.status = reply.status;
    res.set_content(std::move(reply.body), reply.contentType);
    t_log.kind = reply.kind;
    t_log.table = reply.table;
    t_log.note = reply.note;
}

void RecordServer::routes()
{
    httplib::Server &http = *m_http;
    const size_t threads = size_t(m_config.threads);
    http.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    // Nagle's algorithm delays small replies on keep-alive connections.
    http.set_tcp_nodelay(true);
    http.set_keep_alive_max_count(1000000);
    // An idle keep-alive connection holds a worker thread: let it go soon.
    http.set_keep_alive_timeout(3);
    http.set_payload_max_length(size_t(m_config.bodyLimit));
    // The library listens with a backlog of 5, so a burst of new connections
    // (a client starting several keep-alive connections at once) overflows
    // the accept queue and waits for SYN retransmits. Remember the listening
    // socket here and widen its backlog once bound (see bind()).
    http.set_socket_options([this](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        m_listenSocket = int(sock);
    });

    http.set_pre_routing_handler([](const httplib::Request &req, httplib::Response &) {
        t_log = RequestLog{Clock::now(), {}, {}, {}};
        // Every endpoint takes its body raw, whatever it is labelled. The
        // library parses a body labelled multipart/form-data itself, even for
        // handlers that read the body in chunks, and one labelled as a form
        // as a form with a cap of 8 KB of its own; no endpoint wants either,
        // so the label goes before the library reads the body. The request
        // is the library's own modifiable object, handed over as const.
        const_cast<httplib::Request &>(req).headers.erase("Content-Type");
        return httplib::Server::HandlerResponse::Unhandled;
    });
    http.set_error_handler([](const httplib::Request &, httplib::Response &res) {
        if (res.body.empty())
            res.set_content(res.status == 413 ? "payload too large" : "not found", "text/plain");
    });
    if (!m_config.quiet) {
        http.set_logger([](const httplib::Request &req, const httplib::Response &res) {
            const double ms =
                std::chrono::duration<double, std::milli>(Clock::now() - t_log.start).count();
            // Method, path (no query string), status, time, statement kind
            // and table, and a refusal reason: never values or the token.
            QByteArray line = QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toUtf8();
            line += ' ';
            line += QByteArray::fromStdString(req.method);
            line += ' ';
            line += QByteArray::fromStdString(req.path).left(200);
            line += ' ';
            line += QByteArray::number(res.status);
            line += ' ';
            line += QByteArray::number(ms, 'f', 2);
            line += "ms";
            if (!t_log.kind.isEmpty())
                line += ' ' + t_log.kind.toUtf8() + ' ' + t_log.table.toUtf8();
            if (!t_log.note.isEmpty())
                line += " (" + t_log.note.toUtf8() + ')';
            line += '\n';
            std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
        });
    }

    // POST handlers read the body themselves (see readBody), never through
    // the library's form handling.
    const size_t limit = size_t(m_config.bodyLimit);
    http.Post("/medfoldir/medifolio.php",
              [this, limit](const httplib::Request &req, httplib::Response &res, const httplib::ContentReader &reader) {
                  std::string body;
                  if (readBody(reader, limit, res, body))
                      serve(req, res, statement(body, Endpoint::Archive));
              });
    if (m_forum) {
        http.Post("/medfoldir/discuz.php",
                  [this, limit](const httplib::Request &req, httplib::Response &res, const httplib::ContentReader &reader) {
                      std::string body;
                      if (readBody(reader, limit, res, body))
                          serve(req, res, statement(body, Endpoint::Forum));
                  });
    }
    http.Post("/medfoldir/img.php",
              [this, limit](const httplib::Request &req, httplib::Response &res, const httplib::ContentReader &reader) {
                  std::string body;
                  if (!readBody(reader, limit, res, body))
                      return;
                  const auto q = req.target.find('?');
                  serve(req, res, upload(q == std::string::npos ? std::string() : req.target.substr(q + 1), body));
              });
    // Images and the version file answer GET and the client's empty POST
    // (whose body, if any, is read and dropped).
    // The pattern admits digits only, so no path can leave the image folder.
    const auto imageReply = [this](const httplib::Request &req) {
        return image(QString::fromStdString(req.matches[1]), QString::fromStdString(req.matches[2]),
                     QString::fromStdString(req.matches[3]));
    };
    const char *imagePattern = R"(/medfoldir/image/([0-9]{6})/([0-9]{1,10})/([0-9]{1,10})\.jpg)";
    http.Get(imagePattern, [this, imageReply](const httplib::Request &req, httplib::Response &res) {
        serve(req, res, imageReply(req));
    });
    http.Post(imagePattern, [this, imageReply, limit](const httplib::Request &req, httplib::Response &res,
                                                      const httplib::ContentReader &reader) {
        std::string body;
        if (readBody(reader, limit, res, body))
            serve(req, res, imageReply(req));
    });
    http.Get("/medfoldir/update/ver.ini", [this](const httplib::Request &req, httplib::Response &res) {
        serve(req, res, versionFile());
    });
    http.Post("/medfoldir/update/ver.ini", [this, limit](const httplib::Request &req, httplib::Response &res,
                                                         const httplib::ContentReader &reader) {
        std::string body;
        if (readBody(reader, limit, res, body))
            serve(req, res, versionFile());
    });
}

int RecordServer::bind()
{
    const std::string host = m_config.listen.toStdString();
    const int port = m_config.port == 0 ? m_http->bind_to_any_port(host)
                                        : (m_http->bind_to_port(host, m_config.port) ? m_config.port : -1);
    if (port >= 0 && m_listenSocket >= 0)
        ::listen(m_listenSocket, SOMAXCONN);
    return port;
}

bool RecordServer::run()
{
    return m_http->listen_after_bind();
}

void RecordServer::stop()
{
    m_http->stop();
}
