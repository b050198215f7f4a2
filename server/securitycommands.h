// The account-security subcommands of medifolio-server:
//   hash-passwords --data DIR
//       replaces every plain-text account password by its Argon2id hash
//   audit --data DIR (--record ID | --account N) [--limit N]
//       prints the audit rows of one record or one account, newest first
// Both take the storage options of every subcommand (--db, --config, ...).
#pragma once

#include <QStringList>

namespace SecurityCommands {

// arguments[0] is the program and command name, the rest its options;
// each returns the exit code.
int HashPasswords(const QStringList &arguments);
int Audit(const QStringList &arguments);

} // namespace SecurityCommands
