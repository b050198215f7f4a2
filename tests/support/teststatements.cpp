// Statements and seed data for a test server: see teststatements.h.
#include "teststatements.h"

#include "net/rowreader.h"
#include "support/serverlauncher.h"

#include <QHash>
#include <QJsonDocument>
#include <QMutex>
#include <QUrlQuery>

#include <httplib.h>

#include <memory>

namespace TestArchive {

namespace {

// One kept-alive connection per server port. A connection the server has
// closed (idle, or the server restarted on the same port) is noticed by the
// library before the next request and opened again.
QMutex &ClientsMutex()
{
    // Function-local statics are made on first use, so the map and its mutex exist before any test
    // calls in.
    static QMutex mutex;
    return mutex;
}

QHash<int, std::shared_ptr<httplib::Client>> &Clients()
{
    static QHash<int, std::shared_ptr<httplib::Client>> clients;
    return clients;
}

std::shared_ptr<httplib::Client> ClientFor(int port)
{
    QMutexLocker lock(&ClientsMutex());
    // operator[] inserts an empty pointer for a new port, which the branch below fills; the mutex
    // keeps two threads from making two clients for one port.
    std::shared_ptr<httplib::Client> &client = Clients()[port];
    if (!client) {
        client = std::make_shared<httplib::Client>("127.0.0.1", port);
        client->set_keep_alive(true);
        // Without it each statement waits for the peer's delayed acknowledgement.
        client->set_tcp_nodelay(true);
    }
    // Returned as a shared_ptr, so a client that ForgetClient() drops from the map stays alive for
    // a request still using it.
    return client;
}

void ForgetClient(int port)
{
    QMutexLocker lock(&ClientsMutex());
    Clients().remove(port);
}

} // namespace

QString Statement(const ServerLauncher &server, const QString &sql)
{
    return Statement(server.port(), server.token(), sql);
}

namespace {

HttpText Post(int port, const char *path, const QByteArray &body, const char *contentType)
{
    const std::shared_ptr<httplib::Client> client = ClientFor(port);
    // An HTTP error status still counts as a reply: its status and body are returned.
    auto result = client->Post(path, body.constData(), size_t(body.size()), contentType);
    if (!result) {
        // A failed connection is not used again: the next request opens a new one.
        ForgetClient(port);
        // No reply gives status 0 and an empty text, which Statement() passes on as "".
        return {};
    }
    return {result->status, QString::fromStdString(result->body)};
}

} // namespace

QString Statement(int port, const QString &token, const QString &sql)
{
    // Token and statement are joined with nothing between: token T and "SELECT 1" give "TSELECT
    // 1".
    return Post(port, "/medfoldir/medifolio.php", (token + sql).toUtf8(), "text/plain; charset=UTF-8").text;
}

HttpText SessionStatement(const ServerLauncher &server, const QString &session, const QString &sql)
{
    return Post(server.port(), "/medfoldir/medifolio.php", (session + sql).toUtf8(), "text/plain; charset=UTF-8");
}

HttpText SessionForm(const ServerLauncher &server, const QString &endpoint, const QByteArray &body)
{
    const QByteArray path = "/medfoldir/" + endpoint.toLatin1();
    return Post(server.port(), path.constData(), body, "application/x-www-form-urlencoded");
}

SignInReply SignIn(const ServerLauncher &server, int edition, const QString &userOrNumber, const QString &password)
{
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("edition"), QString::number(edition));
    // Edition 2 sends the account number under "number"; every other edition sends a user name
    // under "user".
    form.addQueryItem(edition == 2 ? QStringLiteral("number") : QStringLiteral("user"), userOrNumber);
    form.addQueryItem(QStringLiteral("password"), password);
    // A "+" goes as %2B, so that no form reader can take it for a blank.
    const QByteArray body = form.toString(QUrl::FullyEncoded).toUtf8().replace("+", "%2B");
    const HttpText reply = SessionForm(server, QStringLiteral("signin.php"), body);
    SignInReply answer;
    answer.status = reply.status;
    // A body that is not a JSON object leaves json empty, so result() and session() read "".
    answer.json = QJsonDocument::fromJson(reply.text.toUtf8()).object();
    return answer;
}

int Insert(const ServerLauncher &server, const QString &sql)
{
    const QString reply = Statement(server, sql);
    // A reply "new42" gives 42; any other reply, or "new" with no number after it, gives -1.
    if (!reply.startsWith(QLatin1String("new")))
        return -1;
    bool ok = false;
    const int id = reply.mid(3).toInt(&ok);
    return ok ? id : -1;
}

QString Value(const ServerLauncher &server, const QString &table, const QString &column, const QString &where)
{
    const RowSet rows(Statement(server, QStringLiteral("SELECT %1 FROM %2 WHERE %3").arg(column, table, where)));
    QString text;
    ReadText(rows.row(1), column, text);
    return text;
}

bool Seed(const ServerLauncher &server, const QList<Department> &departments, const QList<Account> &accounts,
          QString *error)
{
    // All commands are built first, departments before accounts, so accounts can name departments
    // added in the same call.
    QList<QStringList> commands;
    for (const Department &department : departments) {
        QStringList command{QStringLiteral("add-department"), QStringLiteral("--name"), department.name};
        if (!department.code.isEmpty())
            command << QStringLiteral("--code") << department.code;
        // A type of -1 and a power of 0 are left out so that the server chooses, and an empty code
        // is left out too.
        if (department.type >= 0)
            command << QStringLiteral("--type") << QString::number(department.type);
        commands << command;
    }
    for (const Account &account : accounts) {
        QStringList command{QStringLiteral("add-account"), QStringLiteral("--number"), QString::number(account.number),
                            QStringLiteral("--name"), account.name, QStringLiteral("--department"),
                            QString::number(account.department)};
        if (account.power != 0)
            command << QStringLiteral("--power") << QString::number(account.power);
        commands << command;
    }
    for (const QStringList &command : commands) {
        QString output;
        // This goes through admin(), so in session mode each account's password is stored again,
        // hashed. The first failing command stops the rest, and the commands before it stay
        // applied.
        if (server.admin(command, &output) != 0) {
            if (error)
                *error = command.join(QLatin1Char(' ')) + QStringLiteral(": ") + output;
            return false;
        }
    }
    return true;
}

} // namespace TestArchive
