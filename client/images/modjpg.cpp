/*
 * Encodes an in-memory QImage into JPEG bytes through a QImageWriter on a QBuffer, clamping the
 * quality first; every failure yields an empty array.
 */
#include "images/modjpg.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

namespace modJpg {

int ClampQuality(int quality)
{
    // For example, 150 becomes 100 and -5 becomes 0.
    return qBound(0, quality, 100);
}

QByteArray EncodeJpeg(const QImage &picture, int quality)
{
    if (picture.isNull())
        return {};
    QBuffer stream;
    if (!stream.open(QIODevice::WriteOnly))
        return {};
    QImageWriter writer(&stream, QByteArrayLiteral("jpeg"));
    writer.setQuality(ClampQuality(quality));
    if (!writer.write(picture))
        return {};
    // Exactly the bytes written: the stream's position after encoding.
    QByteArray bytes = stream.data().left(stream.pos());
    // A writer that reports success but produced no start marker still gives an empty result.
    if (bytes.size() < 2 || quint8(bytes.at(0)) != 0xFF || quint8(bytes.at(1)) != 0xD8)
        return {};
    return bytes;
}

} // namespace modJpg
