// The version of the archive's schema, kept as the one row of the table
// schema_version (the same on SQLite and MariaDB). Archives made before
// versions were kept have no such table: they count as version 1.
//
//   1  the record tables (info, saveimg, bone, doctor, department)
//   2  the sessions table, the audit trail (audit.db beside an SQLite
//      archive, the audit table on MariaDB) and schema_version itself
//
// "init" brings a new archive to the current version; "serve" refuses an
// older one and names the command that upgrades it ("upgrade"), which runs
// the steps below in order. Each step is idempotent, and on SQLite runs with
// its version row in one transaction.
#pragma once

#include <QString>

#include <functional>

#include "common/dburl.h"
#include "maintenance/maintenancedb.h"

namespace SchemaVersion {

inline constexpr int Current = 2;

// What the steps need of the server's configuration: the archive and audit
// databases, the forum table the audit schema names, and the data folder
// (for the commands the messages name).
struct Settings
{
    DatabaseUrl archiveDb;
    DatabaseUrl auditDb;
    QString forumTable;
    QString dataDir;

    // The same fields of a configuration (ServerConfig).
    template<typename Config>
    static Settings of(const Config &config)
    {
        return {config.archiveDb, config.auditDb, config.forumTable, config.dataDir};
    }
};

// The version of the archive behind 'db': 0 when it holds no archive
// tables at all (never initialised), 1 when it has no version row.
bool read(MaintenanceDb &db, int *version, QString *error);

// Writes 'version' as the archive's version (the caller may hold a
// transaction).
bool write(MaintenanceDb &db, int version, QString *error);

// Runs the upgrade steps from the archive's version to Current; 'say'
// gets one line per step. Refuses an archive newer than this server.
bool upgrade(const Settings &config, const std::function<void(const QString &)> &say, QString *error);

// For "init": the version before it creates the tables (0 when there is
// no archive yet, its database included); -1 with 'error' when unreadable.
int probe(const Settings &config, QString *error);
// After "init" created the tables: a new archive ('before' 0) gets the
// current version; an existing one is upgraded, step by step, said.
bool finishInit(const Settings &config, int before, const std::function<void(const QString &)> &say,
                QString *error);

// For "serve": true when the archive is at the current version. Otherwise
// false, with the reason and the command to run in 'error'.
bool readyToServe(const Settings &config, QString *error);

} // namespace SchemaVersion
