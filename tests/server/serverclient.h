// A small synchronous HTTP client for the server tests: statements behind
// the token, plain GET/POST, and a raw request for paths that an HTTP
// library would normalise.
#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>

namespace httplib {
class Client;
}
class ServerLauncher;

struct HttpReply
{
    int status = 0; // 0: no answer
    QByteArray body;
    QString text() const { return QString::fromUtf8(body); }
};

class ServerClient
{
public:
    explicit ServerClient(const ServerLauncher &server);
    ~ServerClient();

    // POST token + statement to medifolio.php (or discuz.php), sent as the
    // client sends it (text/plain; charset=UTF-8).
    HttpReply query(const QString &statement);
    HttpReply forum(const QString &statement);
    // The rows of a SELECT; an empty array for anything else.
    QJsonArray rows(const QString &statement);
    // The new ID of an INSERT, or -1.
    qint64 insert(const QString &statement);

    // POST with the given Content-Type (the client's labels by default).
    HttpReply post(const QString &path, const QByteArray &body,
                   const QByteArray &contentType = "application/octet-stream");
    HttpReply get(const QString &path);
    // Sends "METHOD target HTTP/1.1" exactly as given (no normalisation).
    HttpReply raw(const QByteArray &method, const QByteArray &target);
    // A POST written by hand: the header lines given (each "Name: value";
    // Host and Connection: close are added) and the body as it goes on the
    // wire. Without a Content-Length or Transfer-Encoding line, one is added.
    HttpReply rawPost(const QByteArray &target, const QList<QByteArray> &headers, const QByteArray &body);

    QString token() const { return m_token; }

    // SQL text escaping of the client: backslash before backslash, then
    // before apostrophe, then before double quote.
    static QString escape(const QString &text);
    static QString escapePattern(const QString &text);

private:
    int m_port;
    QString m_token;
    std::unique_ptr<httplib::Client> m_http;
};

// The mariadb command-line client on the test MariaDB
// (MEDIFOLIO_TEST_MARIADB_URL): its connection options (no defaults files,
// tab-separated output without column names) and its environment, which
// carries the password.
namespace MariaDbCli {
QStringList connection();
QProcessEnvironment environment();
} // namespace MariaDbCli
