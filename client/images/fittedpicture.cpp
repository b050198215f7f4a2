#include "images/fittedpicture.h"

#include <QImageReader>
#include <QPainter>

QSize FittedSize(const QSize &picture, const QSize &box)
{
    if (picture.isEmpty() || box.isEmpty())
        return QSize();
    const QSize fitted = picture.scaled(box, Qt::KeepAspectRatio);
    return fitted.expandedTo(QSize(1, 1));
}

QRect FittedRect(const QSize &picture, const QRect &box)
{
    const QSize fitted = FittedSize(picture, box.size());
    if (fitted.isEmpty())
        return QRect();
    return QRect(box.x() + (box.width() - fitted.width()) / 2, box.y() + (box.height() - fitted.height()) / 2,
                 fitted.width(), fitted.height());
}

void DrawFittedPicture(QPainter &painter, const QRect &box, const QImage &picture, const QColor &background)
{
    if (background.isValid())
        painter.fillRect(box, background);
    const QRect target = FittedRect(picture.size(), box);
    if (target.isEmpty())
        return;
    // Scaled once with area averaging: the painter's own scaling samples
    // and would lose fine lines when a large picture shrinks to a cell.
    if (target.size() == picture.size())
        painter.drawImage(target.topLeft(), picture);
    else
        painter.drawImage(target.topLeft(),
                          picture.scaled(target.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

QImage FittedPicture(const QImage &picture, const QSize &size, const QColor &background)
{
    if (picture.isNull() || size.isEmpty())
        return QImage();
    QImage result(size, QImage::Format_RGB32);
    result.fill(background.isValid() ? background : kFittedBackground);
    QPainter painter(&result);
    DrawFittedPicture(painter, result.rect(), picture);
    return result;
}

QImage ReadFittedPicture(const QString &path, const QSize &size, const QColor &background)
{
    if (size.isEmpty())
        return QImage();
    QImageReader reader(path);
    reader.setAutoTransform(true);
    QSize full = reader.size();
    // Decoded at the fitted size where the format can: the reader then
    // scales as it reads. Orientation tags swap the sides that show.
    if (full.isValid() && (reader.transformation() & QImageIOHandler::TransformationRotate90))
        full.transpose();
    if (full.isValid()) {
        QSize fitted = FittedSize(full, size);
        if (reader.transformation() & QImageIOHandler::TransformationRotate90)
            fitted.transpose();
        reader.setScaledSize(fitted);
    }
    const QImage picture = reader.read();
    return FittedPicture(picture, size, background);
}
