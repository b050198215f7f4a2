#include "common/dburl.h"

#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

bool DatabaseUrl::isSafeIdentifier(const QString &name)
{
    // Anchored: a letter or '_' first, then at most 63 more, 64 characters in all; "medifolio_2"
    // passes, while "my-db", "2db" and an empty name fail.
    static const QRegularExpression re(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]{0,63}$"));
    return re.match(name).hasMatch();
}

DatabaseUrl DatabaseUrl::sqliteFile(const QString &path)
{
    DatabaseUrl u;
    u.kind = Kind::SQLite;
    u.path = path;
    return u;
}

namespace {

// Reads the settings of a URL's query part into 'out'.
bool parseSettings(const QString &query, DatabaseUrl *out, QString *error)
{
    const QUrlQuery items(query);
    // Keys are handled one by one, so a repeated key is applied again and its last value wins; an
    // empty query has no items and succeeds.
    for (const auto &[key, value] : items.queryItems(QUrl::FullyDecoded)) {
        if (key == QLatin1String("statement_timeout_ms")) {
            bool ok = false;
            const int ms = value.toInt(&ok);
            // The upper bound is one hour in milliseconds, 3600 * 1000 = 3600000.
            if (!ok || ms < 0 || ms > 3600 * 1000) {
                *error = QStringLiteral("statement_timeout_ms must be 0 to 3600000");
                return false;
            }
            out->statementTimeoutMs = ms;
        } else if (key == QLatin1String("synchronous") && out->kind == DatabaseUrl::Kind::SQLite) {
            if (value.compare(QLatin1String("full"), Qt::CaseInsensitive) == 0) {
                out->fullSync = true;
            } else if (value.compare(QLatin1String("normal"), Qt::CaseInsensitive) == 0) {
                out->fullSync = false;
            } else {
                *error = QStringLiteral("synchronous must be full or normal");
                return false;
            }
        } else if (key == QLatin1String("mmap_mb") && out->kind == DatabaseUrl::Kind::SQLite) {
            bool ok = false;
            const int mb = value.toInt(&ok);
            if (!ok || mb < 0 || mb > 1024 * 1024) {
                *error = QStringLiteral("mmap_mb must be 0 to 1048576");
                return false;
            }
            out->mmapMb = mb;
        } else {
            *error = QStringLiteral("unknown database setting: %1").arg(key);
            return false;
        }
    }
    return true;
}

} // namespace

bool DatabaseUrl::parse(const QString &text, DatabaseUrl *out, QString *error)
{
    const QString url = text.trimmed();
    if (url.isEmpty()) {
        *error = QStringLiteral("empty database URL");
        return false;
    }
    if (url.startsWith(QLatin1String("sqlite:"))) {
        QString path = url.mid(7);
        QString settings;
        // The query is cut off before the "//" strip, e.g. "sqlite:/srv/m.db?mmap_mb=0" gives path
        // "/srv/m.db" and settings "mmap_mb=0".
        if (const qsizetype q = path.indexOf(QLatin1Char('?')); q >= 0) {
            settings = path.mid(q + 1);
            path.truncate(q);
        }
        if (path.startsWith(QLatin1String("//")))
            path = path.mid(2); // sqlite:///abs/path -> /abs/path
        if (path.isEmpty()) {
            *error = QStringLiteral("sqlite URL without a file");
            return false;
        }
        DatabaseUrl u = sqliteFile(path);
        if (!parseSettings(settings, &u, error))
            return false;
        *out = u;
        return true;
    }
    if (url.startsWith(QLatin1String("mysql://")) || url.startsWith(QLatin1String("mariadb://"))) {
        // StrictMode makes a URL with invalid characters invalid instead of having it repaired, so
        // it is refused as malformed.
        const QUrl parsed(url, QUrl::StrictMode);
        if (!parsed.isValid() || parsed.host().isEmpty()) {
            *error = QStringLiteral("malformed database URL");
            return false;
        }
        if (!parsed.password().isEmpty()) {
            *error = QStringLiteral("the database password must not be part of the URL; "
                                    "use MEDIFOLIO_DB_PASSWORD or a password file");
            return false;
        }
        DatabaseUrl u;
        u.kind = Kind::MySQL;
        u.user = parsed.userName();
        u.host = parsed.host();
        // A URL without a port gets 3306.
        u.port = parsed.port(3306);
        // The path's leading '/' is dropped, "/medifolio" giving "medifolio"; a URL without a path
        // leaves an empty name, which the identifier check refuses.
        u.database = parsed.path().mid(1);
        if (!isSafeIdentifier(u.database)) {
            *error = QStringLiteral("database name must be letters, digits and '_'");
            return false;
        }
        // The query goes in fully encoded because parseSettings decodes each item itself through
        // QUrlQuery.
        if (!parseSettings(parsed.query(QUrl::FullyEncoded), &u, error))
            return false;
        *out = u;
        return true;
    }
    if (url.contains(QLatin1String("://"))) {
        *error = QStringLiteral("unknown database URL scheme");
        return false;
    }
    *out = sqliteFile(url);
    return true;
}

QString DatabaseUrl::describe() const
{
    if (kind == Kind::SQLite)
        return QStringLiteral("sqlite:") + path;
    return QStringLiteral("mysql://%1@%2:%3/%4").arg(user, host).arg(port).arg(database);
}
