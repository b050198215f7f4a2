// SQLite back end: one database file, WAL mode so that readers never wait
// for the writer, a busy timeout so that concurrent writers queue instead
// of failing, one connection per worker thread. Every commit waits for the
// disk (synchronous=FULL) unless the database URL lowers it. SELECT replies
// are written straight from SQLite's UTF-8 row buffers into the JSON text
// through the connection's native handle: the list queries are the
// server's hot path, and the round trip through QVariant and UTF-16 cost
// most of its time.
//
// Writes (run() of an INSERT or UPDATE, runEach()) queue: the first in the
// queue runs itself and every write waiting behind it in one transaction,
// each statement in a savepoint of its own, so that a failing one changes
// nothing and the others stand. One commit, one disk sync, for the lot:
// with FULL synchronous a commit waits for the disk, and writers that each
// committed alone queued behind one another's syncs and polled for the
// file lock in SQLite's busy handler, which sleeps up to 100 ms between
// tries, while the lock was free most of the time. A write is answered
// after its commit. A statement stopped at its time limit (or by a full
// disk) rolls the whole transaction back: it alone fails, the others run
// again. The busy timeout still covers other processes (the
// administration commands).
//
// Each connection keeps its own time limit (a progress handler that stops
// a statement past its deadline) and its own LIKE: SQLite's built-in one
// refuses patterns over 50,000 bytes, less than a search for a whole
// details text, and backtracks without bound on patterns with many '%'.
#pragma once

#include "storage/sqlstorage.h"

#include <vector>

struct sqlite3;
struct SqliteConnection;

class SqliteStorage : public SqlStorage
{
public:
    explicit SqliteStorage(const DatabaseUrl &url);
    ~SqliteStorage() override;

    SqlResult run(StatementKind kind, const QString &sql, const QVariantList &binds) override;
    // One read transaction for several reads: every SQLite read
    // transaction takes the write-ahead log's shared-memory locks, which
    // the request threads contend for. A write on the thread ends it first.
    void beginReads() override;
    void endReads() override;

    JsonRows selectJson(const QString &sql, const QVariantList &binds, const QStringList &keys) override;
    // In one transaction, through SQLite's own prepared statement.
    bool runEach(const QString &sql, const QList<QVariantList> &rows, QString *error) override;

    // Installs the LIKE of this back end on 'db' (ASCII letters matched
    // without case, '_' one character, '%' any run, an ESCAPE character),
    // checking '*deadline' (a steady-clock time in ns; 0 for none) as it
    // works and setting '*expired' when it stops there. Public for tests.
    static bool installLike(sqlite3 *db, const qint64 *deadline, bool *expired);

protected:
    QString driverName() const override { return QStringLiteral("QSQLITE"); }
    void configure(QSqlDatabase &db) const override;
    bool afterOpen(QSqlDatabase &db, std::unique_ptr<ConnectionExtra> &extra, QString *error) const override;
    QString schemaResource(SchemaKind kind) const override;
    void beginStatement(ConnectionExtra *extra) const override;
    void setTimeLimit(QSqlDatabase &db, ConnectionExtra *extra, bool on) const override;
    StorageFailure failureOf(const QSqlError &error, ConnectionExtra *extra) const override;

private:
    struct WriteJob;
    struct Writer;
    // The calling thread's connection, opened if it has none yet; null,
    // with '*error' set, when it cannot be opened.
    SqliteConnection *nativeConnection(QString *error);
    // Queues 'job' and returns once it ran, on this thread or another's.
    void write(WriteJob &job);
    // Runs 'batch' on the calling thread's connection and marks the jobs
    // that ran to an end (at least one); the others must run again.
    void runBatch(const std::vector<WriteJob *> &batch);
    bool runRows(const QString &sql, const QList<QVariantList> &rows, QString *error);

    std::unique_ptr<Writer> m_writer;
};
