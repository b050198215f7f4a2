// The image strip inside the main window, against a real record server: a
// click on a record loads its images, the strip's events become status
// texts, "浏览图像" opens the first image, guests cannot change images, and a
// new list empties the strip. A camera photo and a screen capture of real
// size go through the window to the server and come back into an empty
// cache.
#include "app/appglobals.h"
#include "app/pictureviewer.h"
#include "app/settings.h"
#include "app/sharedstate.h"
#include "images/imagecache.h"
#include "images/fittedpicture.h"
#include "images/imagelistview.h"
#include "images/frmfo.h"
#include "images/frmgetpicture.h"
#include "images/modcommondlg.h"
#include "images/modjpg.h"
#include "imagefixture.h"
#include "records/frmmain.h"
#include "core/recordlist.h"
#include "net/rowreader.h"
#include "support/msgboxrecorder.h"
#include "support/realdata.h"

#include <QAction>
#include <QApplication>
#include <QDate>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

namespace {

constexpr int kWait = 20000;

// Mean difference per colour channel between a cell's picture and the
// picture it should show, fitted in the cell with its proportions kept:
// small for the same picture, large for the error picture or another one.
double Difference(const QImage &cell, const QImage &picture)
{
    const QImage a = cell.convertToFormat(QImage::Format_RGB32);
    const QImage b = FittedPicture(picture, a.size()).convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum += qAbs(qRed(p) - qRed(q)) + qAbs(qGreen(p) - qGreen(q)) + qAbs(qBlue(p) - qBlue(q));
        }
    }
    return sum / (3.0 * a.width() * a.height());
}

void Click(frmMain *window, int recordId)
{
    for (int i = 0; i < window->ListView1->topLevelItemCount(); ++i) {
        QTreeWidgetItem *row = window->ListView1->topLevelItem(i);
        if (RowTag(row).toInt() == recordId) {
            const QRect rect = window->ListView1->visualItemRect(row);
            QTest::mouseClick(window->ListView1->viewport(), Qt::LeftButton, {}, rect.center());
            return;
        }
    }
    QFAIL("record not listed");
}

} // namespace

class TstImageMain : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void stripFollowsTheRecordList();
    void realSizePicturesGoThroughTheWindow();

private:
    std::unique_ptr<ImageFixture> fx;
};

void TstImageMain::initTestCase()
{
    fx = std::make_unique<ImageFixture>();
    QVERIFY2(fx->IsRunning(), qPrintable(fx->ErrorString()));
    // Captures go up as they are cut here; masking them first is tested
    // on its own.
    SaveSetting(QStringLiteral("maskcapture"), QStringLiteral("0"));
}

void TstImageMain::stripFollowsTheRecordList()
{
    MsgBoxRecorder boxes;
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    const int withImages = fx->AddRecord(ImageFixture::kMe, today);
    QList<int> ids;
    for (int i = 0; i < 2; ++i) {
        const QByteArray jpeg = ImageFixture::MakeJpeg(Shade(i));
        ids << fx->AddImage(withImages, ImageFixture::kMe, jpeg, true, i);
        fx->Cache(withImages, ids.last(), jpeg);
    }
    const int without = fx->AddRecord(ImageFixture::kMe, today);

    SetEdition(0);
    QPointer<frmMain> window = new frmMain;
    int fills = 0;
    connect(window, &frmMain::ListViewLoadSuccess, window, [&fills](QTreeWidget *, bool &) { ++fills; });
    window->show();
    QTRY_COMPARE_WITH_TIMEOUT(fills, 1, kWait);
    ImageListView *strip = window->ImageListView1;
    QCOMPARE(strip->objectName(), QStringLiteral("ImageListView1"));
    QCOMPARE(strip->height(), ImageListView::kStripHeight);
    QCOMPARE(window->ListView1->topLevelItemCount(), 2);

    auto click = [&](int recordId) { Click(window, recordId); };

    // A click loads the record's images; the status follows the events.
    QString listStatus;
    connect(strip, &ImageListView::GetImageList, window, [&] { listStatus = window->PanelText(1); });
    QSignalSpy complete(strip, &ImageListView::LoadImageComplete);
    click(withImages);
    QVERIFY(complete.wait(kWait));
    QCOMPARE(listStatus, QStringLiteral("共有2张图片，正在加载......"));
    QCOMPARE(window->PanelText(1), QStringLiteral("加载完成，共2张图片！"));
    QCOMPARE(strip->ShownRecord(), withImages);

    // "浏览图像" opens the first image.
    window->viewimg->trigger();
    QCOMPARE(TakeViewers(), QStringList{CacheFilePath(withImages, ids[0])});

    // A picture file added through the strip.
    QTemporaryDir files;
    QImage picture(50, 70, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QVERIFY(picture.save(files.filePath("p.bmp")));
    ModCommonDlg::SetFileDialogHook([&](const ModCommonDlg::FileDialogRequest &) { return files.filePath("p.bmp"); });
    QSignalSpy added(strip, &ImageListView::AddImg);
    QTest::mouseClick(strip->CmdGetFilePic, Qt::LeftButton);
    ModCommonDlg::SetFileDialogHook(nullptr);
    QCOMPARE(window->PanelText(1), QStringLiteral("正在上传......"));
    QTRY_COMPARE_WITH_TIMEOUT(added.size(), 2, kWait);
    QCOMPARE(window->PanelText(1), QStringLiteral("上传完成！共有3张图片"));

    // Deleting it.
    QSignalSpy deleted(strip, &ImageListView::DeleteImg);
    boxes.QueueAnswer(QMessageBox::Ok);
    strip->SelectCell(3);
    strip->DeleteSelectedImage();
    QVERIFY(deleted.wait(kWait));
    QCOMPARE(window->PanelText(1), QStringLiteral("图像“New Image”已删除，还有2张图像！"));

    click(without);
    QTRY_COMPARE_WITH_TIMEOUT(window->PanelText(1), QStringLiteral("该记录没有图片！"), kWait);
    QCOMPARE(strip->ImageCount(), 0);

    // Guests: the strip's change commands go with the window's.
    window->SetReadOnly(true);
    QVERIFY(!strip->CmdGetFilePic->isEnabled());
    QVERIFY(!strip->CmdCutPic->isEnabled());
    QVERIFY(strip->IsReadOnly());
    window->SetReadOnly(false);
    QVERIFY(strip->CmdGetFilePic->isEnabled());

    // A new list empties the strip.
    window->RefreshList(window->CurrentListQuery());
    QTRY_COMPARE_WITH_TIMEOUT(fills, 2, kWait);
    QCOMPARE(strip->ImageCount(), 0);
    QCOMPARE(strip->ShownRecord(), 0);
    QCOMPARE(strip->CurrentRecord(), 0);
    QCOMPARE(boxes.Count(), 1); // the deletion's confirmation
    delete window.data();
}

void TstImageMain::realSizePicturesGoThroughTheWindow()
{
    MsgBoxRecorder boxes;
    // The window lists recent records.
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    const int pid = fx->AddRecord(ImageFixture::kMe, today);
    SetEdition(0);
    QPointer<frmMain> window = new frmMain;
    int fills = 0;
    connect(window, &frmMain::ListViewLoadSuccess, window, [&fills](QTreeWidget *, bool &) { ++fills; });
    window->show();
    QTRY_COMPARE_WITH_TIMEOUT(fills, 1, kWait);
    ImageListView *strip = window->ImageListView1;
    QSignalSpy none(strip, &ImageListView::GetNoResult);
    Click(window, pid);
    QVERIFY(none.wait(kWait));

    // A camera photo through "图片文件": the picture is encoded anew at
    // quality 80, at its own size, and that JPEG is what the server keeps.
    QTemporaryDir files;
    const QByteArray photoFile = RealData::CameraPhotoJpeg(4000, 3000);
    QVERIFY2(photoFile.size() > 2000000, qPrintable(QString::number(photoFile.size())));
    const QString path = RealData::WriteFile(files.path(), QStringLiteral("IMG_0001.jpg"), photoFile);
    const QImage photo(path);
    QCOMPARE(photo.size(), QSize(4000, 3000));
    const QByteArray photoJpeg = modJpg::EncodeJpeg(photo, 80);
    ModCommonDlg::SetFileDialogHook([&](const ModCommonDlg::FileDialogRequest &) { return path; });
    QSignalSpy added(strip, &ImageListView::AddImg);
    QTest::mouseClick(strip->CmdGetFilePic, Qt::LeftButton);
    ModCommonDlg::SetFileDialogHook(nullptr);
    QTRY_COMPARE_WITH_TIMEOUT(added.size(), 2, kWait);
    QCOMPARE(window->PanelText(1), QStringLiteral("上传完成！共有1张图片"));

    // A capture of a whole screen, as the capture bar hands it over.
    QTest::mouseClick(strip->CmdCutPic, Qt::LeftButton);
    FrmFo *bar = strip->ScreenFrm;
    QVERIFY(bar);
    QTRY_VERIFY_WITH_TIMEOUT(bar->frmScreen && bar->frmScreen->isVisible(), kWait);
    QTest::keyClick(bar->frmScreen, Qt::Key_Escape);
    const QImage capture = RealData::ScreenCapture(1366, 768);
    emit bar->GetScreenPicture(capture);
    QCOMPARE(bar->windowTitle(), QStringLiteral("正在上传图像......"));
    QTRY_COMPARE_WITH_TIMEOUT(added.size(), 4, kWait);
    QCOMPARE(bar->windowTitle(), QStringLiteral("已上传!"));
    QCOMPARE(window->PanelText(1), QStringLiteral("上传完成！共有2张图片"));
    QTest::mouseClick(bar->CmdQuit, Qt::LeftButton);
    QCOMPARE(boxes.Count(), 0);

    const RowSet rows(
        fx->Statement(QStringLiteral("SELECT ID,filelen FROM saveimg WHERE personID=%1 AND del=0 ORDER BY imgorder").arg(pid)));
    QCOMPARE(rows.count(), 2);
    const QList<QByteArray> jpegs{photoJpeg, modJpg::EncodeJpeg(capture, 80)};
    const QList<QImage> pictures{photo, capture};
    QList<int> ids;
    for (int i = 0; i < 2; ++i) {
        int id = 0, filelen = 0;
        ReadInt(rows.row(i + 1), "ID", id);
        ReadInt(rows.row(i + 1), "filelen", filelen);
        ids << id;
        QCOMPARE(filelen, int(jpegs[i].size()));
        QCOMPARE(RestoreStoredImage(fx->StoredBytes(MonthKey(today), pid, id)), jpegs[i]);
        QCOMPARE(strip->CellTag(i + 1), QString::number(id));
    }
    qInfo("photo file %lld bytes, stored %lld bytes; capture stored %lld bytes", qint64(photoFile.size()),
          qint64(jpegs[0].size()), qint64(jpegs[1].size()));

    // A second strip with an empty cache fetches both and shows them.
    fx->ClearCache();
    QTreeWidget list;
    fx->FillList(&list, {pid});
    ImageFixture::SelectRecord(&list, pid);
    ImageListView second;
    second.resize(800, ImageListView::kStripHeight);
    second.Init(fx->BaseUrl(), QStringLiteral("medifolio.php"), fx->Token());
    second.show();
    const int fetchedBefore = fx->SettledImageRequestCount();
    QSignalSpy complete(&second, &ImageListView::LoadImageComplete);
    second.GetImage(&list);
    QVERIFY(complete.wait(kWait));
    QCOMPARE(complete.first(), (QList<QVariant>{2, 0}));
    QCOMPARE(fx->SettledImageRequestCount() - fetchedBefore, 2);
    for (int k = 1; k <= 2; ++k) {
        QCOMPARE(second.CellTag(k), QString::number(ids[k - 1]));
        QCOMPARE(fx->CachedBytes(pid, ids[k - 1]), jpegs[k - 1]);
        const QImage cell = second.PicCell[k]->pixmap().toImage();
        QCOMPARE(cell.size(), second.CellSize());
        QVERIFY2(Difference(cell, pictures[k - 1]) < 12, qPrintable(QString::number(Difference(cell, pictures[k - 1]))));
        QVERIFY(Difference(cell, ImageListView::ErrorPicture()) > 30);
    }
    QCOMPARE(boxes.Count(), 0);
    delete window.data();
}

QTEST_MAIN(TstImageMain)
#include "tst_imagemain.moc"
