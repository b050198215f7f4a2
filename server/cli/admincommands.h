// The subcommands of medifolio-server, each with --help:
//   init --data DIR                 create the data folder, tables, version file
//   demo --data DIR                 init plus the demo data set
//   serve --data DIR [--listen ADDR] [--port N] [--auth token|sessions]
//   add-department --name NAME [--code CODE] [--type N]
//   add-account --number N --name NAME --department D [--power P] [--password-file FILE]
//   add-forum-member --username NAME [--uid N] [--password-file FILE]
//   hash-passwords --data DIR       plain-text account passwords to Argon2id hashes
//   audit --data DIR (--record ID | --account N) [--limit N]
//   backup, restore, check, migrate, upgrade (see maintenancecommands.h)
// "init" writes the current schema version; "serve" refuses any other.
#pragma once

#include <QStringList>

namespace AdminCommands {

// Runs the subcommand named by arguments[1]; returns the exit code.
int run(const QStringList &arguments);

} // namespace AdminCommands
