#include "storage/sqlitestorage.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>

#include <sqlite3.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "common/jsonwriter.h"
#include "common/replybuffers.h"
#include "storage/likematch.h"

namespace {

using LikeMatch::SteadyNowNs;

struct StatementFinalizer
{
    void operator()(sqlite3_stmt *stmt) const { sqlite3_finalize(stmt); }
};
using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

} // namespace

// What SQLite keeps with one thread's connection: its handle, the deadline
// of the statement running, and the native prepared statements.
struct SqliteConnection : ConnectionExtra
{
    sqlite3 *handle = nullptr;
    int timeoutMs = 0;
    qint64 deadline = 0; // steady clock, ns; 0 for none
    bool expired = false;
    bool suspended = false; // no time limit while set
    bool readsOpen = false;  // a transaction of beginReads() is open
    StatementCache<StatementPtr> statements;

    ~SqliteConnection() override
    {
        statements.clear();
        if (handle)
            sqlite3_progress_handler(handle, 0, nullptr, nullptr);
    }

    sqlite3_stmt *statement(const QString &sql, QString *error)
    {
        if (sqlite3_stmt *stmt = statements.find(sql))
            return stmt;
        const QByteArray text = sql.toUtf8();
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v3(handle, text.constData(), int(text.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                               nullptr)
            != SQLITE_OK) {
            *error = QString::fromUtf8(sqlite3_errmsg(handle));
            sqlite3_finalize(stmt);
            return nullptr;
        }
        return statements.add(sql, StatementPtr(stmt));
    }

    void begin()
    {
        expired = false;
        deadline = timeoutMs > 0 && !suspended ? SteadyNowNs() + qint64(timeoutMs) * 1000000 : 0;
    }
};

namespace {

// Called by SQLite every kProgressSteps virtual machine steps: stops the
// statement once its deadline has passed.
constexpr int kProgressSteps = 1000;

int onProgress(void *context)
{
    auto *conn = static_cast<SqliteConnection *>(context);
    if (conn->deadline == 0 || SteadyNowNs() < conn->deadline)
        return 0;
    conn->expired = true;
    return 1;
}

bool bind(sqlite3_stmt *stmt, int index, const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::Bool:
        return sqlite3_bind_int64(stmt, index, value.toLongLong()) == SQLITE_OK;
    case QMetaType::Double:
    case QMetaType::Float:
        return sqlite3_bind_double(stmt, index, value.toDouble()) == SQLITE_OK;
    case QMetaType::QByteArray: {
        // UTF-8 bytes bind as text as they are, with no round trip
        // through QString.
        const QByteArray utf8 = value.toByteArray();
        return sqlite3_bind_text(stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT) == SQLITE_OK;
    }
    default: {
        if (!value.isValid())
            return sqlite3_bind_null(stmt, index) == SQLITE_OK;
        // Texts (a null QString included) bind as text.
        const QByteArray utf8 = value.toString().toUtf8();
        return sqlite3_bind_text(stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT) == SQLITE_OK;
    }
    }
}

// ---- LIKE ----------------------------------------------------------------

// like(pattern, text [, escape]), the function behind "text LIKE pattern
// [ESCAPE e]". The parsed pattern is kept with the statement while the
// pattern argument stays the same.
void likeFunction(sqlite3_context *context, int argc, sqlite3_value **argv)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_BLOB || sqlite3_value_type(argv[1]) == SQLITE_BLOB) {
        sqlite3_result_int(context, 0);
        return;
    }
    const auto *patternText = sqlite3_value_text(argv[0]);
    const auto *text = sqlite3_value_text(argv[1]);
    if (!patternText || !text)
        return; // NULL
    bool hasEscape = false;
    char32_t escape = 0;
    if (argc == 3) {
        const auto *e = sqlite3_value_text(argv[2]);
        if (!e)
            return;
        const int bytes = sqlite3_value_bytes(argv[2]);
        const unsigned char *p = e;
        escape = LikeMatch::ReadChar(p, e + bytes);
        if (bytes == 0 || p != e + bytes) {
            sqlite3_result_error(context, "ESCAPE expression must be a single character", -1);
            return;
        }
        hasEscape = true;
    }
    using LikeMatch::Pattern;
    const auto *cached = static_cast<const Pattern *>(sqlite3_get_auxdata(context, 0));
    std::unique_ptr<Pattern> parsed;
    if (!cached || cached->hasEscape() != hasEscape || cached->escape() != escape)
        parsed = std::make_unique<Pattern>(patternText, patternText + sqlite3_value_bytes(argv[0]), hasEscape, escape);
    const Pattern &pattern = parsed ? *parsed : *cached;
    const auto &clock = *static_cast<const LikeMatch::Clock *>(sqlite3_user_data(context));
    const LikeMatch::Result m = pattern.match(text, text + sqlite3_value_bytes(argv[1]), clock);
    if (m == LikeMatch::Result::Expired)
        sqlite3_result_error_code(context, SQLITE_INTERRUPT);
    else
        sqlite3_result_int(context, m == LikeMatch::Result::Yes);
    // Last: SQLite may free the data at once.
    if (parsed)
        sqlite3_set_auxdata(context, 0, parsed.release(), [](void *p) { delete static_cast<Pattern *>(p); });
}

} // namespace

// A write waiting in the queue: one statement, or one statement run for
// each list of values (runEach).
struct SqliteStorage::WriteJob
{
    StatementKind kind = StatementKind::Insert;
    const QString *sql = nullptr;
    const QVariantList *binds = nullptr;       // one statement
    const QList<QVariantList> *rows = nullptr; // runEach
    SqlResult result;      // of one statement; of runEach: ok and error
    bool finished = false; // set by the thread running it: ran to an end
    bool done = false;     // under the queue's mutex: the caller may go on
};

// The writes waiting, in order. The first leads when no batch runs: its
// thread runs it and those behind it on its own connection while the
// others wait.
struct SqliteStorage::Writer
{
    std::mutex mutex;
    std::condition_variable changed; // jobs done, or the queue free to lead
    std::deque<WriteJob *> queue;
    bool leading = false; // a batch is running
};

namespace {

// At most this many writes run together in one transaction; a longer queue
// is taken in turns, so that no commit waits for too many statements.
constexpr size_t kMaxBatch = 64;

} // namespace

SqliteStorage::SqliteStorage(const DatabaseUrl &url)
    : SqlStorage(url, SqlDialect::SQLite), m_writer(std::make_unique<Writer>())
{
}

SqliteStorage::~SqliteStorage() = default;

bool SqliteStorage::installLike(sqlite3 *db, const qint64 *deadline, bool *expired)
{
    for (int argc : {2, 3}) {
        auto *clock = new LikeMatch::Clock{deadline, expired};
        if (sqlite3_create_function_v2(db, "like", argc, SQLITE_UTF8 | SQLITE_DETERMINISTIC, clock, likeFunction,
                                       nullptr, nullptr, [](void *p) { delete static_cast<LikeMatch::Clock *>(p); })
            != SQLITE_OK)
            return false;
    }
    return true;
}

void SqliteStorage::configure(QSqlDatabase &db) const
{
    db.setDatabaseName(url().path);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
}

bool SqliteStorage::afterOpen(QSqlDatabase &db, std::unique_ptr<ConnectionExtra> &extra, QString *error) const
{
    // WAL lets every worker read while one writes. FULL synchronous syncs
    // the log at every commit, so that an acknowledged write survives a
    // power loss; NORMAL (on request) syncs only at checkpoints. The memory
    // map spares each page read from the file a system call and a copy:
    // SQLite's own page cache is small, and a search that reads many
    // records spent half its time copying pages the system had cached.
    const QString pragmas[] = {
        QStringLiteral("PRAGMA journal_mode=WAL"),
        url().fullSync ? QStringLiteral("PRAGMA synchronous=FULL") : QStringLiteral("PRAGMA synchronous=NORMAL"),
        QStringLiteral("PRAGMA temp_store=MEMORY"),
        QStringLiteral("PRAGMA mmap_size=%1").arg(qint64(url().mmapMb) * 1024 * 1024),
    };
    for (const QString &pragma : pragmas) {
        QSqlQuery query(db);
        if (!query.exec(pragma)) {
            *error = query.lastError().text();
            return false;
        }
    }
    const QVariant handle = db.driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0) {
        *error = QStringLiteral("the SQLite driver gives no native handle");
        return false;
    }
    auto conn = std::make_unique<SqliteConnection>();
    conn->handle = *static_cast<sqlite3 *const *>(handle.constData());
    conn->timeoutMs = url().statementTimeoutMs;
    sqlite3_progress_handler(conn->handle, kProgressSteps, onProgress, conn.get());
    if (!installLike(conn->handle, &conn->deadline, &conn->expired)) {
        *error = QString::fromUtf8(sqlite3_errmsg(conn->handle));
        return false;
    }
    extra = std::move(conn);
    return true;
}

void SqliteStorage::beginStatement(ConnectionExtra *extra) const
{
    if (extra)
        static_cast<SqliteConnection *>(extra)->begin();
}

void SqliteStorage::setTimeLimit(QSqlDatabase &, ConnectionExtra *extra, bool on) const
{
    auto *conn = static_cast<SqliteConnection *>(extra);
    if (!conn)
        return;
    conn->suspended = !on;
    conn->begin();
}

StorageFailure SqliteStorage::failureOf(const QSqlError &, ConnectionExtra *extra) const
{
    return extra && static_cast<SqliteConnection *>(extra)->expired ? StorageFailure::TimedOut
                                                                      : StorageFailure::Error;
}

QString SqliteStorage::schemaResource(SchemaKind kind) const
{
    switch (kind) {
    case SchemaKind::Archive: return QStringLiteral(":/medifolio-server/schema_sqlite.sql");
    case SchemaKind::Forum: return QStringLiteral(":/medifolio-server/forum_sqlite.sql");
    case SchemaKind::Audit: return QStringLiteral(":/medifolio-server/audit_sqlite.sql");
    }
    return QString();
}

SqlResult SqliteStorage::run(StatementKind kind, const QString &sql, const QVariantList &binds)
{
    if (kind == StatementKind::Select)
        return SqlStorage::run(kind, sql, binds);
    WriteJob job;
    job.kind = kind;
    job.sql = &sql;
    job.binds = &binds;
    write(job);
    return std::move(job.result);
}

bool SqliteStorage::runEach(const QString &sql, const QList<QVariantList> &rows, QString *error)
{
    WriteJob job;
    job.sql = &sql;
    job.rows = &rows;
    write(job);
    if (!job.result.ok)
        *error = job.result.error;
    return job.result.ok;
}

SqliteConnection *SqliteStorage::nativeConnection(QString *error)
{
    QSqlDatabase *db = nullptr;
    std::unique_ptr<ConnectionExtra> *extra = nullptr;
    if (!threadConnection(&db, &extra, error))
        return nullptr;
    return static_cast<SqliteConnection *>(extra->get());
}

void SqliteStorage::beginReads()
{
    QString error;
    SqliteConnection *native = nativeConnection(&error);
    if (!native)
        return;
    if (native->readsOpen || !sqlite3_get_autocommit(native->handle))
        return;
    sqlite3_stmt *begin = native->statement(QStringLiteral("BEGIN"), &error);
    if (!begin)
        return;
    sqlite3_reset(begin);
    native->readsOpen = sqlite3_step(begin) == SQLITE_DONE;
}

void SqliteStorage::endReads()
{
    QString error;
    SqliteConnection *native = nativeConnection(&error);
    if (!native)
        return;
    if (!native->readsOpen)
        return;
    native->readsOpen = false;
    // A statement left unfinished would keep the transaction open.
    for (sqlite3_stmt *stmt = sqlite3_next_stmt(native->handle, nullptr); stmt;
         stmt = sqlite3_next_stmt(native->handle, stmt))
        sqlite3_reset(stmt);
    if (sqlite3_get_autocommit(native->handle))
        return;
    sqlite3_stmt *commit = native->statement(QStringLiteral("COMMIT"), &error);
    if (commit) {
        sqlite3_reset(commit);
        if (sqlite3_step(commit) == SQLITE_DONE)
            return;
    }
    sqlite3_exec(native->handle, "ROLLBACK", nullptr, nullptr, nullptr);
}

void SqliteStorage::write(WriteJob &job)
{
    // The batch may run on this thread's connection: no read transaction
    // of its own may be open there.
    endReads();
    Writer &w = *m_writer;
    std::unique_lock lock(w.mutex);
    w.queue.push_back(&job);
    for (;;) {
        w.changed.wait(lock, [&] {
            return job.done || (!w.leading && !w.queue.empty() && w.queue.front() == &job);
        });
        if (job.done)
            return;
        // This job leads: it runs with those queued behind it, on this
        // thread, so that a write that finds no queue waits for no other.
        w.leading = true;
        const auto end = w.queue.begin() + qsizetype(std::min(w.queue.size(), kMaxBatch));
        const std::vector<WriteJob *> batch(w.queue.begin(), end);
        w.queue.erase(w.queue.begin(), end);
        lock.unlock();
        runBatch(batch);
        lock.lock();
        // Those that must run again go first, in their order.
        for (size_t i = batch.size(); i-- > 0;) {
            if (batch[i]->finished)
                batch[i]->done = true;
            else
                w.queue.push_front(batch[i]);
        }
        w.leading = false;
        w.changed.notify_all();
    }
}

bool SqliteStorage::runRows(const QString &sql, const QList<QVariantList> &rows, QString *error)
{
    SqliteConnection *native = nativeConnection(error);
    if (!native)
        return false;
    native->begin();
    sqlite3_stmt *stmt = native->statement(sql, error);
    if (!stmt)
        return false;
    bool ok = true;
    for (const QVariantList &binds : rows) {
        sqlite3_reset(stmt);
        for (int i = 0; ok && i < binds.size(); ++i)
            ok = bind(stmt, i + 1, binds.at(i));
        if (!ok || sqlite3_step(stmt) != SQLITE_DONE) {
            ok = false;
            *error = QString::fromUtf8(sqlite3_errmsg(native->handle));
            break;
        }
    }
    sqlite3_reset(stmt);
    return ok;
}

void SqliteStorage::runBatch(const std::vector<WriteJob *> &batch)
{
    const auto fail = [](WriteJob *job, const QString &error) {
        job->result = SqlResult();
        job->result.failure = StorageFailure::Error;
        job->result.error = error;
        job->finished = true;
    };
    QString error;
    SqliteConnection *native = nativeConnection(&error);
    if (!native) {
        for (WriteJob *job : batch)
            fail(job, error);
        return;
    }
    // A lone statement commits on its own, as it would without the queue.
    if (batch.size() == 1 && !batch.front()->rows) {
        WriteJob *job = batch.front();
        job->result = SqlStorage::run(job->kind, *job->sql, *job->binds);
        job->finished = true;
        return;
    }
    sqlite3 *handle = native->handle;
    // The statements' time limits stop them alone, never the transaction
    // around them.
    const auto control = [&](const char *sql) {
        native->deadline = 0;
        return sqlite3_exec(handle, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    };
    if (!control("BEGIN IMMEDIATE")) {
        error = QString::fromUtf8(sqlite3_errmsg(handle));
        for (WriteJob *job : batch)
            fail(job, error);
        return;
    }
    for (size_t i = 0; i < batch.size(); ++i) {
        WriteJob *job = batch[i];
        bool ended = false; // the transaction ended here: nothing of it is stored
        if (!control("SAVEPOINT queued_write")) {
            fail(job, QString::fromUtf8(sqlite3_errmsg(handle)));
            ended = true;
        } else {
            if (job->rows) {
                job->result = SqlResult();
                job->result.ok = runRows(*job->sql, *job->rows, &job->result.error);
                job->result.failure = job->result.ok ? StorageFailure::None : StorageFailure::Error;
            } else {
                job->result = SqlStorage::run(job->kind, *job->sql, *job->binds);
            }
            job->finished = true;
            // A statement stopped at its time limit, a full disk or an I/O
            // error roll the whole transaction back at once.
            ended = sqlite3_get_autocommit(handle) != 0;
            if (ended && job->result.ok)
                fail(job, QStringLiteral("the transaction was rolled back"));
        }
        if (ended) {
            if (!sqlite3_get_autocommit(handle))
                control("ROLLBACK");
            // This one keeps its failure; the others, written before it
            // and rolled back with it or not yet run, run again.
            for (size_t k = 0; k < batch.size(); ++k) {
                if (k != i)
                    batch[k]->finished = false;
            }
            return;
        }
        if (!job->result.ok)
            control("ROLLBACK TO queued_write");
        control("RELEASE queued_write");
    }
    if (!control("COMMIT")) {
        error = QString::fromUtf8(sqlite3_errmsg(handle));
        if (!sqlite3_get_autocommit(handle))
            control("ROLLBACK");
        for (WriteJob *job : batch)
            fail(job, error);
    }
}

JsonRows SqliteStorage::selectJson(const QString &sql, const QVariantList &binds, const QStringList &keys)
{
    JsonRows out;
    out.failure = StorageFailure::Error;
    SqliteConnection *native = nativeConnection(&out.error);
    if (!native)
        return out;
    native->begin();
    sqlite3_stmt *stmt = native->statement(sql, &out.error);
    if (!stmt)
        return out;
    sqlite3_reset(stmt);
    for (int i = 0; i < binds.size(); ++i) {
        if (!bind(stmt, i + 1, binds.at(i))) {
            out.error = QString::fromUtf8(sqlite3_errmsg(native->handle));
            return out;
        }
    }

    std::string &json = out.json;
    json = ReplyBuffers::take();
    json.reserve(4096);
    const int columnCount = sqlite3_column_count(stmt);
    JsonWriter::RowWriter writer(json, keys, columnCount);
    out.extraColumns = columnCount - writer.columns();
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        for (int c = writer.columns(); c < columnCount; ++c)
            out.extra.push_back(sqlite3_column_int64(stmt, c));
        writer.beginRow();
        for (int c = 0; c < writer.columns(); ++c) {
            writer.beginCell(c);
            switch (sqlite3_column_type(stmt, c)) {
            case SQLITE_INTEGER:
                JsonWriter::appendInteger(json, sqlite3_column_int64(stmt, c));
                break;
            case SQLITE_FLOAT:
                JsonWriter::appendDouble(json, sqlite3_column_double(stmt, c));
                break;
            case SQLITE_NULL:
                json.append("null", 4);
                break;
            default: {
                const char *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, c));
                JsonWriter::appendUtf8(json, text, size_t(sqlite3_column_bytes(stmt, c)));
            }
            }
        }
        writer.endRow();
    }
    writer.finish();
    out.rows = writer.rows();
    // Reset at once: a statement left open would hold its read snapshot.
    sqlite3_reset(stmt);
    if (rc != SQLITE_DONE) {
        out.error = QString::fromUtf8(sqlite3_errstr(rc));
        if (native->expired)
            out.failure = StorageFailure::TimedOut;
        out.json.clear(); // its buffer goes back with the rows
        out.rows = 0;
        out.extra.clear();
        return out;
    }
    if (out.rows == 0)
        out.json.clear(); // its buffer goes back with the rows
    out.ok = true;
    out.failure = StorageFailure::None;
    return out;
}
