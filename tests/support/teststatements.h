// Statements and seed data put straight on a test server, the way every
// fixture sets up its archive: no window, no client channel in between.
//
//   TestArchive::Seed(server, {{"骨科", "GK", 1}}, {{101, "张医生", 1}}, &error);
//   int id = TestArchive::Insert(server, "INSERT INTO info SET name='R1',...");
//   TestArchive::Statement(server, "UPDATE info SET del=1 WHERE ID=7");   // "updateok"
//   TestArchive::Value(server, "info", "name", "ID=7");                    // "R1"
//
// Statements go as the client sends them (token + statement, UTF-8,
// text/plain) over one kept-alive connection per server port, so that long
// runs of inserts do not open a connection each.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

class ServerLauncher;

namespace TestArchive {

// One statement (without the token) to the query script; the reply text, or
// "" when no reply came.
QString Statement(const ServerLauncher &server, const QString &sql);
// The same to the server on 127.0.0.1:port with that token.
QString Statement(int port, const QString &token, const QString &sql);

// The ID of the row an INSERT statement made, or -1.
int Insert(const ServerLauncher &server, const QString &sql);

// One column of the first matching row as text ("" when the row or the
// column is missing).
QString Value(const ServerLauncher &server, const QString &table, const QString &column, const QString &where);

// A department and an account as the admin commands add them.
struct Department
{
    QString name;
    QString code;  // empty: none
    int type = -1; // -1: the server's default
};
struct Account
{
    int number = 0;
    QString name;
    int department = 0;
    int power = 0;
};

// Adds the departments, then the accounts, with "add-department" and
// "add-account"; false with the failing command and its output in 'error'.
// Department IDs follow the order given (1, 2, ... in a fresh archive).
bool Seed(const ServerLauncher &server, const QList<Department> &departments, const QList<Account> &accounts,
          QString *error = nullptr);

// Session mode: a sign-in over HTTP as the client sends it (edition 0 and 1
// with the forum user name, 2 with the account number), and statements with
// a session token where the query token stood.
struct SignInReply
{
    int status = 0;   // 0: no answer
    QJsonObject json; // the reply object (empty when it was none)
    QString result() const { return json.value(QStringLiteral("result")).toString(); }
    QString session() const { return json.value(QStringLiteral("session")).toString(); }
};
SignInReply SignIn(const ServerLauncher &server, int edition, const QString &userOrNumber, const QString &password);

struct HttpText
{
    int status = 0; // 0: no answer
    QString text;
};
// POST 'session' + 'sql' to the query script.
HttpText SessionStatement(const ServerLauncher &server, const QString &session, const QString &sql);
// POST 'body' (a form, or a session token) to one of the session endpoints
// ("signin.php", "signout.php", "password.php", "register.php").
HttpText SessionForm(const ServerLauncher &server, const QString &endpoint, const QByteArray &body);

} // namespace TestArchive
