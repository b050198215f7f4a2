// The Qt Sql implementation shared by both back ends: per-thread
// connections, a bounded cache of prepared statements per connection,
// running statements under a time limit and creating the schema from the
// compiled-in .sql resources. The back ends add only what differs: driver,
// connection set-up, schema file, how a time limit is kept.
#pragma once

#include <QSqlDatabase>
#include <QString>

#include <memory>

#include "storage/statementcache.h"
#include "storage/storage.h"

class QSqlError;
struct ThreadConnection;

// Back-end state kept with one thread's connection (native prepared
// statements, a statement deadline); destroyed before the connection closes.
struct ConnectionExtra
{
    virtual ~ConnectionExtra() = default;
};

class SqlStorage : public Storage
{
public:
    SqlStorage(const DatabaseUrl &url, SqlDialect dialect);
    ~SqlStorage() override;

    SqlDialect dialect() const override { return m_dialect; }
    QString describe() const override { return m_url.describe(); }
    bool check(QString *error) override;
    bool createSchema(SchemaKind kind, const QString &forumTable, QString *error) override;
    SqlResult run(StatementKind kind, const QString &sql, const QVariantList &binds) override;

protected:
    const DatabaseUrl &url() const { return m_url; }

    // Driver name ("QSQLITE", "QMYSQL").
    virtual QString driverName() const = 0;
    // Sets file name, host, user, options on a fresh connection before open().
    virtual void configure(QSqlDatabase &db) const = 0;
    // Runs once after a connection opened (pragmas, character set, time
    // limit); may set the connection's extra state.
    virtual bool afterOpen(QSqlDatabase &db, std::unique_ptr<ConnectionExtra> &extra, QString *error) const = 0;
    // Resource path of the schema script for 'kind'.
    virtual QString schemaResource(SchemaKind kind) const = 0;
    // Called by createSchema before the first connection: MySQL creates the
    // database itself when it is missing and the account may do so.
    virtual bool prepareDatabase(QString *error) { Q_UNUSED(error); return true; }
    // Called before each statement runs (a back end that keeps the time
    // limit itself starts the clock here).
    virtual void beginStatement(ConnectionExtra *extra) const { Q_UNUSED(extra); }
    // Lifts the time limit of the connection (for the schema script, which
    // may build an index on a large table) or puts it back.
    virtual void setTimeLimit(QSqlDatabase &db, ConnectionExtra *extra, bool on) const
    {
        Q_UNUSED(db);
        Q_UNUSED(extra);
        Q_UNUSED(on);
    }
    // Why a statement failed with 'error': Error, or TimedOut when it was
    // stopped at its time limit.
    virtual StorageFailure failureOf(const QSqlError &error, ConnectionExtra *extra) const;
    // Whether 'error' means the connection to the server is gone.
    virtual bool isLostConnection(const QSqlError &error) const { Q_UNUSED(error); return false; }
    // Whether an idle connection still reaches its server; checked before
    // a write, whose outcome would be unknown if the connection failed
    // while it was sent.
    virtual bool stillConnected(QSqlDatabase &db) const { Q_UNUSED(db); return true; }

    // The calling thread's open connection (opened on first use) and the
    // back end's extra slot kept with it; false with a reason.
    bool threadConnection(QSqlDatabase **db, std::unique_ptr<ConnectionExtra> **extra, QString *error);

private:
    ThreadConnection *connection(QString *error);
    void dropConnection();
    bool execScript(const QString &script, QString *error);

    DatabaseUrl m_url;
    SqlDialect m_dialect;
    quint64 m_serial;
};
