/*
 * Implements a full-screen viewer window. Open reads the file and shows a viewer that deletes
 * itself on close. paintEvent draws the picture at PictureRect on black, with the close note at
 * CloseHintRect, and Esc or any mouse press closes the window.
 */
#include "app/pictureviewer.h"

#include <QFontMetrics>
#include <QImageReader>
#include <QKeyEvent>
#include <QPainter>

bool PictureViewer::Open(const QString &picturePath)
{
    QImageReader reader(picturePath);
    // Auto transform applies the orientation stored in the file, so a photo taken sideways shows
    // upright.
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    if (image.isNull())
        return false;
    auto *viewer = new PictureViewer(image);
    // The viewer has no parent, and deleting it on close is what frees it.
    viewer->setAttribute(Qt::WA_DeleteOnClose);
    viewer->setWindowTitle(picturePath);
    viewer->showFullScreen();
    viewer->activateWindow();
    return true;
}

PictureViewer::PictureViewer(const QImage &image, QWidget *parent)
    : QWidget(parent, Qt::Window), picture(image)
{
    setObjectName(QStringLiteral("PictureViewer"));
    setCursor(Qt::PointingHandCursor);
}

QRect PictureViewer::PictureRect() const
{
    if (picture.isNull())
        return QRect();
    QSize size = picture.size();
    // Shrink large pictures to the window; small ones keep their own size.
    if (size.width() > width() || size.height() > height())
        size.scale(this->size(), Qt::KeepAspectRatio);
    // Centring works out as follows: 4000x3000 in a 1920x1080 window scales to 1440x1080 placed at
    // (240, 0), while 800x600 keeps its size and sits at (560, 240).
    return QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
}

QString PictureViewer::CloseHint()
{
    return QStringLiteral("单击或按 Esc 键关闭");
}

QRect PictureViewer::CloseHintRect() const
{
    const QFontMetrics metrics(font());
    // The text gets 16 px of horizontal and 8 px of vertical padding, and the box stands 12 px
    // above the bottom edge.
    const QSize size(metrics.horizontalAdvance(CloseHint()) + 16, metrics.height() + 8);
    return QRect(QPoint((width() - size.width()) / 2, height() - size.height() - 12), size);
}

void PictureViewer::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Filling the window first keeps the margins around a fitted picture black.
    painter.fillRect(rect(), Qt::black);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(PictureRect(), picture);
    // The window has no frame and no buttons: say how to leave it.
    const QRect hint = CloseHintRect();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 160));
    painter.drawRoundedRect(hint, 4, 4);
    painter.setPen(QColor(230, 230, 230));
    painter.drawText(hint, Qt::AlignCenter, CloseHint());
}

void PictureViewer::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PictureViewer::mousePressEvent(QMouseEvent *)
{
    // Any mouse button closes the viewer, wherever it is pressed.
    close();
}
