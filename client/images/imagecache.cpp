/*
 * Helpers shared by the image strip and the downloader: parsing an image list reply into 1-based
 * entries, turning a record date into the month key used by the image and upload addresses, the
 * one-byte XOR form images are stored in, and the local cache files with their thumbnails. Cache
 * writes return a system error number, so callers can show the cause. Writing a cache file removes
 * its thumbnail. A thumbnail counts only while its header still matches the cache file's size, its
 * modification time and the requested cell size, so a stale one is not shown.
 */
#include "images/imagecache.h"

#include "app/appglobals.h"
#include "net/rowreader.h"

#include <QBuffer>
#include <QDataStream>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>

namespace {

// The system error number left by the last failed call, or EIO when the call
// left none.
int LastErrorNumber()
{
    // Callers clear errno before the call they measure. A failure that left errno at 0 would read
    // as success to callers that treat 0 as success, so it becomes EIO.
    return errno != 0 ? errno : EIO;
}

// A thumbnail file: this mark, the stamp of the cache file it was made from,
// the cell size, the length and checksum of the picture that follows, then
// the picture (PNG: the cell shows exactly what a fresh decode would give).
constexpr char kThumbnailMark[] = "MFTHUMB1";
constexpr int kThumbnailMarkLength = 8;
// The 8 mark bytes, then two qint64 (file size, modified ms), two qint32 (width, height), a
// quint32 length and a quint16 checksum: 38 bytes in all. This must change together with the
// fields streamed in WriteThumbnail and ReadThumbnail.
constexpr int kThumbnailHeaderLength = kThumbnailMarkLength + 8 + 8 + 4 + 4 + 4 + 2;
const char *const kThumbnailSuffix = ".thumb";
// A cell picture is small: a larger file is not a thumbnail of ours.
constexpr qint64 kThumbnailMaxBytes = 4 * 1024 * 1024;

} // namespace

QVector<ImageEntry> ReadImageEntries(const QString &reply)
{
    const RowSet rows(reply);
    // One extra element so that entry i matches row i, which is read by its 1-based index; element
    // 0 keeps its default values.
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
    // The first format that parses wins, and the M and d forms also accept one-digit months and
    // days: "2016-8-2 9:00" gives datePart "2016-8-2" and the text "2016-08-02".
    for (const char *format : {"yyyy-M-d", "yyyy/M/d", "yyyy.M.d", "yyyyMMdd"}) {
        const QDate date = QDate::fromString(datePart, QString::fromLatin1(format));
        if (date.isValid())
            return RecordDateText(date);
    }
    // This is the last resort for text the formats reject, such as "2016-08-02T10:30:00", which
    // has no space, so datePart was the whole text. A cell nothing can parse gives an invalid date
    // and so the empty text.
    return RecordDateText(QDateTime::fromString(text, Qt::ISODate).date());
}

QString MonthKey(const QString &recordDateText)
{
    // This assumes the "yyyy-MM-dd" form that RecordDateText produces; an empty date text gives an
    // empty key.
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
    // Byte 0 carries the mask, so restoring needs no other input. Bytes 1..n-1 are XORed back and
    // byte 0 becomes the JPEG start byte: a stored 0x5A 0x82 gives 0xFF 0xD8.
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
    // Plain byte 0 is overwritten by the mask; RestoreStoredImage puts back 0xFF in its place.
    data[0] = char(mask);
    return stored;
}

quint8 MaskByteFromClock()
{
    static int previous = -1;
    const qint64 ms = QDateTime::currentMSecsSinceEpoch();
    // Folds three bytes of the millisecond clock into one byte.
    quint8 mask = quint8((ms ^ (ms >> 8) ^ (ms >> 16)) & 0xFF);
    // Two uploads within the same clock reading still get different masks.
    if (int(mask) == previous)
        mask = quint8(mask + 1);
    // previous is shared by every call in the process. A repeated 255 becomes 0, which still
    // differs from 255.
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
    // Cleared so that a stale errno from an earlier call is not reported for this one.
    // MakeFolder's own result is not used: the folder's state afterwards decides.
    errno = 0;
    MakeFolder(folder);
    const QFileInfo info(folder);
    if (info.isDir())
        return 0;
    // Something that is not a folder already holds the name, so the folder cannot be made: EEXIST.
    return info.exists() ? EEXIST : LastErrorNumber();
}

bool CacheFileMatches(const QString &path, qint64 filelen)
{
    if (!FileExists(path))
        return false;
    // Only the size is compared, not the content.
    return QFileInfo(path).size() == filelen;
}

bool IsReadOnlyFile(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() && !info.permissions().testFlag(QFileDevice::WriteOwner);
}

int WriteCacheFile(const QString &path, const QByteArray &bytes)
{
    // Checked first, so a read-only cache file is left as it is and the caller gets EACCES rather
    // than whatever open would report.
    if (IsReadOnlyFile(path))
        return EACCES;
    QFile file(path);
    errno = 0;
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return LastErrorNumber();
    errno = 0;
    // A short write and a failed flush both count as failure; errno was cleared just before, so
    // only this step's error is reported.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        const int error = LastErrorNumber();
        file.close();
        return error;
    }
    file.close();
    // An error that shows up only when the file is closed is still reported.
    if (file.error() != QFileDevice::NoError)
        return LastErrorNumber();
    // The thumbnail showed the earlier bytes.
    RemoveThumbnail(path);
    return 0;
}

CacheFileStamp StampOf(const QString &cachePath)
{
    const QFileInfo info(cachePath);
    if (!info.isFile())
        return CacheFileStamp();
    // Size and modification time together identify the version of the file a thumbnail was made
    // from. A missing path or a folder gives the invalid stamp.
    return CacheFileStamp{info.size(), info.lastModified().toMSecsSinceEpoch()};
}

QString ThumbnailPath(const QString &cachePath)
{
    return cachePath + QLatin1String(kThumbnailSuffix);
}

QImage ReadThumbnail(const QString &cachePath, const CacheFileStamp &stamp, const QSize &cellSize)
{
    // With no stamp or an empty cell size there is nothing to match against, so there is no
    // thumbnail.
    if (!stamp.IsValid() || cellSize.isEmpty())
        return QImage();
    QFile file(ThumbnailPath(cachePath));
    // An oversized file is turned away before it is read whole.
    if (!file.open(QIODevice::ReadOnly) || file.size() > kThumbnailMaxBytes)
        return QImage();
    const QByteArray bytes = file.readAll();
    if (bytes.size() < kThumbnailHeaderLength || !bytes.startsWith(kThumbnailMark))
        return QImage();

    QDataStream header(bytes.mid(kThumbnailMarkLength, kThumbnailHeaderLength - kThumbnailMarkLength));
    qint64 size = 0;
    qint64 modifiedMs = 0;
    qint32 width = 0;
    qint32 height = 0;
    quint32 length = 0;
    quint16 checksum = 0;
    header >> size >> modifiedMs >> width >> height >> length >> checksum;
    // Every header field must agree with the cache file as stamped now and with the requested cell
    // size. The length must cover exactly the rest of the file, so a cut-off or lengthened file
    // fails here.
    if (header.status() != QDataStream::Ok || size != stamp.size || modifiedMs != stamp.modifiedMs
        || QSize(width, height) != cellSize || qint64(length) != bytes.size() - kThumbnailHeaderLength)
        return QImage();
    const QByteArrayView picture = QByteArrayView(bytes).sliced(kThumbnailHeaderLength);
    if (qChecksum(picture) != checksum)
        return QImage();
    QImage image;
    if (!image.loadFromData(picture, "PNG") || image.size() != cellSize)
        return QImage();
    // Callers get one pixel format, whatever format the PNG was decoded into.
    return image.convertToFormat(QImage::Format_RGB32);
}

bool WriteThumbnail(const QString &cachePath, const CacheFileStamp &stamp, const QImage &picture)
{
    if (!stamp.IsValid() || picture.isNull())
        return false;
    QBuffer png;
    png.open(QIODevice::WriteOnly);
    QImageWriter writer(&png, "png");
    if (!writer.write(picture))
        return false;
    const QByteArray &pictureBytes = png.data();

    // The inner block ends the header stream before the picture bytes are appended after the
    // header.
    QByteArray bytes(kThumbnailMark, kThumbnailMarkLength);
    {
        QDataStream header(&bytes, QIODevice::Append);
        header << qint64(stamp.size) << qint64(stamp.modifiedMs) << qint32(picture.width())
               << qint32(picture.height()) << quint32(pictureBytes.size()) << qChecksum(pictureBytes);
    }
    bytes += pictureBytes;
    // Written aside and renamed into place: a reader, or a second decode of
    // the same picture, never sees half a thumbnail. Not synced to the disk:
    // one lost in a crash is only made again, and the checksum tells.
    const QString target = ThumbnailPath(cachePath);
    QTemporaryFile file(target + QStringLiteral(".XXXXXX")); // removed unless renamed
    if (!file.open() || file.write(bytes) != bytes.size() || !file.flush())
        return false;
    file.close();
    if (std::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(target).constData()) != 0)
        return false;
    // The data now sits under the target name, so auto-remove is turned off and the temporary-file
    // object leaves it alone.
    file.setAutoRemove(false);
    return true;
}

void RemoveThumbnail(const QString &cachePath)
{
    const QString path = ThumbnailPath(cachePath);
    if (QFileInfo(path).isFile())
        QFile::remove(path);
}

void RemoveOrphanThumbnails(const QString &folder)
{
    const QDir dir(folder);
    const QString pattern = QStringLiteral("*.jpg") + QLatin1String(kThumbnailSuffix);
    // Hidden and system files are listed too, so no thumbnail is skipped because of its
    // attributes.
    const QStringList names = dir.entryList({pattern}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        // Dropping ".thumb" turns "12.jpg.thumb" into "12.jpg", its cache file in the same folder.
        const QString cachePath = dir.filePath(name.chopped(int(qstrlen(kThumbnailSuffix))));
        if (!QFileInfo(cachePath).isFile())
            QFile::remove(dir.filePath(name));
    }
}
