/*
 * Starts a record server and a temporary program folder, seeds one department and two accounts,
 * points the client's globals (server base, token, default image name, account list, cache root)
 * at them, and signs kMe in. Later helpers write directly to the server: rows go in through
 * TestArchive statements, stored image files go into the server's data folder under the record's
 * month, and cached copies go into the client cache. Other helpers read the server's request log,
 * build and load image strips against a record list, and make distinct JPEGs. StoreRaw and a
 * storing AddImage need the record row to exist first, because the file path comes from its date.
 */
#include "imagefixture.h"
#include "support/testaccount.h"

#include "app/appglobals.h"
#include "app/sharedstate.h"
#include "app/pictureviewer.h"
#include "images/imagecache.h"
#include "images/imagelistview.h"
#include "core/recordlist.h"
#include "support/teststatements.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QPainter>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTreeWidget>

#include <csignal>
#include <sys/types.h>

ImageFixture::ImageFixture()
    : m_server(std::make_unique<ServerLauncher>()), m_folder(std::make_unique<TempProgramFolder>())
{
    // When the server did not start, nothing is seeded or configured; tests check IsRunning and
    // report ErrorString instead.
    if (!m_server->isRunning())
        return;
    // Seeds the department and the accounts kMe and kOther before any client call needs them.
    TestArchive::Seed(*m_server, {{"骨科", "GK"}}, {{kMe, "张医生", 1}, {kOther, "李医生", 1}});
    // Client globals are set before signing in, so the sign-in and every later call go to this
    // server with this token.
    SetRecordServerBase(m_server->baseUrl());
    SetQueryToken(m_server->token());
    SetDefaultImageName(QStringLiteral("New Image"));
    // Against a server in session mode the account signs in, so that the
    // account rules apply to every statement, fetch and upload.
    QString error;
    // A failed sign-in only warns here; TstCapture::init signs in again under a hard check.
    if (!SignInClientAs(*m_server, SignedInAccount{kMe, 1, 0}, &error))
        qWarning("%s", qPrintable(error));
    FillAccountList({{1, QStringLiteral("张医生"), 1, 101, 0}, {2, QStringLiteral("李医生"), 1, 102, 0}});
    // Puts the cache inside the temporary program folder, empty from the start.
    ClearCache();
}

// After this body the members go in reverse declaration order: the program folder first, then the
// server launcher.
ImageFixture::~ImageFixture()
{
    if (m_paused)
        PauseServer(false); // so that it can be stopped
}

bool ImageFixture::PauseServer(bool pause)
{
    // The serve process is the one whose command line names this server's
    // data folder.
    const QByteArray wanted = QByteArray("serve") + '\0' + "--data" + '\0' + m_server->dataDir().toLocal8Bit() + '\0';
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &pid : pids) {
        bool number = false;
        // Only numeric /proc entries are processes; names like "self" are skipped.
        const int id = pid.toInt(&number);
        if (!number)
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        // Entries whose cmdline can't be opened, such as a process that has just ended, are
        // skipped.
        if (!cmdline.open(QIODevice::ReadOnly) || !cmdline.readAll().contains(wanted))
            continue;
        // Only the first matching process is signalled; a failed kill returns false and leaves
        // m_paused as it was.
        if (::kill(id, pause ? SIGSTOP : SIGCONT) != 0)
            return false;
        // Recorded so the destructor resumes a server that a test left stopped.
        m_paused = pause;
        return true;
    }
    return false;
}

void ImageFixture::ClearCache()
{
    // removeRecursively then mkpath gives an empty folder even when a test left files in it;
    // SetCacheRoot then points the client at it again.
    const QString root = m_folder->FilePath(QStringLiteral("caches"));
    QDir(root).removeRecursively();
    QDir().mkpath(root);
    SetCacheRoot(root);
}

QString ImageFixture::Statement(const QString &sql) const
{
    return TestArchive::Statement(*m_server, sql);
}

int ImageFixture::AddRecord(int owner, const QString &date)
{
    // Every field except the adder and date is fixed; the result is whatever TestArchive::Insert
    // returns as the new ID.
    return TestArchive::Insert(*m_server, QStringLiteral("INSERT INTO info SET name='R',age=30,sex=1,departmentnum=1,"
                                                         "secret=1,addperson=%1,date='%2'")
                                              .arg(owner)
                                              .arg(date));
}

QString ImageFixture::DateOf(int recordId) const
{
    // Normalised through RecordDateText so MonthKey can derive the month folder from it.
    return RecordDateText(
        TestArchive::Value(*m_server, QStringLiteral("info"), QStringLiteral("date"), QStringLiteral("ID=%1").arg(recordId)));
}

int ImageFixture::AddImage(int recordId, int addperson, const QByteArray &jpeg, bool store, int order,
                           const QString &name)
{
    // imgdate is fixed, and filelen is the size of the JPEG as given, before masking.
    const int id = TestArchive::Insert(
        *m_server, QStringLiteral("INSERT INTO saveimg SET personID=%1,imgname='%2',imgdate='2020-01-02',filelen=%3,"
                                  "imgorder=%4,addperson=%5")
                       .arg(recordId)
                       .arg(name)
                       .arg(jpeg.size())
                       .arg(order)
                       .arg(addperson));
    // No file is written when the insert gave no ID or store is false, which leaves a row with no
    // stored image. The mask key is 0x5A plus the image ID cut to 8 bits: image 3 gets 0x5D, and
    // so does image 259.
    if (id > 0 && store)
        StoreRaw(recordId, id, MaskStoredImage(jpeg, quint8(0x5A + id)));
    return id;
}

QString ImageFixture::StoredPath(const QString &month, int recordId, int imageId) const
{
    // For example month "201608", record 7, image 12 gives <data folder>/image/201608/7/12.jpg.
    return QStringLiteral("%1/image/%2/%3/%4.jpg").arg(m_server->dataDir(), month).arg(recordId).arg(imageId);
}

void ImageFixture::StoreRaw(int recordId, int imageId, const QByteArray &stored)
{
    // The month comes from the record's own date, so the record row must exist before its file is
    // written.
    const QString path = StoredPath(MonthKey(DateOf(recordId)), recordId, imageId);
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // A path that can't be opened is skipped without a report.
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(stored);
}

QByteArray ImageFixture::StoredBytes(const QString &month, int recordId, int imageId) const
{
    QFile file(StoredPath(month, recordId, imageId));
    // A missing file reads as empty, the same as an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void ImageFixture::Cache(int recordId, int imageId, const QByteArray &bytes) const
{
    // The record's cache folder is made first, since opening the file does not create folders.
    QDir().mkpath(RecordCacheFolder(recordId));
    QFile file(CacheFilePath(recordId, imageId));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

QByteArray ImageFixture::CachedBytes(int recordId, int imageId) const
{
    QFile file(CacheFilePath(recordId, imageId));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString ImageFixture::SettledLog() const
{
    // Polls the log every 50 ms and returns once two reads in a row agree; after 100 polls (about
    // 5 s) it returns the latest read, even if the log is still growing.
    QString last = m_server->log();
    for (int i = 0; i < 100; ++i) {
        QThread::msleep(50);
        const QString now = m_server->log();
        if (now == last)
            return now;
        last = now;
    }
    return last;
}

namespace {

int CountImageRequests(const QString &log)
{
    // Static, so the pattern is built once; each occurrence in the log counts as one request,
    // whatever its method or status.
    static const QRegularExpression request(QStringLiteral(" /medfoldir/image/"));
    return int(log.count(request));
}

} // namespace

int ImageFixture::ImageRequestCount() const
{
    return CountImageRequests(m_server->log());
}

int ImageFixture::SettledImageRequestCount() const
{
    return CountImageRequests(SettledLog());
}

std::unique_ptr<ImageListView> ImageFixture::NewStrip(const QSize &size) const
{
    auto strip = std::make_unique<ImageListView>();
    strip->resize(size);
    strip->Init(BaseUrl(), QStringLiteral("medifolio.php"), Token());
    strip->show();
    return strip;
}

bool ImageFixture::LoadRecord(ImageListView *strip, QTreeWidget *list, int recordId) const
{
    if (!SelectRecord(list, recordId)) {
        FillList(list, {recordId});
        SelectRecord(list, recordId);
    }
    // The spies are attached before GetImage so that a signal emitted at once is still caught; the
    // wait ends on the first of the two signals, or fails after 20 s.
    QSignalSpy complete(strip, &ImageListView::LoadImageComplete);
    QSignalSpy none(strip, &ImageListView::GetNoResult);
    strip->GetImage(list);
    return QTest::qWaitFor([&] { return !complete.isEmpty() || !none.isEmpty(); }, 20000);
}

QStringList TakeViewers()
{
    QStringList paths;
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (auto *viewer = qobject_cast<PictureViewer *>(window); viewer && viewer->isVisible()) {
            // The title is read before closing; hidden viewers are left alone.
            paths << viewer->windowTitle();
            viewer->close();
        }
    }
    return paths;
}

void ImageFixture::FillList(QTreeWidget *list, const QList<int> &recordIds) const
{
    QStringList ids;
    for (int id : recordIds)
        ids << QString::number(id);
    SetupRecordList(list);
    // Rows come back ordered by ID, so the list follows ID order, not the order of recordIds.
    FillRecordList(list, Statement(QStringLiteral("SELECT * FROM info WHERE ID IN (%1) ORDER BY ID").arg(ids.join(','))));
}

bool ImageFixture::SelectRecord(QTreeWidget *list, int recordId)
{
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        QTreeWidgetItem *row = list->topLevelItem(i);
        // The first row whose tag reads as that ID wins; a tag that isn't a number reads as 0 and
        // matches no real record.
        if (RowTag(row).toInt() == recordId) {
            list->setCurrentItem(row);
            row->setSelected(true);
            return true;
        }
    }
    return false;
}

int ImageFixture::SelectedRecord(const QTreeWidget *list)
{
    return RowTag(SelectedRow(list)).toInt();
}

QByteArray ImageFixture::MakeJpeg(const QColor &color, const QSize &size)
{
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(color);
    QPainter painter(&picture);
    // The top-left quarter is drawn at half brightness, so each JPEG has an edge in it rather than
    // one flat colour.
    painter.fillRect(QRect(QPoint(0, 0), size / 2), color.darker(200));
    painter.end();
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(90);
    writer.write(picture);
    return buffer.data();
}

QColor Shade(int n)
{
    // Hue steps by 47 degrees and value by 31 within 80..249, so neighbouring n differ in both:
    // n=2 gives hue 94 and value 142.
    return QColor::fromHsv((n * 47) % 360, 200, 80 + (n * 31) % 170);
}
