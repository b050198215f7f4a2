/*
 * Resolves the server's settings into a ServerConfig, each from a command-line flag, else an
 * environment variable, else the [server] group of one ini file. ServerConfig::load reads the data
 * folder and config file path first, without any ini, because where the ini lies depends on them;
 * it then reads every other setting, checks its range and writes *config only when all checks
 * pass. addStorageOptions and addServeOptions must register their flags on the parser before load
 * runs, or those flags read as unset. Database URLs default to SQLite files in the data folder,
 * and the audit database is derived from the archive database.
 */
#include "service/serverconfig.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include "buildconfig.h"
#include "codec/querytoken.h"
#include "common/datafolder.h"
#include "common/passwordfile.h"

namespace {

// Looks a setting up: flag, then environment, then config file.
class Sources
{
public:
    // 'ini' may be null, as in the bootstrap lookup of the data folder and config path; then only
    // flags and environment variables count.
    Sources(const QCommandLineParser &parser, const QSettings *ini) : m_parser(parser), m_ini(ini) {}

    // Any of the three names may be null to skip that source. The first source that is set wins
    // even when its value is empty, and callers treat empty as not given, so MEDIFOLIO_PORT set to
    // "" hides an ini port and the built-in default applies.
    QString value(const char *flag, const char *env, const char *iniKey) const
    {
        if (flag && isSet(flag))
            return m_parser.value(QString::fromLatin1(flag));
        if (env && qEnvironmentVariableIsSet(env))
            return qEnvironmentVariable(env);
        if (iniKey && m_ini && m_ini->contains(QString::fromLatin1(iniKey)))
            return m_ini->value(QString::fromLatin1(iniKey)).toString();
        return QString();
    }

    bool isSet(const char *flag) const
    {
        // The name must be registered before isSet is asked: a flag this parser never added reads
        // as unset and the lookup falls through to the environment and the ini.
        const QString flagName = QString::fromLatin1(flag);
        return m_parser.optionNames().contains(flagName) && m_parser.isSet(flagName);
    }

private:
    // Held by reference: the parser must outlive every Sources built on it.
    const QCommandLineParser &m_parser;
    const QSettings *m_ini;
};

// Database URL and password of one role ("" for the archive, "forum_" ...).
bool loadDatabase(const Sources &src, const char *flag, const char *env, const char *iniKey,
                  const char *passwordFileFlag, const char *passwordEnv,
                  const char *passwordFileEnv, const char *passwordFileIni,
                  const QString &defaultFile, DatabaseUrl *out, QString *error)
{
    // An empty or absent URL means the role's default SQLite file, which is empty when no data
    // folder was given.
    const QString url = src.value(flag, env, iniKey);
    if (url.isEmpty()) {
        *out = DatabaseUrl::sqliteFile(defaultFile);
        return true;
    }
    if (!DatabaseUrl::parse(url, out, error))
        return false;
    if (out->kind == DatabaseUrl::Kind::SQLite) {
        // A relative SQLite path is taken from the default file's folder: with default
        // DIR/forum.db, a path data.db becomes DIR/data.db. Without a default file the path stays
        // relative.
        if (QFileInfo(out->path).isRelative() && !defaultFile.isEmpty())
            out->path = QFileInfo(defaultFile).absoluteDir().filePath(out->path);
        return true;
    }
    // The password variable is read straight from the environment, not through Sources, so no flag
    // or ini key gives the password itself, only a file holding it. It wins over any password
    // file.
    if (qEnvironmentVariableIsSet(passwordEnv)) {
        out->password = qEnvironmentVariable(passwordEnv);
        return true;
    }
    const QString file = src.value(passwordFileFlag, passwordFileEnv, passwordFileIni);
    // No password file named leaves out->password as parse left it.
    if (!file.isEmpty() && !ReadPasswordFile(file, DashMeans::FileName, &out->password)) {
        *error = QStringLiteral("cannot read password file %1").arg(file);
        return false;
    }
    return true;
}

// Accepts a base-10 integer within min..max inclusive; on any failure *out is left unchanged. With
// 0..65535, "70000" and "80a" both fail.
bool toInt(const QString &text, qint64 min, qint64 max, qint64 *out)
{
    bool ok = false;
    const qint64 v = text.toLongLong(&ok);
    if (!ok || v < min || v > max)
        return false;
    *out = v;
    return true;
}

// Trimmed and compared in lower case, so " Yes" gives true; any other word returns false and
// leaves *out unchanged.
bool onOff(const QString &text, bool *out)
{
    const QString t = text.trimmed().toLower();
    if (t == QLatin1String("on") || t == QLatin1String("1") || t == QLatin1String("true") || t == QLatin1String("yes")) {
        *out = true;
        return true;
    }
    if (t == QLatin1String("off") || t == QLatin1String("0") || t == QLatin1String("false") || t == QLatin1String("no")) {
        *out = false;
        return true;
    }
    return false;
}

} // namespace

// Built from three build configuration texts through CutQueryToken; load uses it whenever no token
// is configured, so an empty token setting never leaves the server without one.
QString ServerConfig::defaultToken()
{
    return CutQueryToken(QStringLiteral(MEDIFOLIO_CFG_TOKEN_TEXT1), QStringLiteral(MEDIFOLIO_CFG_TOKEN_TEXT2),
                         QStringLiteral(MEDIFOLIO_CFG_TOKEN_TEXT3));
}

namespace {
// A function-local static holds the path, so setSystemConfigFile changes what later
// systemConfigFile and load calls see.
QString &systemConfigFileSetting()
{
    static QString file = QStringLiteral("/etc/medifolio/server.ini");
    return file;
}
} // namespace

QString ServerConfig::systemConfigFile()
{
    return systemConfigFileSetting();
}

void ServerConfig::setSystemConfigFile(const QString &file)
{
    systemConfigFileSetting() = file;
}

// load reads these flag names; a parser without them still takes the same settings from the
// environment or the ini.
void ServerConfig::addStorageOptions(QCommandLineParser &parser)
{
    parser.addOptions({
        {QStringLiteral("data"), QStringLiteral("Data folder (databases, images, version file)."), QStringLiteral("DIR")},
        {QStringLiteral("config"), QStringLiteral("Config file (default DIR/server.ini, else /etc/medifolio/server.ini)."), QStringLiteral("FILE")},
        {QStringLiteral("db"), QStringLiteral("Archive database URL: sqlite:FILE or mysql://user@host:port/db (default sqlite DIR/medifolio.db)."), QStringLiteral("URL")},
        {QStringLiteral("db-password-file"), QStringLiteral("File holding the archive database password."), QStringLiteral("FILE")},
        {QStringLiteral("forum"), QStringLiteral("Forum role on or off (default on)."), QStringLiteral("on|off")},
        {QStringLiteral("forum-db"), QStringLiteral("Forum database URL (default sqlite DIR/forum.db)."), QStringLiteral("URL")},
        {QStringLiteral("forum-db-password-file"), QStringLiteral("File holding the forum database password."), QStringLiteral("FILE")},
        {QStringLiteral("forum-table"), QStringLiteral("Forum member table name (default me_ucenter_members)."), QStringLiteral("NAME")},
    });
}

// audit-keep-days is added by neither this nor addStorageOptions, so load finds it only in the
// environment or the ini.
void ServerConfig::addServeOptions(QCommandLineParser &parser)
{
    parser.addOptions({
        {QStringLiteral("listen"), QStringLiteral("Address to listen on (default 127.0.0.1)."), QStringLiteral("ADDR")},
        {QStringLiteral("port"), QStringLiteral("Port (default 8750; 0 picks a free one)."), QStringLiteral("N")},
        {QStringLiteral("token"), QStringLiteral("Query token (default: the built-in client token)."), QStringLiteral("TEXT")},
        {QStringLiteral("threads"), QStringLiteral("Server threads; at most this many statements run at once (default 64)."), QStringLiteral("N")},
        {QStringLiteral("body-limit"), QStringLiteral("Largest image upload in bytes (default 33554432)."), QStringLiteral("BYTES")},
        {QStringLiteral("statement-limit"), QStringLiteral("Largest statement request in bytes (default 1048576)."), QStringLiteral("BYTES")},
        {QStringLiteral("max-connections"), QStringLiteral("Most open connections (default 1000)."), QStringLiteral("N")},
        {QStringLiteral("per-address-connections"), QStringLiteral("Most open connections from one client address, 0 for no limit (default 200)."), QStringLiteral("N")},
        {QStringLiteral("request-timeout"), QStringLiteral("Seconds within which a whole request must arrive (default 60)."), QStringLiteral("SECONDS")},
        {QStringLiteral("quiet"), QStringLiteral("No per-request log lines.")},
        {QStringLiteral("auth"), QStringLiteral("token: one query token for all (default); sessions: the server signs users in and enforces their rights."), QStringLiteral("token|sessions")},
        {QStringLiteral("session-idle"), QStringLiteral("Minutes without a request after which a session ends (default 720)."), QStringLiteral("MINUTES")},
        {QStringLiteral("search-sample"), QStringLiteral("Candidates an indexed search reads first, to choose between reading them from a list and scanning (default 500; 0: neither)."), QStringLiteral("N")},
        {QStringLiteral("session-cache"), QStringLiteral("Milliseconds a session once read is used again without reading the database (default 1000, 0: never)."), QStringLiteral("MS")},
        {QStringLiteral("session-lifetime"), QStringLiteral("Hours after sign-in at which a session ends, whatever its use (default 12)."), QStringLiteral("HOURS")},
        {QStringLiteral("operator-key-file"), QStringLiteral("File holding the operator key (session mode: statements without account rules)."), QStringLiteral("FILE")},
        {QStringLiteral("search-index"), QStringLiteral("SQLite: answer text searches from the search index (default on)."), QStringLiteral("on|off")},
        {QStringLiteral("trusted-proxies"), QStringLiteral("Reverse proxies (addresses or CIDR prefixes, comma-separated) whose X-Forwarded-For names the client."), QStringLiteral("LIST")},
    });
}

bool ServerConfig::load(const QCommandLineParser &parser, ServerConfig *config, QString *error)
{
    // Filled locally and copied to *config only at the end, so a failing load leaves the caller's
    // config untouched.
    ServerConfig c;
    const Sources bootstrap(parser, nullptr);
    c.dataDir = bootstrap.value("data", "MEDIFOLIO_DATA", nullptr);
    // Made absolute once, so every file derived from the data folder names the same place whatever
    // the working directory later becomes.
    if (!c.dataDir.isEmpty())
        c.dataDir = QDir(c.dataDir).absolutePath();
    const DataFolder folder(c.dataDir);

    // One config file is read: the one named, else the data folder's own,
    // else the machine's (installed by the server package).
    QString configPath = bootstrap.value("config", "MEDIFOLIO_CONFIG", nullptr);
    if (configPath.isEmpty() && !c.dataDir.isEmpty() && QFileInfo::exists(folder.configFile()))
        configPath = folder.configFile();
    if (configPath.isEmpty() && QFileInfo::exists(systemConfigFile()))
        configPath = systemConfigFile();
    std::unique_ptr<QSettings> ini;
    if (!configPath.isEmpty()) {
        // Only a path named by flag or environment can be missing here; the two fallbacks were
        // chosen only when they exist.
        if (!QFileInfo::exists(configPath)) {
            *error = QStringLiteral("config file %1 not found").arg(configPath);
            return false;
        }
        ini = std::make_unique<QSettings>(configPath, QSettings::IniFormat);
        // All later ini keys are read inside the [server] section.
        ini->beginGroup(QStringLiteral("server"));
    }
    const Sources src(parser, ini.get());

    if (const QString v = src.value("listen", "MEDIFOLIO_LISTEN", "listen"); !v.isEmpty())
        c.listen = v;
    // Port 0 is accepted and means a free port is picked when binding.
    if (const QString v = src.value("port", "MEDIFOLIO_PORT", "port"); !v.isEmpty()) {
        qint64 port = 0;
        if (!toInt(v, 0, 65535, &port)) {
            *error = QStringLiteral("port must be 0..65535");
            return false;
        }
        c.port = int(port);
    }
    c.token = src.value("token", "MEDIFOLIO_TOKEN", "token");
    if (c.token.isEmpty())
        c.token = defaultToken();
    if (const QString v = src.value("threads", "MEDIFOLIO_THREADS", "threads"); !v.isEmpty()) {
        qint64 n = 0;
        if (!toInt(v, 1, 1024, &n)) {
            *error = QStringLiteral("threads must be 1..1024");
            return false;
        }
        c.threads = int(n);
    }
    // The upload limit ranges from 1024 bytes to 2^34 bytes (16 GiB).
    if (const QString v = src.value("body-limit", "MEDIFOLIO_BODY_LIMIT", "body_limit"); !v.isEmpty()) {
        if (!toInt(v, 1024, qint64(1) << 34, &c.bodyLimit)) {
            *error = QStringLiteral("body limit must be at least 1024 bytes");
            return false;
        }
    }
    if (const QString v = src.value("statement-limit", "MEDIFOLIO_STATEMENT_LIMIT", "statement_limit"); !v.isEmpty()) {
        if (!toInt(v, 1024, qint64(1) << 30, &c.statementLimit)) {
            *error = QStringLiteral("statement limit must be 1024 bytes to 1 GiB");
            return false;
        }
    }
    // Each row names a setting's flag, variable and ini key, its inclusive range, the int field it
    // fills and its error text; every maximum fits an int, so the narrowing below keeps the value.
    const struct
    {
        const char *flag, *env, *ini;
        qint64 min, max;
        int *out;
        const char *error;
    } counts[] = {
        {"max-connections", "MEDIFOLIO_MAX_CONNECTIONS", "max_connections", 16, 1000000, &c.maxConnections,
         "max connections must be 16..1000000"},
        {"per-address-connections", "MEDIFOLIO_PER_ADDRESS_CONNECTIONS", "per_address_connections", 0, 1000000,
         &c.perAddressConnections, "per-address connections must be 0..1000000"},
        {"request-timeout", "MEDIFOLIO_REQUEST_TIMEOUT", "request_timeout", 1, 86400, &c.requestTimeout,
         "request timeout must be 1..86400 seconds"},
        {"session-idle", "MEDIFOLIO_SESSION_IDLE", "session_idle", 1, 10080, &c.sessionIdleMinutes,
         "session idle time must be 1..10080 minutes"},
        {"session-cache", "MEDIFOLIO_SESSION_CACHE", "session_cache", 0, 60000, &c.sessionCacheMilliseconds,
         "session cache time must be 0..60000 milliseconds"},
        {"session-lifetime", "MEDIFOLIO_SESSION_LIFETIME", "session_lifetime", 1, 720, &c.sessionLifetimeHours,
         "session lifetime must be 1..720 hours"},
        {"search-sample", "MEDIFOLIO_SEARCH_SAMPLE", "search_sample", 0, 1000000, &c.searchSample,
         "search sample must be 0..1000000"},
    };
    // The first value out of range stops load with that row's message; settings not given keep
    // their defaults.
    for (const auto &count : counts) {
        if (const QString v = src.value(count.flag, count.env, count.ini); !v.isEmpty()) {
            qint64 n = 0;
            if (!toInt(v, count.min, count.max, &n)) {
                *error = QString::fromLatin1(count.error);
                return false;
            }
            *count.out = int(n);
        }
    }
    // The ini format reads a list with commas as several values: joined again.
    if (const QString v = ini && !src.isSet("trusted-proxies") && !qEnvironmentVariableIsSet("MEDIFOLIO_TRUSTED_PROXIES")
                              && ini->contains(QStringLiteral("trusted_proxies"))
                              ? ini->value(QStringLiteral("trusted_proxies")).toStringList().join(QLatin1Char(','))
                              : src.value("trusted-proxies", "MEDIFOLIO_TRUSTED_PROXIES", "trusted_proxies");
        !v.trimmed().isEmpty()) {
        std::string bad;
        // 'bad' receives the first entry that is neither an address nor a CIDR prefix, for the
        // message.
        if (!AddressPrefix::parseList(v.toStdString(), &c.trustedProxies, &bad)) {
            *error = QStringLiteral("trusted proxies: '%1' is not an address or CIDR prefix")
                         .arg(QString::fromStdString(bad));
            return false;
        }
    }
    if (const QString v = src.value("audit-keep-days", "MEDIFOLIO_AUDIT_KEEP_DAYS", "audit_keep_days"); !v.isEmpty()) {
        qint64 days = 0;
        // Fewer than 180 days is refused, so the audit trail is always kept at least that long.
        if (!toInt(v, 180, 36500, &days)) {
            *error = QStringLiteral("audit keep days must be 180..36500: the trail keeps at least 180 days");
            return false;
        }
        c.auditKeepDays = int(days);
    }
    if (const QString v = src.value("search-index", "MEDIFOLIO_SEARCH_INDEX", "search_index");
        !v.isEmpty() && !onOff(v, &c.searchIndex)) {
        *error = QStringLiteral("search-index must be on or off");
        return false;
    }
    if (const QString v = src.value("forum", "MEDIFOLIO_FORUM", "forum"); !v.isEmpty()) {
        if (!onOff(v, &c.forumEnabled)) {
            *error = QStringLiteral("forum must be on or off");
            return false;
        }
    }
    if (const QString v = src.value("auth", "MEDIFOLIO_AUTH", "auth"); !v.isEmpty()) {
        // Matched exactly and case-sensitively: "Sessions" is refused, and only "sessions" turns
        // session mode on.
        if (v == QLatin1String("sessions")) {
            c.sessions = true;
        } else if (v != QLatin1String("token")) {
            *error = QStringLiteral("auth must be token or sessions");
            return false;
        }
    }
    if (const QString file = src.value("operator-key-file", "MEDIFOLIO_OPERATOR_KEY_FILE", "operator_key_file");
        !file.isEmpty()) {
        if (!ReadPasswordFile(file, DashMeans::FileName, &c.operatorKey)) {
            *error = QStringLiteral("cannot read operator key file %1").arg(file);
            return false;
        }
        // The key is counted in characters after reading; a shorter key fails load rather than
        // being ignored.
        if (c.operatorKey.size() < 32) {
            *error = QStringLiteral("the operator key must be at least 32 characters");
            return false;
        }
    }
    // The flag takes no value and wins; from the environment or the ini an unrecognised word is
    // ignored and quiet stays off.
    if (src.isSet("quiet"))
        c.quiet = true;
    else if (const QString v = src.value(nullptr, "MEDIFOLIO_QUIET", "quiet"); !v.isEmpty())
        onOff(v, &c.quiet);
    if (const QString v = src.value("forum-table", "MEDIFOLIO_FORUM_TABLE", "forum_table"); !v.isEmpty())
        c.forumTable = v;
    // Checked even when the forum role is off, and the default name is checked too.
    if (!DatabaseUrl::isSafeIdentifier(c.forumTable)) {
        *error = QStringLiteral("forum table name must be letters, digits and '_'");
        return false;
    }

    // With no data folder the defaults are empty; load still parses both URLs first, so a bad URL
    // is reported before the missing folder.
    const QString archiveDefault = c.dataDir.isEmpty() ? QString() : folder.archiveDatabase();
    const QString forumDefault = c.dataDir.isEmpty() ? QString() : folder.forumDatabase();
    if (!loadDatabase(src, "db", "MEDIFOLIO_DB_URL", "db_url", "db-password-file",
                      "MEDIFOLIO_DB_PASSWORD", "MEDIFOLIO_DB_PASSWORD_FILE", "db_password_file",
                      archiveDefault, &c.archiveDb, error))
        return false;
    if (!loadDatabase(src, "forum-db", "MEDIFOLIO_FORUM_DB_URL", "forum_db_url",
                      "forum-db-password-file", "MEDIFOLIO_FORUM_DB_PASSWORD",
                      "MEDIFOLIO_FORUM_DB_PASSWORD_FILE", "forum_db_password_file", forumDefault,
                      &c.forumDb, error))
        return false;
    // The audit database shares the archive database's server and credentials; for an SQLite
    // archive it is audit.db beside the archive file, so DIR/medifolio.db gives DIR/audit.db.
    c.auditDb = c.archiveDb;
    if (c.archiveDb.kind == DatabaseUrl::Kind::SQLite && !c.archiveDb.path.isEmpty())
        c.auditDb.path = QFileInfo(c.archiveDb.path).absoluteDir().filePath(QStringLiteral("audit.db"));
    // A data folder is required even when both databases are given by URL, since images and the
    // version file live there.
    if (c.dataDir.isEmpty()) {
        *error = QStringLiteral("no data folder given (--data DIR or MEDIFOLIO_DATA)");
        return false;
    }
    *config = c;
    return true;
}
