// The client's signed-in account in a test that opens windows without going
// through a sign-in window.
//
//   QVERIFY2(SignInClientAs(server, {101, 1, 0}, &error), qPrintable(error));
//
// Against a server in session mode the account really signs in (hospital
// edition, by default with the password the admin command gives an account:
// its number) and its
// session becomes the client's key, so that the server's account rules
// apply to every statement the windows send. Against a token-mode server it
// only sets the account, as the sign-in windows would.
#pragma once

#include <QString>

#include "app/sharedstate.h"

class ServerLauncher;

bool SignInClientAs(const ServerLauncher &server, const SignedInAccount &account, QString *error = nullptr,
                    const QString &password = QString());

// The same without the account rules: the account is set, and against a
// server in session mode the client's key is the server's operator key.
// For tests of what the windows do with an account the archive does not
// hold (or holds in another department or with another power).
void ActWithoutRules(const ServerLauncher &server, const SignedInAccount &account);
