// The server's configuration. Every setting comes from, in this order of
// precedence: a command-line flag, an environment variable, the config file
// (--config FILE, else DIR/server.ini, else /etc/medifolio/server.ini; only
// the first of them that exists is read; section [server]), the built-in
// default.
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
//   server threads   --threads N        MEDIFOLIO_THREADS            threads
//   upload limit     --body-limit BYTES MEDIFOLIO_BODY_LIMIT         body_limit
//   statement limit  --statement-limit BYTES  MEDIFOLIO_STATEMENT_LIMIT  statement_limit
//   connections      --max-connections N      MEDIFOLIO_MAX_CONNECTIONS  max_connections
//   per address      --per-address-connections N  MEDIFOLIO_PER_ADDRESS_CONNECTIONS  per_address_connections
//   request deadline --request-timeout SECONDS    MEDIFOLIO_REQUEST_TIMEOUT  request_timeout
//   request log      --quiet            MEDIFOLIO_QUIET=1            quiet
//   accounts         --auth token|sessions    MEDIFOLIO_AUTH          auth
//   session idle     --session-idle MINUTES   MEDIFOLIO_SESSION_IDLE  session_idle
//   session cache    --session-cache MS       MEDIFOLIO_SESSION_CACHE session_cache
//   session lifetime --session-lifetime HOURS MEDIFOLIO_SESSION_LIFETIME session_lifetime
//   operator key     --operator-key-file FILE MEDIFOLIO_OPERATOR_KEY_FILE  operator_key_file
//   search index     --search-index on|off    MEDIFOLIO_SEARCH_INDEX  search_index
//   search sample    --search-sample N        MEDIFOLIO_SEARCH_SAMPLE search_sample
//   trusted proxies  --trusted-proxies LIST   MEDIFOLIO_TRUSTED_PROXIES  trusted_proxies
//   audit kept       --audit-keep-days N (audit command)  MEDIFOLIO_AUDIT_KEEP_DAYS  audit_keep_days
//
// "--auth token" (the default) speaks the query protocol with one token for
// everybody; "--auth sessions" signs users in and enforces their rights on
// the server (see docs/sessions.md).
//
// Database URLs: "sqlite:/path/file.db" (or a plain path) and
// "mysql://user@host:port/database", each optionally followed by
// "?statement_timeout_ms=N" (0: no limit) and, for SQLite,
// "?synchronous=normal" (default full) and "?mmap_mb=N" (default 2048);
// see dburl.h.
#pragma once

#include <QCommandLineParser>
#include <QString>

#include "common/dburl.h"
#include "http/httpserver.h"

struct ServerConfig
{
    QString dataDir;
    QString listen = QStringLiteral("127.0.0.1");
    int port = 8750;
    QString token;
    DatabaseUrl archiveDb;
    // The audit trail of session mode: DIR/audit.db beside an SQLite
    // archive (with its settings), the archive database on MariaDB.
    DatabaseUrl auditDb;
    bool forumEnabled = true;
    DatabaseUrl forumDb;
    QString forumTable = QStringLiteral("me_ucenter_members");
    int threads = 64;
    // Largest upload to img.php (the largest picture).
    qint64 bodyLimit = 32 * 1024 * 1024;
    // Largest statement body: the largest record the schema holds, written
    // with every character escaped, fits several times over.
    qint64 statementLimit = 1024 * 1024;
    int maxConnections = 1000;
    int perAddressConnections = 200; // 0: no limit
    // Seconds within which a whole request must have arrived.
    int requestTimeout = 60;
    bool quiet = false;
    // Accounts checked by the server: per-user sessions instead of the token.
    bool sessions = false;
    // Minutes after its last request at which a session ends.
    int sessionIdleMinutes = 720;
    // Hours after sign-in at which a session ends, however busy it is.
    int sessionLifetimeHours = 12;
    // How long a session read from the database is used again without
    // reading it; a sign-out or account change made through another server
    // copy counts after at most this time (0: at once).
    int sessionCacheMilliseconds = 1000;
    // Candidates an indexed search reads first, to choose between reading
    // them from a list and scanning (docs/search.md); 0: neither.
    int searchSample = 500;
    // Secret (from a file) that runs statements without the account rules in
    // session mode; empty: none.
    QString operatorKey;
    // SQLite: answer text searches from the search index (docs/search.md);
    // off: every search scans, the index is still kept in step.
    bool searchIndex = true;
    // Peers (addresses and CIDR prefixes, comma-separated in the setting)
    // whose X-Forwarded-For header names the client: the reverse proxies.
    std::vector<AddressPrefix> trustedProxies;
    // Days the audit trail keeps its rows before "audit --prune" may
    // remove them; at least 180.
    int auditKeepDays = 180;

    // The token the default client build sends: the leftmost 3 letters of
    // the first token text, the rightmost 4 of the second, the rightmost 5
    // of the third.
    static QString defaultToken();

    // The machine's config file, read when neither --config (MEDIFOLIO_CONFIG)
    // nor the data folder names one: /etc/medifolio/server.ini. Tests point
    // it elsewhere.
    static QString systemConfigFile();
    static void setSystemConfigFile(const QString &file);

    // Adds the options every subcommand understands (data folder, config
    // file, databases, forum table).
    static void addStorageOptions(QCommandLineParser &parser);
    // Adds the options of "serve" (address, port, token, threads, ...).
    static void addServeOptions(QCommandLineParser &parser);

    // Reads the settings from the parsed options, the environment and the
    // config file. False with a reason on an unusable value.
    static bool load(const QCommandLineParser &parser, ServerConfig *config, QString *error);
};
