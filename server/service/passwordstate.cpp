/*
 * Records which stored password hashes an account must change, and checks and clears them, in the
 * password_state table. A row is keyed by account and hash, and of() looks it up with the current
 * doctor.pw, so a row counts only while that hash is still stored. replaceStored() writes
 * doctor.pw only where it still holds the old value, and oneTimePassword() draws random
 * replacement passwords.
 */
#include "service/passwordstate.h"

#include <sodium.h>

#include <cstdlib>

namespace PasswordState {

bool force(Storage &archive, qint64 number, const QString &hash, qint64 expires)
{
    return archive
        .run(StatementKind::Insert, QStringLiteral("INSERT INTO password_state (account, pw, expires) VALUES (?, ?, ?)"),
             {number, hash, expires})
        .ok;
}

State of(Storage &archive, qint64 number, const QString &stored)
{
    State state;
    // Hashes are ASCII; any other stored value (plain text) has no row.
    for (QChar c : stored) {
        // A character above 0x7e cannot be part of a hash, so plain text answers ok, not forced,
        // without querying.
        if (c.unicode() > 0x7e) {
            state.ok = true;
            return state;
        }
    }
    const SqlResult row = archive.run(
        StatementKind::Select, QStringLiteral("SELECT expires FROM password_state WHERE account = ? AND pw = ?"),
        {number, stored});
    // A failed read leaves forced false: callers must check ok before trusting it.
    state.ok = row.ok;
    if (row.ok && row.rowCount() > 0) {
        state.forced = true;
        state.expires = row.cell(0, 0).toLongLong();
    }
    return state;
}

void clear(Storage &archive, qint64 number, const QString &replaced)
{
    archive.run(StatementKind::Update, QStringLiteral("DELETE FROM password_state WHERE account = ? AND pw = ?"),
                {number, replaced});
}

QString oneTimePassword()
{
    static constexpr char kAlphabet[] = "23456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnpqrstuvwxyz";
    // sizeof counts the closing NUL, which must never be drawn.
    constexpr quint32 kSize = sizeof kAlphabet - 1;
    if (sodium_init() < 0)
        std::abort(); // no random source: nothing here may go on
    QString out;
    out.reserve(12);
    for (int i = 0; i < 12; ++i)
        out += QLatin1Char(kAlphabet[randombytes_uniform(kSize)]);
    return out;
}

bool replaceStored(Storage &archive, qint64 id, const QString &old, const QString &hash)
{
    // BINARY makes MySQL compare the bytes exactly, not by the column's collation.
    const SqlResult r = archive.run(StatementKind::Update,
                                    archive.dialect() == SqlDialect::MySQL
                                        ? QStringLiteral("UPDATE doctor SET pw = ? WHERE ID = ? AND pw = BINARY ?")
                                        : QStringLiteral("UPDATE doctor SET pw = ? WHERE ID = ? AND pw = ?"),
                                    {hash, id, old});
    // Zero rows means doctor.pw changed meanwhile or the ID is missing, so a concurrent change is
    // never overwritten.
    return r.ok && r.rowsAffected > 0;
}

} // namespace PasswordState
