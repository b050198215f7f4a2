// The busy indicator: a small animation floating in the middle of the screen
// while images are fetched. Frameless, always on top, not in the task bar;
// its black background is made transparent so only the animation shows.
#pragma once

#include <QImage>
#include <QTimer>
#include <QVector>
#include <QWidget>

class QLabel;

class FrmProgress : public QWidget
{
    Q_OBJECT

public:
    explicit FrmProgress(QWidget *parent = nullptr);

    // Shows the indicator fSize x fSize pixels large (8 for 0) and advances
    // the animation every nInterval ms (50 for 0).
    void StartProgressShow(qint16 fSize, qint16 nInterval);
    void StopProgressShow();
// Stops the indicator when it runs, without creating it: a message box calls
// it first, since the always-on-top indicator would cover the box's buttons.
void StopProgressShowIfShown();

    int FrameCount() const { return frames.size(); }
    qint16 FrameCounter() const { return frameCounter; }
    QTimer *FrameTimer() { return &tmrFrame; }
    QLabel *PictureArea() const { return picFrame; }
    // One frame timer tick: shows the next frame, wrapping after the last.
    void AdvanceFrame();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    bool event(QEvent *event) override;

private:
    QVector<QPixmap> frames; // black already made transparent
    qint16 frameCounter = 0;
    QTimer tmrFrame;
    QLabel *picFrame = nullptr;
};

// The one busy indicator of the program.
FrmProgress *ProgressIndicator();
void StartProgressShow(qint16 fSize, qint16 nInterval);
void StopProgressShow();
// Stops the indicator when it runs, without creating it: a message box calls
// it first, since the always-on-top indicator would cover the box's buttons.
void StopProgressShowIfShown();
