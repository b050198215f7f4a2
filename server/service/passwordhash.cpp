#include "service/passwordhash.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QSemaphore>
#include <QThread>

#include <algorithm>

#include <sodium.h>

namespace PasswordHash {

namespace {

// sodium_init() once for the process, whichever thread asks first.
bool SodiumReady()
{
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Each Argon2id run holds MEMLIMIT_INTERACTIVE (64 MiB): a burst of sign-ins
// must not take that much memory per worker thread at once.
class HashSlot
{
public:
    HashSlot() { pool().acquire(); }
    ~HashSlot() { pool().release(); }
    HashSlot(const HashSlot &) = delete;
    HashSlot &operator=(const HashSlot &) = delete;

private:
    static QSemaphore &pool()
    {
        static QSemaphore semaphore(std::max(2, QThread::idealThreadCount()));
        return semaphore;
    }
};

// The password's bytes, wiped when they go out of scope.
class SecretBytes
{
public:
    explicit SecretBytes(const QString &text)
        : m_bytes(text.toUtf8())
    {}
    ~SecretBytes() { sodium_memzero(m_bytes.data(), size_t(m_bytes.size())); }
    SecretBytes(const SecretBytes &) = delete;
    SecretBytes &operator=(const SecretBytes &) = delete;

    const char *data() const { return m_bytes.constData(); }
    unsigned long long size() const { return static_cast<unsigned long long>(m_bytes.size()); }

private:
    QByteArray m_bytes;
};

// Libsodium's hash strings begin this way ("$argon2i$", "$argon2id$"). A
// stored value that starts so, in any case, is never compared as plain
// text, so that a damaged or cut hash cannot become a password of its own.
bool LooksLikeHash(const QString &stored)
{
    return stored.startsWith(QLatin1String("$argon2"), Qt::CaseInsensitive);
}

// Plain-text comparison that takes the same time wherever the texts differ
// and whatever their lengths: both sides are digested first.
bool SameText(const QString &stored, const QString &password)
{
    const SecretBytes a(stored);
    const SecretBytes b(password);
    unsigned char da[crypto_generichash_BYTES];
    unsigned char db[crypto_generichash_BYTES];
    crypto_generichash(da, sizeof da, reinterpret_cast<const unsigned char *>(a.data()), a.size(), nullptr, 0);
    crypto_generichash(db, sizeof db, reinterpret_cast<const unsigned char *>(b.data()), b.size(), nullptr, 0);
    const bool same = sodium_memcmp(da, db, sizeof da) == 0;
    sodium_memzero(da, sizeof da);
    sodium_memzero(db, sizeof db);
    return same;
}

} // namespace

QString Hash(const QString &password)
{
    if (!SodiumReady())
        return QString();
    const SecretBytes bytes(password);
    char out[crypto_pwhash_STRBYTES];
    int result;
    {
        const HashSlot slot;
        result = crypto_pwhash_str(out, bytes.data(), bytes.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                   crypto_pwhash_MEMLIMIT_INTERACTIVE);
    }
    if (result != 0)
        return QString();
    return QString::fromLatin1(out);
}

bool IsHash(const QString &stored)
{
    // Anchored as a whole: "$" alone would also accept a trailing line break.
    static const QRegularExpression form(QRegularExpression::anchoredPattern(
        QStringLiteral("\\$argon2id\\$v=\\d+\\$m=\\d+,t=\\d+,p=\\d+\\$[A-Za-z0-9+/]+\\$[A-Za-z0-9+/]+")));
    return stored.size() < int(crypto_pwhash_STRBYTES) && form.match(stored).hasMatch();
}

QString LockedValue()
{
    return QStringLiteral("$locked$");
}

Verdict Verify(const QString &stored, const QString &password)
{
    Verdict verdict;
    if (stored == LockedValue())
        return verdict;
    if (LooksLikeHash(stored)) {
        const QByteArray hash = stored.toLatin1();
        if (!SodiumReady() || hash.size() >= qsizetype(crypto_pwhash_STRBYTES) || stored != QLatin1String(hash))
            return verdict;
        const SecretBytes bytes(password);
        const HashSlot slot;
        verdict.match = crypto_pwhash_str_verify(hash.constData(), bytes.data(), bytes.size()) == 0;
        verdict.rehash = verdict.match
            && crypto_pwhash_str_needs_rehash(hash.constData(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                              crypto_pwhash_MEMLIMIT_INTERACTIVE)
                != 0;
        return verdict;
    }
    if (!SodiumReady())
        return verdict;
    verdict.match = SameText(stored, password);
    verdict.rehash = verdict.match;
    return verdict;
}

} // namespace PasswordHash
