// What the image strip and the downloader share about images: the entries of
// a record's image list, the record date text and month key, the image and
// upload addresses, the stored (masked) form of an image, and the local cache
// (one folder per record beside the program, one JPEG file per image).
#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <QVector>

class QDate;

// One entry of a record's image list. The downloader fills only ID and filelen.
struct ImageEntry
{
    int ID = 0;
    QString imgname;
    QString imgdate;
    int filelen = 0;
    int addperson = 0;
    bool failed = false;
};

// The entries of an image list reply, numbered as the reply orders them:
// element 0 is the always-empty entry, elements 1..n the rows. A column
// missing from a row leaves its field 0 or empty; a reply that is not a row
// set gives no rows.
QVector<ImageEntry> ReadImageEntries(const QString &reply);

// The record date as "yyyy-MM-dd"; empty for an invalid date. The text form
// takes the date cell of the record list (a date, possibly followed by a time).
QString RecordDateText(const QDate &date);
QString RecordDateText(const QString &dateCell);

// Year and month of a record date text as six digits: characters 1-4 and 6-7
// ("2016-08-02" gives "201608"). Images are filed under the record's month.
QString MonthKey(const QString &recordDateText);

// hostAddr + "image/" + month key + "/" + record ID + "/" + image ID + ".jpg"
QString ImageUrl(const QString &hostAddr, const QString &recordDateText, int recordId, int imageId);
// hostAddr + "img.php?date=" + month key + "&pid=" + record ID + "&imgid=" + image ID
QString UploadUrl(const QString &hostAddr, const QString &recordDateText, int recordId, int imageId);

// The stored form of an image keeps its length n: byte 0 is the mask byte m
// and byte i (1..n-1) is plain byte i XOR m. Plain byte 0 is not kept: every
// JPEG file begins with 0xFF, and restoring puts it back.
QByteArray RestoreStoredImage(const QByteArray &stored);
QByteArray MaskStoredImage(const QByteArray &plain, quint8 mask);
// A mask byte taken from the clock; never the same as the previous one.
quint8 MaskByteFromClock();

// CacheRoot() + "/" + record ID, and the image's file inside it.
QString RecordCacheFolder(int recordId);
QString CacheFilePath(int recordId, int imageId);

// Creates the record's cache folder unless it exists. Returns 0 when the
// folder is there afterwards, otherwise the system error number.
int MakeRecordCacheFolder(int recordId);

// A cached copy counts when an ordinary file of that name exists and holds
// exactly filelen bytes.
bool CacheFileMatches(const QString &path, qint64 filelen);

// True when the file exists and carries no write permission for its owner
// (the file's read-only attribute).
bool IsReadOnlyFile(const QString &path);

// Writes the bytes as the whole file, replacing an earlier one. A read-only
// file is not replaced. Returns 0 on success, otherwise the system error number.
// The thumbnail of the earlier file goes with it.
int WriteCacheFile(const QString &path, const QByteArray &bytes);

// Thumbnails: the cell-size picture of a cached image, kept beside it as
// "<image ID>.jpg.thumb" so that showing a record again reads a few
// kilobytes per cell instead of decoding every photo. A thumbnail carries
// the size and modification time of the cache file it was made from and the
// cell size it was made for; when any of them differs, or the thumbnail is
// damaged, it does not count and is made again. It starts with its own
// header, so it does not pass for a picture in the folder.

// What a thumbnail is checked against: the cache file as it was read.
struct CacheFileStamp
{
    qint64 size = -1;
    qint64 modifiedMs = 0;
    bool IsValid() const { return size >= 0; }
};
CacheFileStamp StampOf(const QString &cachePath);

// cachePath + ".thumb".
QString ThumbnailPath(const QString &cachePath);
// The cell picture kept for the cache file at cachePath; null when there is
// none, or it was made from another file or for another cell size, or it
// does not read back whole.
QImage ReadThumbnail(const QString &cachePath, const CacheFileStamp &stamp, const QSize &cellSize);
// Keeps picture (a cell picture of the file stamped so) as the thumbnail of
// the cache file at cachePath. False when it could not be written (a
// read-only folder, a full disk): the picture is then simply not kept.
bool WriteThumbnail(const QString &cachePath, const CacheFileStamp &stamp, const QImage &picture);
// Removes the thumbnail of the cache file at cachePath, if there is one.
void RemoveThumbnail(const QString &cachePath);
// Removes the thumbnails in folder whose cache file is gone.
void RemoveOrphanThumbnails(const QString &folder);
