/*
 * Failure counts per account and per address share one mutex; wait answers the longer of the two
 * waits, failed raises both counts, and succeeded drops only the account's count.
 */
#include "signinthrottle.h"

#include <algorithm>

namespace {

// Failures older than this are forgotten.
constexpr std::chrono::hours kMemory(1);
constexpr size_t kMaxEntries = 100000;

} // namespace

int SignInThrottle::waitFor(const Failures &f, int allowed, Clock::time_point now)
{
    if (f.count < allowed)
        return 0;
    const int doublings = std::min(f.count - allowed, 10);
    const int seconds = std::min(MaxWaitSeconds, 1 << doublings);
    const auto until = f.last + std::chrono::seconds(seconds);
    if (now >= until)
        return 0;
    return int(std::chrono::duration_cast<std::chrono::seconds>(until - now).count()) + 1;
}

int SignInThrottle::wait(const QString &account, const QString &address)
{
    const auto now = Clock::now();
    std::lock_guard lock(m_mutex);
    int seconds = 0;
    if (const auto it = m_accounts.constFind(account); it != m_accounts.cend())
        seconds = waitFor(*it, AccountFailures, now);
    if (const auto it = m_addresses.constFind(address); it != m_addresses.cend())
        seconds = std::max(seconds, waitFor(*it, AddressFailures, now));
    return seconds;
}

void SignInThrottle::failed(const QString &account, const QString &address)
{
    const auto now = Clock::now();
    std::lock_guard lock(m_mutex);
    prune(now);
    // operator[] creates a missing entry; a count whose last failure is over an hour old starts
    // again, so it becomes 1.
    for (Failures *f : {&m_accounts[account], &m_addresses[address]}) {
        if (f->count > 0 && now - f->last > kMemory)
            f->count = 0;
        ++f->count;
        f->last = now;
    }
}

void SignInThrottle::succeeded(const QString &account)
{
    std::lock_guard lock(m_mutex);
    m_accounts.remove(account);
}

void SignInThrottle::prune(Clock::time_point now)
{
    for (auto *map : {&m_accounts, &m_addresses}) {
        // A map is pruned only once it holds 100000 entries, and then only entries idle for over
        // an hour go.
        if (size_t(map->size()) < kMaxEntries)
            continue;
        map->removeIf([now](const auto &entry) { return now - entry.value().last > kMemory; });
    }
}
