/*
 * Checks the three texts of an image request and turns them into an ImageKey, then maps each key
 * to one JPEG path under the image root. ImageStore writes that path atomically and reads it back
 * whole. parse must succeed before pathFor, write or read see a key, so every path is
 * root/YYYYMM/record/image.jpg built from digits only.
 */
#include "imagestore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

bool allDigits(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

// Accepts 1..2147483647 with no sign, spaces or leading zeros, so each ID has one spelling and one
// path: "17" gives 17, while "017" and "0" give nullopt. "2147483648" passes the ten-digit limit
// but fails the range check.
std::optional<qint32> positiveId(const QString &text)
{
    if (!allDigits(text) || text.size() > 10 || text.startsWith(QLatin1Char('0')))
        return std::nullopt;
    const qint64 value = text.toLongLong();
    if (value <= 0 || value > 2147483647)
        return std::nullopt;
    return qint32(value);
}

} // namespace

std::optional<ImageKey> ImageKey::parse(const QString &month, const QString &recordId,
                                        const QString &imageId)
{
    if (month.size() != 6 || !allDigits(month))
        return std::nullopt;
    // Only the last two digits are range-checked and the year may be any four digits: "202413" is
    // rejected for month 13.
    const int mm = QStringView(month).mid(4).toInt();
    if (mm < 1 || mm > 12)
        return std::nullopt;
    const auto pid = positiveId(recordId);
    const auto iid = positiveId(imageId);
    if (!pid || !iid)
        return std::nullopt;
    return ImageKey{month, *pid, *iid};
}

QString ImageKey::datePrefix() const
{
    return month.left(4) + QLatin1Char('-') + month.mid(4, 2);
}

QString ImageStore::pathFor(const ImageKey &key) const
{
    // For root "/data/image", month "202403", record 17 and image 5, this gives
    // "/data/image/202403/17/5.jpg".
    return QStringLiteral("%1/%2/%3/%4.jpg").arg(m_root, key.month).arg(key.recordId).arg(key.imageId);
}

bool ImageStore::write(const ImageKey &key, const QByteArray &bytes, QString *error) const
{
    const QString path = pathFor(key);
    // Creates the missing month and record folders before the file. 'error' is written on failure,
    // so it must not be null.
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        *error = QStringLiteral("cannot create image folder");
        return false;
    }
    QSaveFile file(path);
    // A short write counts as failure, and then commit is never reached, so no partial file
    // replaces the path.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

std::optional<QByteArray> ImageStore::read(const ImageKey &key) const
{
    QFile file(pathFor(key));
    const QFileInfo info(file);
    // Only a path that QFileInfo reports as a file is opened; a folder or a missing path gives
    // nullopt.
    if (!info.isFile() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}
