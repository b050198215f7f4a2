#include "images/imagecache.h"

#include "app/appglobals.h"
#include "net/rowreader.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

namespace {

// The system error number left by the last failed call, or EIO when the call
// left none.
int LastErrorNumber()
{
    return errno != 0 ? errno : EIO;
}

} // namespace

QVector<ImageEntry> ReadImageEntries(const QString &reply)
{
    const RowSet rows(reply);
    QVector<ImageEntry> entries(rows.count() + 1);
    for (int i = 1; i <= rows.count(); ++i) {
        const JsonValue &row = rows.row(i);
        ImageEntry &entry = entries[i];
        ReadInt(row, QStringLiteral("ID"), entry.ID);
        ReadText(row, QStringLiteral("imgname"), entry.imgname);
        ReadText(row, QStringLiteral("imgdate"), entry.imgdate);
        ReadInt(row, QStringLiteral("filelen"), entry.filelen);
        ReadInt(row, QStringLiteral("addperson"), entry.addperson);
    }
    return entries;
}

QString RecordDateText(const QDate &date)
{
    return date.isValid() ? date.toString(QStringLiteral("yyyy-MM-dd")) : QString();
}

QString RecordDateText(const QString &dateCell)
{
    const QString text = dateCell.trimmed();
    // The list shows the date as the server keeps it ("yyyy-mm-dd"), possibly
    // followed by a time; a few other year-first spellings are read too.
    const QString datePart = text.section(QLatin1Char(' '), 0, 0);
    for (const char *format : {"yyyy-M-d", "yyyy/M/d", "yyyy.M.d", "yyyyMMdd"}) {
        const QDate date = QDate::fromString(datePart, QString::fromLatin1(format));
        if (date.isValid())
            return RecordDateText(date);
    }
    return RecordDateText(QDateTime::fromString(text, Qt::ISODate).date());
}

QString MonthKey(const QString &recordDateText)
{
    return recordDateText.left(4) + recordDateText.mid(5, 2);
}

QString ImageUrl(const QString &hostAddr, const QString &recordDateText, int recordId, int imageId)
{
    return hostAddr + QStringLiteral("image/") + MonthKey(recordDateText) + QLatin1Char('/')
           + QString::number(recordId) + QLatin1Char('/') + QString::number(imageId) + QStringLiteral(".jpg");
}

QString UploadUrl(const QString &hostAddr, const QString &recordDateText, int recordId, int imageId)
{
    return hostAddr + QStringLiteral("img.php?date=") + MonthKey(recordDateText) + QStringLiteral("&pid=")
           + QString::number(recordId) + QStringLiteral("&imgid=") + QString::number(imageId);
}

QByteArray RestoreStoredImage(const QByteArray &stored)
{
    QByteArray plain(stored);
    if (plain.isEmpty())
        return plain;
    const char mask = plain.at(0);
    char *data = plain.data();
    for (qsizetype i = 1; i < plain.size(); ++i)
        data[i] = char(data[i] ^ mask);
    data[0] = char(0xFF);
    return plain;
}

QByteArray MaskStoredImage(const QByteArray &plain, quint8 mask)
{
    QByteArray stored(plain);
    if (stored.isEmpty())
        return stored;
    char *data = stored.data();
    for (qsizetype i = 1; i < stored.size(); ++i)
        data[i] = char(data[i] ^ char(mask));
    data[0] = char(mask);
    return stored;
}

quint8 MaskByteFromClock()
{
    static int previous = -1;
    const qint64 ms = QDateTime::currentMSecsSinceEpoch();
    quint8 mask = quint8((ms ^ (ms >> 8) ^ (ms >> 16)) & 0xFF);
    // Two uploads within the same clock reading still get different masks.
    if (int(mask) == previous)
        mask = quint8(mask + 1);
    previous = mask;
    return mask;
}

QString RecordCacheFolder(int recordId)
{
    return CacheRoot() + QLatin1Char('/') + QString::number(recordId);
}

QString CacheFilePath(int recordId, int imageId)
{
    return RecordCacheFolder(recordId) + QLatin1Char('/') + QString::number(imageId) + QStringLiteral(".jpg");
}

int MakeRecordCacheFolder(int recordId)
{
    const QString folder = RecordCacheFolder(recordId);
    errno = 0;
    MakeFolder(folder);
    const QFileInfo info(folder);
    if (info.isDir())
        return 0;
    return info.exists() ? EEXIST : LastErrorNumber();
}

bool CacheFileMatches(const QString &path, qint64 filelen)
{
    if (!FileExists(path))
        return false;
    return QFileInfo(path).size() == filelen;
}

bool IsReadOnlyFile(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() && !info.permissions().testFlag(QFileDevice::WriteOwner);
}

int WriteCacheFile(const QString &path, const QByteArray &bytes)
{
    if (IsReadOnlyFile(path))
        return EACCES;
    QFile file(path);
    errno = 0;
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return LastErrorNumber();
    errno = 0;
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        const int error = LastErrorNumber();
        file.close();
        return error;
    }
    file.close();
    return file.error() == QFileDevice::NoError ? 0 : LastErrorNumber();
}
