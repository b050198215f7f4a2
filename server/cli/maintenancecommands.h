// The maintenance subcommands of medifolio-server, each with --help:
//   backup  --data DIR --to FILE [--wait SECONDS]   while the server runs
//   restore --from FILE --data DIR                  into an empty folder
//   check   --data DIR                              exit 0 only when whole
//   migrate --data DIR --to mysql://user@host:port/db
//   upgrade --data DIR                              schema to this version
#pragma once

#include <QStringList>

namespace MaintenanceCommands {

int Backup(const QStringList &arguments);
int Restore(const QStringList &arguments);
int Check(const QStringList &arguments);
int Migrate(const QStringList &arguments);
int Upgrade(const QStringList &arguments);

} // namespace MaintenanceCommands
