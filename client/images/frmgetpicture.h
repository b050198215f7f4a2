// The capture overlay: a borderless window over the whole screen showing a
// copy of the screen frozen when it opens. The user drags a rectangle with the
// left button; Enter (or "确定" in the menu) cuts that area out of the frozen
// copy into PicGet and hides the overlay, Esc or another button hides it with
// PicGet empty. The rubber band is drawn over the copy, never into it.
#pragma once

#include <QPixmap>
#include <QPoint>
#include <QWidget>

#include <functional>

class OuterMenu;
class QLabel;

class FrmGetPicture : public QWidget
{
    Q_OBJECT

public:
    explicit FrmGetPicture(QWidget *parent = nullptr);
    ~FrmGetPicture() override;

    // Where the frozen copy comes from; an empty function restores the
    // platform's screen copy. Lets tests stand in for a platform without one.
    using ScreenGrabber = std::function<QPixmap()>;
    static void SetScreenGrabber(ScreenGrabber grabber);

    // False when the platform gave no screen copy: nothing can be captured.
    bool HasScreenCopy() const { return !m_screen.isNull(); }
    const QPixmap &ScreenCopy() const { return m_screen; }

    // The rectangle as dragged, from the start corner to the end corner;
    // false when there is none.
    bool HasRectangle() const { return m_hasRect; }
    QPoint StartCorner() const { return m_start; }
    QPoint EndCorner() const { return m_end; }

    // Enter: cuts the rectangle out of the frozen copy into PicGet and hides
    // the overlay; nothing happens without a rectangle of some width and height.
    void Confirm();
    // Esc: hides the overlay with PicGet empty.
    void Cancel();

    QLabel *PicGet = nullptr; // hidden; holds the cut picture
    OuterMenu *OuterMenu1 = nullptr;

    // What the user may do, shown over the frozen copy (never cut with it):
    // at the top of the screen, or at the bottom while the pointer or the
    // rectangle is where the top one would be.
    static QString Instruction();
    QRect InstructionRect() const;

    // The cross-hair cursor: 32 x 32, a black cross with a grey shadow.
    static QCursor CrossCursor();

signals:
    void ClickQuit();
    // The overlay has been hidden: confirmed, cancelled or closed.
    void Finished();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QPoint ClampToScreen(const QPoint &point) const;
    QRect InstructionRectAt(bool top) const;

    QPixmap m_screen; // the frozen copy
    QPoint m_start;
    QPoint m_end;
    bool m_hasRect = false;
    bool m_dragging = false;
    bool m_leftDrag = false;
    QPoint m_pointer{-1, -1}; // where the mouse is, once it has moved
};
