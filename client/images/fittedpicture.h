// Pictures shown inside a fixed box keep their proportions: the picture is
// scaled to the largest size of its own aspect that fits the box, centred,
// and the bands left over show a background colour. A stretched medical
// picture would show a wrong shape, so every thumbnail goes through here.
#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>

class QPainter;

// The background of the bands beside or above and below a fitted picture.
inline const QColor kFittedBackground = QColor(0, 0, 0);

// The size of `picture` scaled to fit inside `box` with its proportions
// kept (at least 1 x 1); an empty size when either is empty.
QSize FittedSize(const QSize &picture, const QSize &box);

// Where a picture of size `picture` goes when fitted, centred, in `box`.
QRect FittedRect(const QSize &picture, const QRect &box);

// Draws `picture` fitted and centred in `box`. With a valid `background`
// the bands are filled with it; otherwise they are left as they are.
void DrawFittedPicture(QPainter &painter, const QRect &box, const QImage &picture,
                       const QColor &background = QColor());

// A `size` picture showing `picture` fitted and centred on `background`.
// Null when `picture` is null or `size` is empty.
QImage FittedPicture(const QImage &picture, const QSize &size, const QColor &background = kFittedBackground);

// Reads the picture file at `path` decoded straight at its fitted size (a
// large JPEG is scaled down while it is read) and returns it fitted in a
// `size` picture on `background`. Null when the file does not load as a
// picture. Safe on any thread.
QImage ReadFittedPicture(const QString &path, const QSize &size, const QColor &background = kFittedBackground);
