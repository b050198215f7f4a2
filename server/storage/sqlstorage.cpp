#include "storage/sqlstorage.h"

#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QScopeGuard>
#include <QThread>

#include <atomic>
#include <chrono>
#include <memory>
#include <unordered_map>

#include "common/sqlscript.h"

// One thread's connection to one storage, with its prepared statements.
// Statements are kept prepared by SQL text: the client sends a handful of
// statement shapes over and over, so preparing each shape once per thread
// saves most of the per-request database work.
struct ThreadConnection
{
    using Clock = std::chrono::steady_clock;

    QString name;
    QSqlDatabase db;
    StatementCache<std::unique_ptr<QSqlQuery>> prepared;
    std::unique_ptr<ConnectionExtra> extra;
    Clock::time_point lastUsed = Clock::now();

    ~ThreadConnection()
    {
        extra.reset();
        prepared.clear();
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
    }

    QSqlQuery *statement(const QString &sql, QSqlError *error)
    {
        if (QSqlQuery *query = prepared.find(sql))
            return query;
        auto query = std::make_unique<QSqlQuery>(db);
        query->setForwardOnly(true);
        if (!query->prepare(sql)) {
            *error = query->lastError();
            return nullptr;
        }
        return prepared.add(sql, std::move(query));
    }
};

namespace {

std::atomic<quint64> g_nextSerial{1};

// A connection idle this long is checked before a write is sent on it.
constexpr auto kIdleCheck = std::chrono::seconds(1);

// Connections of the current thread, by storage serial. Destroyed when the
// thread ends, which closes the thread's connections.
struct ThreadConnections
{
    std::unordered_map<quint64, std::unique_ptr<ThreadConnection>> byStorage;
};
thread_local ThreadConnections t_connections;

} // namespace

SqlStorage::SqlStorage(const DatabaseUrl &url, SqlDialect dialect)
    : m_url(url), m_dialect(dialect), m_serial(g_nextSerial++)
{
}

SqlStorage::~SqlStorage()
{
    // Worker threads have ended (and closed their connections) before the
    // storage goes; this closes the connection of the destroying thread.
    dropConnection();
}

void SqlStorage::dropConnection()
{
    t_connections.byStorage.erase(m_serial);
}

ThreadConnection *SqlStorage::connection(QString *error)
{
    auto &map = t_connections.byStorage;
    auto it = map.find(m_serial);
    if (it != map.end())
        return it->second.get();

    auto conn = std::make_unique<ThreadConnection>();
    conn->name = QStringLiteral("medifolio-%1-%2")
                     .arg(m_serial)
                     .arg(quintptr(QThread::currentThreadId()));
    conn->db = QSqlDatabase::addDatabase(driverName(), conn->name);
    if (!conn->db.isValid()) {
        *error = QStringLiteral("database driver %1 is not available").arg(driverName());
        return nullptr;
    }
    configure(conn->db);
    if (!conn->db.open()) {
        *error = conn->db.lastError().text();
        return nullptr;
    }
    if (!afterOpen(conn->db, conn->extra, error))
        return nullptr;
    return map.emplace(m_serial, std::move(conn)).first->second.get();
}

bool SqlStorage::threadConnection(QSqlDatabase **db, std::unique_ptr<ConnectionExtra> **extra, QString *error)
{
    ThreadConnection *conn = connection(error);
    if (!conn)
        return false;
    *db = &conn->db;
    *extra = &conn->extra;
    return true;
}

bool SqlStorage::check(QString *error)
{
    return connection(error) != nullptr;
}

StorageFailure SqlStorage::failureOf(const QSqlError &, ConnectionExtra *) const
{
    return StorageFailure::Error;
}

SqlResult SqlStorage::run(StatementKind kind, const QString &sql, const QVariantList &binds)
{
    SqlResult result;
    result.failure = StorageFailure::Error;
    const bool write = kind != StatementKind::Select;
    // A second attempt only on a fresh connection, and only where the first
    // cannot have changed anything: the statement failed to prepare, or it
    // was a SELECT.
    for (int attempt = 0; attempt < 2; ++attempt) {
        ThreadConnection *conn = connection(&result.error);
        if (!conn)
            return result;
        if (write && attempt == 0 && ThreadConnection::Clock::now() - conn->lastUsed > kIdleCheck
            && !stillConnected(conn->db)) {
            dropConnection();
            continue;
        }
        conn->lastUsed = ThreadConnection::Clock::now();
        // The time limit covers preparing the statement too.
        beginStatement(conn->extra.get());
        QSqlError prepareError;
        QSqlQuery *query = conn->statement(sql, &prepareError);
        if (!query) {
            result.error = prepareError.text();
            if (attempt == 0 && isLostConnection(prepareError)) {
                dropConnection();
                continue;
            }
            return result;
        }
        for (int i = 0; i < binds.size(); ++i) {
            const QVariant &value = binds.at(i);
            // A null QString binds as SQL NULL; an empty text is meant.
            if (value.typeId() == QMetaType::QString && value.toString().isNull())
                query->bindValue(i, QString(QLatin1String("")));
            else
                query->bindValue(i, value);
        }
        if (!query->exec()) {
            const QSqlError error = query->lastError();
            result.error = error.text();
            query->finish();
            conn->prepared.erase(sql);
            if (isLostConnection(error)) {
                dropConnection();
                if (write) {
                    // The statement may have reached the server and been
                    // committed before the connection broke.
                    result.failure = StorageFailure::OutcomeUnknown;
                    return result;
                }
                if (attempt == 0)
                    continue;
                return result;
            }
            result.failure = failureOf(error, conn->extra.get());
            return result;
        }
        if (kind == StatementKind::Select) {
            const int columns = query->record().count();
            result.columns = columns;
            while (query->next()) {
                for (int c = 0; c < columns; ++c)
                    result.values.append(query->value(c));
            }
            // A time limit or a lost connection can also end the reading.
            if (query->lastError().isValid()) {
                const QSqlError error = query->lastError();
                result.error = error.text();
                result.values.clear();
                result.columns = 0;
                query->finish();
                conn->prepared.erase(sql);
                if (isLostConnection(error))
                    dropConnection();
                else
                    result.failure = failureOf(error, conn->extra.get());
                return result;
            }
        } else {
            result.rowsAffected = query->numRowsAffected();
            if (kind == StatementKind::Insert)
                result.insertId = query->lastInsertId().toLongLong();
        }
        // Resets the statement so that a reader does not hold its snapshot
        // (SQLite) or its result set (MySQL) until the next request.
        query->finish();
        result.ok = true;
        result.failure = StorageFailure::None;
        return result;
    }
    return result;
}

bool SqlStorage::execScript(const QString &script, QString *error)
{
    ThreadConnection *conn = connection(error);
    if (!conn)
        return false;
    setTimeLimit(conn->db, conn->extra.get(), false);
    const auto restore = qScopeGuard([&] { setTimeLimit(conn->db, conn->extra.get(), true); });
    const QStringList statements = SplitSqlScript(script);
    for (const QString &statement : statements) {
        QSqlQuery query(conn->db);
        if (!query.exec(statement)) {
            *error = query.lastError().text();
            return false;
        }
    }
    return true;
}

bool SqlStorage::createSchema(SchemaKind kind, const QString &forumTable, QString *error)
{
    if (!DatabaseUrl::isSafeIdentifier(forumTable)) {
        *error = QStringLiteral("forum table name must be letters, digits and '_'");
        return false;
    }
    if (!prepareDatabase(error))
        return false;
    QFile file(schemaResource(kind));
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("schema resource %1 missing").arg(file.fileName());
        return false;
    }
    QString script = QString::fromUtf8(file.readAll());
    script.replace(QLatin1String("%FORUM_TABLE%"), forumTable);
    return execScript(script, error);
}
