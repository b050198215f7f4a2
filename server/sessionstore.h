// Sessions of session mode, kept in the archive database (table
// "sessions") so that every server copy on one database shares them. A
// session is a random token of 256 bits, given to the client once; the
// table keeps only its SHA-256 digest.
#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>
#include <string>

#include "gateway.h"
#include "storage.h"

class SessionStore
{
public:
    static constexpr qsizetype TokenLength = 64; // lowercase hex digits

    SessionStore(Storage &archive, int idleMinutes);

    // A new session for the account signed in with 'edition'; the token,
    // or empty when it could not be stored.
    QByteArray open(qint64 account, int edition, const std::string &address);

    // The account of a live session: the token is known, used within the
    // idle time, and its account exists and is not disabled. The account's
    // department and power are read afresh, so a change by an administrator
    // counts at once.
    std::optional<AccessAccount> find(QByteArrayView token);

    void close(QByteArrayView token);
    // Ends every session of the account.
    void closeAll(qint64 account);
    // Ends every session of a disabled account.
    void closeDisabled();

    // Whether 'text' has the form of a token (64 lowercase hex digits).
    static bool looksLikeToken(QByteArrayView text);

private:
    static QString digest(QByteArrayView token);

    Storage &m_archive;
    qint64 m_idleSeconds;
};
