// What a password chosen by its user must be in session mode: at least
// eight characters, not the account's number, not the account's name (either
// ignoring case), and not one of the most common passwords (the list
// common_passwords.txt, a resource of the server, compared ignoring case).
// Passwords made by the server (one-time passwords) need no check.
#pragma once

#include <QString>

namespace PasswordPolicy {

inline constexpr int MinimumLength = 8; // characters, not bytes

enum class Verdict { Ok, Short, Account, Name, Common };

Verdict check(const QString &password, qint64 number, const QString &name);

// The reason as password.php gives it: "short", "account", "name",
// "common" (empty for Ok).
const char *reason(Verdict verdict);

// Whether 'password' is on the shipped list (ignoring case).
bool isCommon(const QString &password);

// Entries on the shipped list; 0 when the resource is missing.
int listSize();

} // namespace PasswordPolicy
