/*
 * Keeps a hash-chained audit trail in SQLite or MySQL and feeds it from request threads.
 * AuditLog::add queues a row under a mutex and blocks until the one writer thread in run has
 * committed it or its deadline passes; run takes the whole queue at once, turns it into AuditTrail
 * rows and calls AuditTrail::append. AuditTrail holds one connection, brings the schema up to date
 * once, and in each write transaction reads the head row of audit_head, numbers the rows after it,
 * links each to the previous hash and stores rows and new head together. verify walks the rows in
 * pages inside one read snapshot, and prune removes the oldest rows in chunks, recording each
 * removal as a chained row.
 */
#include "service/auditlog.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUuid>

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include <cstdio>

#include "common/sqlscript.h"

// Called at the start of every prepareSchema; without it opening the schema resource fails with
// "schema resource ... missing".
static void initAuditResources()
{
    // The audit schema scripts are resources of the storage library (a
    // static library): register them explicitly.
    Q_INIT_RESOURCE(server_schema);
}

namespace {

using Clock = std::chrono::steady_clock;

// Requests wait while this many rows are queued: the trail never falls
// behind without bound.
constexpr size_t kMaxQueued = 100000;
// Rows per INSERT statement: the largest piece that fits, then smaller
// ones, so that few statement shapes are prepared.
constexpr size_t kPieces[] = {32, 16, 8, 4, 2, 1};
// How much earlier than its request the writer gives up waiting for a lock.
constexpr auto kLockMargin = std::chrono::milliseconds(250);
// Rows read per page when the chain is checked.
constexpr int kVerifyPage = 10000;
// How long an audit command waits for the chain head.
constexpr auto kCommandWait = std::chrono::seconds(30);

// The order here is the order of the binds in insertRows and of the indexes verify reads (0 is ID,
// 10 is hash); all three must change together, and the 11 placeholders per row follow from it.
const char *const kColumns = "ID, at, account, address, kind, tbl, ids, records, note, prev, hash";

// Turns a stored std::string back into a QString as UTF-8 for binding; the byte count is passed so
// embedded zero bytes are kept.
QString text(const std::string &s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// Reverse of text: a column value read back as UTF-8 bytes, so hashes compare byte for byte with
// what rowHash produced; a null value gives an empty string.
std::string bytes(const QVariant &value)
{
    const QByteArray utf8 = value.toString().toUtf8();
    return std::string(utf8.constData(), size_t(utf8.size()));
}

// SQLite's busy handler of the trail's connection: tries again until the
// deadline of the rows being written.
int busyUntil(void *context, int)
{
    // The context is the connection's deadline field, which begin moves for each transaction.
    // Returning 0 makes SQLite give up with a busy error; returning 1 retries after a 2 ms sleep.
    const auto *deadline = static_cast<const Clock::time_point *>(context);
    if (Clock::now() >= *deadline)
        return 0;
    sqlite3_sleep(2);
    return 1;
}

// The fields of a "prune" row's note: "rows=N;first=A;last=X;last_at=T;last_hash=H".
std::map<std::string, std::string> noteFields(const std::string &note)
{
    // Items are split on ';' and then at the first '='; items without '=' are skipped and a
    // repeated key keeps its last value. For example "rows=3;first=1;x;last=3" gives rows=3,
    // first=1, last=3.
    std::map<std::string, std::string> fields;
    size_t at = 0;
    // The '<=' lets the last item be read when no ';' follows it; an empty note yields one empty
    // item and an empty map.
    while (at <= note.size()) {
        const size_t end = std::min(note.find(';', at), note.size());
        const std::string item = note.substr(at, end - at);
        const size_t eq = item.find('=');
        if (eq != std::string::npos)
            fields[item.substr(0, eq)] = item.substr(eq + 1);
        at = end + 1;
    }
    return fields;
}

} // namespace

// The connection and its prepared statements, by SQL text.
class AuditTrailConnection
{
public:
    // Unique per connection, because Qt's database registry is keyed by name and each AuditTrail
    // opens its own.
    QString name;
    QSqlDatabase db;
    bool mysql = false;
    // Set to now plus kCommandWait when the connection opens and to each transaction's deadline by
    // begin.
    Clock::time_point deadline = Clock::time_point::max(); // of SQLite's busy handler
    // Prepared statements keyed by their exact SQL text, reused by exec; each differing row count
    // of insertRows gets its own entry.
    std::unordered_map<QString, std::unique_ptr<QSqlQuery>> prepared;

    // Every query and this object's copy of the QSqlDatabase are released before removeDatabase,
    // which Qt expects of a connection that is being removed.
    ~AuditTrailConnection()
    {
        prepared.clear();
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
    }

    // A statement that fails to prepare is not cached, so the next call with the same SQL prepares
    // it again.
    QSqlQuery *statement(const QString &sql, QString *error)
    {
        auto it = prepared.find(sql);
        if (it != prepared.end())
            return it->second.get();
        auto query = std::make_unique<QSqlQuery>(db);
        query->setForwardOnly(true);
        if (!query->prepare(sql)) {
            *error = query->lastError().text();
            return nullptr;
        }
        return prepared.emplace(sql, std::move(query)).first->second.get();
    }
};

// ---- AuditTrail --------------------------------------------------------------

AuditTrail::AuditTrail(const DatabaseUrl &url) : m_url(url) {}

AuditTrail::~AuditTrail()
{
    close();
}

// The prev of a chain's first row and what readHead substitutes for an empty head hash; it has the
// length of a hex SHA-256, and verify takes it as the mark of a chain that starts without pruning.
const std::string &AuditTrail::genesis()
{
    static const std::string zeros(64, '0');
    return zeros;
}

// Each field goes in as its decimal length, a colon, its bytes and a newline, after a fixed
// version line, so field boundaries cannot shift: "ab","c" hashes "2:ab\n1:c\n", unlike "a","bc".
// Including prev makes each hash depend on every earlier row; the row's own prev and hash members
// are not hashed as fields.
std::string AuditTrail::rowHash(const std::string &prev, const Row &row)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const auto field = [&hash](const std::string &value) {
        char length[24];
        const auto end = std::to_chars(length, length + sizeof length, value.size()).ptr;
        hash.addData(QByteArrayView(length, end - length));
        hash.addData(QByteArrayView(":"));
        hash.addData(QByteArrayView(value.data(), qsizetype(value.size())));
        hash.addData(QByteArrayView("\n"));
    };
    hash.addData(QByteArrayView("medifolio-audit-1\n"));
    field(prev);
    field(std::to_string(row.id));
    field(row.at);
    field(std::to_string(row.account));
    field(row.address);
    field(row.kind);
    field(row.table);
    field(row.ids);
    field(row.records);
    field(row.note);
    const QByteArray hex = hash.result().toHex();
    return std::string(hex.constData(), size_t(hex.size()));
}

// m_prepared is kept, so reopening does not run the schema again; m_checkLastId is set so the next
// readHead also looks at MAX(ID).
void AuditTrail::close()
{
    m_connection.reset();
    m_checkLastId = true;
}

// 'prepare' false is for readers (select, verify), which use an existing table without creating or
// upgrading it; an open connection is reused.
bool AuditTrail::open(QString *error, bool prepare)
{
    if (m_connection)
        return m_prepared || !prepare || prepareOnce(error);
    auto conn = std::make_unique<AuditTrailConnection>();
    conn->mysql = m_url.kind == DatabaseUrl::Kind::MySQL;
    conn->name = QStringLiteral("medifolio-audit-") + QUuid::createUuid().toString(QUuid::Id128);
    // Picks the Qt driver by URL kind; an invalid handle means the driver plugin is not available.
    conn->db = QSqlDatabase::addDatabase(conn->mysql ? QStringLiteral("QMYSQL") : QStringLiteral("QSQLITE"), conn->name);
    if (!conn->db.isValid()) {
        *error = QStringLiteral("no database driver for the audit trail");
        return false;
    }
    QStringList setup;
    if (conn->mysql) {
        conn->db.setHostName(m_url.host);
        conn->db.setPort(m_url.port);
        conn->db.setUserName(m_url.user);
        conn->db.setPassword(m_url.password);
        conn->db.setDatabaseName(m_url.database);
        // The connect timeout is in seconds; the lock timeouts below are kWait minus one whole
        // second, so a request waiting kWait outlasts a lock wait.
        conn->db.setConnectOptions(QStringLiteral("MYSQL_OPT_CONNECT_TIMEOUT=10"));
        // A lock held elsewhere (the chain head, the table) is waited for
        // less long than a request waits for its row (whole seconds).
        setup << QStringLiteral("SET NAMES utf8mb4 COLLATE utf8mb4_general_ci")
              << QStringLiteral("SET SESSION innodb_lock_wait_timeout = %1").arg(AuditLog::kWait.count() - 1)
              << QStringLiteral("SET SESSION lock_wait_timeout = %1").arg(AuditLog::kWait.count() - 1);
        // max_statement_time takes seconds with a fraction and is never set below 5 s: 1200 ms
        // gives "5.000", 7500 ms gives "7.500".
        if (m_url.statementTimeoutMs > 0)
            setup << QStringLiteral("SET SESSION max_statement_time = %1")
                         .arg(QString::number(std::max(m_url.statementTimeoutMs, 5000) / 1000.0, 'f', 3));
    } else {
        conn->db.setDatabaseName(m_url.path);
        // Every request waits for its row's commit: with a sync of the
        // disk per commit (FULL) the trail alone held lists to about 2,000
        // a second. NORMAL commits into the write-ahead log without one,
        // which a crash of the server does not lose (a power cut may lose
        // the last moments; the chain stays whole).
        setup << QStringLiteral("PRAGMA journal_mode=WAL") << QStringLiteral("PRAGMA synchronous=NORMAL");
    }
    if (!conn->db.open()) {
        *error = conn->db.lastError().text();
        return false;
    }
    // The native sqlite3 handle is required to install the busy handler; without it SQLite would
    // fail at once on a locked file instead of waiting.
    if (!conn->mysql) {
        const QVariant handle = conn->db.driver()->handle();
        if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0) {
            *error = QStringLiteral("the SQLite driver gives no native handle");
            return false;
        }
        // The handler receives the address of conn->deadline, which stays valid after the
        // unique_ptr is moved into m_connection, so later changes to the deadline take effect
        // without registering again.
        sqlite3_busy_handler(*static_cast<sqlite3 *const *>(handle.constData()), busyUntil, &conn->deadline);
        conn->deadline = Clock::now() + kCommandWait;
    }
    // A failing setup statement discards the whole connection: conn is destroyed on return and its
    // database removed.
    for (const QString &statement : std::as_const(setup)) {
        QSqlQuery query(conn->db);
        if (!query.exec(statement)) {
            *error = query.lastError().text();
            return false;
        }
    }
    m_connection = std::move(conn);
    return m_prepared || !prepare || prepareOnce(error);
}

// A failed schema step closes the connection, so the next open starts from a fresh one and tries
// the schema again.
bool AuditTrail::prepareOnce(QString *error)
{
    if (!prepareSchema(error)) {
        close();
        return false;
    }
    m_prepared = true;
    return true;
}

// Binds are positional in the order given. On a failed exec the statement is finished and dropped
// from the cache, so a statement tied to a broken connection is not reused.
bool AuditTrail::exec(const QString &sql, const QVariantList &binds, QString *error, QVariantList *firstRow)
{
    QSqlQuery *query = m_connection->statement(sql, error);
    if (!query)
        return false;
    for (int i = 0; i < binds.size(); ++i)
        query->bindValue(i, binds.at(i));
    if (!query->exec()) {
        *error = query->lastError().text();
        query->finish();
        m_connection->prepared.erase(sql);
        return false;
    }
    // Only the first result row is read; an empty firstRow means the query returned no rows.
    if (firstRow) {
        firstRow->clear();
        if (query->next()) {
            const int columns = query->record().count();
            for (int c = 0; c < columns; ++c)
                firstRow->append(query->value(c));
        }
        if (query->lastError().isValid()) {
            *error = query->lastError().text();
            query->finish();
            m_connection->prepared.erase(sql);
            return false;
        }
    }
    query->finish();
    return true;
}

// Uses an uncached query and calls 'row' for each result with the first 'columns' values; the same
// list is cleared and refilled per row, so a callback must copy what it keeps.
bool AuditTrail::select(const QString &sql, const QVariantList &binds, int columns,
                        const std::function<void(const QVariantList &)> &row, QString *error)
{
    if (!open(error, false))
        return false;
    QSqlQuery query(m_connection->db);
    query.setForwardOnly(true);
    if (!query.prepare(sql)) {
        *error = query.lastError().text();
        return false;
    }
    for (int i = 0; i < binds.size(); ++i)
        query.bindValue(i, binds.at(i));
    if (!query.exec()) {
        *error = query.lastError().text();
        return false;
    }
    QVariantList values;
    while (query.next()) {
        values.clear();
        for (int c = 0; c < columns; ++c)
            values.append(query.value(c));
        row(values);
    }
    if (query.lastError().isValid()) {
        *error = query.lastError().text();
        return false;
    }
    return true;
}

// Runs the whole schema script, then adds any chain columns an older table lacks, then makes sure
// the head row exists.
bool AuditTrail::prepareSchema(QString *error)
{
    initAuditResources();
    const bool mysql = m_connection->mysql;
    QFile file(mysql ? QStringLiteral(":/medifolio-server/audit_mysql.sql")
                     : QStringLiteral(":/medifolio-server/audit_sqlite.sql"));
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("schema resource %1 missing").arg(file.fileName());
        return false;
    }
    const QStringList statements = SplitSqlScript(QString::fromUtf8(file.readAll()));
    for (const QString &statement : statements) {
        QSqlQuery query(m_connection->db);
        if (!query.exec(statement)) {
            *error = query.lastError().text();
            return false;
        }
    }
    // A trail written before the chain gains its columns (at the end, in
    // the order the scripts create them; its rows keep empty hashes).
    const auto columnNames = [&](QStringList *names) {
        names->clear();
        QSqlQuery query(m_connection->db);
        if (!query.exec(mysql ? QStringLiteral("SELECT COLUMN_NAME FROM information_schema.COLUMNS WHERE "
                                               "TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 'audit'")
                              : QStringLiteral("PRAGMA table_info(audit)"))) {
            *error = query.lastError().text();
            return false;
        }
        while (query.next())
            names->append(query.value(mysql ? 0 : 1).toString().toLower());
        return true;
    };
    QStringList names;
    if (!columnNames(&names))
        return false;
    const struct
    {
        const char *name, *sqliteType, *mysqlType;
    } added[] = {
        {"note", "TEXT NOT NULL DEFAULT ''", "VARCHAR(255) NOT NULL DEFAULT ''"},
        {"prev", "TEXT NOT NULL DEFAULT ''", "VARCHAR(64) NOT NULL DEFAULT ''"},
        {"hash", "TEXT NOT NULL DEFAULT ''", "VARCHAR(64) NOT NULL DEFAULT ''"},
    };
    // A failed ALTER counts as success when the column exists on a second look; only then is the
    // error dropped.
    for (const auto &column : added) {
        if (names.contains(QLatin1String(column.name)))
            continue;
        QSqlQuery query(m_connection->db);
        if (!query.exec(QStringLiteral("ALTER TABLE audit ADD COLUMN %1 %2")
                            .arg(QLatin1String(column.name),
                                 QLatin1String(mysql ? column.mysqlType : column.sqliteType)))) {
            // Another server copy may have added it meanwhile.
            const QString failed = query.lastError().text();
            if (!columnNames(&names))
                return false;
            if (!names.contains(QLatin1String(column.name))) {
                *error = failed;
                return false;
            }
        }
    }
    // The head: the last row's ID and hash (empty for a trail written
    // before the chain, or none yet).
    QVariantList head;
    if (!exec(QStringLiteral("SELECT last_id FROM audit_head WHERE id = 1"), {}, error, &head))
        return false;
    // With no head row the head starts at the newest audit row; rows with empty hashes give an
    // empty head hash. For example rows up to ID 40 without hashes give head (1, 40, '').
    if (head.isEmpty()) {
        QVariantList last;
        if (!exec(QStringLiteral("SELECT ID, hash FROM audit ORDER BY ID DESC LIMIT 1"), {}, error, &last))
            return false;
        // The IGNORE form keeps a head that another server copy inserted between the read and this
        // insert.
        const QString insert = mysql ? QStringLiteral("INSERT IGNORE INTO audit_head (id, last_id, hash) VALUES (1, ?, ?)")
                                     : QStringLiteral("INSERT OR IGNORE INTO audit_head (id, last_id, hash) VALUES (1, ?, ?)");
        if (!exec(insert, {last.isEmpty() ? qint64(0) : last.at(0).toLongLong(),
                           last.isEmpty() ? QString(QLatin1String("")) : last.at(1).toString()},
                  error))
            return false;
    }
    return true;
}

// The busy deadline is set before the BEGIN, which may itself wait. BEGIN IMMEDIATE takes SQLite's
// write lock at once, so no other writer moves the head between readHead and COMMIT.
bool AuditTrail::begin(Clock::time_point deadline, QString *error)
{
    m_connection->deadline = deadline;
    QSqlQuery query(m_connection->db);
    if (!query.exec(m_connection->mysql ? QStringLiteral("START TRANSACTION") : QStringLiteral("BEGIN IMMEDIATE"))) {
        *error = query.lastError().text();
        return false;
    }
    return true;
}

// Cached statements are finished first so no open result keeps the transaction alive; the
// ROLLBACK's own result is not checked, and nothing happens without a connection.
void AuditTrail::rollback()
{
    if (!m_connection)
        return;
    for (auto &entry : m_connection->prepared)
        entry.second->finish();
    QSqlQuery(m_connection->db).exec(QStringLiteral("ROLLBACK"));
}

bool AuditTrail::readHead(qint64 *lastId, std::string *hash, QString *error)
{
    // Inside the writing transaction: SQLite holds the file's write lock
    // already; MariaDB locks the head row until the commit.
    QVariantList head;
    if (!exec(m_connection->mysql ? QStringLiteral("SELECT last_id, hash FROM audit_head WHERE id = 1 FOR UPDATE")
                                  : QStringLiteral("SELECT last_id, hash FROM audit_head WHERE id = 1"),
              {}, error, &head))
        return false;
    // The head row is expected to exist because prepareSchema creates it; a missing row fails the
    // write rather than restarting the chain.
    if (head.size() != 2) {
        *error = QStringLiteral("the audit chain's head row is missing");
        return false;
    }
    *lastId = head.at(0).toLongLong();
    // Rows written outside the chain (after the head) keep their IDs; the
    // chain goes on after them and --verify names them. Looked for after
    // the connection opened and after a failure (the IDs taken would
    // collide): a writer of this version moves the head with its rows.
    if (m_checkLastId) {
        QVariantList max;
        if (!exec(QStringLiteral("SELECT MAX(ID) FROM audit"), {}, error, &max))
            return false;
        if (!max.isEmpty())
            *lastId = std::max(*lastId, max.at(0).toLongLong());
    }
    *hash = bytes(head.at(1));
    // An empty head hash comes from a trail that predates the chain, so its first chained row
    // links to genesis.
    if (hash->empty())
        *hash = genesis();
    return true;
}

// Rows go in the largest pieces of kPieces that still fit: 45 rows are written as 32, 8, 4 and 1,
// each piece one INSERT with 11 binds per row.
bool AuditTrail::insertRows(const std::vector<Row> &rows, QString *error)
{
    size_t at = 0;
    while (at < rows.size()) {
        size_t piece = 1;
        for (size_t p : kPieces) {
            if (rows.size() - at >= p) {
                piece = p;
                break;
            }
        }
        QString sql = QStringLiteral("INSERT INTO audit (%1) VALUES ").arg(QLatin1String(kColumns));
        QVariantList binds;
        binds.reserve(qsizetype(piece * 11));
        for (size_t i = 0; i < piece; ++i) {
            sql += i > 0 ? QStringLiteral(", (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
                         : QStringLiteral("(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
            const Row &row = rows[at + i];
            binds << row.id << text(row.at) << row.account << text(row.address) << text(row.kind) << text(row.table)
                  << text(row.ids) << text(row.records) << text(row.note) << text(row.prev) << text(row.hash);
        }
        if (!exec(sql, binds, error))
            return false;
        at += piece;
    }
    return true;
}

// Fills in each row's id, prev and hash in place; an empty list writes nothing and opens no
// connection.
bool AuditTrail::append(std::vector<Row> &rows, Clock::time_point deadline, QString *error)
{
    if (rows.empty())
        return true;
    if (!open(error))
        return false;
    if (!begin(deadline, error))
        return false;
    qint64 lastId = 0;
    std::string prev;
    if (!readHead(&lastId, &prev, error)) {
        rollback();
        return false;
    }
    // IDs continue from the head and each hash becomes the next row's prev, so the rows of one
    // call form a run of the chain.
    for (Row &row : rows) {
        row.id = ++lastId;
        row.prev = prev;
        row.hash = rowHash(prev, row);
        prev = row.hash;
    }
    // The head is moved in the same transaction as the rows, so a committed batch and its head
    // always agree.
    if (!insertRows(rows, error)
        || !exec(QStringLiteral("UPDATE audit_head SET last_id = ?, hash = ? WHERE id = 1"),
                 {rows.back().id, text(rows.back().hash)}, error)) {
        rollback();
        return false;
    }
    QSqlQuery commit(m_connection->db);
    if (commit.exec(QStringLiteral("COMMIT"))) {
        // After a commit the head matches MAX(ID), so readHead stops looking at MAX(ID) until the
        // next failure or reconnect.
        m_checkLastId = false;
        return true;
    }
    *error = commit.lastError().text();
    rollback();
    // A SQLite COMMIT that fails has not committed, so the failure stands as reported.
    if (!m_connection->mysql)
        return false;
    // The connection may have broken after the commit was sent: the head
    // tells whether the rows are in.
    close();
    QString ignored;
    QVariantList head;
    if (open(&ignored) && exec(QStringLiteral("SELECT last_id, hash FROM audit_head WHERE id = 1"), {}, &ignored, &head)
        && head.size() == 2 && head.at(0).toLongLong() >= rows.back().id) {
        QVariantList row;
        if (exec(QStringLiteral("SELECT hash FROM audit WHERE ID = ?"), {rows.back().id}, &ignored, &row)
            && row.size() == 1 && bytes(row.at(0)) == rows.back().hash)
            return true;
    }
    return false;
}

// Returns false only when the check cannot run; a broken chain still returns true with v->intact
// false and brokenAt and problem set.
bool AuditTrail::verify(Verdict *v, QString *error)
{
    *v = Verdict();
    if (!open(error, false))
        return false;
    // One snapshot: rows written while the check runs are not seen, and
    // the head read matches the rows read.
    {
        QSqlQuery query(m_connection->db);
        if (!query.exec(m_connection->mysql ? QStringLiteral("START TRANSACTION WITH CONSISTENT SNAPSHOT, READ ONLY")
                                            : QStringLiteral("BEGIN"))) {
            *error = query.lastError().text();
            return false;
        }
    }
    // Every failure ends the read transaction before returning the reason.
    const auto fail = [&](const QString &reason) {
        *error = reason;
        rollback();
        return false;
    };
    QVariantList head;
    if (!exec(QStringLiteral("SELECT last_id, hash FROM audit_head WHERE id = 1"), {}, error, &head))
        return fail(*error);

    // What the pruning rows say was removed: the hash of the last row each
    // removed, with that row's ID and the pruning row's.
    struct Removal
    {
        qint64 lastId, pruneId, rows;
    };
    // Keyed by the last_hash each pruning row recorded; notes lacking last_hash or last are
    // skipped, and a later pruning row with the same hash replaces an earlier one.
    std::unordered_map<std::string, Removal> removals;
    if (!select(QStringLiteral("SELECT ID, note FROM audit WHERE kind = 'prune' ORDER BY ID"), {}, 2,
                [&](const QVariantList &row) {
                    const auto fields = noteFields(bytes(row.at(1)));
                    const auto hash = fields.find("last_hash");
                    const auto last = fields.find("last");
                    const auto count = fields.find("rows");
                    if (hash != fields.end() && last != fields.end() && !hash->second.empty())
                        removals[hash->second] = {std::atoll(last->second.c_str()), row.at(0).toLongLong(),
                                                  count != fields.end() ? std::atoll(count->second.c_str()) : 0};
                },
                error))
        return fail(*error);

    bool chained = false;
    std::string prevHash;
    qint64 prevId = 0;
    const auto broken = [&](qint64 id, const QString &problem) {
        v->intact = false;
        v->brokenAt = id;
        v->problem = problem;
    };
    bool done = false;
    // Keyset paging: each page starts after the highest ID seen, beginning below every possible
    // ID.
    qint64 after = std::numeric_limits<qint64>::min();
    for (;;) {
        int read = 0;
        Row row;
        const bool ok = select(
            QStringLiteral("SELECT %1 FROM audit WHERE ID > ? ORDER BY ID LIMIT %2").arg(QLatin1String(kColumns)).arg(kVerifyPage),
            {after}, 11,
            [&](const QVariantList &r) {
                // read and after advance even once done is set, so the page count still reflects
                // rows returned.
                ++read;
                row.id = r.at(0).toLongLong();
                after = row.id;
                if (done)
                    return;
                row.at = bytes(r.at(1));
                row.account = r.at(2).toLongLong();
                row.address = bytes(r.at(3));
                row.kind = bytes(r.at(4));
                row.table = bytes(r.at(5));
                row.ids = bytes(r.at(6));
                row.records = bytes(r.at(7));
                row.note = bytes(r.at(8));
                row.prev = bytes(r.at(9));
                row.hash = bytes(r.at(10));
                // Leading rows without a hash are counted as unchained and skipped until the first
                // hashed row starts the chain.
                if (!chained) {
                    if (row.hash.empty()) {
                        ++v->unchained;
                        v->unchainedLastId = row.id;
                        prevId = row.id;
                        return;
                    }
                    chained = true;
                    v->firstId = row.id;
                    // A chain that does not start at genesis must be explained by a pruning row
                    // whose recorded last hash is this row's prev and whose last removed ID lies
                    // before this row.
                    if (row.prev != genesis()) {
                        const auto removal = removals.find(row.prev);
                        if (removal == removals.end() || removal->second.lastId >= row.id) {
                            broken(row.id, QStringLiteral("the row before it is missing and no pruning row accounts "
                                                          "for it: rows before ID %1 were removed")
                                               .arg(row.id));
                            done = true;
                            return;
                        }
                        v->startedAfterPruning = QStringLiteral("rows up to ID %1 were pruned (recorded in row %2)")
                                                     .arg(removal->second.lastId)
                                                     .arg(removal->second.pruneId);
                    }
                } else if (row.hash.empty()) {
                    broken(row.id, QStringLiteral("it carries no hash: written outside the chain, or its hash removed"));
                    done = true;
                    return;
                }
                // The hash is recomputed from the stored prev and fields, so any edited field or
                // prev shows here.
                if (rowHash(row.prev, row) != row.hash) {
                    broken(row.id, QStringLiteral("its fields do not match its hash: the row was changed"));
                    done = true;
                    return;
                }
                // From the second chained row on, prev must equal the previous row's hash; a jump
                // in IDs is reported as missing rows, for example prevId 10 and row 14 give "rows
                // 11 to 13 are missing".
                if (v->rows > 0 && row.prev != prevHash) {
                    if (row.id != prevId + 1)
                        broken(row.id, QStringLiteral("its predecessor is not row %1: rows %2 to %3 are missing")
                                           .arg(prevId)
                                           .arg(prevId + 1)
                                           .arg(row.id - 1));
                    else
                        broken(row.id, QStringLiteral("it does not follow row %1: row %1 was replaced, or rows "
                                                      "between them removed")
                                           .arg(prevId));
                    done = true;
                    return;
                }
                prevHash = row.hash;
                prevId = row.id;
                v->lastId = row.id;
                ++v->rows;
            },
            error);
        if (!ok)
            return fail(*error);
        // A page shorter than kVerifyPage is the last one.
        if (read < kVerifyPage || done)
            break;
    }
    rollback(); // the read transaction
    if (done)
        return true;
    // With the head row absent, only an all-unchained trail counts as intact.
    if (head.size() != 2) {
        // No row was written since the trail was made (or brought to the
        // chain) by this version; otherwise the head row is gone.
        if (chained)
            broken(v->lastId, QStringLiteral("the chain head (table audit_head) is missing"));
        else
            v->intact = true;
        return true;
    }
    const qint64 headId = head.at(0).toLongLong();
    const std::string headHash = bytes(head.at(1));
    v->headHash = headHash;
    // No chained rows but a non-empty head hash means rows that carried hashes are gone.
    if (!chained) {
        if (!headHash.empty())
            broken(headId, QStringLiteral("the chain head names row %1, but no row carries a hash: the chained "
                                          "rows were removed")
                               .arg(headId));
        else
            v->intact = true;
        return true;
    }
    // For example a head at 50 with the last chained row 47 reports rows 48 to 50 as missing.
    if (headId > v->lastId) {
        broken(v->lastId + 1, QStringLiteral("the chain head names row %1: rows %2 to %1 are missing")
                                  .arg(headId)
                                  .arg(v->lastId + 1));
        return true;
    }
    // For example a head at 45 with the last chained row 47 reports rows 46 and 47 as written
    // outside the chain.
    if (headId < v->lastId) {
        broken(headId + 1, QStringLiteral("rows %1 to %2 are not recorded in the chain head: written outside "
                                          "the chain")
                               .arg(headId + 1)
                               .arg(v->lastId));
        return true;
    }
    // Same last ID but a different hash means the last row itself was replaced.
    if (headHash != prevHash) {
        broken(headId, QStringLiteral("its hash differs from the one the chain head records: the row was replaced"));
        return true;
    }
    v->intact = true;
    return true;
}

// 'end' is fixed once, before any chunk: the first ID whose at is at or after the cutoff (compared
// as text), else MAX(ID)+1, else 0 for an empty table, which ends the loop at once.
bool AuditTrail::prune(const std::string &cutoff, qint64 chunk, Pruned *pruned, QString *error)
{
    *pruned = Pruned();
    if (!open(error))
        return false;
    // The rows to remove end before the first row written at or after the
    // cutoff: the trail loses an unbroken run of its oldest rows.
    qint64 end = 0;
    {
        QVariantList first, max;
        if (!exec(QStringLiteral("SELECT MIN(ID) FROM audit WHERE at >= ?"), {text(cutoff)}, error, &first)
            || !exec(QStringLiteral("SELECT MAX(ID) FROM audit"), {}, error, &max))
            return false;
        if (!first.isEmpty() && !first.at(0).isNull())
            end = first.at(0).toLongLong();
        else if (!max.isEmpty() && !max.at(0).isNull())
            end = max.at(0).toLongLong() + 1;
    }
    // Each chunk is its own transaction. For example rows 1 to 250 before the cutoff with chunk
    // 100 go as 1-100, 101-200, 201-250; the pruning rows get IDs above end, so later chunks never
    // remove them. A chunk of 0 or less removes nothing.
    for (;;) {
        if (!begin(Clock::now() + kCommandWait, error))
            return false;
        qint64 headId = 0;
        std::string prev;
        QVariantList first;
        if (!readHead(&headId, &prev, error)
            || !exec(QStringLiteral("SELECT MIN(ID) FROM audit"), {}, error, &first)) {
            rollback();
            return false;
        }
        const qint64 from = first.isEmpty() || first.at(0).isNull() ? end : first.at(0).toLongLong();
        const qint64 last = std::min(end - 1, from + chunk - 1);
        // from rises to end or beyond once every older row is gone, which ends the pruning.
        if (last < from) {
            rollback();
            return true;
        }
        QVariantList lastRow, count;
        // The at and hash of the last row removed go into the note, so verify accepts the
        // surviving first row whose prev is that hash.
        if (!exec(QStringLiteral("SELECT at, hash FROM audit WHERE ID <= ? ORDER BY ID DESC LIMIT 1"), {last}, error,
                  &lastRow)
            || !exec(QStringLiteral("SELECT COUNT(*) FROM audit WHERE ID <= ?"), {last}, error, &count)
            || !exec(QStringLiteral("DELETE FROM audit WHERE ID <= ?"), {last}, error)) {
            rollback();
            return false;
        }
        const qint64 removed = count.isEmpty() ? 0 : count.at(0).toLongLong();
        std::vector<Row> rows(1);
        Row &row = rows.front();
        row.at = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
        row.account = 0;
        row.kind = "prune";
        row.table = "audit";
        row.note = "rows=" + std::to_string(removed) + ";first=" + std::to_string(from) + ";last=" + std::to_string(last)
                   + ";last_at=" + (lastRow.isEmpty() ? std::string() : bytes(lastRow.at(0)))
                   + ";last_hash=" + (lastRow.isEmpty() ? std::string() : bytes(lastRow.at(1)));
        // headId includes MAX(ID) when m_checkLastId is set, so the pruning row does not collide
        // with rows written outside the chain.
        row.id = headId + 1;
        row.prev = prev;
        row.hash = rowHash(prev, row);
        if (!insertRows(rows, error)
            || !exec(QStringLiteral("UPDATE audit_head SET last_id = ?, hash = ? WHERE id = 1"),
                     {row.id, text(row.hash)}, error)) {
            rollback();
            return false;
        }
        QSqlQuery commit(m_connection->db);
        if (!commit.exec(QStringLiteral("COMMIT"))) {
            *error = commit.lastError().text();
            rollback();
            return false;
        }
        // Totals grow per committed chunk; if a later chunk fails, the earlier chunks stay removed
        // and recorded.
        pruned->rows += removed;
        ++pruned->pruningRows;
    }
}

// ---- AuditLog ------------------------------------------------------------------

AuditLog::AuditLog(const DatabaseUrl &trail)
    : m_url(trail)
    , m_thread([this] { run(); })
{}

// Stopping joins the writer thread, which first writes whatever is still queued.
AuditLog::~AuditLog()
{
    stop();
}

// Texts share one buffer and rows hold offset and length: appending "abc" to a 10-byte buffer
// gives {10, 3}. The buffer's capacity is reused each time the queues swap.
AuditLog::TextRef AuditLog::Queue::append(const std::string &text)
{
    const TextRef ref{texts.size(), text.size()};
    texts += text;
    return ref;
}

// The timestamp is taken at the call, not at the write. The Waiter lives on this stack frame and
// the queued row points to it, so every exit must detach it unless the writer has already
// answered.
bool AuditLog::add(AuditEntry entry)
{
    const qint64 at = QDateTime::currentSecsSinceEpoch();
    const Clock::time_point deadline = Clock::now() + kWait;
    Waiter waiter;
    std::unique_lock lock(m_mutex);
    // Waits for room below kMaxQueued until the deadline; a full queue past the deadline or a
    // stopping log refuses the row.
    if (!m_progress.wait_until(lock, deadline, [this] { return m_queue.rows.size() < kMaxQueued || m_stopping; })
        || m_stopping)
        return false;
    const quint64 generation = m_generation;
    const size_t index = m_queue.rows.size();
    m_queue.rows.push_back({at, entry.account, entry.kind, entry.table, m_queue.append(entry.address),
                            m_queue.append(entry.ids), m_queue.append(entry.records), deadline, &waiter});
    // The writer is woken only when the queue was empty; otherwise it is either already woken or
    // still writing and will find the queue on its next loop.
    if (index == 0)
        m_wake.notify_one();
    // outcome 1 means committed, 2 means the write failed; 0 is still waiting.
    if (waiter.done.wait_until(lock, deadline, [&waiter] { return waiter.outcome != 0; }))
        return waiter.outcome == 1;
    // Given up: the row no longer points here. Still queued, it is never
    // written; being written, it may still be committed.
    if (generation == m_generation)
        m_queue.rows[index].waiter = nullptr;
    else
        m_taken.rows[index].waiter = nullptr;
    return false;
}

// Only the first call acts. The writer drains the queue before it exits; the final notify_all
// releases requests still waiting for room, which then see m_stopping.
void AuditLog::stop()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        m_stopping = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable())
        m_thread.join();
    m_progress.notify_all();
}

// Order is kept and repeats dropped: {5, 3, 5, 7} gives "5,3,7". Up to 64 numbers are checked by a
// scan of the earlier ones, more through a hash set; both give the same text.
std::string AuditLog::join(const std::vector<qint64> &numbers)
{
    // Most lists are a page of distinct row IDs; repeats (the record of
    // several images) are dropped, first occurrence kept.
    std::string text;
    text.reserve(numbers.size() * 8);
    std::unordered_set<qint64> seen;
    const bool fewNumbers = numbers.size() <= 64;
    for (size_t i = 0; i < numbers.size(); ++i) {
        const qint64 n = numbers[i];
        const bool repeated = fewNumbers
            ? std::find(numbers.begin(), numbers.begin() + qsizetype(i), n) != numbers.begin() + qsizetype(i)
            : !seen.insert(n).second;
        if (repeated)
            continue;
        if (!text.empty())
            text.push_back(',');
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
        text.append(digits, size_t(end - digits));
    }
    return text;
}

// Unlike join, repeats and order are kept. 21 bytes per key cover the longest qint64 text (20
// characters) and a comma; the string is cut to the used length.
std::string AuditLog::joinKeys(const std::vector<qint64> &keys)
{
    std::string text;
    text.resize(keys.size() * 21);
    char *at = text.data();
    for (size_t i = 0; i < keys.size(); ++i) {
        if (i > 0)
            *at++ = ',';
        at = std::to_chars(at, at + 20, keys[i]).ptr;
    }
    text.resize(size_t(at - text.data()));
    return text;
}

void AuditLog::run()
{
    AuditTrail trail(m_url);
    std::vector<AuditTrail::Row> rows;
    std::vector<size_t> written; // rows of m_taken whose request waits
    QString error, reported;
    bool failing = false;
    // The trail is brought to this version when the server starts; when it
    // cannot be, the first rows try again (and their requests are refused).
    if (!trail.open(&error)) {
        std::fprintf(stderr, "medifolio-server: audit trail %s: %s\n", qPrintable(m_url.describe()), qPrintable(error));
        reported = error;
        failing = true;
    }
    std::unique_lock lock(m_mutex);
    for (;;) {
        // With m_stopping set the loop still writes what is queued and ends only when the queue is
        // empty.
        m_wake.wait(lock, [this] { return !m_queue.rows.empty() || m_stopping; });
        if (m_queue.rows.empty())
            break;
        // Everything queued is taken at once; the buffers go back and
        // forth between the two queues and keep their size.
        m_taken.rows.clear();
        m_taken.texts.clear();
        std::swap(m_taken, m_queue);
        // Incremented under the lock together with the swap, so add can tell which queue holds its
        // row.
        ++m_generation;
        written.clear();
        Clock::time_point deadline = Clock::time_point::max();
        // Only rows whose request still waits are written; rows given up before the swap are
        // dropped. The batch's deadline is the earliest of their deadlines.
        for (size_t i = 0; i < m_taken.rows.size(); ++i) {
            if (m_taken.rows[i].waiter) {
                written.push_back(i);
                deadline = std::min(deadline, m_taken.rows[i].deadline);
            }
        }
        lock.unlock();
        // The swap emptied m_queue, so requests waiting for room may proceed.
        m_progress.notify_all();

        rows.resize(written.size());
        qint64 textAt = -1;
        std::string atText;
        // This runs without the lock: add touches m_taken only to clear a waiter pointer, under
        // the lock, and this loop does not read waiter pointers.
        for (size_t k = 0; k < written.size(); ++k) {
            const Row &queued = m_taken.rows[written[k]];
            AuditTrail::Row &row = rows[k];
            // Rows come in runs of the same second: the text is made once a run.
            if (queued.at != textAt) {
                atText = QDateTime::fromSecsSinceEpoch(queued.at, Qt::UTC)
                             .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                             .toStdString();
                textAt = queued.at;
            }
            row.at = atText;
            row.account = queued.account;
            row.address = m_taken.text(queued.address);
            row.kind = queued.kind;
            row.table = queued.table;
            row.ids = m_taken.text(queued.ids);
            row.records = m_taken.text(queued.records);
            row.note.clear();
        }
        // The lock is waited for a little less than the requests wait, so
        // that a row is not committed just after its request gave up.
        const bool ok = trail.append(rows, deadline - kLockMargin, &error);
        if (!ok) {
            // A fresh connection for the next rows.
            trail.close();
            // A failure is printed when it starts or when its message changes, not for every batch
            // that repeats it.
            if (!failing || error != reported)
                std::fprintf(stderr, "medifolio-server: %zu audit rows could not be written (%s); their requests "
                                     "are refused\n",
                             rows.size(), qPrintable(error));
            reported = error;
            failing = true;
        } else if (failing && !rows.empty()) {
            std::fprintf(stderr, "medifolio-server: audit rows are written again\n");
            failing = false;
            reported.clear();
        }

        lock.lock();
        // Under the lock: a request that gave up is gone with its waiter.
        for (size_t i : written) {
            if (Waiter *waiter = m_taken.rows[i].waiter) {
                waiter->outcome = ok ? 1 : 2;
                waiter->done.notify_one();
            }
        }
    }
}
