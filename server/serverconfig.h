// The server's configuration. Every setting comes from, in this order of
// precedence: a command-line flag, an environment variable, the config file
// (DIR/server.ini or --config FILE, section [server]), the built-in default.
// Passwords come only from the environment or from a file, never from the
// command line, and none of them is ever printed.
//
//   setting          flag               environment                  server.ini
//   data folder      --data DIR         MEDIFOLIO_DATA               -
//   address          --listen ADDR      MEDIFOLIO_LISTEN             listen
//   port (0 = any)   --port N           MEDIFOLIO_PORT               port
//   query token      --token TEXT       MEDIFOLIO_TOKEN              token
//   archive database --db URL           MEDIFOLIO_DB_URL             db_url
//   its password     --db-password-file MEDIFOLIO_DB_PASSWORD(_FILE) db_password_file
//   forum role       --forum on|off     MEDIFOLIO_FORUM              forum
//   forum database   --forum-db URL     MEDIFOLIO_FORUM_DB_URL       forum_db_url
//   its password     --forum-db-password-file  MEDIFOLIO_FORUM_DB_PASSWORD(_FILE)  forum_db_password_file
//   forum table      --forum-table NAME MEDIFOLIO_FORUM_TABLE        forum_table
//   worker threads   --threads N        MEDIFOLIO_THREADS            threads
//   body limit       --body-limit BYTES MEDIFOLIO_BODY_LIMIT         body_limit
//   request log      --quiet            MEDIFOLIO_QUIET=1            quiet
//
// Database URLs: "sqlite:/path/file.db" (or a plain path) and
// "mysql://user@host:port/database".
#pragma once

#include <QCommandLineParser>
#include <QString>

#include "dburl.h"

struct ServerConfig
{
    QString dataDir;
    QString listen = QStringLiteral("127.0.0.1");
    int port = 8750;
    QString token;
    DatabaseUrl archiveDb;
    bool forumEnabled = true;
    DatabaseUrl forumDb;
    QString forumTable = QStringLiteral("me_ucenter_members");
    int threads = 64;
    qint64 bodyLimit = 32 * 1024 * 1024;
    bool quiet = false;

    // The token the default client build sends: the leftmost 3 letters of
    // the first token text, the rightmost 4 of the second, the rightmost 5
    // of the third.
    static QString defaultToken();

    // Adds the options every subcommand understands (data folder, config
    // file, databases, forum table).
    static void addStorageOptions(QCommandLineParser &parser);
    // Adds the options of "serve" (address, port, token, threads, ...).
    static void addServeOptions(QCommandLineParser &parser);

    // Reads the settings from the parsed options, the environment and the
    // config file. False with a reason on an unusable value.
    static bool load(const QCommandLineParser &parser, ServerConfig *config, QString *error);
};
