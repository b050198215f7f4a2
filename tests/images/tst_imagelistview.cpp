// The image strip against a real record server: loading through the cache,
// cells and error cells, failures, abandoned loads, refresh and reset,
// layout and scrolling, selection, the pop-up menu and the viewers.
#include "app/appglobals.h"
#include "app/frmprogress.h"
#include "app/pictureviewer.h"
#include "app/settings.h"
#include "images/imagecache.h"
#include "images/imagelistview.h"
#include "images/modjpg.h"
#include "imagefixture.h"
#include "net/hc.h"
#include "support/faultserver.h"
#include "support/msgboxrecorder.h"
#include "support/realdata.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QImageWriter>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

namespace {

// Timeout in milliseconds for waiting on loads and uploads through spies and the
// QTRY_*_WITH_TIMEOUT macros.
constexpr int kWait = 20000;

QColor CellColour(const QLabel *cell)
{
    const QImage picture = cell->pixmap().toImage();
    // The sample point is three quarters across and down. For a 48x64 picture fitted to a 5:6
    // cell, that point lands inside the picture and not in a side band.
    return picture.pixelColor(picture.width() * 3 / 4, picture.height() * 3 / 4);
}

bool Near(const QColor &a, const QColor &b)
{
    // Each channel may differ by up to 23, which leaves room for JPEG coding and scaling to shift
    // a flat colour.
    return qAbs(a.red() - b.red()) < 24 && qAbs(a.green() - b.green()) < 24 && qAbs(a.blue() - b.blue()) < 24;
}

} // namespace

// init gives each test a fresh recorder and record list. cleanup collects started viewers,
// destroys the strip and the list, and stops the progress display, so none of these carries over
// to the next test.
class TstImageListView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void recordWithoutImages();
    void cachedImagesAreShownWithoutFetching();
    void invalidCacheFilesAreFetchedAgain();
    void failedImagesBecomeErrorCells();
    void notInitialised();
    void listQueryFailureEndsTheLoad();
    void cacheFolderCannotBeCreated_data();
    void cacheFolderCannotBeCreated();
    void cacheWriteFailureGivesErrorCell();
    void getImageWhileLoadingReselectsTheRecord();
    void abandonedLoadsReportNothing_data();
    void abandonedLoadsReportNothing();
    void refreshFetchesEverythingAgain();
    void refreshRefusedForReadOnlyFile();
    void resetForgetsTheShownRecord();
    void scrollingReachesTheLastCell();
    void selectionFrameAndPopupMenu();
    void viewerChoices();
    void showBigImageSkipsFailedImages();
    void errorPicture();
    void picturesKeepTheirProportions_data();
    void picturesKeepTheirProportions();

private:
    ImageListView *MakeStrip(int width = 800);
    // Selects the record in m_list and loads it; false when no end event came.
    bool Load(int recordId);
    // A record with 'count' cached images; their IDs.
    QList<int> CachedRecord(int count, QList<QByteArray> *jpegs = nullptr, const QSize &size = QSize(48, 64));

    std::unique_ptr<ImageFixture> fx;
    std::unique_ptr<MsgBoxRecorder> boxes;
    std::unique_ptr<QTreeWidget> m_list;
    std::unique_ptr<ImageListView> m_strip;
    int m_pid = 0; // the record CachedRecord made last
};

void TstImageListView::initTestCase()
{
    fx = std::make_unique<ImageFixture>();
    QVERIFY2(fx->IsRunning(), qPrintable(fx->ErrorString()));
}

void TstImageListView::init()
{
    fx->ClearCache();
    boxes.reset();
    boxes = std::make_unique<MsgBoxRecorder>();
    m_list = std::make_unique<QTreeWidget>();
}

void TstImageListView::cleanup()
{
    TakeViewers();
    m_strip.reset();
    m_list.reset();
    StopProgressShow();
}

ImageListView *TstImageListView::MakeStrip(int width)
{
    // m_strip owns the strip. A second call in the same test replaces the earlier strip and
    // deletes it.
    m_strip = fx->NewStrip(QSize(width, 200));
    return m_strip.get();
}

bool TstImageListView::Load(int recordId)
{
    return fx->LoadRecord(m_strip.get(), m_list.get(), recordId);
}

QList<int> TstImageListView::CachedRecord(int count, QList<QByteArray> *jpegs, const QSize &size)
{
    // Every record is dated 2016-08-02 and owned by kMe. m_pid is overwritten on each call, so
    // after two calls it names the second record.
    m_pid = fx->AddRecord(ImageFixture::kMe, "2016-08-02");
    QList<int> ids;
    for (int i = 0; i < count; ++i) {
        const QByteArray jpeg = ImageFixture::MakeJpeg(Shade(i), size);
        // Image i gets Shade(i), sort value i and a caption numbered from 1. Its exact bytes are
        // then cached, so loading it needs no image request.
        ids << fx->AddImage(m_pid, ImageFixture::kMe, jpeg, true, i, QStringLiteral("片%1").arg(i + 1));
        fx->Cache(m_pid, ids.last(), jpeg);
        if (jpegs)
            *jpegs << jpeg;
    }
    return ids;
}

void TstImageListView::recordWithoutImages()
{
    ImageListView *strip = MakeStrip();
    const int pid = fx->AddRecord(ImageFixture::kMe, "2016-08-02");
    fx->FillList(m_list.get(), {pid});
    ImageFixture::SelectRecord(m_list.get(), pid);
    QSignalSpy none(strip, &ImageListView::GetNoResult);
    QSignalSpy list(strip, &ImageListView::GetImageList);
    strip->GetImage(m_list.get());
    // GetImage starts the load synchronously: the loading flag, the 64-pixel-wide progress
    // indicator and the record's cache folder all exist before any reply.
    QVERIFY(strip->IsLoading());
    QVERIFY(ProgressIndicator()->isVisible());
    QCOMPARE(ProgressIndicator()->width(), 64);
    QVERIFY(QDir(RecordCacheFolder(pid)).exists()); // made when the load starts
    // A record with no images ends with GetNoResult and never raises GetImageList.
    QVERIFY(none.wait(kWait));
    QVERIFY(list.isEmpty());
    QCOMPARE(strip->ImageCount(), 0);
    QVERIFY(!strip->IsLoading());
    QVERIFY(!ProgressIndicator()->isVisible());
    // Even with nothing to show, the record becomes both shown and current, with its owner and
    // date taken from the list row.
    QCOMPARE(strip->ShownRecord(), pid);
    QCOMPARE(strip->CurrentRecord(), pid);
    QCOMPARE(strip->CurrentOwner(), int(ImageFixture::kMe));
    QCOMPARE(strip->CurrentRecordDate(), QStringLiteral("2016-08-02"));
    QCOMPARE(boxes->Count(), 0);
}

void TstImageListView::cachedImagesAreShownWithoutFetching()
{
    ImageListView *strip = MakeStrip();
    QList<QByteArray> jpegs;
    // The 1200x900 pictures have to be decoded down to the cell size, as the pixmap size check
    // below confirms.
    const QList<int> ids = CachedRecord(3, &jpegs, QSize(1200, 900));
    fx->FillList(m_list.get(), {m_pid});
    ImageFixture::SelectRecord(m_list.get(), m_pid);

    const int before = fx->SettledImageRequestCount();
    QList<int> order; // 1 = GetImageList, 2 = LoadImageComplete
    QList<int> listArgs;
    // listArgs records ImageCount at the moment GetImageList fires, which is why the expected list
    // has a fourth value of 0.
    connect(strip, &ImageListView::GetImageList, this, [&](int personID, int itemIndex, int imgCount) {
        order << 1;
        listArgs = {personID, itemIndex, imgCount, strip->ImageCount()};
    });
    QSignalSpy complete(strip, &ImageListView::LoadImageComplete);
    connect(strip, &ImageListView::LoadImageComplete, this, [&] { order << 2; });
    strip->GetImage(m_list.get());
    QVERIFY(complete.wait(kWait));
    QCOMPARE(order, (QList<int>{1, 2}));
    QCOMPARE(listArgs, (QList<int>{m_pid, 0, 3, 0})); // raised before any cell
    // LoadImageComplete carries the image count and then the error count.
    QCOMPARE(complete.first(), (QList<QVariant>{3, 0}));
    QVERIFY(!strip->IsLoading());
    QVERIFY(!ProgressIndicator()->isVisible());

    // Cells: upright 5 wide to 6 high, one after the other with 4 pixels
    // between, in list order, decoded at the cell's size.
    const QSize cell = strip->CellSize();
    // The cell height is PicContent's height minus 4 pixels above and below. The width is 5/6 of
    // that, rounded down by integer division, and PicContent ends where the scroll bar starts.
    QCOMPARE(cell.height(), strip->PicContent->height() - 8);
    QCOMPARE(cell.width(), cell.height() * 5 / 6);
    QCOMPARE(strip->PicContent->height(), strip->HScr->y());
    QCOMPARE(strip->ImageCount(), 3);
    for (int k = 1; k <= 3; ++k) {
        const QLabel *label = strip->PicCell[k];
        // Cell k sits at x = 4 + (k-1)(w+4), y = 4. For example, with w = 100, cell 3 starts at
        // 212.
        QCOMPARE(label->geometry(), QRect(4 + (k - 1) * (cell.width() + 4), 4, cell.width(), cell.height()));
        QCOMPARE(label->pixmap().size(), cell);
        QVERIFY(Near(CellColour(label), Shade(k - 1)));
        // Entries and PicCell are both indexed from 1. The tag holds the image ID as text, and the
        // tool tip is a date, two spaces, then the caption.
        QCOMPARE(strip->CellTag(k), QString::number(ids[k - 1]));
        QCOMPARE(label->toolTip(), QStringLiteral("2020-01-02  片%1").arg(k));
        QCOMPARE(strip->Entries()[k].ID, ids[k - 1]);
        QCOMPARE(strip->Entries()[k].filelen, int(jpegs[k - 1].size()));
        QCOMPARE(strip->Entries()[k].addperson, int(ImageFixture::kMe));
    }
    // Three cells with 4-pixel gaps plus 8 pixels of margin: with w = 100 that is 3*104+8 = 320.
    QCOMPARE(strip->PicContent->width(), (cell.width() + 4) * 3 + 8);
    QCOMPARE(fx->SettledImageRequestCount(), before); // no image request at all

    // The same record again: already shown, nothing happens.
    QSignalSpy again(strip, &ImageListView::GetImageList);
    strip->GetImage(m_list.get());
    // Loading the record already shown starts nothing: IsLoading is false at once, and no list
    // event follows within 100 ms.
    QVERIFY(!strip->IsLoading());
    QTest::qWait(100);
    QVERIFY(again.isEmpty());
}

void TstImageListView::invalidCacheFilesAreFetchedAgain()
{
    ImageListView *strip = MakeStrip();
    const int pid = fx->AddRecord(ImageFixture::kMe, "2019-11-30");
    QList<QByteArray> jpegs;
    QList<int> ids;
    for (int i = 0; i < 4; ++i) {
        jpegs << ImageFixture::MakeJpeg(Shade(i));
        ids << fx->AddImage(pid, ImageFixture::kMe, jpegs.last(), true, i);
    }
    fx->Cache(pid, ids[0], jpegs[0].left(jpegs[0].size() - 1));   // one byte short
    fx->Cache(pid, ids[1], jpegs[1] + "x");                        // one byte long
    fx->Cache(pid, ids[2], QByteArray(jpegs[2].size(), 'z'));      // right size, not a picture
    fx->Cache(pid, ids[3], jpegs[3]);                              // valid

    const int before = fx->SettledImageRequestCount();
    QVERIFY(Load(pid));
    QCOMPARE(strip->ImageCount(), 4);
    QCOMPARE(strip->ErrorCellCount(), 0);
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(fx->CachedBytes(pid, ids[i]), jpegs[i]); // replaced by exactly the downloaded bytes
        QVERIFY(Near(CellColour(strip->PicCell[i + 1]), Shade(i)));
    }
    // Unlike DownLoader, which keeps a same-size copy it cannot read, the strip fetches the
    // undecodable third copy again. That makes three requests; only the valid fourth copy comes
    // from the cache.
    QTRY_COMPARE(fx->ImageRequestCount() - before, 3);
    // The download address uses the month key of the record date 2019-11-30.
    QVERIFY(fx->SettledLog().contains(QStringLiteral("/medfoldir/image/201911/%1/%2.jpg").arg(pid).arg(ids[0])));
}

void TstImageListView::failedImagesBecomeErrorCells()
{
    ImageListView *strip = MakeStrip();
    const int pid = fx->AddRecord(ImageFixture::kMe, "2016-08-02");
    const QByteArray a = ImageFixture::MakeJpeg(Qt::red);
    const QByteArray c = ImageFixture::MakeJpeg(Qt::green);
    const int idA = fx->AddImage(pid, ImageFixture::kMe, a, true, 1);
    // B belongs to kOther and is not stored, so it fails. D is stored as a single byte.
    const int idB = fx->AddImage(pid, ImageFixture::kOther, ImageFixture::MakeJpeg(Qt::blue), false, 2,
                                 QStringLiteral("丢失"));
    const int idC = fx->AddImage(pid, ImageFixture::kMe, c, true, 3);
    const int idD = fx->AddImage(pid, ImageFixture::kMe, QByteArray("\xFF", 1), false, 4);
    fx->StoreRaw(pid, idD, QByteArray("\x42", 1)); // a one-byte stored image

    QSignalSpy complete(strip, &ImageListView::LoadImageComplete);
    QVERIFY(Load(pid));
    // Four images and two errors: B is missing on the server, and D's restored byte FF is cached
    // but cannot be decoded.
    QCOMPARE(complete.first(), (QList<QVariant>{4, 2}));
    QCOMPARE(strip->ErrorCellCount(), 2);
    QCOMPARE(boxes->Count(), 0);

    const QImage error = strip->PicCell[2]->pixmap().toImage();
    // Both error cells show the same picture, black at its corner.
    QCOMPARE(error, strip->PicCell[4]->pixmap().toImage());
    QCOMPARE(QColor(error.pixel(2, 2)), QColor(Qt::black));
    QVERIFY(Near(CellColour(strip->PicCell[1]), Qt::red));
    QVERIFY(Near(CellColour(strip->PicCell[3]), Qt::green));
    // Error cells keep their image's tag and tool tip, and the entry is marked.
    QCOMPARE(strip->CellTag(2), QString::number(idB));
    QCOMPARE(strip->PicCell[2]->toolTip(), QStringLiteral("2020-01-02  丢失"));
    QCOMPARE(strip->CellTag(4), QString::number(idD));
    const QList<bool> failed{strip->Entries()[1].failed, strip->Entries()[2].failed, strip->Entries()[3].failed,
                             strip->Entries()[4].failed};
    // Only the entries of the two error cells are marked failed.
    QCOMPARE(failed, (QList<bool>{false, true, false, true}));
    QCOMPARE(fx->CachedBytes(pid, idD), QByteArray("\xFF", 1)); // restored, cached, but no picture
    // An image missing on the server leaves no cache file behind.
    QVERIFY(!QFile::exists(CacheFilePath(pid, idB)));
    QCOMPARE(fx->CachedBytes(pid, idA), a);
    QCOMPARE(fx->CachedBytes(pid, idC), c);
}

void TstImageListView::notInitialised()
{
    // A strip built directly has had no Init, so GetImage only shows the uninitialised message.
    m_strip = std::make_unique<ImageListView>();
    fx->FillList(m_list.get(), {1});
    m_list->setCurrentItem(m_list->topLevelItem(0));
    m_strip->GetImage(m_list.get());
    QCOMPARE(boxes->Texts(), QStringList{QStringLiteral("ImageListView未初始化！")});
    QCOMPARE(boxes->Records().first().icon, MsgIcon::None);
    QVERIFY(!m_strip->IsLoading());
    // The selected row is not taken over: CurrentRecord stays 0.
    QCOMPARE(m_strip->CurrentRecord(), 0);
}

void TstImageListView::listQueryFailureEndsTheLoad()
{
    ImageListView *strip = MakeStrip();
    // Init is called again, pointing the strip at a port with nothing listening.
    strip->Init(QStringLiteral("http://127.0.0.1:%1/medfoldir/").arg(FaultServer::ClosedPort()),
                QStringLiteral("medifolio.php"), fx->Token());
    const int pid = fx->AddRecord(ImageFixture::kMe, "2016-08-02");
    fx->FillList(m_list.get(), {pid});
    ImageFixture::SelectRecord(m_list.get(), pid);
    QSignalSpy complete(strip, &ImageListView::LoadImageComplete);
    strip->GetImage(m_list.get());
    QTRY_VERIFY_WITH_TIMEOUT(!strip->IsLoading(), kWait);
    // Where DownLoader stops silently with code 0, the strip tells the user with a box without an
    // icon and raises no LoadImageComplete.
    QCOMPARE(boxes->Texts(), QStringList{QStringLiteral("无法连接到服务器！")});
    QCOMPARE(boxes->Records().first().icon, MsgIcon::None);
    QVERIFY(!ProgressIndicator()->isVisible());
    QVERIFY(complete.isEmpty());
}

void TstImageListView::cacheFolderCannotBeCreated_data()
{
    QTest::addColumn<bool>("duringRefresh");
    QTest::newRow("after a load") << false;
    QTest::newRow("during a refresh") << true;
}

void TstImageListView::cacheFolderCannotBeCreated()
{
    // With duringRefresh, a refresh of the shown record is already under way, so GetImage for the
    // blocked record has to abandon that refresh as well.
    QFETCH(bool, duringRefresh);
    ImageListView *strip = MakeStrip();
    CachedRecord(2);
    const int shown = m_pid;
    QVERIFY(Load(shown));
    const int pid = fx->AddRecord(ImageFixture::kMe, "2016-08-02");
    fx->AddImage(pid, ImageFixture::kMe, ImageFixture::MakeJpeg(Qt::red));
    QFile blocker(RecordCacheFolder(pid)); // a file where the folder should go
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    fx->FillList(m_list.get(), {shown, pid});
    ImageFixture::SelectRecord(m_list.get(), pid);
    const QString logBefore = fx->SettledLog();
    if (duringRefresh)
        strip->Refresh(); // its list query is on its way when the user moves on
    strip->GetImage(m_list.get());
    QCOMPARE(boxes->Texts(), QStringList{QStringLiteral("写入缓存文件失败！请确保软件所在目录可写入")});
    // The strip shows this text with the critical icon; DownLoader shows the same text without
    // one.
    QCOMPARE(boxes->Records().first().icon, MsgIcon::Critical);
    QVERIFY(!strip->IsLoading());
    QVERIFY(!ProgressIndicator()->isVisible());
    QCOMPARE(strip->ImageCount(), 0); // the other record's cells are gone
    QTest::qWait(200);
    // With a refresh, its list query had already been sent, so the log is compared only in the
    // plain case.
    if (!duringRefresh)
        QCOMPARE(fx->SettledLog(), logBefore); // nothing sent
    QCOMPARE(strip->ImageCount(), 0); // nor added by the abandoned refresh

    // The strip is not left loading: a picture added now is stored at once
    // (its cache copy cannot be written, and the user is told).
    boxes->Clear();
    QSignalSpy added(strip, &ImageListView::AddImg);
    QImage picture(120, 90, QImage::Format_RGB32);
    picture.fill(Qt::darkBlue);
    strip->AddPicture(picture, ImageListView::AdditionSource::PictureFile);
    // Adding is not held back behind a load: nothing is left waiting and the new cell appears
    // immediately.
    QCOMPARE(strip->WaitingPictures(), 0);
    QCOMPARE(strip->ImageCount(), 1);
    // AddImg is raised twice for this one picture; picturesKeepTheirProportions waits for the
    // emission whose argument is 1.
    QTRY_COMPARE_WITH_TIMEOUT(added.size(), 2, kWait);
    QCOMPARE(boxes->Texts(), QStringList{QStringLiteral("写入缓存文件失败！请确保软件所在目录可写入")});
    // Two undeleted rows for the record, the earlier red image and the new one, show the upload
    // reached the database even though its cache copy failed.
    QCOMPARE(fx->Statement(QStringLiteral("SELECT ID FROM saveimg WHERE personID=%1 AND del=0").arg(pid)).count("ID"), 2);
}

void TstImageListView::cacheWriteFailureGivesErrorCell()
{
    ImageListView *strip = MakeStrip();
    const int pid = fx->AddRecord(ImageFixture::kMe, "2016-08-02");
    const int first = fx->AddImage(pid, ImageFixture::kMe, ImageFixture::MakeJpeg(Qt::red), true, 1);
    const QByteArray b = ImageFixture::MakeJpeg(Qt::blue);
    const int second = fx->AddImage(pid, ImageFixture::kMe, b, true, 2);
    QVERIFY(QDir().mkpath(CacheFilePath(pid, first))); // a folder where the file should go

    QSignalSpy complete(strip, &ImageListView::LoadImageComplete);
    QVERIFY(Load(pid));
    QCOMPARE(boxes->Texts(), QStringList{QStringLiteral("写入缓存文件失败！请确保软件所在目录可写入")});
    QCOMPARE(boxes->Records().first().icon, MsgIcon::Critical);
    QCOMPARE(complete.first(), (QList<QVariant>{2, 1})); // the loop went on
    // The first entry is marked failed while the second is cached exactly. Where DownLoader stops
    // at the first write failure, the strip keeps going.
    QVERIFY(strip->Entries()[1].failed);
    QCOMPARE(fx->CachedBytes(pid, second), b);
}

void TstImageListView::getImageWhileLoadingReselectsTheRecord()
{
    ImageListView *strip = MakeStrip();
    const int a = fx->AddRecord(ImageFixture::kMe, "2016-08-02");
    fx->AddImage(a, ImageFixture::kMe, ImageFixture::MakeJpeg(Qt::red));
    const int b = fx->AddRecord(ImageFixture::kMe, "2016-08-03");
    fx->FillList(m_list.get(), {a, b});

    QSignalSpy complete(strip, &ImageListView::LoadImageComplete);
    ImageFixture::SelectRecord(m_list.get(), a);
    strip->GetImage(m_list.get());
    ImageFixture::SelectRecord(m_list.get(), b);
    // A GetImage call during a load does not switch records. It puts the selection back on the
    // loading record a, and CurrentRecord stays a.
    strip->GetImage(m_list.get());
    QCOMPARE(ImageFixture::SelectedRecord(m_list.get()), a);
    QCOMPARE(strip->CurrentRecord(), a);
    QVERIFY(complete.wait(kWait));
    QCOMPARE(strip->ShownRecord(), a);
    QCOMPARE(strip->ImageCount(), 1);

    // Once loaded, the other record loads.
    QVERIFY(Load(b));
    QCOMPARE(strip->ShownRecord(), b);
    QCOMPARE(strip->ImageCount(), 0);
}

void TstImageListView::abandonedLoadsReportNothing_data()
{
    // how picks either a reset followed by loading b, or a refresh of a. when picks the moment:
    // right after GetImage, with the first image in flight, while cached pictures are being read,
    // or inside the list event handler.
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("when");
    QTest::newRow("reset, list in flight") << "reset" << "list";
    QTest::newRow("reset, image in flight") << "reset" << "image";
    QTest::newRow("reset, cached pictures being read") << "reset" << "decoding";
    QTest::newRow("reset from the list event") << "reset" << "list event";
    QTest::newRow("refresh, image in flight") << "refresh" << "image";
}

void TstImageListView::abandonedLoadsReportNothing()
{
    QFETCH(QString, how);
    QFETCH(QString, when);
    const bool imageInFlight = when == QLatin1String("image");

    ImageListView *strip = MakeStrip();
    const int a = fx->AddRecord(ImageFixture::kMe, "2016-08-02");
    QList<QByteArray> aJpegs;
    QList<int> aIds;
    for (int i = 0; i < 3; ++i) {
        aJpegs << ImageFixture::MakeJpeg(Shade(i), QSize(1600, 1200));
        aIds << fx->AddImage(a, ImageFixture::kMe, aJpegs.last(), true, i);
    }
    // For "decoding" every image of a is cached, so no image request follows the list and the
    // abandonment lands while the cached pictures are being read.
    if (when == QLatin1String("decoding")) {
        for (int i = 0; i < 3; ++i)
            fx->Cache(a, aIds[i], aJpegs[i]);
    }
    const int b = fx->AddRecord(ImageFixture::kMe, "2017-05-06");
    const QByteArray bJpeg = ImageFixture::MakeJpeg(Qt::yellow);
    const int bId = fx->AddImage(b, ImageFixture::kMe, bJpeg, true, 1);
    fx->FillList(m_list.get(), {a, b});

    QSignalSpy complete(strip, &ImageListView::LoadImageComplete);
    QSignalSpy lists(strip, &ImageListView::GetImageList);
    // A refresh stays on record a, so a ends up shown; a reset moves the strip to b.
    const int target = how == QLatin1String("refresh") ? a : b;
    auto abandon = [&] {
        if (how == QLatin1String("refresh")) {
            strip->Refresh();
            return;
        }
        strip->ReSetImageList();
        ImageFixture::SelectRecord(m_list.get(), b);
        strip->GetImage(m_list.get());
    };
    bool abandoned = false;
    if (imageInFlight) {
        // Connected after the strip's own handler: runs right after the list
        // reply has been read and the first image requested.
        connect(strip->HC1, &HC::ResponseSuccess, strip, [&] {
            // lists.size() == 1 means a's list event has fired. abandoned keeps later replies,
            // including b's, from triggering the switch a second time.
            if (!abandoned && lists.size() == 1) {
                abandoned = true;
                // No cell yet: the first image's reply has not arrived.
                QCOMPARE(strip->ImageCount(), 0);
                abandon();
            }
        });
    }
    if (when == QLatin1String("decoding") || when == QLatin1String("list event")) {
        // From the list event itself, or just after it, while the cached
        // pictures are being read.
        connect(strip, &ImageListView::GetImageList, strip, [&] {
            if (abandoned)
                return;
            abandoned = true;
            if (when == QLatin1String("list event"))
                abandon();
            else
                QTimer::singleShot(0, strip, abandon);
        });
    }
    ImageFixture::SelectRecord(m_list.get(), a);
    strip->GetImage(m_list.get());
    // "list" abandons right after GetImage returns, while a's list query is still on its way.
    if (when == QLatin1String("list")) {
        abandoned = true;
        abandon();
    }
    QVERIFY(complete.wait(kWait));
    QVERIFY(abandoned);
    QTest::qWait(300); // late replies have come in by now
    // Exactly one completion event for the whole test: the abandoned load never reports.
    QCOMPARE(complete.size(), 1);
    QVERIFY(!strip->IsLoading());
    QVERIFY(!ProgressIndicator()->isVisible());
    QCOMPARE(strip->ShownRecord(), target);
    if (target == b) {
        QCOMPARE(complete.first(), (QList<QVariant>{1, 0}));
        QCOMPARE(strip->ImageCount(), 1);
        QCOMPARE(strip->CellTag(1), QString::number(bId));
        QCOMPARE(fx->CachedBytes(b, bId), bJpeg);
    } else {
        QCOMPARE(complete.first(), (QList<QVariant>{3, 0}));
        QCOMPARE(strip->ImageCount(), 3);
        for (int k = 1; k <= 3; ++k)
            QCOMPARE(strip->CellTag(k), QString::number(aIds[k - 1]));
    }
    if (imageInFlight) // the late reply was cached under its own IDs
        QCOMPARE(fx->CachedBytes(a, aIds[0]), aJpegs[0]);
    // Outside "decoding", a's second image was never fetched, and b's image was not written into
    // a's folder. Under "decoding" the test cached a's files itself.
    if (target == b && when != QLatin1String("decoding")) {
        QVERIFY(!QFile::exists(CacheFilePath(a, aIds[1])));
        QVERIFY(!QFile::exists(CacheFilePath(a, bId)));
    }
    QCOMPARE(boxes->Count(), 0);
}

void TstImageListView::refreshFetchesEverythingAgain()
{
    ImageListView *strip = MakeStrip();
    MsgBoxRecorder quiet;
    strip->Refresh(); // no record: nothing happens
    QCOMPARE(quiet.Count(), 0);

    QList<QByteArray> jpegs;
    const QList<int> ids = CachedRecord(3, &jpegs);
    QVERIFY(Load(m_pid));
    QFile stray(RecordCacheFolder(m_pid) + "/notes.txt"); // only *.jpg files go
    QVERIFY(stray.open(QIODevice::WriteOnly));
    stray.close();

    const int before = fx->SettledImageRequestCount();
    QSignalSpy complete(strip, &ImageListView::LoadImageComplete);
    strip->Refresh();
    // Refresh removes the cells and the record's .jpg files before it returns, without waiting for
    // the list query.
    QCOMPARE(strip->ImageCount(), 0);
    QVERIFY(!QFile::exists(CacheFilePath(m_pid, ids[0])));
    QVERIFY(!strip->IsLoading()); // a refresh sets no loading flag
    QVERIFY(complete.wait(kWait));
    QCOMPARE(complete.first(), (QList<QVariant>{3, 0}));
    // All three images are requested again, even though they were cached before.
    QTRY_COMPARE(fx->ImageRequestCount() - before, 3);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(fx->CachedBytes(m_pid, ids[i]), jpegs[i]);
    // A file that is not a .jpg in the record's folder survives the refresh.
    QVERIFY(QFile::exists(stray.fileName()));
    QCOMPARE(quiet.Count(), 0);
}

void TstImageListView::refreshRefusedForReadOnlyFile()
{
    ImageListView *strip = MakeStrip();
    const QList<int> ids = CachedRecord(2);
    QVERIFY(Load(m_pid));
    QVERIFY(QFile::setPermissions(CacheFilePath(m_pid, ids[1]), QFileDevice::ReadOwner | QFileDevice::ReadUser));
    const int before = fx->SettledImageRequestCount();
    const QString logBefore = fx->SettledLog();
    strip->Refresh();
    // One read-only cache file makes the whole refresh refuse before anything is deleted. The box
    // is critical and has a caption of its own.
    QCOMPARE(boxes->Texts(), QStringList{QStringLiteral("有文件只读！")});
    QCOMPARE(boxes->Records().first().icon, MsgIcon::Critical);
    QCOMPARE(boxes->Records().first().caption, QStringLiteral("刷新失败"));
    QCOMPARE(strip->ImageCount(), 2); // nothing reloaded, nothing deleted
    QVERIFY(QFile::exists(CacheFilePath(m_pid, ids[0])));
    QTest::qWait(200);
    // Nothing at all was sent to the server.
    QCOMPARE(fx->SettledLog(), logBefore);
    QCOMPARE(fx->SettledImageRequestCount(), before);
}

void TstImageListView::resetForgetsTheShownRecord()
{
    ImageListView *strip = MakeStrip();
    CachedRecord(2);
    QVERIFY(Load(m_pid));
    strip->SelectCell(2);
    // A reset clears everything: no current or shown record, no selection, only the leading
    // element in Entries, LblBack moved off to x = -1000, the content width back to its 8-pixel
    // margin, and no scroll range.
    strip->ReSetImageList();
    QCOMPARE(strip->ImageCount(), 0);
    QCOMPARE(strip->CurrentRecord(), 0);
    QCOMPARE(strip->ShownRecord(), 0);
    QCOMPARE(strip->SelectedCell(), 0);
    QCOMPARE(strip->Entries().size(), 1);
    QCOMPARE(strip->LblBack->x(), -1000);
    QCOMPARE(strip->PicContent->width(), 8);
    QCOMPARE(strip->HScr->maximum(), 0);

    QSignalSpy complete(strip, &ImageListView::LoadImageComplete);
    QVERIFY(Load(m_pid)); // the same record loads again
    QCOMPARE(complete.size(), 1);
    QCOMPARE(strip->ImageCount(), 2);
}

void TstImageListView::scrollingReachesTheLastCell()
{
    ImageListView *strip = MakeStrip(500);
    CachedRecord(2);
    QVERIFY(Load(m_pid));
    // Two cells fit inside a strip 500 wide, so there is no scroll range. The steps are 10 per
    // click and 200 per page.
    QVERIFY(strip->PicContent->width() < strip->PicShow->width());
    QCOMPARE(strip->HScr->maximum(), 0);
    QCOMPARE(strip->HScr->singleStep(), 10);
    QCOMPARE(strip->HScr->pageStep(), 200);

    CachedRecord(10);
    QVERIFY(Load(m_pid));
    // At width 500, two 66-pixel square buttons are stacked on the right, and PicShow fills the
    // remaining 434 by 133.
    QCOMPARE(strip->PicShow->geometry(), QRect(0, 0, 500 - 66, 133));
    QCOMPARE(strip->CmdCutPic->geometry(), QRect(500 - 66, 0, 66, 66));
    QCOMPARE(strip->CmdGetFilePic->geometry(), QRect(500 - 66, 66, 66, 66));
    QCOMPARE(strip->HScr->geometry().bottom(), strip->PicShow->height() - 1);
    // The scroll range is how far the content overhangs PicShow. At the end of the range the
    // content is shifted left by that amount, and cell 10 lies fully inside PicShow.
    const int max = strip->PicContent->width() - strip->PicShow->width();
    QVERIFY(max > 0);
    QCOMPARE(strip->HScr->maximum(), max);
    strip->HScr->setValue(max);
    QCOMPARE(strip->PicContent->x(), -max);
    const QRect last(strip->PicCell[10]->mapTo(strip->PicShow, QPoint(0, 0)), strip->PicCell[10]->size());
    QVERIFY(strip->PicShow->rect().contains(last));

    // The strip keeps its height whatever its host asks for.
    strip->resize(700, 400);
    QCOMPARE(strip->height(), 133);
    // The height stays fixed, but a change of width still updates the scroll range.
    QCOMPARE(strip->HScr->maximum(), strip->PicContent->width() - strip->PicShow->width());
}

void TstImageListView::selectionFrameAndPopupMenu()
{
    ImageListView *strip = MakeStrip();
    CachedRecord(3);
    QVERIFY(Load(m_pid));
    const QSize cell = strip->CellSize();

    QTest::mousePress(strip->PicCell[2], Qt::LeftButton);
    QTest::mouseRelease(strip->PicCell[2], Qt::LeftButton);
    QCOMPARE(strip->SelectedCell(), 2);
    // The frame extends 4 pixels beyond each side of the cell, starts at the top of the content,
    // and is pure blue.
    QCOMPARE(strip->LblBack->geometry(),
             QRect(strip->PicCell[2]->x() - 4, 0, cell.width() + 8, cell.height() + 8));
    QCOMPARE(strip->LblBack->palette().color(QPalette::Window), QColor(0, 0, 255));
    QVERIFY(!strip->menuMain->isVisible());

    // Right button on a cell: selected first, the menu carries the deletion.
    QTest::mouseClick(strip->PicCell[3], Qt::RightButton);
    QCOMPARE(strip->SelectedCell(), 3);
    QTRY_VERIFY(strip->menuMain->isVisible());
    QVERIFY(strip->menuDelImg->isVisible());
    QVERIFY(strip->menuL2->isVisible());
    // The two viewer items act as a choice, with exactly one of them checked.
    QVERIFY(strip->menuWinzhaopian->isChecked());
    QVERIFY(!strip->menuMedfol->isChecked());
    strip->menuMain->hide();
    // menuDelImg and menuL2 are only shown while the menu is raised over a cell.
    QVERIFY(!strip->menuDelImg->isVisible());
    QVERIFY(!strip->menuL2->isVisible());

    // Beside the cells: no deletion.
    QTest::mouseClick(strip->PicShow, Qt::RightButton, {}, QPoint(strip->PicShow->width() - 5, 20));
    QTRY_VERIFY(strip->menuMain->isVisible());
    QVERIFY(!strip->menuDelImg->isVisible());
    const QStringList texts{strip->menuWinzhaopian->text(), strip->menuMedfol->text(), strip->menuRefresh->text(),
                            strip->menuDelImg->text()};
    QCOMPARE(texts, (QStringList{"图片查看器", "影像浏览器", "刷新", "删除影像"}));
    strip->menuMain->hide();
    // A right click beside the cells leaves the selection as it was.
    QCOMPARE(strip->SelectedCell(), 3);
}

void TstImageListView::viewerChoices()
{
    // The strip reads medfolmenu when it is made, so the setting has to be saved before MakeStrip.
    SaveSetting(QStringLiteral("medfolmenu"), QStringLiteral("1"));
    ImageListView *strip = MakeStrip();
    QCOMPARE(strip->Viewer(), ImageListView::ViewerChoice::ImageBrowser);
    const QList<int> ids = CachedRecord(3, nullptr, QSize(200, 240));
    QVERIFY(Load(m_pid));

    QTest::mouseClick(strip->PicCell[2], Qt::RightButton);
    QTRY_VERIFY(strip->menuMain->isVisible());
    QVERIFY(strip->menuMedfol->isChecked());
    QVERIFY(!strip->menuWinzhaopian->isChecked());
    strip->menuMain->hide();

    QTest::mouseDClick(strip->PicCell[2], Qt::LeftButton);
    // With the image browser chosen, a double-click only shows a notice without an icon and starts
    // no viewer.
    QCOMPARE(boxes->Texts(), QStringList{QStringLiteral("功能还没做！")});
    QCOMPARE(boxes->Records().first().icon, MsgIcon::None);
    QVERIFY(TakeViewers().isEmpty());

    // "图片查看器": the setting goes back to 0 and the selected cell opens.
    boxes->Clear();
    // The picture-viewer item saves medfolmenu as 0 and opens the selected cell 2, whose cache
    // path belongs to ids[1].
    strip->menuWinzhaopian->trigger();
    QCOMPARE(GetSetting(QStringLiteral("medfolmenu")).toString(), QStringLiteral("0"));
    QCOMPARE(strip->Viewer(), ImageListView::ViewerChoice::PictureViewer);
    QCOMPARE(TakeViewers(), QStringList{CacheFilePath(m_pid, ids[1])});
    QCOMPARE(boxes->Count(), 0);

    // "影像浏览器": the notice, then the same.
    SaveSetting(QStringLiteral("medfolmenu"), QStringLiteral("1"));
    strip->SelectCell(3);
    // The image-browser item shows an information notice, then still saves 0 and opens the picture
    // viewer on cell 3.
    strip->menuMedfol->trigger();
    QCOMPARE(boxes->Texts(), QStringList{QStringLiteral("功能尚未完善，关注更新版本！")});
    QCOMPARE(boxes->Records().first().icon, MsgIcon::Information);
    QCOMPARE(GetSetting(QStringLiteral("medfolmenu")).toString(), QStringLiteral("0"));
    QCOMPARE(TakeViewers(), QStringList{CacheFilePath(m_pid, ids[2])});

    // A double-click beside the cells with none selected opens the first.
    strip->ReSetImageList();
    QVERIFY(Load(m_pid));
    // A fresh load starts with no cell selected.
    QCOMPARE(strip->SelectedCell(), 0);
    QTest::mouseDClick(strip->PicShow, Qt::LeftButton, {}, QPoint(strip->PicShow->width() - 5, 20));
    QCOMPARE(TakeViewers(), QStringList{CacheFilePath(m_pid, ids[0])});
}

void TstImageListView::showBigImageSkipsFailedImages()
{
    ImageListView *strip = MakeStrip();
    strip->ShowBigImage(); // no cells: nothing
    const int pid = fx->AddRecord(ImageFixture::kMe, "2016-08-02");
    fx->AddImage(pid, ImageFixture::kMe, ImageFixture::MakeJpeg(Qt::red), false, 1);
    fx->AddImage(pid, ImageFixture::kMe, ImageFixture::MakeJpeg(Qt::red), false, 2);
    const int third = fx->AddImage(pid, ImageFixture::kMe, ImageFixture::MakeJpeg(Qt::green), true, 3);
    QVERIFY(Load(pid));
    QCOMPARE(strip->ErrorCellCount(), 2);
    // With nothing selected, ShowBigImage skips the two error cells and opens the first good one,
    // the third image.
    strip->ShowBigImage();
    QCOMPARE(TakeViewers(), QStringList{CacheFilePath(pid, third)});

    // A double-click on an error cell still starts the viewer on its path;
    // the viewer reports the missing file itself.
    QTest::mouseDClick(strip->PicCell[1], Qt::LeftButton);
    QCOMPARE(boxes->Texts(), QStringList{QStringLiteral("启动Windows图片&传真查看器失败！可查看帮助修复")});
    // Exactly one box appears, raised when starting the viewer on the missing file fails.
    QCOMPARE(boxes->Count(), 1);
}

void TstImageListView::errorPicture()
{
    const QImage picture = ImageListView::ErrorPicture();
    QCOMPARE(picture.size(), QSize(111, 134));
    int red = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const QColor colour = picture.pixelColor(x, y);
            if (colour.red() > 150 && colour.green() < 80 && colour.blue() < 80) {
                ++red;
                // The red pixels form a band within 20 rows of the middle row, 134 / 2 = 67.
                QVERIFY(qAbs(y - picture.height() / 2) < 20); // across the middle
            }
        }
    }
    QVERIFY(red > 50);
    // Opposite corners are black, so the mark does not reach the picture's edges.
    QCOMPARE(QColor(picture.pixel(0, 0)), QColor(Qt::black));
    QCOMPARE(QColor(picture.pixel(110, 133)), QColor(Qt::black));
}

void TstImageListView::picturesKeepTheirProportions_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("source"); // cached, fetched or added
    QTest::addColumn<bool>("turned");    // stored sideways with an orientation tag
    QTest::newRow("4:3 photo from the cache") << QSize(1600, 1200) << "cached" << false;
    QTest::newRow("4:3 photo from the server") << QSize(1600, 1200) << "fetched" << false;
    QTest::newRow("4:3 photo added from a file") << QSize(1600, 1200) << "added" << false;
    QTest::newRow("tall 1:3 scan from the cache") << QSize(400, 1200) << "cached" << false;
    // The expected frame is worked out from the upright 900x1600 size, so the cell has to honour
    // the orientation tag.
    QTest::newRow("upright 9:16 phone photo stored turned") << QSize(900, 1600) << "cached" << true;
}

void TstImageListView::picturesKeepTheirProportions()
{
    QFETCH(QSize, size);
    QFETCH(QString, source);
    QFETCH(bool, turned);
    // A camera photo in a red frame a tenth of its shorter side thick: the
    // frame shows where the picture's edges are in the cell.
    QImage photo = RealData::CameraPhoto(size.width(), size.height());
    {
        QPainter painter(&photo);
        // For 1600x1200 the frame is 120. The pen is 240 wide and centred on the edge, so 120 of
        // it lands inside the picture.
        const int frame = qMin(size.width(), size.height()) / 10;
        painter.setPen(QPen(Qt::red, 2 * frame));
        painter.drawRect(photo.rect());
    }
    QByteArray jpeg = modJpg::EncodeJpeg(photo, 90);
    if (turned) {
        // As a camera held upright stores it: lying on its side, with a tag
        // saying it is to be turned a quarter clockwise.
        jpeg.clear();
        QBuffer buffer(&jpeg);
        QVERIFY(buffer.open(QIODevice::WriteOnly));
        QImageWriter writer(&buffer, "jpeg");
        writer.setTransformation(QImageIOHandler::TransformationRotate90);
        // The pixels are turned a quarter anticlockwise and tagged Rotate90, so applying the tag
        // restores the upright photo.
        QVERIFY(writer.write(photo.transformed(QTransform().rotate(-90))));
    }

    ImageListView *strip = MakeStrip();
    const int pid = fx->AddRecord(ImageFixture::kMe, "2016-08-02");
    if (source == "added") {
        // "added" first loads the empty record, then adds the photo and waits until AddImg reports
        // 1.
        QVERIFY(Load(pid));
        QSignalSpy stored(strip, &ImageListView::AddImg);
        strip->AddPicture(photo, ImageListView::AdditionSource::PictureFile);
        QTRY_VERIFY_WITH_TIMEOUT(stored.contains(QList<QVariant>{qint16(1)}), kWait);
    } else {
        const int id = fx->AddImage(pid, ImageFixture::kMe, jpeg, true, 1);
        if (source == "cached")
            fx->Cache(pid, id, jpeg);
        QVERIFY(Load(pid));
    }
    QCOMPARE(strip->ImageCount(), 1);
    QCOMPARE(strip->ErrorCellCount(), 0);

    const QSize cell = strip->CellSize();
    const QImage shown = strip->PicCell[1]->pixmap().toImage();
    QCOMPARE(shown.size(), cell);
    auto isRed = [&](int x, int y) { return Near(shown.pixelColor(x, y), QColor(Qt::red)); };
    auto isBackground = [&](int x, int y) { return Near(shown.pixelColor(x, y), QColor(Qt::black)); };

    // Where the picture must sit: as wide as the cell and centred top to
    // bottom when it is wider than 5:6, else as high and centred sideways.
    const bool wide = size.width() * cell.height() > size.height() * cell.width();
    const int w = wide ? cell.width() : cell.height() * size.width() / size.height();
    const int h = wide ? cell.width() * size.height() / size.width() : cell.height();
    const int left = (cell.width() - w) / 2, top = (cell.height() - h) / 2;
    const int midX = cell.width() / 2, midY = cell.height() / 2;

    // The frame on all four sides, one pixel inside the picture's edges.
    QVERIFY(isRed(midX, top + 1));
    QVERIFY(isRed(midX, top + h - 2));
    QVERIFY(isRed(left + 1, midY));
    QVERIFY(isRed(left + w - 2, midY));
    // The bands beyond the edges show the background, right up to them.
    if (wide) {
        // A band of at least 8 pixels keeps the samples two pixels outside the picture clear of
        // its edge.
        QVERIFY(top >= 8);
        for (int x : {1, midX, cell.width() - 2}) {
            // In each band, both the outermost pixel and the one two pixels beyond the picture
            // must show the black background.
            QVERIFY(isBackground(x, 0));
            QVERIFY(isBackground(x, top - 2));
            QVERIFY(isBackground(x, top + h + 1));
            QVERIFY(isBackground(x, cell.height() - 1));
        }
    } else {
        QVERIFY(left >= 8);
        for (int y : {1, midY, cell.height() - 2}) {
            QVERIFY(isBackground(0, y));
            QVERIFY(isBackground(left - 2, y));
            QVERIFY(isBackground(left + w + 1, y));
            QVERIFY(isBackground(cell.width() - 1, y));
        }
    }
    QCOMPARE(boxes->Count(), 0);
}

QTEST_MAIN(TstImageListView)
#include "tst_imagelistview.moc"
