/*
 * Implements the busy-indicator window and its process-wide instance. The constructor loads the
 * numbered animation frames once. StartProgressShow sizes, centres and shows the window and starts
 * the frame timer, whose ticks call AdvanceFrame; StopProgressShow or Esc stops the timer and
 * hides the window. The free functions reach one instance kept in a QPointer and created on first
 * use, and StopProgressShowIfShown touches it only if it already exists.
 */
#include "app/frmprogress.h"

#include "app/desktop.h"

#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QScreen>

static void InitAppResources()
{
    // Resources of a static library are registered explicitly.
    Q_INIT_RESOURCE(app);
}

FrmProgress::FrmProgress(QWidget *parent)
    : QWidget(parent, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool)
{
    InitAppResources();
    setObjectName(QStringLiteral("FrmProgress"));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    setPalette(pal);
    // Colour key 0 is black, so the black palette background turns transparent instead of the
    // whole window fading.
    SetWindowAlpha(this, 0, 0);

    picFrame = new QLabel(this);
    picFrame->setObjectName(QStringLiteral("picFrame"));
    picFrame->setScaledContents(true);
    picFrame->move(0, 0);

    // Frames are read as frame1.png, frame2.png and so on until one is missing, so a gap in the
    // numbering ends the animation there.
    for (int n = 1;; ++n) {
        QImage image(QStringLiteral(":/progress/frame%1.png").arg(n));
        if (image.isNull())
            break;
        frames << QPixmap::fromImage(ApplyColorKey(image, Qt::black));
    }

    tmrFrame.setObjectName(QStringLiteral("tmrFrame"));
    connect(&tmrFrame, &QTimer::timeout, this, &FrmProgress::AdvanceFrame);
}

void FrmProgress::StartProgressShow(qint16 fSize, qint16 nInterval)
{
    // Zero means the default: fSize 0 gives an 8x8 window, which on a 1920-wide screen sits at x =
    // left + 956.
    const int side = fSize == 0 ? 8 : fSize;
    picFrame->setGeometry(0, 0, side, side);
    resize(side, side);
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        move(area.left() + (area.width() - side) / 2, area.top() + (area.height() - side) / 2);
    }
    show();
    raise();
    tmrFrame.setInterval(nInterval == 0 ? 50 : nInterval);
    tmrFrame.start();
}

void FrmProgress::StopProgressShow()
{
    tmrFrame.stop();
    picFrame->clear();
    hide();
}

void FrmProgress::AdvanceFrame()
{
    if (frames.isEmpty())
        return;
    // The counter runs 1..size and the shown frame is counter-1: with 3 frames, the ticks show 0,
    // 1 and 2, and the third tick resets the counter to 0.
    ++frameCounter;
    picFrame->setPixmap(frames.at(frameCounter - 1));
    if (frameCounter == frames.size())
        frameCounter = 0;
}

void FrmProgress::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        StopProgressShow();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool FrmProgress::event(QEvent *event)
{
    // Raising again whenever the window is activated keeps the indicator above other windows.
    if (event->type() == QEvent::WindowActivate)
        raise();
    return QWidget::event(event);
}

namespace {

QPointer<FrmProgress> &IndicatorSlot()
{
    static QPointer<FrmProgress> indicator;
    return indicator;
}

} // namespace

FrmProgress *ProgressIndicator()
{
    QPointer<FrmProgress> &indicator = IndicatorSlot();
    // QPointer becomes null if the indicator is destroyed, so the next call creates a fresh one
    // with no parent.
    if (!indicator)
        indicator = new FrmProgress;
    return indicator;
}

void StopProgressShowIfShown()
{
    if (FrmProgress *indicator = IndicatorSlot(); indicator && indicator->isVisible())
        indicator->StopProgressShow();
}

void StartProgressShow(qint16 fSize, qint16 nInterval)
{
    ProgressIndicator()->StartProgressShow(fSize, nInterval);
}

void StopProgressShow()
{
    // Unlike StopProgressShowIfShown, this creates the indicator when none exists and then hides
    // it.
    ProgressIndicator()->StopProgressShow();
}
