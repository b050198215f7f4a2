#include "app/pictureviewer.h"

#include <QImageReader>
#include <QKeyEvent>
#include <QPainter>

bool PictureViewer::Open(const QString &picturePath)
{
    QImageReader reader(picturePath);
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    if (image.isNull())
        return false;
    auto *viewer = new PictureViewer(image);
    viewer->setAttribute(Qt::WA_DeleteOnClose);
    viewer->setWindowTitle(picturePath);
    viewer->showFullScreen();
    viewer->activateWindow();
    return true;
}

PictureViewer::PictureViewer(const QImage &picture, QWidget *parent)
    : QWidget(parent, Qt::Window), picture(picture)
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
    return QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
}

void PictureViewer::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(PictureRect(), picture);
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
    close();
}
