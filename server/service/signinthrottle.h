// Slows password guessing without letting anyone lock a user out. Every
// attempt (sign-in, password change, first-time account) is recorded in the
// archive database (table signin_failures) before its password is checked,
// so that every server copy on the database sees it; a right password takes
// its row out again, a wrong one leaves it as a failure. Two keys:
//
//   the account (as typed: unknown accounts count like known ones), over
//   all addresses: after AccountFailures failures within AccountMemory, one
//   attempt per AccountDelay(n) seconds: 1 s, doubling every StepFailures
//   failures, at most MaxWaitSeconds;
//   the address prefix (/24 for IPv4, /64 for IPv6), over all accounts:
//   after PrefixFailures failures within PrefixMemory, one attempt a second.
//
// A prefix the account signed in from within TrustMemory (table
// signin_trusted) and that has no failure for the account within
// AccountMemory is slowed by neither: the owner of an account under attack
// still signs in from where they always do. An attempt that must wait is
// answered unchecked and leaves no row.
//
// The attempt's row is written before the waits are worked out, and only
// rows written before it count against it: attempts sent at once cannot
// all pass through one free second.
#pragma once

#include <QString>

#include <atomic>
#include <string>

#include "storage/storage.h"

class SignInThrottle
{
public:
    static constexpr int AccountFailures = 5;
    static constexpr int PrefixFailures = 20;
    static constexpr int StepFailures = 50;
    static constexpr int MaxWaitSeconds = 60;
    static constexpr qint64 AccountMemorySeconds = 24 * 3600;
    static constexpr qint64 PrefixMemorySeconds = 15 * 60;
    static constexpr qint64 TrustMemorySeconds = 90 * 24 * 3600;

    explicit SignInThrottle(Storage &archive);

    struct Attempt
    {
        enum Outcome { Go, Wait, Error } outcome = Error;
        int seconds = 0; // Wait: how long
        qint64 id = 0;   // Go: the attempt's row
        QString accountKey;
        QString prefix;
    };

    // Records an attempt on 'account' (a key such as "account:111" or
    // "forum:NAME") from 'address' and says whether it may go ahead.
    Attempt begin(const QString &account, const std::string &address);
    // The password was wrong: the attempt stays as a failure.
    void failed(const Attempt &attempt);
    // The password was right: the attempt and the account's failures from
    // its prefix are taken out, and the prefix is trusted for the account.
    void succeeded(const Attempt &attempt);
    // Neither (the account is disabled, the password expired, the database
    // failed): the attempt is taken out, nothing else changes.
    void release(const Attempt &attempt);

    // The /24 (IPv4, IPv4-mapped IPv6 included) or /64 (IPv6) of an
    // address, as text ("192.0.2.0/24", "2001:db8:1:2::/64").
    static QString prefixOf(const QString &address);
    // Seconds between attempts on an account with 'failures' recent failures.
    static int accountDelay(int failures);

private:
    static QString digest(const QString &text);
    void prune(qint64 nowMs);

    Storage &m_archive;
    std::atomic<unsigned> m_attempts{0};
};
