/*
 * Implements the sign-in throttle on top of the archive database, so every server copy sharing
 * that database sees the same counts. begin() writes the attempt's row first, then counts the
 * earlier rows for the account key and the address prefix and checks the trust table, answering
 * Go, Wait or Error. The caller then calls succeeded(), failed() or release(). A Wait or Error
 * result removes the row itself. Every 64th attempt of this copy prunes rows older than their
 * memory windows.
 */
#include "service/signinthrottle.h"

#include <QDateTime>

#include <sodium.h>

#include <algorithm>

#include <arpa/inet.h>

namespace {

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// Seconds to wait until 'until' (Unix milliseconds), rounded up.
int secondsUntil(qint64 until, qint64 now)
{
    // Rounds up so that a wait of 1 to 1000 ms reports 1 second. For example, 1001 ms left gives
    // (1001 + 999) / 1000 = 2, and a past time gives 0.
    return until > now ? int((until - now + 999) / 1000) : 0;
}

// Old rows are dropped at every this many attempts of a server copy.
constexpr unsigned kPruneEvery = 64;

} // namespace

SignInThrottle::SignInThrottle(Storage &archive)
    : m_archive(archive)
{}

// The table stores the 64-digit hex SHA-256 of the UTF-8 text, never the typed account key itself,
// so keys have a fixed length whatever is typed.
QString SignInThrottle::digest(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    unsigned char hash[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(hash, reinterpret_cast<const unsigned char *>(bytes.constData()), size_t(bytes.size()));
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(hash), sizeof hash).toHex());
}

QString SignInThrottle::prefixOf(const QString &address)
{
    // The address as the HTTP side gives it; a zone ("fe80::1%eth0") is not
    // part of the prefix.
    const QByteArray text = address.section(u'%', 0, 0).toLatin1();
    unsigned char v4[4];
    unsigned char v6[16];
    char out[INET6_ADDRSTRLEN];
    if (inet_pton(AF_INET, text.constData(), v4) == 1) {
        v4[3] = 0;
        if (inet_ntop(AF_INET, v4, out, sizeof out))
            return QString::fromLatin1(out) + QStringLiteral("/24");
    } else if (inet_pton(AF_INET6, text.constData(), v6) == 1) {
        static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        if (std::equal(kMapped, kMapped + 12, v6)) {
            std::copy(v6 + 12, v6 + 16, v4);
            v4[3] = 0;
            if (inet_ntop(AF_INET, v4, out, sizeof out))
                return QString::fromLatin1(out) + QStringLiteral("/24");
        }
        // Native IPv6 keeps its first 8 bytes. Text that parses as neither family falls through to
        // an "other:" key of at most 58 characters of the given address.
        std::fill(v6 + 8, v6 + 16, 0);
        if (inet_ntop(AF_INET6, v6, out, sizeof out))
            return QString::fromLatin1(out) + QStringLiteral("/64");
    }
    return QStringLiteral("other:") + address.left(58);
}

int SignInThrottle::accountDelay(int failures)
{
    if (failures < AccountFailures)
        return 0;
    // There is no delay below AccountFailures. From there the wait doubles every StepFailures
    // failures: 5 failures gives 0 doublings and 1 s, 55 gives 2 s, and 255 gives 32 s. Six or
    // more doublings (305 failures or more) give MaxWaitSeconds directly, which also keeps the
    // shift small.
    const int doublings = (failures - AccountFailures) / StepFailures;
    return doublings >= 6 ? MaxWaitSeconds : std::min(MaxWaitSeconds, 1 << doublings);
}

SignInThrottle::Attempt SignInThrottle::begin(const QString &account, const std::string &address)
{
    Attempt a;
    a.accountKey = digest(account);
    a.prefix = prefixOf(QString::fromStdString(address));
    const qint64 t = nowMs();
    // fetch_add returns the count before this attempt, so the first attempt of a copy prunes, then
    // every 64th after it.
    if (m_attempts.fetch_add(1) % kPruneEvery == 0)
        prune(t);

    const SqlResult added = m_archive.run(
        StatementKind::Insert, QStringLiteral("INSERT INTO signin_failures (account_key, prefix, at) VALUES (?, ?, ?)"),
        {a.accountKey, a.prefix, t});
    // If the row cannot be written, the Attempt keeps its default outcome Error and id 0, and
    // nothing needs removing.
    if (!added.ok || added.insertId <= 0)
        return a;
    a.id = added.insertId;

    // Only attempts recorded before this one count against it.
    const SqlResult byAccount = m_archive.run(
        StatementKind::Select,
        QStringLiteral("SELECT COUNT(*), MAX(at), SUM(CASE WHEN prefix = ? THEN 1 ELSE 0 END) FROM signin_failures "
                       "WHERE account_key = ? AND at > ? AND id < ?"),
        {a.prefix, a.accountKey, t - AccountMemorySeconds * 1000, a.id});
    const SqlResult byPrefix = m_archive.run(
        StatementKind::Select,
        QStringLiteral("SELECT COUNT(*), MAX(at) FROM signin_failures WHERE prefix = ? AND at > ? AND id < ?"),
        {a.prefix, t - PrefixMemorySeconds * 1000, a.id});
    const SqlResult trusted = m_archive.run(
        StatementKind::Select,
        QStringLiteral("SELECT COUNT(*) FROM signin_trusted WHERE account_key = ? AND prefix = ? AND at > ?"),
        {a.accountKey, a.prefix, t - TrustMemorySeconds * 1000});
    // Any failed or malformed count removes the row just written, so an outage adds no failures.
    if (!byAccount.ok || !byPrefix.ok || !trusted.ok || byAccount.rowCount() != 1 || byPrefix.rowCount() != 1
        || trusted.rowCount() != 1) {
        release(a);
        a.id = 0;
        a.outcome = Attempt::Error;
        return a;
    }
    const int accountFailures = byAccount.cell(0, 0).toInt();
    const qint64 accountLast = byAccount.cell(0, 1).toLongLong();
    const int fromHere = byAccount.cell(0, 2).toInt();
    const int prefixFailures = byPrefix.cell(0, 0).toInt();
    const qint64 prefixLast = byPrefix.cell(0, 1).toLongLong();

    int seconds = 0;
    // A prefix is trusted only if it has a trusted row and no recent failure for this account. A
    // trusted owner skips both the account wait and the prefix wait.
    if (trusted.cell(0, 0).toLongLong() == 0 || fromHere > 0) {
        if (accountFailures >= AccountFailures)
            seconds = secondsUntil(accountLast + qint64(accountDelay(accountFailures)) * 1000, t);
        if (prefixFailures >= PrefixFailures)
            seconds = std::max(seconds, secondsUntil(prefixLast + 1000, t));
    }
    if (seconds > 0) {
        release(a);
        a.id = 0;
        a.outcome = Attempt::Wait;
        a.seconds = seconds;
        return a;
    }
    a.outcome = Attempt::Go;
    return a;
}

void SignInThrottle::failed(const Attempt &)
{
    // The row written by begin() is the failure.
}

void SignInThrottle::succeeded(const Attempt &attempt)
{
    // Only a Go attempt has a row and a checked password, so Wait or Error results change nothing.
    if (attempt.outcome != Attempt::Go)
        return;
    // Deleting every failure of this account from this prefix also removes the attempt's own row,
    // since that row has the same key and prefix.
    m_archive.run(StatementKind::Update,
                  QStringLiteral("DELETE FROM signin_failures WHERE account_key = ? AND prefix = ?"),
                  {attempt.accountKey, attempt.prefix});
    const qint64 t = nowMs();
    const SqlResult refreshed = m_archive.run(
        StatementKind::Update, QStringLiteral("UPDATE signin_trusted SET at = ? WHERE account_key = ? AND prefix = ?"),
        {t, attempt.accountKey, attempt.prefix});
    // A second copy may add the same pair at the same moment: its row does
    // as well as this one.
    if (refreshed.ok && refreshed.rowsAffected == 0)
        m_archive.run(StatementKind::Insert,
                      QStringLiteral("INSERT INTO signin_trusted (account_key, prefix, at) VALUES (?, ?, ?)"),
                      {attempt.accountKey, attempt.prefix, t});
}

void SignInThrottle::release(const Attempt &attempt)
{
    if (attempt.id > 0)
        m_archive.run(StatementKind::Update, QStringLiteral("DELETE FROM signin_failures WHERE id = ?"), {attempt.id});
}

void SignInThrottle::prune(qint64 now)
{
    // Failures are kept for the account window, which is at least as long as the prefix window.
    // Trust rows are kept for the trust window.
    m_archive.run(StatementKind::Update, QStringLiteral("DELETE FROM signin_failures WHERE at < ?"),
                  {now - AccountMemorySeconds * 1000});
    m_archive.run(StatementKind::Update, QStringLiteral("DELETE FROM signin_trusted WHERE at < ?"),
                  {now - TrustMemorySeconds * 1000});
}
