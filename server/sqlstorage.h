// The Qt Sql implementation shared by both back ends: per-thread
// connections, a small cache of prepared statements per connection, running
// statements and creating the schema from the compiled-in .sql resources.
// The back ends add only what differs: driver, connection set-up, schema file.
#pragma once

#include <QSqlDatabase>

#include <memory>

#include "storage.h"

struct ThreadConnection;

// Back-end state kept with one thread's connection (native prepared
// statements, for example); destroyed before the connection closes.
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
    // Runs once after a connection opened (pragmas, character set).
    virtual bool afterOpen(QSqlDatabase &db, QString *error) const = 0;
    // Resource path of the schema script for 'kind'.
    virtual QString schemaResource(SchemaKind kind) const = 0;
    // Called by createSchema before the first connection: MySQL creates the
    // database itself when it is missing and the account may do so.
    virtual bool prepareDatabase(QString *error) { Q_UNUSED(error); return true; }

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
