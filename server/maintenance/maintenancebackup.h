// backup and restore of a data folder.
//
// Backup: one tar archive holding a consistent snapshot of the databases
// and the image files of the rows in that snapshot, and last a manifest
// (manifest.json: the server and schema versions, the rows of every table,
// each file's size and SHA-256). The snapshot is taken while the server
// runs: on SQLite with SQLite's online backup of the live files
// (medifolio.db, audit.db, forum.db); on MariaDB by reading every table
// inside one consistent-snapshot transaction, written as the same SQLite
// files, so that every archive restores the same way (and "migrate" takes
// a restored folder back to MariaDB). The image files are copied after the
// snapshot: a file uploaded later belongs to no row of the snapshot and is
// left out; a live row whose file has not arrived yet is waited for a
// little, then named in a warning and in the manifest.
//
// Restore: into an absent or empty folder only, verifying every file
// against the manifest and the databases' integrity and row counts; on
// any failure what was written is removed again.
#pragma once

#include <QString>

#include "maintenance/maintenancecommon.h"
#include "service/serverconfig.h"

namespace Maintenance {

struct BackupOptions
{
    // Seconds to wait for the files of live rows that are not stored yet
    // (an upload between its row and its file).
    int waitSeconds = 10;
};

bool Backup(const ServerConfig &config, const QString &archivePath, const BackupOptions &options,
            const Reporter &reporter, QString *summary, QString *error);

bool Restore(const QString &archivePath, const QString &dataDir, const Reporter &reporter, QString *summary,
             QString *error);

} // namespace Maintenance
