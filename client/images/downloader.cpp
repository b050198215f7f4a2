/*
 * Runs one record's load without showing anything. DownLoadImage resets the fetcher and the
 * entries, makes the record's cache folder and asks for the record's image IDs and lengths.
 * OnListReceived fills m_entries, whose entry 0 is an empty placeholder so record entries count
 * from 1, and RunFetchLoop walks them by m_index, requesting one image at a time. Each written or
 * failed image advances m_index and re-enters the loop. The load ends with DownloadComplete or,
 * when the list or a cache write fails, with ResStopError; Stop hides the progress only while a
 * load runs.
 */
#include "images/downloader.h"

#include "app/frmprogress.h"
#include "app/msgbox.h"
#include "images/imagefetch.h"
#include "net/hc.h"

DownLoader::DownLoader(QObject *parent) : QObject(parent)
{
    // HC1 carries every request; its three kinds of reply are handed to m_fetch, which turns them
    // into the list and image signals handled below.
    HC1 = new HC(this);
    HC1->setObjectName(QStringLiteral("HC1"));
    m_fetch = new ImageFetch(HC1, this);
    connect(HC1, &HC::ResponseSuccess, m_fetch,
            [this](const QString &text, int TaskId) { m_fetch->HandleText(text, TaskId); });
    connect(HC1, &HC::ResponseSuccess2, m_fetch,
            [this](const QByteArray &bytes, int TaskId) { m_fetch->HandleBytes(bytes, TaskId); });
    connect(HC1, &HC::ResponseError, m_fetch,
            [this](const QString &text, int TaskId) { m_fetch->HandleError(text, TaskId); });
    connect(m_fetch, &ImageFetch::ListReceived, this, &DownLoader::OnListReceived);
    connect(m_fetch, &ImageFetch::ListFailed, this, [this] { OnListFailed(); });
    connect(m_fetch, &ImageFetch::ImageWritten, this, [this] {
        ++m_index;
        RunFetchLoop();
    });
    connect(m_fetch, &ImageFetch::ImageWriteFailed, this,
            [this](int, int, int errorNumber) { OnImageWriteFailed(errorNumber); });
    connect(m_fetch, &ImageFetch::ImageFailed, this, [this] { OnImageFailed(); });
}

DownLoader::~DownLoader()
{
    if (m_loading)
        StopProgressShow();
}

void DownLoader::Init(const QString &hostAddr, const QString &phpFile, const QString &phpHead)
{
    m_hostAddr = hostAddr;
    m_phpFile = phpFile;
    m_phpHead = phpHead;
}

void DownLoader::DownLoadImage(int pID, const QDate &pDate)
{
    if (m_hostAddr.isEmpty() || m_phpHead.isEmpty()) {
        MsgBox(QStringLiteral("ImageListView未初始化！"));
        return;
    }
    m_fetch->NewLoad();
    // Only the placeholder, so a load that stops before its list arrives shows no entries.
    m_entries = {ImageEntry()};
    m_index = 0;
    m_recordId = pID;
    m_dateText = RecordDateText(pDate);
    const int error = MakeRecordCacheFolder(pID);
    if (error != 0) {
        Stop();
        emit ResStopError(error);
        return;
    }
    m_loading = true;
    StartProgressShow(64, 50);
    m_fetch->RequestList(m_hostAddr + m_phpFile,
                         m_phpHead + QStringLiteral("SELECT ID,filelen FROM saveimg WHERE personID=")
                             + QString::number(pID) + QStringLiteral(" AND del=0 ORDER BY imgorder"),
                         pID);
}

void DownLoader::Stop()
{
    if (m_loading) {
        m_loading = false;
        StopProgressShow();
    }
}

void DownLoader::OnListReceived(const QString &text)
{
    // The record has no images: the load completes at once with every count zero.
    if (text == QLatin1String("noresult")) {
        Stop();
        emit DownloadComplete(m_recordId, 0, 0, 0);
        return;
    }
    m_entries = ReadImageEntries(text);
    // Entry 0 is the placeholder, so the walk starts at 1.
    m_index = 1;
    RunFetchLoop();
}

void DownLoader::OnListFailed()
{
    Stop();
    emit ResStopError(0);
}

void DownLoader::RunFetchLoop()
{
    // The placeholder is not counted: a list of 3 images gives a vector of 4 and a count of 3,
    // walked as entries 1 to 3.
    const int count = int(m_entries.size()) - 1;
    while (m_index <= count) {
        const ImageEntry &entry = m_entries[m_index];
        // A cache file that already has the listed length is kept and no request is made for it.
        if (CacheFileMatches(CacheFilePath(m_recordId, entry.ID), entry.filelen)) {
            ++m_index;
            continue;
        }
        m_fetch->RequestImage(ImageUrl(m_hostAddr, m_dateText, m_recordId, entry.ID), m_recordId, entry.ID);
        // The loop resumes from the ImageWritten or ImageFailed handler once this image is
        // answered.
        return;
    }

    // Skipped cached entries count as good. With entry 1 failed and entry 2 of ID 57 good,
    // firstImgID is 57 and failed is 1.
    int firstImgID = 0;
    int failed = 0;
    for (int i = 1; i <= count; ++i) {
        if (m_entries[i].failed)
            ++failed;
        else if (firstImgID == 0)
            firstImgID = m_entries[i].ID;
    }
    Stop();
    emit DownloadComplete(m_recordId, firstImgID, count, failed);
}

void DownLoader::OnImageWriteFailed(int errorNumber)
{
    // A cache write failure ends the whole load, whereas a failed image only marks its entry and
    // the walk goes on.
    m_fetch->NewLoad(); // the load stops here
    MsgBox(QStringLiteral("写入缓存文件失败！请确保软件所在目录可写入"));
    Stop();
    emit ResStopError(errorNumber);
}

void DownLoader::OnImageFailed()
{
    // The entry is marked for the final count and the walk moves to the next one.
    m_entries[m_index].failed = true;
    ++m_index;
    RunFetchLoop();
}
