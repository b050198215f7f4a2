// check: whether a data folder is whole. Every live image row (saveimg.del
// = 0) has its stored file, a regular file of the row's filelen bytes, under
// the month of its record; every file in the image folder belongs to an
// image row (deleted rows included: their files are kept); the databases
// pass their integrity check (SQLite: PRAGMA integrity_check of each file;
// MariaDB: CHECK TABLE of each table). Works while the server runs.
#pragma once

#include <QString>
#include <QStringList>

#include "maintenance/maintenancecommon.h"
#include "service/serverconfig.h"

namespace Maintenance {

// False (with 'error') when the check could not run; otherwise true, with
// one line per problem found in 'problems' (none: the folder passes).
bool Check(const ServerConfig &config, const Reporter &reporter, QStringList *problems, QString *summary,
           QString *error);

} // namespace Maintenance
