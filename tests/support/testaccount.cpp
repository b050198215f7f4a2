/*
 * Sets the client's current account and session key for a test: SignInClientAs() really signs in
 * over HTTP when the server runs in session mode, and ActWithoutRules() uses the operator key
 * instead.
 */
#include "testaccount.h"

#include "serverlauncher.h"
#include "teststatements.h"

bool SignInClientAs(const ServerLauncher &server, const SignedInAccount &account, QString *error,
                    const QString &password)
{
    CurrentAccount() = account;
    if (!server.sessions()) {
        SetSessionKey(QString());
        return true;
    }
    // Accounts added by the admin command have their number as password.
    const QString typed = password.isNull() ? QString::number(account.number) : password;
    // Edition 2 signs in with the account number.
    const TestArchive::SignInReply reply = TestArchive::SignIn(server, 2, QString::number(account.number), typed);
    if (reply.result() != QLatin1String("ok") || reply.session().isEmpty()) {
        if (error)
            *error = QStringLiteral("sign-in of %1 answered %2 (HTTP %3)")
                         .arg(account.number)
                         .arg(reply.result())
                         .arg(reply.status);
        // A failed sign-in leaves no key from an earlier account behind.
        SetSessionKey(QString());
        return false;
    }
    SetSessionKey(reply.session());
    return true;
}

void ActWithoutRules(const ServerLauncher &server, const SignedInAccount &account)
{
    CurrentAccount() = account;
    SetSessionKey(server.sessions() ? server.token() : QString());
}
