// The audit trail of session mode: one row per statement, image transfer
// and sign-in event (time, account, address, kind, table, row IDs, record
// IDs; never values) in the append-only table "audit". Rows are queued by
// the request threads and written by one thread, many to a statement, so
// that the trail costs the requests no commit of their own. Rows wait at
// most half a second; stop() (and the destructor) writes everything
// queued.
#pragma once

#include <QString>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "storage.h"

// Nothing in an entry is a Qt string: the request thread that makes it
// and the writer that frees it then share no allocator work but the two
// lists.
struct AuditEntry
{
    qint64 account = 0; // doctor.number; -1 for the operator key
    std::string address;
    const char *kind = "";  // read, insert, update, denied, image-read, image-write, signin, ...
    const char *table = ""; // the table concerned, or empty
    std::string ids;        // IDs of the rows concerned, joined by ","
    std::string records;    // record IDs concerned, joined by ","
};

class AuditLog
{
public:
    explicit AuditLog(Storage &archive);
    ~AuditLog();
    AuditLog(const AuditLog &) = delete;
    AuditLog &operator=(const AuditLog &) = delete;

    void add(AuditEntry entry);
    // Writes every queued row, then ends the writer.
    void stop();

    // Distinct numbers in first-seen order, joined by ",".
    static std::string join(const std::vector<qint64> &numbers);
    // Numbers known to be distinct (the keys of one table's rows), joined
    // by "," as they come.
    static std::string joinKeys(const std::vector<qint64> &keys);

private:
    struct Row
    {
        qint64 at; // Unix time
        AuditEntry entry;
    };
    void run();
    // Writes rows [from, from + count) in one transaction.
    void write(const std::vector<Row> &rows, size_t from, size_t count);
    bool insert(const std::vector<Row> &rows, size_t from, size_t count);
    // 'utf8Texts': the texts as UTF-8 QByteArrays (the SQLite back end's
    // fastest binding) rather than QStrings.
    static QVariantList bindsOf(const Row &row, bool utf8Texts);

    Storage &m_archive;
    std::mutex m_mutex;
    std::condition_variable m_wake;     // rows queued, or stopping
    std::condition_variable m_progress; // rows taken from the queue
    std::vector<Row> m_queue;
    bool m_stopping = false;
    std::thread m_thread;
};
