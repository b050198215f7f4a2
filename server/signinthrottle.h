// Slows password guessing: failed sign-ins are counted per account and per
// client address; past a few failures each further attempt must wait,
// twice as long after each failure (up to a quarter of an hour), and is
// refused unchecked until then. Kept in memory: each server copy counts
// the attempts it sees.
#pragma once

#include <QHash>
#include <QString>

#include <chrono>
#include <mutex>

class SignInThrottle
{
public:
    // Failures allowed before waits begin.
    static constexpr int AccountFailures = 5;
    static constexpr int AddressFailures = 20;
    static constexpr int MaxWaitSeconds = 900;

    // Seconds the attempt must still wait; 0 when it may go ahead.
    int wait(const QString &account, const QString &address);
    void failed(const QString &account, const QString &address);
    // A right password clears the account's failures (not the address's).
    void succeeded(const QString &account);

private:
    using Clock = std::chrono::steady_clock;
    struct Failures
    {
        int count = 0;
        Clock::time_point last;
    };
    static int waitFor(const Failures &f, int allowed, Clock::time_point now);
    void prune(Clock::time_point now);

    std::mutex m_mutex;
    QHash<QString, Failures> m_accounts;
    QHash<QString, Failures> m_addresses;
};
