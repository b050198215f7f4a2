// The masking window: shows one picture fitted to the window before it is
// uploaded, and lets the user cover regions of it (a name, an ID number, an
// address in another program's window) with solid black rectangles. The
// rectangles are kept in the picture's own pixels and burnt into a copy of
// the full-resolution picture when the user sends it, so nothing of a covered
// region reaches the encoder. Blurring is not offered: it can be undone.
//
// Mouse: drag with the left button to add a rectangle. Keys: Enter sends,
// Esc cancels, Ctrl+Z takes the last rectangle back.
#pragma once

#include <QDialog>
#include <QImage>
#include <QList>
#include <QRect>

class QLabel;
class QPushButton;

class FrmMask : public QDialog
{
    Q_OBJECT

public:
    // Application-modal, without an owner window: it must stay on screen
    // while the main window is minimised for a capture.
    explicit FrmMask(const QImage &picture, QWidget *parent = nullptr);
    ~FrmMask() override;

    // A line under the picture, e.g. which of several pictures this is.
    void SetProgressText(const QString &text);

    // The covered regions, in the picture's pixels, in the order drawn.
    const QList<QRect> &Covers() const { return m_covers; }
    // Where the fitted picture is shown, in Canvas coordinates.
    QRect PictureArea() const;
    // The region of the picture under a rectangle of the Canvas: every
    // picture pixel the rectangle touches, clipped to the picture.
    QRect ToPicture(const QRect &canvasRect) const;
    // Covers the region under a rectangle of the Canvas, as a drag does.
    // Nothing is added for a rectangle that touches no picture pixel.
    void AddCover(const QRect &canvasRect);
    // Takes the last rectangle back.
    void Undo();

    // The picture with every cover burnt in, at its own size.
    QImage MaskedPicture() const;
    static QImage Burn(const QImage &picture, const QList<QRect> &covers);

    QWidget *Canvas = nullptr;
    QLabel *LblHint = nullptr;
    QLabel *LblProgress = nullptr;
    QPushButton *CmdUndo = nullptr;
    QPushButton *CmdSend = nullptr;
    QPushButton *CmdCancel = nullptr;

signals:
    // "上传": the masked picture, to be encoded and uploaded.
    void Sent(const QImage &masked);
    // "取消", Esc or the window closed: nothing is uploaded.
    void Cancelled();

private:
    friend class MaskCanvas;
    void Send();
    void UpdateButtons();

    QImage m_picture;
    QList<QRect> m_covers;
    bool m_ended = false;
};
