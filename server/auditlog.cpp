#include "auditlog.h"

#include <QDateTime>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <unordered_set>

#include <cstdio>

namespace {

// Rows per batch (one transaction) and per INSERT statement.
constexpr size_t kBatch = 1000;
constexpr size_t kPiece = 50;
// Requests wait while this many rows are queued: the trail never falls
// behind without bound, and no row is dropped.
constexpr size_t kMaxQueued = 100000;
// How long rows may wait in the queue.
constexpr std::chrono::milliseconds kPause(500);

} // namespace

AuditLog::AuditLog(Storage &archive)
    : m_archive(archive)
    , m_thread([this] { run(); })
{}

AuditLog::~AuditLog()
{
    stop();
}

AuditLog::TextRef AuditLog::Queue::append(const std::string &text)
{
    const TextRef ref{texts.size(), text.size()};
    texts += text;
    return ref;
}

void AuditLog::add(AuditEntry entry)
{
    const qint64 at = QDateTime::currentSecsSinceEpoch();
    std::unique_lock lock(m_mutex);
    m_progress.wait(lock, [this] { return m_queue.rows.size() < kMaxQueued || m_stopping; });
    m_queue.rows.push_back({at, entry.account, entry.kind, entry.table, m_queue.append(entry.address),
                            m_queue.append(entry.ids), m_queue.append(entry.records)});
    // The writer comes by on its own within kPause; woken early only for a
    // full batch.
    if (m_queue.rows.size() == kBatch)
        m_wake.notify_one();
}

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
    std::unique_lock lock(m_mutex);
    Queue taken;
    for (;;) {
        m_wake.wait_for(lock, kPause, [this] { return m_queue.rows.size() >= kBatch || m_stopping; });
        if (m_queue.rows.empty()) {
            if (m_stopping)
                break;
            continue;
        }
        // Everything queued is taken at once, so that the requests, which
        // queue under the same lock, never wait while rows are moved.
        // The buffers go back and forth between the two queues and keep
        // their size: no allocation once the load is steady.
        taken.rows.clear();
        taken.texts.clear();
        std::swap(taken, m_queue);
        lock.unlock();
        m_progress.notify_all();
        for (size_t at = 0; at < taken.rows.size(); at += kBatch)
            write(taken, at, std::min(kBatch, taken.rows.size() - at));
        lock.lock();
    }
}

void AuditLog::write(const Queue &queue, size_t from, size_t count)
{
    bool ok = true;
    QString error;
    if (m_archive.dialect() == SqlDialect::SQLite) {
        // One prepared single-row insert, run for each row in one
        // transaction: one commit, one wait for the disk.
        QList<QVariantList> values;
        values.reserve(qsizetype(count));
        for (size_t i = from; i < from + count; ++i)
            values << bindsOf(queue, queue.rows[i], true);
        ok = m_archive.runEach(QStringLiteral("INSERT INTO audit (at, account, address, kind, tbl, ids, records) "
                                              "VALUES (?, ?, ?, ?, ?, ?, ?)"),
                               values, &error);
    } else {
        // Pieces of a fixed number of rows, so that each piece's statement
        // is prepared once and kept: full pieces, then single rows.
        size_t at = from;
        while (ok && at < from + count) {
            const size_t piece = from + count - at >= kPiece ? kPiece : 1;
            ok = insert(queue, at, piece);
            at += piece;
        }
    }
    if (!ok)
        std::fprintf(stderr, "medifolio-server: %zu audit rows could not be written\n", count);
}

QVariantList AuditLog::bindsOf(const Queue &queue, const Row &row, bool utf8Texts)
{
    // Rows come in runs of the same second: the text is made once a run.
    thread_local qint64 textAt = -1;
    thread_local QString text;
    if (row.at != textAt) {
        text = QDateTime::fromSecsSinceEpoch(row.at, Qt::UTC).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        textAt = row.at;
    }
    if (utf8Texts) {
        // The SQLite back end binds UTF-8 bytes as text directly.
        return {text,
                row.account,
                queue.utf8(row.address),
                QByteArray(row.kind),
                QByteArray(row.table),
                queue.utf8(row.ids),
                queue.utf8(row.records)};
    }
    return {text,
            row.account,
            QString::fromUtf8(queue.utf8(row.address)),
            QString::fromLatin1(row.kind),
            QString::fromLatin1(row.table),
            queue.latin1(row.ids),
            queue.latin1(row.records)};
}

bool AuditLog::insert(const Queue &queue, size_t from, size_t count)
{
    QString sql = QStringLiteral("INSERT INTO audit (at, account, address, kind, tbl, ids, records) VALUES ");
    QVariantList binds;
    binds.reserve(qsizetype(count * 7));
    for (size_t i = from; i < from + count; ++i) {
        sql += i > from ? QStringLiteral(", (?, ?, ?, ?, ?, ?, ?)") : QStringLiteral("(?, ?, ?, ?, ?, ?, ?)");
        binds << bindsOf(queue, queue.rows[i], false);
    }
    return m_archive.run(StatementKind::Insert, sql, binds).ok;
}
