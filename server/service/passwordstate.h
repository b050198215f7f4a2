// Passwords an account must change at its next sign-in (table
// password_state, session mode): the one-time passwords account.php makes,
// which also expire, and the plain-text passwords of the token protocol,
// hashed when first met. A row names the hash it holds to; it counts only
// while doctor.pw is still that hash, so a password stored in any other way
// (the user's own change, the operator key) is never held to it, and a row
// written before its hash is stored cannot miss it.
#pragma once

#include <QString>

#include "storage/storage.h"

namespace PasswordState {

inline constexpr qint64 OneTimeSeconds = 72 * 3600;

// Records that the password whose stored hash is 'hash' must be changed;
// 'expires' is a Unix time, 0 for never. Call it before the hash is stored.
bool force(Storage &archive, qint64 number, const QString &hash, qint64 expires);

struct State
{
    bool ok = false;     // read
    bool forced = false; // must be changed
    qint64 expires = 0;  // 0: never
    bool expired(qint64 now) const { return forced && expires > 0 && now >= expires; }
};
// The state of the account's stored password 'stored' (doctor.pw as read).
State of(Storage &archive, qint64 number, const QString &stored);

// After a change: the row of the replaced hash goes.
void clear(Storage &archive, qint64 number, const QString &replaced);

// A one-time password: 12 characters drawn by the system's random source
// from letters and digits that cannot be taken for one another (no 0, O,
// o, 1, l, I).
QString oneTimePassword();

// Stores 'hash' as the account's password (row 'id') where doctor.pw is
// still 'old' (compared exactly on both back ends); false when nothing was
// stored.
bool replaceStored(Storage &archive, qint64 id, const QString &old, const QString &hash);

} // namespace PasswordState
