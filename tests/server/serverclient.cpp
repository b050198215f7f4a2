/*
 * A synchronous client for one running test server, built from a ServerLauncher's port and token.
 * Ordinary requests go through a single kept-alive httplib client, while raw() and rawPost() write
 * bytes by hand on a fresh QTcpSocket and parse only the status line and the header end. query(),
 * forum(), rows() and insert() all prefix the token to a statement and POST it as UTF-8 text.
 * MariaDbCli turns the test database URL and password from the environment into mariadb
 * command-line options and a process environment.
 */
#include "serverclient.h"

#include <QJsonDocument>
#include <QTcpSocket>
#include <QUrl>

#include <algorithm>

#include <httplib.h>

#include "support/serverlauncher.h"

// Port and token are copied once, and the httplib client is bound to loopback on that port and
// reused by every post() and get().
ServerClient::ServerClient(const ServerLauncher &server)
    : m_port(server.port()), m_token(server.token()), m_http(std::make_unique<httplib::Client>("127.0.0.1", server.port()))
{
    // Keep-alive lets successive calls share one connection, and the 30 s read timeout bounds each
    // request.
    m_http->set_keep_alive(true);
    m_http->set_read_timeout(30);
    m_http->set_tcp_nodelay(true);
}

ServerClient::~ServerClient() = default;

namespace {

// A failed Result, such as no connection or a timeout, leaves status 0 and an empty body, which is
// how callers tell "no answer" from an HTTP error status.
HttpReply toReply(const httplib::Result &result)
{
    HttpReply reply;
    if (result) {
        reply.status = result->status;
        reply.body = QByteArray::fromStdString(result->body);
    }
    return reply;
}

} // namespace

HttpReply ServerClient::post(const QString &path, const QByteArray &body, const QByteArray &contentType)
{
    // The body goes out with its explicit length, so embedded zero bytes are sent as well.
    return toReply(m_http->Post(path.toStdString(), body.constData(), size_t(body.size()),
                                contentType.toStdString()));
}

HttpReply ServerClient::get(const QString &path)
{
    return toReply(m_http->Get(path.toStdString()));
}

HttpReply ServerClient::query(const QString &statement)
{
    // The token is joined directly in front of the statement, with no separator, and the whole
    // string is encoded as UTF-8.
    return post(QStringLiteral("/medfoldir/medifolio.php"), (m_token + statement).toUtf8(),
                "text/plain; charset=UTF-8");
}

HttpReply ServerClient::forum(const QString &statement)
{
    return post(QStringLiteral("/medfoldir/discuz.php"), (m_token + statement).toUtf8(),
                "text/plain; charset=UTF-8");
}

QJsonArray ServerClient::rows(const QString &statement)
{
    const HttpReply reply = query(statement);
    // A body that is not a JSON array gives an empty array, because fromJson returns a null
    // document for invalid text.
    return QJsonDocument::fromJson(reply.body).array();
}

qint64 ServerClient::insert(const QString &statement)
{
    const HttpReply reply = query(statement);
    // The body must be "new" followed by the number, e.g. "new42" gives mid(3) = "42" and so 42;
    // "new" alone or "newx" fails toLongLong and gives -1.
    if (reply.status != 200 || !reply.body.startsWith("new"))
        return -1;
    bool ok = false;
    const qint64 id = reply.body.mid(3).toLongLong(&ok);
    return ok ? id : -1;
}

namespace {

// Sends 'head' (the request line and header lines, blank line included) and
// then 'body' on a fresh connection, and reads the answer until the server
// closes it or goes quiet for 'replyWait' ms.
HttpReply exchange(int port, const QByteArray &head, const QByteArray &body, int replyWait)
{
    HttpReply reply;
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
    // If the connection is not made within 5 s, the reply keeps status 0.
    if (!socket.waitForConnected(5000))
        return reply;
    // Head and body go out as written, without waiting for the delayed ACK.
    socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket.write(head);
    // Written in pieces, reading meanwhile: a server that answers before
    // the end of a large body must not stall the test.
    QByteArray data;
    // The loop also ends early if the server closes the connection, so the rest of the body is
    // then never sent.
    for (qsizetype sent = 0; sent < body.size() && socket.state() == QAbstractSocket::ConnectedState;) {
        // Chunks are at most 256 KiB; a 600 KiB body goes out as 256, 256 and 88 KiB.
        const qsizetype n = std::min<qsizetype>(body.size() - sent, 256 * 1024);
        socket.write(body.constData() + sent, n);
        sent += n;
        // Reading while each chunk drains keeps the server's early reply from piling up unread.
        while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(5000))
            data += socket.readAll();
    }
    // replyWait limits the quiet gap between reads, not the total time.
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(replyWait))
        data += socket.readAll();
    // Picks up bytes still buffered when the close was noticed.
    data += socket.readAll();
    const qsizetype headerEnd = data.indexOf("\r\n\r\n");
    // Only HTTP/1.1 answers are parsed. The status is characters 9 to 11, e.g. "HTTP/1.1 404 Not
    // Found" gives 404. The body is everything after the blank line, left exactly as it was on the
    // wire.
    if (!data.startsWith("HTTP/1.1 ") || headerEnd < 0)
        return reply;
    reply.status = data.mid(9, 3).toInt();
    reply.body = data.mid(headerEnd + 4);
    return reply;
}

} // namespace

HttpReply ServerClient::raw(const QByteArray &method, const QByteArray &target)
{
    // Connection: close makes the server end the connection, so exchange() returns at the close
    // rather than waiting out the 5 s gap.
    return exchange(m_port,
                    method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n"
                                            "Connection: close\r\n\r\n",
                    QByteArray(), 5000);
}

HttpReply ServerClient::rawPost(const QByteArray &target, const QList<QByteArray> &headers, const QByteArray &body)
{
    QByteArray head = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    bool framed = false;
    for (const QByteArray &line : headers) {
        head += line + "\r\n";
        // The check ignores case, so "Transfer-Encoding: chunked" stops the automatic
        // Content-Length and the body is sent as given.
        framed = framed || line.toLower().startsWith("content-length:")
            || line.toLower().startsWith("transfer-encoding:");
    }
    if (!framed)
        head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    return exchange(m_port, head + "\r\n", body, 30000);
}

QString ServerClient::escape(const QString &text)
{
    QString out = text;
    out.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    out.replace(QLatin1String("'"), QLatin1String("\\'"));
    out.replace(QLatin1String("\""), QLatin1String("\\\""));
    return out;
}

QString ServerClient::escapePattern(const QString &text)
{
    // The % is escaped after escape(), so its new backslash stays single.
    return escape(text).replace(QLatin1String("%"), QLatin1String("\\%"));
}

namespace MariaDbCli {

QStringList connection()
{
    // When the variable is unset, host and user are empty and the port falls back to 3306.
    const QUrl url(qEnvironmentVariable("MEDIFOLIO_TEST_MARIADB_URL"));
    return {QStringLiteral("--no-defaults"), QStringLiteral("-h"), url.host(), QStringLiteral("-P"),
            QString::number(url.port(3306)), QStringLiteral("-u"), url.userName(), QStringLiteral("-N"),
            QStringLiteral("-B")};
}

QProcessEnvironment environment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The password travels in MYSQL_PWD instead of in the argument list returned by connection().
    env.insert(QStringLiteral("MYSQL_PWD"), qEnvironmentVariable("MEDIFOLIO_TEST_MARIADB_PASSWORD"));
    return env;
}

} // namespace MariaDbCli

