/*
 * Sorts MariaDB error codes into retryable or not, and spaces the retries.
 */
#include "storage/galeraretry.h"

#include <QRandomGenerator>

#include <algorithm>

bool GaleraRetry::mayRetry(int code, bool write, bool notOpened)
{
    switch (code) {
    case Deadlock:
    case LockWaitTimeout:
    case NotReady:
        return true;
    case ServerGone:
    case LostConnection:
        return !write;
    case 0:
        return notOpened;
    default:
        return false;
    }
}

std::chrono::milliseconds GaleraRetry::pause(int retry)
{
    // Retry 1 waits 20–30 ms, retry 3 80–120 ms; from retry 7 on the base stays 1280 ms.
    const int base = 20 << std::min(std::max(retry, 1) - 1, 6);
    const int jitter = int(QRandomGenerator::global()->bounded(base / 2 + 1));
    return std::chrono::milliseconds(base + jitter);
}
