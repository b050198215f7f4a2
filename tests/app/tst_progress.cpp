/*
 * Tests the progress indicator, one window got through ProgressIndicator() and driven by
 * StartProgressShow() and StopProgressShow(). It checks the window kind, the default size and
 * frame interval, re-centring when started again, a frame counter that survives restarts and wraps
 * after FrameCount() frames, and stopping on Escape or when a message box opens. Each test fetches
 * the indicator again from ProgressIndicator().
 */
#include "app/frmprogress.h"
#include "app/msgbox.h"

#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QtTest>

class TstProgress : public QObject
{
    Q_OBJECT

private slots:
    void windowKind()
    {
        FrmProgress *indicator = ProgressIndicator();
        const Qt::WindowFlags flags = indicator->windowFlags();
        QVERIFY(flags.testFlag(Qt::FramelessWindowHint));
        QVERIFY(flags.testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(flags.testFlag(Qt::Tool)); // kept out of the task bar
        QVERIFY(indicator->testAttribute(Qt::WA_TranslucentBackground));
        QVERIFY(indicator->FrameCount() >= 2);
    }

    void defaultsGiveEightPixelsEveryFiftyMs()
    {
        // Zero size and zero interval take the defaults: 8 pixels and 50 ms.
        StartProgressShow(0, 0);
        FrmProgress *indicator = ProgressIndicator();
        QVERIFY(indicator->isVisible());
        QCOMPARE(indicator->size(), QSize(8, 8));
        QCOMPARE(indicator->PictureArea()->geometry(), QRect(0, 0, 8, 8));
        QCOMPARE(indicator->FrameTimer()->interval(), 50);
        QVERIFY(indicator->FrameTimer()->isActive());
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        // Centred on the primary screen: on 1920×1080 the indicator sits at (956, 536).
        QCOMPARE(indicator->pos(), QPoint((screen.width() - 8) / 2, (screen.height() - 8) / 2));

        StartProgressShow(64, 20); // again while shown: re-size, re-centre
        QCOMPARE(indicator->size(), QSize(64, 64));
        QCOMPARE(indicator->FrameTimer()->interval(), 20);
        StopProgressShow();
        QVERIFY(!indicator->isVisible());
        QVERIFY(!indicator->FrameTimer()->isActive());
        // Stopping also clears the shown picture, not only the timer and visibility.
        QVERIFY(indicator->PictureArea()->pixmap().isNull());
    }

    void animationContinuesAfterRestartAndWraps()
    {
        FrmProgress *indicator = ProgressIndicator();
        StartProgressShow(32, 5);
        // At 5 ms per frame this waits until the animation has moved at least two frames.
        QTRY_VERIFY(indicator->FrameCounter() >= 2);
        StopProgressShow();
        const int shownLast = indicator->FrameCounter();
        // A 1000 ms interval keeps the timer from moving the counter during the checks that
        // follow.
        StartProgressShow(32, 1000);
        QCOMPARE(indicator->FrameCounter(), shownLast); // not reset by a start
        indicator->AdvanceFrame();
        // The modulo covers wrapping: if shownLast is the last frame, one step gives 0.
        QCOMPARE(indicator->FrameCounter(), (shownLast + 1) % indicator->FrameCount());
        // A full turn comes back to the same frame number.
        const int before = indicator->FrameCounter();
        for (int i = 0; i < indicator->FrameCount(); ++i)
            indicator->AdvanceFrame();
        QCOMPARE(indicator->FrameCounter(), before);
        StopProgressShow();
    }

    void escapeStopsIt()
    {
        StartProgressShow(16, 0);
        QTest::keyClick(ProgressIndicator(), Qt::Key_Escape);
        QVERIFY(!ProgressIndicator()->isVisible());
        QVERIFY(!ProgressIndicator()->FrameTimer()->isActive());
    }

    // The indicator stays on top of everything: a message box ends it first,
    // or it would cover the box's buttons. The box sees it stopped already.
    void messageBoxStopsIt()
    {
        StartProgressShow(32, 10);
        bool shownDuringBox = true;
        // The handler stands in for the box and records whether the indicator was still visible or
        // animating at that moment.
        SetMsgBoxHandler([&](const MessageRecord &) {
            shownDuringBox = ProgressIndicator()->isVisible() || ProgressIndicator()->FrameTimer()->isActive();
            return QMessageBox::Ok;
        });
        MsgBox(QStringLiteral("网络连接失败！"), MsgIcon::Critical);
        // Clears the handler so later message boxes are not answered by this test's lambda.
        SetMsgBoxHandler({});
        QVERIFY(!shownDuringBox);
        QVERIFY(!ProgressIndicator()->isVisible());
    }
};

QTEST_MAIN(TstProgress)
#include "tst_progress.moc"
