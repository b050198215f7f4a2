// The audit trail of session mode: one row per statement, image transfer
// and sign-in event (time, account, address, kind, table, row IDs, record
// IDs; never values) in the append-only table "audit".
//
// A request's row is committed before the request is answered: add()
// queues the row and waits; one writer thread takes every row queued,
// writes them in one transaction and wakes their requests (a group
// commit: many requests share one commit, each waits for its own). When
// the row cannot be committed within kWait, or the database refuses it,
// add() answers false and the request must not be answered with its data.
// A row whose request gave up while the row was being written may still
// be committed: the trail may list a request that was refused, never miss
// one that was answered.
//
// The rows form a hash chain: each carries the hash of the row before it
// ("prev") and its own ("hash", SHA-256 over prev and the row's fields,
// see AuditTrail::rowHash). Writers take the chain head (table audit_head,
// one row: the last row's ID and hash) inside their transaction (SQLite:
// BEGIN IMMEDIATE on the trail's file; MariaDB: the head row read FOR
// UPDATE), so that several server copies on one database keep one chain.
// Row IDs are given by the writer: the row after the head's.
#pragma once

#include <QString>
#include <QVariantList>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/dburl.h"

// Nothing in an entry is a Qt string. Its texts are copied into the
// queue's one text buffer, so that the request thread that made them also
// frees them (memory freed by another thread than the one that took it
// costs the allocator locks both threads then wait for).
struct AuditEntry
{
    qint64 account = 0; // doctor.number; -1 for the operator key
    std::string address;
    const char *kind = "";  // read, insert, update, denied, image-read, image-write, signin, ...
    const char *table = ""; // the table concerned, or empty
    std::string ids;        // IDs of the rows concerned, joined by ","
    std::string records;    // record IDs concerned, joined by ","
};

class AuditTrailConnection;

// A connection of its own to the audit database (SQLite file or MariaDB),
// used by one thread: the writer of a server, or an audit command.
class AuditTrail
{
public:
    explicit AuditTrail(const DatabaseUrl &url);
    ~AuditTrail();
    AuditTrail(const AuditTrail &) = delete;
    AuditTrail &operator=(const AuditTrail &) = delete;

    // One row as written: texts as stored (UTF-8; in practice ASCII).
    struct Row
    {
        qint64 id = 0;
        std::string at; // "yyyy-MM-dd HH:mm:ss", UTC
        qint64 account = 0;
        std::string address, kind, table, ids, records, note;
        std::string prev, hash;
    };

    // Opens the connection (again, after a failure) and, the first time,
    // with 'prepare', brings the tables to this version: creates them where
    // missing, adds the chain's columns to a trail written before them, and
    // the head row. Writing opens with it, reading (verify, select) without.
    bool open(QString *error, bool prepare = true);
    void close();

    // Appends 'rows' (their id, prev and hash are set here) in one
    // transaction holding the chain head. Waits for a lock held elsewhere
    // at most until 'deadline' (steady clock). False: nothing was stored
    // (a MariaDB connection lost in the commit is opened again to learn
    // whether the rows are in).
    bool append(std::vector<Row> &rows, std::chrono::steady_clock::time_point deadline, QString *error);

    // The hash of a row that follows 'prev': SHA-256, as 64 lower-case hex
    // digits, over a version tag, 'prev' and the row's fields (ID, at,
    // account, address, kind, tbl, ids, records, note), each written as
    // its length in bytes, ':' and its bytes.
    static std::string rowHash(const std::string &prev, const Row &row);
    // The predecessor of the first row of a chain.
    static const std::string &genesis();

    struct Verdict
    {
        bool intact = false;
        qint64 brokenAt = 0; // the row ID where the chain breaks
        QString problem;     // what is wrong there
        qint64 rows = 0;     // rows checked
        qint64 firstId = 0, lastId = 0;
        qint64 unchained = 0; // rows written before the chain, not checked
        qint64 unchainedLastId = 0;
        QString startedAfterPruning; // how the first row's predecessor is accounted for
        std::string headHash;
    };
    // Reads the whole trail in one snapshot and checks every link. False
    // with a reason when the trail could not be read.
    bool verify(Verdict *verdict, QString *error);

    struct Pruned
    {
        qint64 rows = 0;
        qint64 pruningRows = 0; // rows written to record the pruning
    };
    // Deletes the rows written before 'cutoff' ("yyyy-MM-dd HH:mm:ss", UTC),
    // oldest first, in transactions of up to 'chunk' rows; each also
    // appends a row of kind "prune" recording how many rows it removed, up
    // to which ID and time, and the hash of the last one removed.
    bool prune(const std::string &cutoff, qint64 chunk, Pruned *pruned, QString *error);

    // Runs a read statement on the connection (the audit commands' reports).
    bool select(const QString &sql, const QVariantList &binds, int columns,
                const std::function<void(const QVariantList &)> &row, QString *error);

private:
    bool prepareOnce(QString *error);
    bool prepareSchema(QString *error);
    bool begin(std::chrono::steady_clock::time_point deadline, QString *error);
    bool readHead(qint64 *lastId, std::string *hash, QString *error);
    bool insertRows(const std::vector<Row> &rows, QString *error);
    bool exec(const QString &sql, const QVariantList &binds, QString *error, QVariantList *firstRow = nullptr);
    void rollback();

    DatabaseUrl m_url;
    std::unique_ptr<AuditTrailConnection> m_connection;
    bool m_prepared = false;
    bool m_checkLastId = true; // look for rows after the head's
};

class AuditLog
{
public:
    // How long add() waits for its row to be committed.
    static constexpr std::chrono::seconds kWait{5};

    explicit AuditLog(const DatabaseUrl &trail);
    ~AuditLog();
    AuditLog(const AuditLog &) = delete;
    AuditLog &operator=(const AuditLog &) = delete;

    // Queues the row and returns once it is committed (true) or could not
    // be (false: the database refused it, kWait passed, or the log stops).
    bool add(AuditEntry entry);
    // Writes every queued row, then ends the writer; add() answers false
    // from then on.
    void stop();

    // Distinct numbers in first-seen order, joined by ",".
    static std::string join(const std::vector<qint64> &numbers);
    // Numbers known to be distinct (the keys of one table's rows), joined
    // by "," as they come.
    static std::string joinKeys(const std::vector<qint64> &keys);

private:
    using Clock = std::chrono::steady_clock;
    // A request waiting for its row: woken alone when its row's outcome is
    // known (0 waiting, 1 committed, 2 failed).
    struct Waiter
    {
        int outcome = 0;
        std::condition_variable done;
    };
    // A text of a row: where it stands in the queue's text buffer.
    struct TextRef
    {
        size_t at = 0, size = 0;
    };
    struct Row
    {
        qint64 at; // Unix time
        qint64 account;
        const char *kind;
        const char *table;
        TextRef address, ids, records;
        Clock::time_point deadline;
        // The waiting request (null once it gave up). Read and written
        // under the mutex only.
        Waiter *waiter;
    };
    // Rows and the texts they refer to.
    struct Queue
    {
        std::vector<Row> rows;
        std::string texts;
        TextRef append(const std::string &text);
        std::string text(TextRef ref) const { return texts.substr(ref.at, ref.size); }
    };
    void run();

    DatabaseUrl m_url;
    std::mutex m_mutex;
    std::condition_variable m_wake;     // rows queued, or stopping
    std::condition_variable m_progress; // rows taken from the queue
    Queue m_queue;                      // rows waiting for the writer
    Queue m_taken;                      // rows the writer is writing
    quint64 m_generation = 0;           // queues taken so far
    bool m_stopping = false;
    std::thread m_thread;
};
