/*
 * Tests the desktop helpers: the full-screen picture viewer (fitting, black background, close
 * hint, closing by Escape or click), the message shown when a picture cannot be opened, the
 * not-ready notice, and window transparency with a colour key. Each test writes its pictures into
 * a TempProgramFolder, and MsgBoxRecorder records the message boxes shown, so the tests can check
 * their text, icon and caption.
 */
#include "app/desktop.h"
#include "app/pictureviewer.h"
#include "support/msgboxrecorder.h"
#include "support/tempprogramfolder.h"

#include <QApplication>
#include <QImage>
#include <QtTest>

class TstDesktop : public QObject
{
    Q_OBJECT

private slots:
    void viewerShowsPictureFittedOnBlack()
    {
        TempProgramFolder folder;
        MsgBoxRecorder boxes;
        // At 4:1 the picture is wider than the screen's shape, so the width limits the fit and the
        // height should be a quarter of it.
        QImage picture(4000, 1000, QImage::Format_RGB32);
        picture.fill(Qt::red);
        const QString path = folder.FilePath("p.jpg");
        QVERIFY(picture.save(path, "JPG"));

        ShowPictureViewer(path);
        QCOMPARE(boxes.Count(), 0);
        // Takes the viewer to be the first top-level widget. value(0) gives null on an empty list,
        // which the next check catches.
        auto *viewer = qobject_cast<PictureViewer *>(QApplication::topLevelWidgets().value(0));
        QVERIFY(viewer);
        QTRY_VERIFY(viewer->isVisible());
        QVERIFY(viewer->isFullScreen());
        const QRect drawn = viewer->PictureRect();
        QVERIFY(viewer->rect().contains(drawn));
        QCOMPARE(drawn.width(), viewer->width()); // wide picture fills the width
        // Example: a viewer 1920 wide expects a picture 480 high, with one pixel allowed for
        // rounding.
        QVERIFY(qAbs(drawn.height() - viewer->width() / 4) <= 1);

        const QImage shot = viewer->grab().toImage();
        QCOMPARE(QColor(shot.pixel(0, 0)), QColor(Qt::black));
        // JPG is lossy, so red is only required to be above 200 rather than exactly 255.
        QVERIFY(qRed(shot.pixel(drawn.center())) > 200);
        // How to close it is written at the bottom, in light text on the black.
        const QRect hint = viewer->CloseHintRect();
        QVERIFY(viewer->rect().contains(hint) && hint.top() > drawn.bottom());
        int light = 0;
        // Counts pixels in the hint area brighter than mid grey; more than 20 shows that text was
        // drawn there.
        for (int y = hint.top(); y <= hint.bottom(); ++y)
            for (int x = hint.left(); x <= hint.right(); ++x)
                light += qGray(shot.pixel(x, y)) > 128;
        QVERIFY(light > 20);

        // QPointer turns null once the viewer is deleted, which tells closing-and-deleting apart
        // from merely hiding.
        QPointer<PictureViewer> guard(viewer);
        QTest::keyClick(viewer, Qt::Key_Escape);
        QTRY_VERIFY(guard.isNull()); // closed and deleted
    }

    void clickClosesViewer()
    {
        TempProgramFolder folder;
        QImage picture(10, 10, QImage::Format_RGB32);
        picture.fill(Qt::blue);
        QVERIFY(picture.save(folder.FilePath("s.png")));
        ShowPictureViewer(folder.FilePath("s.png"));
        QPointer<PictureViewer> viewer = qobject_cast<PictureViewer *>(QApplication::topLevelWidgets().value(0));
        QVERIFY(viewer);
        // A 10×10 picture keeps its own size instead of being scaled up to the screen.
        QCOMPARE(viewer->PictureRect().size(), QSize(10, 10)); // small pictures are not blown up
        QTest::mouseClick(viewer, Qt::LeftButton);
        QTRY_VERIFY(viewer.isNull());
    }

    void unreadablePictureIsReported()
    {
        TempProgramFolder folder;
        MsgBoxRecorder boxes;
        QFile bad(folder.FilePath("bad.jpg"));
        QVERIFY(bad.open(QIODevice::WriteOnly));
        bad.write("not a picture");
        bad.close();
        // A file with no picture data and a path that does not exist are both tried, and both must
        // give the same message.
        for (const QString &path : {folder.FilePath("bad.jpg"), folder.FilePath("missing.jpg")})
            ShowPictureViewer(path);
        QCOMPARE(boxes.Texts(), QStringList(2, "启动Windows图片&传真查看器失败！可查看帮助修复"));
        QCOMPARE(boxes.Records().at(0).icon, MsgIcon::None);
        QCOMPARE(boxes.Records().at(0).caption, QString("Medifolio"));
        // Neither failure may leave a viewer window open.
        QVERIFY(QApplication::topLevelWidgets().isEmpty());
    }

    void featureNotReady()
    {
        MsgBoxRecorder boxes;
        FeatureNotReady();
        QCOMPARE(boxes.LastText(), QString("功能尚未完善，关注更新版本！"));
        QCOMPARE(boxes.Records().at(0).icon, MsgIcon::Information);
    }

    void windowAlpha()
    {
        QWidget plain;
        // -1 means no colour key, so only the opacity changes: 128 / 255 ≈ 0.502.
        SetWindowAlpha(&plain, 128, -1);
        QVERIFY(qAbs(plain.windowOpacity() - 128 / 255.0) < 0.01);
        QVERIFY(!plain.testAttribute(Qt::WA_TranslucentBackground));

        QWidget keyed;
        SetWindowAlpha(&keyed, 0, 0x0000FF); // red as 0xBBGGRR
        // A colour key switches on the translucent background and is stored, as a QColor, in the
        // "colorKey" property.
        QVERIFY(keyed.testAttribute(Qt::WA_TranslucentBackground));
        QCOMPARE(keyed.property("colorKey").value<QColor>(), QColor(255, 0, 0));

        QImage image(2, 1, QImage::Format_RGB32);
        image.setPixel(0, 0, qRgb(0, 0, 0));
        // This pixel differs from black by one step of red, so it stays opaque: only exact matches
        // become transparent.
        image.setPixel(1, 0, qRgb(1, 0, 0));
        const QImage out = ApplyColorKey(image, Qt::black);
        QCOMPARE(qAlpha(out.pixel(0, 0)), 0);
        QCOMPARE(qAlpha(out.pixel(1, 0)), 255);
    }
};

QTEST_MAIN(TstDesktop)
#include "tst_desktop.moc"
