/*
 * Computes forum password hashes as the md5 hex of the GBK bytes of the password's md5 hex
 * followed by the salt, and draws new salts from the system random generator.
 */
#include "common/forumpassword.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

#include "codec/gbk.h"

namespace ForumPassword {

namespace {

QString md5Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

} // namespace

QString hash(const QString &password, const QString &salt)
{
    return md5Hex(ToGbk(md5Hex(ToGbk(password)) + salt));
}

QString randomSalt()
{
    static const char alphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    QString salt;
    for (int i = 0; i < 6; ++i)
        salt += QLatin1Char(alphabet[QRandomGenerator::system()->bounded(36)]);
    return salt;
}

} // namespace ForumPassword
