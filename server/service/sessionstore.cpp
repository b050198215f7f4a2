#include "service/sessionstore.h"

#include <QDateTime>

#include <sodium.h>

#include <cstdlib>
#include <sys/random.h>

namespace {

qint64 now()
{
    return QDateTime::currentSecsSinceEpoch();
}

// A request refreshes its session's last-use time at most this often, so
// that reads do not each write to the database.
constexpr qint64 kRefreshSeconds = 60;

// Sessions remembered at most; past it, those whose time is up are dropped,
// and all of them if that is not enough.
constexpr size_t kCacheEntries = 4096;

bool randomBytes(unsigned char *out, size_t size)
{
    size_t got = 0;
    while (got < size) {
        const ssize_t n = getrandom(out + got, size - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        got += size_t(n);
    }
    return true;
}

} // namespace

SessionStore::SessionStore(Storage &archive, int idleMinutes, int cacheMilliseconds, int lifetimeHours)
    : m_archive(archive)
    , m_idleSeconds(qint64(idleMinutes) * 60)
    , m_lifetimeSeconds(qint64(lifetimeHours) * 3600)
    , m_cacheTime(std::chrono::milliseconds(qMax(0, cacheMilliseconds)))
{
    if (sodium_init() < 0)
        std::abort(); // no working hash: no session could be checked
}

bool SessionStore::looksLikeToken(QByteArrayView text)
{
    if (text.size() != TokenLength)
        return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

QString SessionStore::digest(QByteArrayView token)
{
    // SHA-256 in lower-case hex; libsodium's, as every statement pays for it.
    unsigned char hash[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(hash, reinterpret_cast<const unsigned char *>(token.data()), size_t(token.size()));
    char hex[2 * crypto_hash_sha256_BYTES];
    static constexpr char kDigits[] = "0123456789abcdef";
    for (size_t i = 0; i < sizeof hash; ++i) {
        hex[2 * i] = kDigits[hash[i] >> 4];
        hex[2 * i + 1] = kDigits[hash[i] & 15];
    }
    return QString::fromLatin1(hex, qsizetype(sizeof hex));
}

QByteArray SessionStore::open(qint64 account, int edition, const std::string &address)
{
    unsigned char bytes[TokenLength / 2];
    if (!randomBytes(bytes, sizeof bytes))
        return {};
    const QByteArray token = QByteArray(reinterpret_cast<const char *>(bytes), sizeof bytes).toHex();
    const qint64 t = now();
    // Sessions idle or begun past their time are dropped as new ones begin.
    m_archive.run(StatementKind::Update, QStringLiteral("DELETE FROM sessions WHERE seen < ? OR created < ?"),
                  {t - m_idleSeconds, t - m_lifetimeSeconds});
    const SqlResult stored = m_archive.run(
        StatementKind::Insert,
        QStringLiteral(
            "INSERT INTO sessions (token_hash, account, edition, address, created, seen) VALUES (?, ?, ?, ?, ?, ?)"),
        {digest(token), account, edition, QString::fromStdString(address), t, t});
    return stored.ok ? token : QByteArray();
}

std::optional<AccessAccount> SessionStore::find(QByteArrayView token, std::optional<ReadsTogether> *reads)
{
    if (!looksLikeToken(token))
        return std::nullopt;
    const qint64 t = now();
    if (std::optional<AccessAccount> account = remembered(token, t))
        return account;
    // A session ended or an account changed while the database is read
    // must not be remembered from this read.
    const quint64 generation = m_generation.load();
    if (reads)
        reads->emplace(m_archive);
    const QString key = digest(token);
    // Every column is a number: read through the JSON path with no keys,
    // which gives them as integers (the back end's fastest read).
    const JsonRows row = m_archive.selectJson(
        QStringLiteral("SELECT sessions.account, sessions.edition, sessions.seen, doctor.departmentnum, doctor.power, "
                       "sessions.created "
                       "FROM sessions JOIN doctor ON doctor.number = sessions.account "
                       "WHERE sessions.token_hash = ? AND doctor.stopuse = 0"),
        {key}, {});
    if (!row.ok || row.rows != 1 || row.extraColumns != 6)
        return std::nullopt;
    qint64 seen = row.extra[2];
    const qint64 created = row.extra[5];
    if (t - seen > m_idleSeconds || t - created >= m_lifetimeSeconds) {
        close(token);
        return std::nullopt;
    }
    if (t - seen >= kRefreshSeconds
        && m_archive
               .run(StatementKind::Update, QStringLiteral("UPDATE sessions SET seen = ? WHERE token_hash = ?"),
                    {t, key})
               .ok)
        seen = t;
    AccessAccount account;
    account.number = row.extra[0];
    account.edition = int(row.extra[1]);
    account.department = row.extra[3];
    account.power = int(row.extra[4]);
    remember(token, account, seen, created, generation);
    return account;
}

std::optional<AccessAccount> SessionStore::remembered(QByteArrayView token, qint64 now)
{
    if (m_cacheTime == Clock::duration::zero())
        return std::nullopt;
    const Clock::time_point t = Clock::now();
    // Requests look up together; only a change waits for them.
    const std::shared_lock lock(m_cacheLock);
    const auto it = m_cache.find(std::string_view(token.data(), size_t(token.size())));
    // Past the cache time, or due for its last-use time to be stored: read
    // (and refresh) from the database again, which replaces the entry.
    if (it == m_cache.end() || t >= it->second.until || now - it->second.seen >= kRefreshSeconds
        || now - it->second.created >= m_lifetimeSeconds)
        return std::nullopt;
    return it->second.account;
}

void SessionStore::remember(QByteArrayView token, const AccessAccount &account, qint64 seen, qint64 created,
                            quint64 generation)
{
    if (m_cacheTime == Clock::duration::zero())
        return;
    const Clock::time_point t = Clock::now();
    const std::lock_guard lock(m_cacheLock);
    if (m_generation.load() != generation)
        return;
    if (m_cache.size() >= kCacheEntries) {
        std::erase_if(m_cache, [t](const auto &entry) { return entry.second.until <= t; });
        if (m_cache.size() >= kCacheEntries)
            m_cache.clear();
    }
    m_cache.insert_or_assign(std::string(token.data(), size_t(token.size())),
                             Remembered{account, seen, created, t + m_cacheTime});
}

void SessionStore::forgetAccounts()
{
    const std::lock_guard lock(m_cacheLock);
    ++m_generation;
    m_cache.clear();
}

// Each ending forgets what is remembered after the database has changed, so
// that a lookup which read the session before the change cannot keep it.
void SessionStore::close(QByteArrayView token)
{
    if (!looksLikeToken(token))
        return;
    m_archive.run(StatementKind::Update, QStringLiteral("DELETE FROM sessions WHERE token_hash = ?"), {digest(token)});
    const std::lock_guard lock(m_cacheLock);
    ++m_generation;
    m_cache.erase(std::string(token.data(), size_t(token.size())));
}

void SessionStore::closeAll(qint64 account)
{
    m_archive.run(StatementKind::Update, QStringLiteral("DELETE FROM sessions WHERE account = ?"), {account});
    const std::lock_guard lock(m_cacheLock);
    ++m_generation;
    std::erase_if(m_cache, [account](const auto &entry) { return entry.second.account.number == account; });
}

void SessionStore::closeDisabled()
{
    m_archive.run(
        StatementKind::Update,
        QStringLiteral("DELETE FROM sessions WHERE account IN (SELECT number FROM doctor WHERE stopuse <> 0)"), {});
    // Power and department may have changed too: every account is read again.
    forgetAccounts();
}
