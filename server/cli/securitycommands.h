// The account-security subcommands of medifolio-server:
//   hash-passwords --data DIR
//       replaces every plain-text account password by its Argon2id hash
//   audit --data DIR (--record ID | --account N) [--limit N]
//       prints the audit rows of one record or one account, newest first
//   audit --data DIR --verify
//       checks the hash chain of the trail: the first broken link, or the
//       rows checked; exit status 1 when broken
//   audit --data DIR --denied [--gap MINUTES] [--min N]
//       bursts of refused statements per account
//   audit --data DIR --prune [--audit-keep-days N]
//       removes the rows older than audit_keep_days (at least 180),
//       recording each removal as a row of the chain
// All take the storage options of every subcommand (--db, --config, ...).
#pragma once

#include <QStringList>

namespace SecurityCommands {

// arguments[0] is the program and command name, the rest its options;
// each returns the exit code.
int HashPasswords(const QStringList &arguments);
int Audit(const QStringList &arguments);

} // namespace SecurityCommands
