// Adding pictures to a record through the image strip and deleting its
// images, against a real record server: the row, the masked upload, the cache
// file and entry, the messages, and the deletion rights.
#include "app/appglobals.h"
#include "app/sharedstate.h"
#include "images/imagecache.h"
#include "images/imagelistview.h"
#include "images/modcommondlg.h"
#include "images/modjpg.h"
#include "imagefixture.h"
#include "support/testaccount.h"
#include "net/hc.h"
#include "net/inet.h"
#include "net/rowreader.h"
#include "core/recordlist.h"
#include "support/msgboxrecorder.h"
#include "support/realdata.h"

#include <QAction>
#include <QDate>
#include <QDir>
#include <QImageReader>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

namespace {

// Upper bound in milliseconds for every wait on the real server in this file, 20000 ms or twenty
// seconds. The QTRY macros and spy waits poll the event loop until then, so a passing check
// returns as soon as its condition holds.
constexpr int kWait = 20000;
// Tail that the strip adds to an upload failure text when it asks whether to send the picture
// again. The tests compare whole texts as the reason plus this tail, so the tail starts with its
// own newline.
const QString kNotSaved = QStringLiteral("\n图片未保存，是否重新上传？");

// One saveimg row as Rows reads it back, field for field in the order of its SELECT; rows are read
// whether deleted or not.
struct ImageRow
{
    int ID = 0;
    int personID = 0;
    QString imgname;
    QString imgdate;
    int filelen = 0;
    int imgorder = 0;
    int addperson = 0;
    // 1 once a row is marked deleted, either by a deletion or by the withdrawal of a failed
    // upload; 0 for an image that a load still shows.
    int del = 0;
};

// Builds a test picture of the given size in Format_RGB32: the fill colour with a white line from
// the top left corner to the bottom right. For example, Picture(QSize(321, 123), ...) is saved as
// PNG, and its cache file must later read back at 321x123.
QImage Picture(const QSize &size, const QColor &color)
{
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(color);
    QPainter painter(&picture);
    painter.setPen(Qt::white);
    painter.drawLine(0, 0, size.width(), size.height());
    return picture;
}

// Local date as yyyy-MM-dd, the form in which imgdate and the cell tooltip are compared.
QString Today()
{
    return QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
}

// First argument of each AddImg emission, in emission order. In these tests 0 comes when an
// addition starts, 1 when it is stored and 2 when it fails, so two additions in turn read {0, 1,
// 0, 1}.
QList<int> States(const QSignalSpy &spy)
{
    QList<int> states;
    for (const QList<QVariant> &event : spy)
        states << event.at(0).toInt();
    return states;
}

} // namespace

// QtTest runs initTestCase once, then each slot below between init and cleanup. All slots share
// one fixture and one server, so each test makes its own records and reads back only their rows.
class TstImageUpload : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void pictureFileIsStoredMaskedAndCached();
    void additionsUploadOneAfterAnother();
    void nothingToAdd();
    void serverStoringOtherSizeIsAFailure();
    void serverStoppedDuringUpload();
    void cacheFileOfNewImageCannotBeWritten();
    void uploadStaysWithItsRecord();
    void unencodablePictureStartsNoUpload();
    void deletionRights_data();
    void deletionRights();
    void deletionNeedsConfirmation();
    void deletingAnErrorCell();
    void deletionDuringALoad();
    void guestsCannotChangeImages();

private:
    ImageListView *MakeStrip();
    bool Load(int recordId);
    QList<ImageRow> Rows(int recordId) const;
    // Chooses 'path' in the next file dialogs and remembers what they asked.
    void ChooseInDialog(const QString &path);

    // Made once in initTestCase and kept for the whole run, so its server, database and cache
    // outlive every test.
    std::unique_ptr<ImageFixture> fx;
    // Made anew in init, so each test sees only its own message boxes and queued answers.
    std::unique_ptr<MsgBoxRecorder> boxes;
    std::unique_ptr<QTreeWidget> m_list;
    // Owned here so that cleanup can destroy the strip of a test that failed halfway; MakeStrip
    // replaces it.
    std::unique_ptr<ImageListView> m_strip;
    // The picture files that the dialogs hand out are written here; the folder lives as long as
    // the test object.
    QTemporaryDir m_files;
    // Each file dialog request the hook answered, in order; init empties it.
    QList<ModCommonDlg::FileDialogRequest> m_dialogs;
};

void TstImageUpload::initTestCase()
{
    fx = std::make_unique<ImageFixture>();
    // If the fixture could not start its server, QtTest fails initTestCase and runs none of the
    // tests.
    QVERIFY2(fx->IsRunning(), qPrintable(fx->ErrorString()));
}

void TstImageUpload::init()
{
    // A cache left by an earlier test would let a load skip the server.
    fx->ClearCache();
    QString error;
    QVERIFY2(SignInClientAs(fx->Server(), SignedInAccount{ImageFixture::kMe, 1, 0}, &error), qPrintable(error));
    // The old recorder is destroyed before the new one is built, so the two never exist at the
    // same time.
    boxes.reset();
    boxes = std::make_unique<MsgBoxRecorder>();
    m_list = std::make_unique<QTreeWidget>();
    m_dialogs.clear();
}

void TstImageUpload::cleanup()
{
    // The hook's lambda captures this and a path; clearing it keeps a finished test from answering
    // a later dialog.
    ModCommonDlg::SetFileDialogHook(nullptr);
    // The strip goes before the list it was loaded from.
    m_strip.reset();
    m_list.reset();
}

ImageListView *TstImageUpload::MakeStrip()
{
    // The fixture sizes the strip 600x133. The returned pointer stays valid until the next
    // MakeStrip or cleanup.
    m_strip = fx->NewStrip(QSize(600, 133));
    return m_strip.get();
}

bool TstImageUpload::Load(int recordId)
{
    // Needs MakeStrip first, since it passes m_strip as it stands.
    return fx->LoadRecord(m_strip.get(), m_list.get(), recordId);
}

// Reads every saveimg row of the record, deleted ones included, sorted by ID so the list follows
// the order of insertion: rows[1] is the second row inserted.
QList<ImageRow> TstImageUpload::Rows(int recordId) const
{
    const RowSet rows(fx->Statement(
        QStringLiteral("SELECT ID,personID,imgname,imgdate,filelen,imgorder,addperson,del FROM saveimg WHERE personID=%1 "
                       "ORDER BY ID")
            .arg(recordId)));
    QList<ImageRow> result;
    // RowSet rows are numbered from 1 to count.
    for (int i = 1; i <= rows.count(); ++i) {
        ImageRow r;
        ReadInt(rows.row(i), "ID", r.ID);
        ReadInt(rows.row(i), "personID", r.personID);
        ReadText(rows.row(i), "imgname", r.imgname);
        ReadText(rows.row(i), "imgdate", r.imgdate);
        ReadInt(rows.row(i), "filelen", r.filelen);
        ReadInt(rows.row(i), "imgorder", r.imgorder);
        ReadInt(rows.row(i), "addperson", r.addperson);
        ReadInt(rows.row(i), "del", r.del);
        result << r;
    }
    return result;
}

void TstImageUpload::ChooseInDialog(const QString &path)
{
    // The hook replaces every file dialog until it is set again or cleared in cleanup. An empty
    // path answers as a cancelled dialog.
    ModCommonDlg::SetFileDialogHook([this, path](const ModCommonDlg::FileDialogRequest &request) {
        m_dialogs << request;
        return path;
    });
}

// One image is stored and cached first, so the added one must become cell 2 and get imgorder 2.
void TstImageUpload::pictureFileIsStoredMaskedAndCached()
{
    ImageListView *strip = MakeStrip();
    const int pid = fx->AddRecord(ImageFixture::kMe, "2016-08-02");
    const QByteArray first = ImageFixture::MakeJpeg(Qt::red);
    // With true the image loads into a normal cell; deletingAnErrorCell passes false and gets an
    // error cell.
    const int firstId = fx->AddImage(pid, ImageFixture::kMe, first, true, 1);
    fx->Cache(pid, firstId, first);
    QVERIFY(Load(pid));

    // A PNG file: its own bytes are never sent, the picture is encoded anew.
    const QString path = m_files.filePath("scan.png");
    const QImage picture = Picture(QSize(321, 123), QColor(30, 140, 60));
    QVERIFY(picture.save(path, "PNG"));
    ChooseInDialog(path);
    // Made before the click, because state 0 is emitted while the click is handled.
    QSignalSpy added(strip, &ImageListView::AddImg);
    QTest::mouseClick(strip->CmdGetFilePic, Qt::LeftButton);

    QCOMPARE(m_dialogs.size(), 1);
    QCOMPARE(m_dialogs[0].mode, QStringLiteral("open"));
    QCOMPARE(m_dialogs[0].title, QStringLiteral("选择图片文件"));
    QCOMPARE(m_dialogs[0].fileName, QString());
    QVERIFY(m_dialogs[0].filter.startsWith(QStringLiteral("图片文件（JPEG,BMP (")));
    QCOMPARE(m_dialogs[0].owner, strip->window());
    QCOMPARE(strip->Source(), ImageListView::AdditionSource::PictureFile);
    QCOMPARE(strip->ImageCount(), 2);
    QCOMPARE(strip->CellTag(2), QString()); // no ID until stored
    QCOMPARE(strip->PicCell[2]->pixmap().size(), strip->CellSize());
    // Only 0 so far: the addition is shown at once, and the insert and upload go on once the event
    // loop runs.
    QCOMPARE(States(added), QList<int>{0});

    QTRY_COMPARE_WITH_TIMEOUT(States(added), (QList<int>{0, 1}), kWait);
    QCOMPARE(boxes->Count(), 0);
    const QList<ImageRow> rows = Rows(pid);
    QCOMPARE(rows.size(), 2);
    const ImageRow row = rows[1];
    // The server's length is the size of the picture re-encoded as JPEG at quality 80, not the
    // size of the PNG file.
    const QByteArray expected = modJpg::EncodeJpeg(QImage(path), 80);
    QCOMPARE(row.filelen, int(expected.size()));
    QCOMPARE(row.imgorder, 2);
    QCOMPARE(row.imgname, QStringLiteral("New Image"));
    QCOMPARE(row.imgdate, Today());
    QCOMPARE(row.addperson, int(ImageFixture::kMe));

    // Stored under the month of the record's date, masked; it restores to
    // the JPEG exactly, and the cache holds the JPEG.
    const QByteArray stored = fx->StoredBytes("201608", pid, row.ID);
    QCOMPARE(stored.size(), expected.size());
    QCOMPARE(RestoreStoredImage(stored), expected);
    QCOMPARE(fx->CachedBytes(pid, row.ID), expected);
    // A JPEG file begins with the 0xFF byte of its start-of-image marker, so the cache holds the
    // unmasked file.
    QCOMPARE(quint8(expected.at(0)), quint8(0xFF));
    // The cache file keeps the picture's own size, 321x123, not the cell's size.
    QCOMPARE(QImageReader(CacheFilePath(pid, row.ID)).size(), QSize(321, 123));

    // Once the picture is stored, the cell's tag is the new row's ID in decimal.
    QCOMPARE(strip->CellTag(2), QString::number(row.ID));
    QCOMPARE(strip->PicCell[2]->toolTip(), Today() + QStringLiteral("  New Image"));
    // Entries are numbered like the cells, from 1. value gives a default entry for a missing
    // index, so a short list fails the comparisons below instead of reading out of range.
    const ImageEntry entry = strip->Entries().value(2);
    QCOMPARE(entry.ID, row.ID);
    QCOMPARE(entry.addperson, int(ImageFixture::kMe));
    QCOMPARE(entry.imgdate, Today());
    QCOMPARE(entry.imgname, QStringLiteral("New Image"));
    QVERIFY(!entry.failed);
    QCOMPARE(strip->PendingUploads(), 0);
}

void TstImageUpload::additionsUploadOneAfterAnother()
{
    ImageListView *strip = MakeStrip();
    const int pid = fx->AddRecord(ImageFixture::kMe, "2015-02-28");
    QVERIFY(Load(pid));
    QSignalSpy added(strip, &ImageListView::AddImg);
    const QImage a = Picture(QSize(90, 60), Qt::red);
    const QImage b = Picture(QSize(60, 90), Qt::blue);
    strip->AddPicture(a, ImageListView::AdditionSource::PictureFile);
    strip->AddPicture(b, ImageListView::AdditionSource::PictureFile);
    QCOMPARE(strip->ImageCount(), 2);
    // The strip scrolls to its end, where the new cells are.
    QCOMPARE(strip->HScr->value(), strip->HScr->maximum());
    // Both additions wait in line before either has an answer.
    QCOMPARE(strip->PendingUploads(), 2);
    // The states read {0, 1, 0, 1}, not {0, 0, 1, 1}: the second upload starts only after the
    // first is stored.
    QTRY_COMPARE_WITH_TIMEOUT(States(added), (QList<int>{0, 1, 0, 1}), kWait);

    const QList<ImageRow> rows = Rows(pid);
    QCOMPARE(rows.size(), 2);
    const QList<QImage> pictures{a, b};
    // Row i is picture i, with imgorder i + 1 and cell i + 1; for example, the blue picture is row
    // 1, imgorder 2, cell 2.
    for (int i = 0; i < 2; ++i) {
        const QByteArray jpeg = modJpg::EncodeJpeg(pictures[i], 80);
        QCOMPARE(rows[i].imgorder, i + 1);
        QCOMPARE(rows[i].filelen, int(jpeg.size()));
        QCOMPARE(RestoreStoredImage(fx->StoredBytes("201502", pid, rows[i].ID)), jpeg);
        QCOMPARE(fx->CachedBytes(pid, rows[i].ID), jpeg);
        QCOMPARE(strip->CellTag(i + 1), QString::number(rows[i].ID));
    }
}

void TstImageUpload::nothingToAdd()
{
    ImageListView *strip = MakeStrip();
    ChooseInDialog(m_files.filePath("any.jpg"));
    // With no record loaded, the call returns before asking for a file.
    strip->AddPictureFile(); // no record
    QVERIFY(m_dialogs.isEmpty());

    const int pid = fx->AddRecord(ImageFixture::kMe, "2016-08-02");
    QVERIFY(Load(pid));
    QSignalSpy added(strip, &ImageListView::AddImg);
    ChooseInDialog(QString()); // cancelled
    strip->AddPictureFile();
    // The cancelled dialog was asked once, and nothing else happens, not even a message.
    QCOMPARE(m_dialogs.size(), 1);
    QCOMPARE(boxes->Count(), 0);

    QFile text(m_files.filePath("notes.jpg"));
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write("not a picture");
    text.close();
    ChooseInDialog(text.fileName());
    strip->AddPictureFile();
    // A file whose bytes are not a picture, whatever its name says, ends in this one message,
    // shown without an icon.
    QCOMPARE(boxes->Texts(), QStringList{QStringLiteral("加载图片文件失败！")});
    QCOMPARE(boxes->Records().first().icon, MsgIcon::None);
    QCOMPARE(strip->ImageCount(), 0);
    // There is no way to wait for an emission that should never come, so the pause lets any late
    // one arrive before the checks.
    QTest::qWait(200);
    QVERIFY(added.isEmpty());
    QVERIFY(Rows(pid).isEmpty());
}

void TstImageUpload::serverStoringOtherSizeIsAFailure()
{
    ImageListView *strip = MakeStrip();
    const int pid = fx->AddRecord(ImageFixture::kMe, "2016-08-02");
    // The list shows the record in another month than the server keeps it
    // under: the server stores nothing for the month the strip names and
    // answers 0.
    fx->FillList(m_list.get(), {pid});
    // The first list row gets 2016-09-01 while the record was made on 2016-08-02, so the months
    // are 201609 and 201608.
    m_list->topLevelItem(0)->setText(ColDate, QStringLiteral("2016-09-01"));
    QVERIFY(Load(pid));
    QSignalSpy added(strip, &ImageListView::AddImg);
    strip->AddPicture(Picture(QSize(40, 40), Qt::cyan), ImageListView::AdditionSource::PictureFile);
    // No answer is queued, and the strip sends nothing again.
    QTRY_COMPARE_WITH_TIMEOUT(boxes->Count(), 1, kWait);
    // The user is asked whether to send it again; the default is not to.
    const MessageRecord box = boxes->Records().first();
    QCOMPARE(box.text, QStringLiteral("服务器中添加数据失败!") + kNotSaved);
    QCOMPARE(box.icon, MsgIcon::Information);
    QCOMPARE(box.caption, QStringLiteral("服务器错误"));
    QCOMPARE(box.buttons, QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(box.defaultButton, QMessageBox::No);
    QCOMPARE(strip->PendingUploads(), 0);
    // State 2 for the failure follows the 0 of the start; no 1 ever comes.
    QCOMPARE(States(added), (QList<int>{0, 2}));
    QCOMPARE(strip->ImageCount(), 0); // no cell stands for a picture that is not stored

    // The row inserted for it is marked deleted: no load shows it as broken.
    QTRY_VERIFY_WITH_TIMEOUT(strip->PendingWithdrawals().isEmpty(), kWait);
    const QList<ImageRow> rows = Rows(pid);
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].del, 1);
    QVERIFY(!QFile::exists(CacheFilePath(pid, rows[0].ID)));
    QVERIFY(fx->StoredBytes("201608", pid, rows[0].ID).isEmpty());
    QVERIFY(fx->StoredBytes("201609", pid, rows[0].ID).isEmpty());
    // Still one message: a withdrawal that succeeds says nothing.
    QCOMPARE(boxes->Count(), 1);
    strip->ReSetImageList();
    // Emitted once by this load. The withdrawn row is skipped, not drawn as an error cell.
    QSignalSpy none(strip, &ImageListView::GetNoResult);
    QVERIFY(Load(pid));
    QCOMPARE(none.size(), 1);
    QCOMPARE(strip->ErrorCellCount(), 0);
}

void TstImageUpload::serverStoppedDuringUpload()
{
    ImageListView *strip = MakeStrip();
    const int pid = fx->AddRecord(ImageFixture::kMe, "2016-08-02");
    fx->FillList(m_list.get(), {pid});
    QVERIFY(Load(pid));
    // A stopped server takes the connection and never answers: each request
    // ends at the channel's time limit, shortened here.
    const Inet::Timing timing = Inet::PollTiming();
    Inet::SetPollTiming({10, 200, 6000});
    // The guard runs when the function returns, even when a failed check returns early, so later
    // tests get the usual timing and a running server.
    auto restore = qScopeGuard([&] {
        Inet::SetPollTiming(timing);
        fx->PauseServer(false);
    });
    // The server stops once the row is inserted, before the bytes go out (a
    // request leaves only when the event loop runs again).
    bool stopAfterInsert = true;
    // Set only when PauseServer reports success, and checked after each part.
    bool stopped = false;
    connect(strip->HC1, &HC::ResponseSuccess, strip, [&](const QString &, int task) {
        // The flag is cleared before pausing, so only the first such response in each part stops
        // the server; later responses pass through.
        if (task == 3 && stopAfterInsert) {
            stopAfterInsert = false;
            stopped = fx->PauseServer(true);
        }
    });
    const QImage capture = RealData::ScreenCapture(1366, 768);
    QSignalSpy added(strip, &ImageListView::AddImg);

    // Not sent again, and the server stays stopped: the user is told that
    // the row could not be withdrawn either.
    strip->AddPicture(capture, ImageListView::AdditionSource::ScreenCapture);
    // Two messages come: the timeout with the question, answered without sending again, then the
    // failed withdrawal.
    QTRY_COMPARE_WITH_TIMEOUT(boxes->Count(), 2, kWait);
    QVERIFY(stopped);
    QCOMPARE(boxes->Texts(), (QStringList{QStringLiteral("连接超时！") + kNotSaved,
                                          QStringLiteral("未能删除服务器中上传失败的图片记录（连接超时！），"
                                                         "下次加载图片时将重试！")}));
    QCOMPARE(States(added), (QList<int>{0, 2}));
    QCOMPARE(strip->ImageCount(), 0);
    QCOMPARE(strip->PendingUploads(), 0);
    // The failed withdrawal leaves the row in the strip's list, to be withdrawn at the next load.
    QCOMPARE(strip->PendingWithdrawals().size(), 1);
    const int orphan = strip->PendingWithdrawals().first();

    // A load with the server still stopped fails, says so once, and ends.
    boxes->Clear();
    strip->Refresh();
    QTRY_COMPARE_WITH_TIMEOUT(boxes->Texts(), QStringList{QStringLiteral("连接超时！")}, kWait);
    // After the failed load the strip is no longer loading, so the next load can start.
    QVERIFY(!strip->IsLoading());

    // The server goes on: the next load withdraws the row and shows no
    // broken cell for it.
    QVERIFY(fx->PauseServer(false));
    strip->ReSetImageList();
    QVERIFY(Load(pid));
    // The withdrawal is sent during this load; the wait ends when the strip drops the row from its
    // list.
    QTRY_VERIFY_WITH_TIMEOUT(strip->PendingWithdrawals().isEmpty(), kWait);
    QCOMPARE(strip->ImageCount(), 0);
    QCOMPARE(Rows(pid).size(), 1);
    // The single row is still the orphan, now marked deleted rather than removed.
    QCOMPARE(Rows(pid).first().ID, orphan);
    QCOMPARE(Rows(pid).first().del, 1);

    // Stopped again after the insert; the user sends it again, and by then
    // the server is back.
    boxes->Clear();
    // The spy and flags are reset so that this part's states and pause are checked on their own.
    added.clear();
    stopAfterInsert = true;
    stopped = false;
    // This second handler is added beside the first; the first one, with stopAfterInsert set
    // again, still does the stopping.
    connect(strip->HC1, &HC::ResponseError, strip, [&](const QString &, int task) {
        if (task == 4)
            fx->PauseServer(false); // after the strip has asked and sent again
    });
    // The question after the timeout is answered Yes, so the strip sends the picture again.
    boxes->QueueAnswer(QMessageBox::Yes);
    strip->AddPicture(capture, ImageListView::AdditionSource::ScreenCapture);
    // A failure that is sent again emits no 2, only a new 0 for the new try, then a single 1 at
    // the end.
    QTRY_COMPARE_WITH_TIMEOUT(States(added), (QList<int>{0, 0, 1}), kWait);
    QVERIFY(stopped);
    QCOMPARE(boxes->Texts(), QStringList{QStringLiteral("连接超时！") + kNotSaved});
    QTRY_VERIFY_WITH_TIMEOUT(strip->PendingWithdrawals().isEmpty(), kWait);
    const QList<ImageRow> rows = Rows(pid);
    // Three rows: the orphan from the first part, this part's failed try, and the stored one.
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[1].del, 1); // the first try's row
    QCOMPARE(rows[2].del, 0);
    const QByteArray jpeg = modJpg::EncodeJpeg(capture, 80);
    QCOMPARE(rows[2].filelen, int(jpeg.size()));
    QCOMPARE(RestoreStoredImage(fx->StoredBytes("201608", pid, rows[2].ID)), jpeg);
    QCOMPARE(strip->ImageCount(), 1);
    QCOMPARE(strip->CellTag(1), QString::number(rows[2].ID));

    // A second strip with an empty cache shows just that image.
    fx->ClearCache();
    // A strip set up with Init by hand rather than by the fixture; it lives until the function
    // returns.
    ImageListView second;
    second.resize(600, 133);
    second.Init(fx->BaseUrl(), QStringLiteral("medifolio.php"), fx->Token());
    QSignalSpy complete(&second, &ImageListView::LoadImageComplete);
    // With the cache cleared, the image must come from the server, after which the cache holds its
    // JPEG again.
    second.GetImage(m_list.get());
    QVERIFY(complete.wait(kWait));
    QCOMPARE(complete.first(), (QList<QVariant>{1, 0}));
    QCOMPARE(fx->CachedBytes(pid, rows[2].ID), jpeg);
}

void TstImageUpload::cacheFileOfNewImageCannotBeWritten()
{
    ImageListView *strip = MakeStrip();
    const int pid = fx->AddRecord(ImageFixture::kMe, "2016-08-02");
    QVERIFY(Load(pid));
    // The server numbers rows one after the other: the next image's cache
    // file is made a folder beforehand.
    const RowSet max(fx->Statement(QStringLiteral("SELECT MAX(ID) FROM saveimg WHERE del=0 OR del=1")));
    int last = 0;
    ReadInt(max.row(1), "MAX(ID)", last);
    const int next = last + 1;
    // mkpath puts a directory where the new cache file must go, so the strip cannot write it.
    QVERIFY(QDir().mkpath(CacheFilePath(pid, next)));

    QSignalSpy added(strip, &ImageListView::AddImg);
    strip->AddPicture(Picture(QSize(40, 40), Qt::magenta), ImageListView::AdditionSource::PictureFile);
    // A failed cache write does not make the addition fail: the states still end with 1.
    QTRY_COMPARE_WITH_TIMEOUT(States(added), (QList<int>{0, 1}), kWait);
    QCOMPARE(Rows(pid).value(0).ID, next);
    QCOMPARE(boxes->Texts(), QStringList{QStringLiteral("写入缓存文件失败！请确保软件所在目录可写入")});
    QCOMPARE(boxes->Records().first().icon, MsgIcon::None);
    // The cell keeps no ID tag when its cache file could not be written.
    QCOMPARE(strip->CellTag(1), QString());
    QVERIFY(!fx->StoredBytes("201608", pid, next).isEmpty()); // stored on the server all the same
}

void TstImageUpload::uploadStaysWithItsRecord()
{
    ImageListView *strip = MakeStrip();
    const int a = fx->AddRecord(ImageFixture::kMe, "2016-08-02");
    const int b = fx->AddRecord(ImageFixture::kMe, "2017-10-11");
    const QByteArray bJpeg = ImageFixture::MakeJpeg(Qt::yellow);
    const int bImage = fx->AddImage(b, ImageFixture::kMe, bJpeg, true, 1);
    fx->FillList(m_list.get(), {a, b});
    QVERIFY(Load(a));

    QSignalSpy added(strip, &ImageListView::AddImg);
    const QImage picture = Picture(QSize(64, 48), Qt::darkGreen);
    strip->AddPicture(picture, ImageListView::AdditionSource::PictureFile);
    // Another record is selected while the row is being inserted.
    strip->ReSetImageList();
    // Record b is loaded while a's insert is under way, and the strip shows b from here on.
    QVERIFY(Load(b));
    QTRY_COMPARE_WITH_TIMEOUT(States(added), (QList<int>{0, 1}), kWait);

    const QList<ImageRow> rows = Rows(a);
    QCOMPARE(rows.size(), 1);
    const QByteArray jpeg = modJpg::EncodeJpeg(picture, 80);
    QCOMPARE(rows[0].imgorder, 1);
    QCOMPARE(RestoreStoredImage(fx->StoredBytes("201608", a, rows[0].ID)), jpeg);
    // The bytes are cached under record a, the one they were added to, and nothing is cached under
    // b.
    QCOMPARE(fx->CachedBytes(a, rows[0].ID), jpeg);
    QVERIFY(!QFile::exists(CacheFilePath(b, rows[0].ID)));
    QCOMPARE(Rows(b).size(), 1);
    QCOMPARE(strip->ShownRecord(), b);
    QCOMPARE(strip->ImageCount(), 1);
    // The strip shows only b's own image; Entries holds slot 0 and that one entry.
    QCOMPARE(strip->CellTag(1), QString::number(bImage));
    QCOMPARE(strip->Entries().size(), 2);
    QCOMPARE(boxes->Count(), 0);
}

void TstImageUpload::unencodablePictureStartsNoUpload()
{
    ImageListView *strip = MakeStrip();
    const int pid = fx->AddRecord(ImageFixture::kMe, "2016-08-02");
    QVERIFY(Load(pid));
    QSignalSpy added(strip, &ImageListView::AddImg);
    // JPEG keeps width and height in 16 bits, at most 65535, so a width of 70000 cannot be
    // encoded.
    QImage tooWide(70000, 2, QImage::Format_RGB32); // beyond what a JPEG file can hold
    tooWide.fill(Qt::gray);
    const QString logBefore = fx->SettledLog();
    strip->AddPicture(tooWide, ImageListView::AdditionSource::PictureFile);
    // Checked without waiting, because the failure comes within AddPicture itself.
    QCOMPARE(States(added), (QList<int>{0, 2}));
    QCOMPARE(boxes->Texts(), QStringList{QStringLiteral("图片编码失败！")});
    QCOMPARE(strip->PendingUploads(), 0);
    QCOMPARE(strip->ImageCount(), 0); // nothing stands for a picture that cannot be sent
    // As in nothingToAdd, the pause gives any late request time to reach the log.
    QTest::qWait(200);
    QCOMPARE(fx->SettledLog(), logBefore); // no insert, no upload

    // The next addition goes through.
    strip->AddPicture(Picture(QSize(30, 30), Qt::red), ImageListView::AdditionSource::PictureFile);
    QTRY_COMPARE_WITH_TIMEOUT(States(added), (QList<int>{0, 2, 0, 1}), kWait);
    QCOMPARE(Rows(pid).size(), 1);
    // The failed picture took no place in the order: the first stored image gets imgorder 1.
    QCOMPARE(Rows(pid).first().imgorder, 1);
}

void TstImageUpload::deletionRights_data()
{
    // Deletion is allowed when the user added the image or owns the record; only the third row has
    // neither.
    QTest::addColumn<int>("imageAdder");
    QTest::addColumn<int>("recordOwner");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("own image in another's record") << int(ImageFixture::kMe) << int(ImageFixture::kOther) << true;
    QTest::newRow("another's image in own record") << int(ImageFixture::kOther) << int(ImageFixture::kMe) << true;
    QTest::newRow("neither") << int(ImageFixture::kOther) << int(ImageFixture::kOther) << false;
}

void TstImageUpload::deletionRights()
{
    QFETCH(int, imageAdder);
    QFETCH(int, recordOwner);
    QFETCH(bool, allowed);

    ImageListView *strip = MakeStrip();
    const int pid = fx->AddRecord(recordOwner, "2016-08-02");
    const QByteArray jpeg = ImageFixture::MakeJpeg(Qt::red);
    // The image at order 1 has a name, so the confirmation text can quote it.
    const int victim = fx->AddImage(pid, imageAdder, jpeg, true, 1, QStringLiteral("胸片"));
    // A second image, added by another user, must survive and move into cell 1.
    const int kept = fx->AddImage(pid, ImageFixture::kOther, ImageFixture::MakeJpeg(Qt::blue), true, 2);
    QVERIFY(Load(pid));
    QVERIFY(QFile::exists(CacheFilePath(pid, victim)));
    QVERIFY(QFile::setPermissions(CacheFilePath(pid, victim), QFileDevice::ReadOwner)); // read-only goes too

    QSignalSpy deleted(strip, &ImageListView::DeleteImg);
    boxes->QueueAnswer(QMessageBox::Ok);
    QTest::mouseClick(strip->PicCell[1], Qt::RightButton);
    // The menu appears only after the event loop runs, hence the polling check.
    QTRY_VERIFY(strip->menuDelImg->isVisible());
    strip->menuDelImg->trigger();
    // Hides the menu so it does not stay open into the checks.
    strip->menuMain->hide();

    if (!allowed) {
        // Refused at once with a critical message, and nothing is sent.
        QCOMPARE(boxes->Texts(), QStringList{QStringLiteral("只能删除自己记录中的图像或者他人记录中自己添加的图像！")});
        QCOMPARE(boxes->Records().first().icon, MsgIcon::Critical);
        QCOMPARE(boxes->Records().first().caption, QStringLiteral("失败"));
        QTest::qWait(200);
        QVERIFY(deleted.isEmpty());
        QCOMPARE(Rows(pid).first().del, 0);
        QCOMPARE(strip->ImageCount(), 2);
        return;
    }
    // DeleteImg comes once the server has answered the deletion.
    QVERIFY(deleted.wait(kWait));
    QCOMPARE(boxes->Count(), 1);
    const MessageRecord ask = boxes->Records().first();
    QCOMPARE(ask.text, QStringLiteral("确定要删除图像“胸片”吗？"));
    QCOMPARE(ask.icon, MsgIcon::Information);
    QCOMPARE(ask.caption, QStringLiteral("删除图像"));
    QCOMPARE(ask.buttons, QMessageBox::Ok | QMessageBox::Cancel);
    // Cancel is the default button; the queued Ok is what lets the deletion go ahead.
    QCOMPARE(ask.defaultButton, QMessageBox::Cancel);

    // The image's name and 1; deletingAnErrorCell, whose cell had no cache file, gets 0 instead.
    QCOMPARE(deleted.first(), (QList<QVariant>{QStringLiteral("胸片"), QVariant::fromValue<qint16>(1)}));
    QCOMPARE(Rows(pid).first().del, 1);
    QCOMPARE(Rows(pid).last().del, 0);
    QVERIFY(!QFile::exists(CacheFilePath(pid, victim)));
    // The other cell closed the gap, with its entry.
    QCOMPARE(strip->ImageCount(), 1);
    QCOMPARE(strip->CellTag(1), QString::number(kept));
    QCOMPARE(strip->Entries().size(), 2);
    QCOMPARE(strip->Entries()[1].ID, kept);
    // The remaining cell has moved to the first position, 4 pixels in.
    QCOMPARE(strip->PicCell[1]->x(), 4);
    QCOMPARE(strip->LblBack->x(), -1000);
    // The content is one cell wide plus 4 and 8 pixels: for a cell 100 wide, that is 112.
    QCOMPARE(strip->PicContent->width(), strip->CellSize().width() + 4 + 8);
}

void TstImageUpload::deletionNeedsConfirmation()
{
    ImageListView *strip = MakeStrip();
    const int pid = fx->AddRecord(ImageFixture::kMe, "2016-08-02");
    const int image = fx->AddImage(pid, ImageFixture::kMe, ImageFixture::MakeJpeg(Qt::red), true, 1);
    QVERIFY(Load(pid));
    const QString logBefore = fx->SettledLog();
    // Cancel at the confirmation ends the deletion.
    boxes->QueueAnswer(QMessageBox::Cancel);
    strip->SelectCell(1);
    strip->DeleteSelectedImage();
    QCOMPARE(boxes->Count(), 1);
    QTest::qWait(200);
    // The settled server log is the same before and after, so no request went out.
    QCOMPARE(fx->SettledLog(), logBefore); // nothing sent
    QCOMPARE(strip->ImageCount(), 1);
    QVERIFY(QFile::exists(CacheFilePath(pid, image)));
}

void TstImageUpload::deletingAnErrorCell()
{
    ImageListView *strip = MakeStrip();
    const int pid = fx->AddRecord(ImageFixture::kMe, "2016-08-02");
    // With false the image loads as an error cell.
    const int missing = fx->AddImage(pid, ImageFixture::kMe, ImageFixture::MakeJpeg(Qt::red), false, 1);
    QVERIFY(Load(pid));
    QCOMPARE(strip->ErrorCellCount(), 1);
    QSignalSpy deleted(strip, &ImageListView::DeleteImg);
    boxes->QueueAnswer(QMessageBox::Ok);
    strip->SelectCell(1);
    strip->DeleteSelectedImage();
    QVERIFY(deleted.wait(kWait));
    // 0 here, where deletionRights, whose image was cached, gets 1.
    QCOMPARE(deleted.first().at(1).value<qint16>(), qint16(0));
    QCOMPARE(boxes->Count(), 1); // the confirmation only: no cache message
    QCOMPARE(strip->ImageCount(), 0);
    QCOMPARE(Rows(pid).first().ID, missing);
    // Deleting an error cell still marks its row deleted.
    QCOMPARE(Rows(pid).first().del, 1);
}

void TstImageUpload::deletionDuringALoad()
{
    ImageListView *strip = MakeStrip();
    const int pid = fx->AddRecord(ImageFixture::kMe, "2016-08-02");
    QList<int> ids;
    // Six images at orders 0 to 5. Only those at 2 and 4 are cached, so the load mixes cache reads
    // with fetches.
    for (int i = 0; i < 6; ++i) {
        const QByteArray jpeg = ImageFixture::MakeJpeg(Shade(i), QSize(200, 240));
        ids << fx->AddImage(pid, ImageFixture::kMe, jpeg, true, i);
        if (i % 2 == 0 && i > 0)
            fx->Cache(pid, ids.last(), jpeg); // some read from the cache, some fetched
    }
    // Connected after the strip's own handler: the first image's cell is
    // there and the load goes on when the first cell is deleted.
    bool asked = false;
    connect(strip->HC1, &HC::ResponseSuccess2, strip, [&] {
        // asked lets the handler act on the first response only.
        if (asked)
            return;
        asked = true;
        // One cell exists here, because the first cell is drawn before this handler runs.
        QCOMPARE(strip->ImageCount(), 1);
        boxes->QueueAnswer(QMessageBox::Ok);
        strip->SelectCell(1);
        strip->DeleteSelectedImage();
    });
    QSignalSpy deleted(strip, &ImageListView::DeleteImg);
    QVERIFY(Load(pid));
    // The load and the deletion run side by side, in an order the test does not fix.
    QTRY_COMPARE_WITH_TIMEOUT(deleted.size(), 1, kWait);
    QVERIFY(!strip->IsLoading());

    // Whenever the deletion came back, cells and entries still go together.
    QCOMPARE(strip->ImageCount(), 5);
    QCOMPARE(strip->ErrorCellCount(), 0);
    for (int k = 1; k <= 5; ++k) {
        // Cell k shows ids[k]: every image moved one cell to the left.
        QCOMPARE(strip->CellTag(k), QString::number(ids[k]));
        QCOMPARE(strip->Entries()[k].ID, ids[k]);
        // Cells stand 4 pixels apart and 4 from the left edge, so cell 3 is at 4 + 2 × (width +
        // 4).
        QCOMPARE(strip->PicCell[k]->x(), 4 + (k - 1) * (strip->CellSize().width() + 4));
        const QImage cell = strip->PicCell[k]->pixmap().toImage();
        // The pixel three quarters across and three quarters down. Its hue must be within 12 of
        // Shade(k)'s, which shows that each cell holds its own picture and not a neighbour's.
        const QColor colour = cell.pixelColor(cell.width() * 3 / 4, cell.height() * 3 / 4);
        QVERIFY2(qAbs(colour.hue() - Shade(k).hue()) < 12, qPrintable(QString::number(k)));
    }
    QCOMPARE(Rows(pid).first().del, 1);
}

void TstImageUpload::guestsCannotChangeImages()
{
    ImageListView *strip = MakeStrip();
    const int pid = fx->AddRecord(ImageFixture::kMe, "2016-08-02");
    fx->AddImage(pid, ImageFixture::kMe, ImageFixture::MakeJpeg(Qt::red), true, 1);
    QVERIFY(Load(pid));
    strip->SetReadOnly(true);
    QVERIFY(!strip->CmdGetFilePic->isEnabled());
    QVERIFY(!strip->CmdCutPic->isEnabled());
    QTest::mouseClick(strip->PicCell[1], Qt::RightButton);
    // The menu still opens, and refresh stays enabled.
    QTRY_VERIFY(strip->menuMain->isVisible());
    QVERIFY(strip->menuRefresh->isEnabled());
    QVERIFY(strip->menuDelImg->isVisible());
    // Delete is shown but disabled.
    QVERIFY(!strip->menuDelImg->isEnabled());
    strip->menuMain->hide();
    ChooseInDialog(m_files.filePath("x.jpg"));
    // Each way of adding or deleting is tried directly; none opens a dialog, shows a message or
    // changes the cells.
    strip->AddPictureFile();
    strip->AddPicture(Picture(QSize(10, 10), Qt::red), ImageListView::AdditionSource::PictureFile);
    strip->SelectCell(1);
    strip->DeleteSelectedImage();
    QVERIFY(m_dialogs.isEmpty());
    QCOMPARE(boxes->Count(), 0);
    QCOMPARE(strip->ImageCount(), 1);
    strip->SetReadOnly(false);
    // Turning read-only off enables both buttons again.
    QVERIFY(strip->CmdGetFilePic->isEnabled() && strip->CmdCutPic->isEnabled());
}

// QTEST_MAIN builds the application object and runs the slots.
QTEST_MAIN(TstImageUpload)
#include "tst_imageupload.moc"
