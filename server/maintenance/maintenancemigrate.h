// migrate: copies an SQLite archive into an empty MariaDB database.
//
// The target gets the MariaDB schema (schema_mysql.sql, the audit table of
// audit_mysql.sql) and the current schema version; then every archive
// table (info, saveimg, bone, doctor, department, sessions) and the audit
// trail of audit.db are copied with every column and their IDs, in ID
// order, each table in one transaction. SQLite's own objects (sqlite_*
// tables, the full-text index info_fts and its info_fts_* tables) are not
// copied. Afterwards the row count and a SHA-256 over every row are
// compared between source and target for each table. The SQLite files are
// opened read-only and never changed.
//
// The forum role's database (forum.db) stays an SQLite file: the server
// reads DIR/forum.db whatever the archive's back end, and a real forum's
// database is the forum's own.
#pragma once

#include <QString>

#include "common/dburl.h"
#include "maintenance/maintenancecommon.h"
#include "service/serverconfig.h"

namespace Maintenance {

bool Migrate(const ServerConfig &config, const DatabaseUrl &target, const Reporter &reporter, QString *summary,
             QString *error);

} // namespace Maintenance
