// A small full-screen picture viewer: the picture fitted to the screen on
// black; Esc or a click closes it, as a note at the bottom says.
#pragma once

#include <QImage>
#include <QWidget>

class PictureViewer : public QWidget
{
    Q_OBJECT

public:
    // Opens a viewer on the picture; false when the picture cannot be read.
    static bool Open(const QString &picturePath);

    explicit PictureViewer(const QImage &image, QWidget *parent = nullptr);
    const QImage &Picture() const { return picture; }
    // Where the picture is drawn: fitted to the window, aspect kept, centred.
    QRect PictureRect() const;
    // The note on how to close the viewer, and where it is drawn.
    static QString CloseHint();
    QRect CloseHintRect() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    QImage picture;
};
