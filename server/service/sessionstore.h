// Sessions of session mode, kept in the archive database (table
// "sessions") so that every server copy on one database shares them. A
// session is a random token of 256 bits, given to the client once; the
// table keeps only its SHA-256 digest. A session ends after its idle time
// without a request, and in any case its lifetime after it began.
#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <atomic>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "gateway/gateway.h"
#include "storage/storage.h"

class SessionStore
{
public:
    static constexpr qsizetype TokenLength = 64; // lowercase hex digits

    // 'cacheMilliseconds': how long an account found for a token is used
    // again without reading the database (0: every statement reads it).
    SessionStore(Storage &archive, int idleMinutes, int cacheMilliseconds = kDefaultCacheMilliseconds,
                 int lifetimeHours = kDefaultLifetimeHours);

    static constexpr int kDefaultCacheMilliseconds = 1000;
    static constexpr int kDefaultLifetimeHours = 12;

    // A new session for the account signed in with 'edition'; the token,
    // or empty when it could not be stored.
    QByteArray open(qint64 account, int edition, const std::string &address);

    // The account of a live session: the token is known, used within the
    // idle time, begun within the lifetime, and its account exists and is not disabled. The account's
    // department and power are read afresh, so a change by an administrator
    // counts at once.
    //
    // A session found is remembered for the cache time, so that the burst
    // of statements a window sends reads the database once. Sign-outs and
    // account changes made through this server forget it at once; those
    // made through another server copy on the same database count after
    // at most the cache time.
    //
    // With 'reads', a session read from the database is read in a read
    // transaction kept open in 'reads', so that the caller's statement sees
    // the same snapshot; a remembered session needs none.
    std::optional<AccessAccount> find(QByteArrayView token, std::optional<ReadsTogether> *reads = nullptr);

    void close(QByteArrayView token);
    // Ends every session of the account.
    void closeAll(qint64 account);
    // Ends every session of a disabled account.
    void closeDisabled();

    // Whether 'text' has the form of a token (64 lowercase hex digits).
    static bool looksLikeToken(QByteArrayView text);

private:
    using Clock = std::chrono::steady_clock;
    struct Remembered
    {
        AccessAccount account;
        qint64 seen = 0; // last use stored in the database
        qint64 created = 0;
        Clock::time_point until;
    };

    static QString digest(QByteArrayView token);
    std::optional<AccessAccount> remembered(QByteArrayView token, qint64 now);
    void remember(QByteArrayView token, const AccessAccount &account, qint64 seen, qint64 created,
                  quint64 generation);
    // Forgets every remembered session: accounts were changed.
    void forgetAccounts();

    Storage &m_archive;
    qint64 m_idleSeconds;
    qint64 m_lifetimeSeconds;
    Clock::duration m_cacheTime;
    std::shared_mutex m_cacheLock;
    std::atomic<quint64> m_generation{0}; // raised under m_cacheLock by every ending
    // Looked up by the token's bytes as they stand in the request, with no
    // copy of them.
    struct TokenHash
    {
        using is_transparent = void;
        size_t operator()(std::string_view token) const { return std::hash<std::string_view>{}(token); }
    };
    std::unordered_map<std::string, Remembered, TokenHash, std::equal_to<>> m_cache; // by token
};
