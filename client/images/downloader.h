// Brings the images of one record into the local cache without showing them,
// then reports, so that its host can open them in the picture viewer. The
// request sequence and the formats are those of the image strip; what it
// checks and how it reports differ.
#pragma once

#include <QDate>
#include <QObject>
#include <QString>
#include <QVector>

#include "images/imagecache.h"

class HC;
class ImageFetch;

class DownLoader : public QObject
{
    Q_OBJECT

public:
    explicit DownLoader(QObject *parent = nullptr);
    ~DownLoader() override;

    // Record-server base address, record script name and query token.
    void Init(const QString &hostAddr, const QString &phpFile, const QString &phpHead);
    // Starts a load of record pID dated pDate; a load still running is abandoned.
    void DownLoadImage(int pID, const QDate &pDate);

    // State, for tests.
    int RecordId() const { return m_recordId; }
    QString RecordDate() const { return m_dateText; }
    const QVector<ImageEntry> &Entries() const { return m_entries; }
    bool IsLoading() const { return m_loading; }

    HC *HC1 = nullptr;

signals:
    // The load ended: record ID, ID of the first entry that did not fail
    // (0 if none), number of entries, number of failed entries.
    void DownloadComplete(int pID, int firstImgID, int imgCount, int errImgCount);
    // The load stopped early: the system error number, 0 when the list
    // query failed.
    void ResStopError(int errNumber);

private:
    void OnListReceived(const QString &text);
    void OnListFailed();
    void OnImageWriteFailed(int errorNumber);
    void OnImageFailed();
    void RunFetchLoop();
    void Stop();

    ImageFetch *m_fetch = nullptr;
    QString m_hostAddr;
    QString m_phpFile;
    QString m_phpHead;
    int m_recordId = 0;
    QString m_dateText;
    QVector<ImageEntry> m_entries{ImageEntry()};
    int m_index = 0;
    bool m_loading = false;
};
