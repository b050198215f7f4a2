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
    };
    // Rows and the texts they refer to.
    struct Queue
    {
        std::vector<Row> rows;
        std::string texts;
        TextRef append(const std::string &text);
        QByteArray utf8(TextRef ref) const { return QByteArray(texts.data() + ref.at, qsizetype(ref.size)); }
        QString latin1(TextRef ref) const { return QString::fromLatin1(texts.data() + ref.at, qsizetype(ref.size)); }
    };
    void run();
    // Writes rows [from, from + count) in one transaction.
    void write(const Queue &queue, size_t from, size_t count);
    bool insert(const Queue &queue, size_t from, size_t count);
    // 'utf8Texts': the texts as UTF-8 QByteArrays (the SQLite back end's
    // fastest binding) rather than QStrings.
    static QVariantList bindsOf(const Queue &queue, const Row &row, bool utf8Texts);

    Storage &m_archive;
    std::mutex m_mutex;
    std::condition_variable m_wake;     // rows queued, or stopping
    std::condition_variable m_progress; // rows taken from the queue
    Queue m_queue;
    bool m_stopping = false;
    std::thread m_thread;
};
