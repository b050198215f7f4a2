// What the image strip and the downloader share about images: the entries of
// a record's image list, the record date text and month key, the image and
// upload addresses, the stored (masked) form of an image, and the local cache
// (one folder per record beside the program, one JPEG file per image).
#pragma once

#include <QByteArray>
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
int WriteCacheFile(const QString &path, const QByteArray &bytes);
