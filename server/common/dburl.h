// Where a database lives: an SQLite file or a MariaDB server, parsed
// from a URL such as "sqlite:/srv/medifolio/medifolio.db" or
// "mysql://user@host:3306/dbname". The password never travels in the URL;
// it comes from the environment or a file and is set on the value afterwards.
//
// Settings of the connection follow a '?' as URL query items:
//   statement_timeout_ms=N   time limit of one statement in ms (default
//                            5000, below the client's 10 s wait for an
//                            answer; 0 = none)
//   synchronous=full|normal  SQLite: wait for the disk on every commit
//                            (full, the default: an acknowledged write
//                            survives a power loss) or only at checkpoints
//                            (normal: faster, the last commits may be lost)
//   mmap_mb=N                SQLite: read the file through a memory map of
//                            up to N MiB (default 2048, SQLite's largest;
//                            0 = read it through read calls). Searches
//                            that read many records run up to twice as
//                            fast; the map shares the system's file cache.
// e.g. "sqlite:/srv/medifolio/medifolio.db?synchronous=normal" or
// "mysql://medifolio@db:3306/medifolio?statement_timeout_ms=3000". A plain
// path (no "sqlite:") is taken whole, '?' included.
#pragma once

#include <QString>

struct DatabaseUrl
{
    enum class Kind { SQLite, MySQL };

    Kind kind = Kind::SQLite;
    QString path;     // SQLite: the database file
    QString user;     // MySQL
    QString password; // MySQL; never printed
    QString host;     // MySQL
    int port = 3306;  // MySQL
    QString database; // MySQL: letters, digits and '_' only
    int statementTimeoutMs = 5000; // 0: no limit
    bool fullSync = true;          // SQLite: synchronous=FULL, else NORMAL
    int mmapMb = 2048;             // SQLite: mmap_size in MiB, 0 for none

    // Parses 'url'. A plain path (no scheme) means an SQLite file. Returns
    // false with a short reason in 'error' when the URL is not usable; a
    // URL carrying a password is refused so that it cannot end up in a
    // process list or a log.
    static bool parse(const QString &url, DatabaseUrl *out, QString *error);

    static DatabaseUrl sqliteFile(const QString &path);

    // Text for messages: the URL without any password.
    QString describe() const;

    // A database name is spliced into "CREATE DATABASE" and into table
    // prefixes, so it is limited to a safe identifier form.
    static bool isSafeIdentifier(const QString &name);
};
