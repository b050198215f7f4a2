// Encoding a picture held in memory as the bytes of a JPEG (JFIF) file.
#pragma once

#include <QByteArray>

class QImage;

namespace modJpg {

// The quality clamped into 0..100.
int ClampQuality(int quality);

// The complete JPEG file of the picture at its own pixel size, beginning
// with the start-of-image marker FF D8; empty when it cannot be encoded.
QByteArray EncodeJpeg(const QImage &picture, int quality);

} // namespace modJpg
