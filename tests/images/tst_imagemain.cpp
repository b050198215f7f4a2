// The image strip inside the main window, against a real record server: a
// click on a record loads its images, the strip's events become status
// texts, "浏览图像" opens the first image, guests cannot change images, and a
// new list empties the strip.
#include "app/appglobals.h"
#include "app/pictureviewer.h"
#include "app/sharedstate.h"
#include "images/imagecache.h"
#include "images/imagelistview.h"
#include "images/modcommondlg.h"
#include "imagefixture.h"
#include "records/frmmain.h"
#include "records/recordlist.h"
#include "support/msgboxrecorder.h"

#include <QAction>
#include <QApplication>
#include <QDate>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

namespace {

constexpr int kWait = 20000;

QStringList TakeViewers()
{
    QStringList paths;
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (auto *viewer = qobject_cast<PictureViewer *>(window); viewer && viewer->isVisible()) {
            paths << viewer->windowTitle();
            viewer->close();
        }
    }
    return paths;
}

} // namespace

class TstImageMain : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void stripFollowsTheRecordList();

private:
    std::unique_ptr<ImageFixture> fx;
};

void TstImageMain::initTestCase()
{
    fx = std::make_unique<ImageFixture>();
    QVERIFY2(fx->IsRunning(), qPrintable(fx->ErrorString()));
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

    auto click = [&](int recordId) {
        for (int i = 0; i < window->ListView1->topLevelItemCount(); ++i) {
            QTreeWidgetItem *row = window->ListView1->topLevelItem(i);
            if (RowTag(row).toInt() == recordId) {
                const QRect rect = window->ListView1->visualItemRect(row);
                QTest::mouseClick(window->ListView1->viewport(), Qt::LeftButton, {}, rect.center());
                return;
            }
        }
        QFAIL("record not listed");
    };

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
    QCOMPARE(strip->ImageCount(), 0);
    QCOMPARE(strip->ShownRecord(), 0);
    QCOMPARE(strip->CurrentRecord(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(fills, 2, kWait);
    QCOMPARE(boxes.Count(), 1); // the deletion's confirmation
    delete window.data();
}

QTEST_MAIN(TstImageMain)
#include "tst_imagemain.moc"
