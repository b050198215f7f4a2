// Data of the size and kind a hospital has, for the main path of every test:
// camera photos of megabytes, screen captures, details at the column's limit,
// texts that break naive code, and long record lists.
//
//   QByteArray jpeg = RealData::CameraPhotoJpeg(4000, 3000);   // ~2-5 MB
//   QImage shot = RealData::ScreenCapture(1366, 768);
//   QString details = RealData::LongChineseText(RealData::kDetailsLimit);
//   for (const QString &text : RealData::HostileTexts()) ...
//   RealData::InsertRecords(server, 1200, 101, 1);
//
// Pictures are made from a seed, so the same call gives the same bytes; the
// large ones are made once per process and kept.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

class ServerLauncher;

namespace RealData {

// Characters the record details column holds.
inline constexpr int kDetailsLimit = 20000;

// A photo as a phone or camera takes it: smooth gradients, shapes and
// sensor-like noise, so that it compresses as a real photo does. 1920x1080
// gives about 0.5-1 MB of JPEG, 4000x3000 about 2-5 MB.
QImage CameraPhoto(int width, int height, int seed = 1);
QByteArray CameraPhotoJpeg(int width, int height, int seed = 1, int quality = 90);

// What a screen capture of another program looks like: flat panels, lines of
// text, a few pictures. Sizes of real screens (1366x768, 1920x1080).
QImage ScreenCapture(int width, int height, int seed = 1);

// Writes a picture to a file in 'folder' ("photo-<seed>.jpg" and so on); the path.
QString WriteFile(const QString &folder, const QString &name, const QByteArray &bytes);

// Chinese clinical prose of exactly 'length' characters (UTF-16 code units,
// the unit the column counts), with punctuation, digits, line breaks and
// a few Latin abbreviations.
QString LongChineseText(int length, int seed = 1);

// Texts that have broken programs before: quotes, backslashes, "%", "_",
// markup such as "<b>Warning</b>", emoji, characters outside GBK, text that
// looks like SQL or a reply word. Each is a valid record name.
QStringList HostileTexts();
// All of them in one line (for a details field).
QString HostileLine();

// Inserts 'count' records of account 'adder' in 'department' straight into
// the archive of a running server, one statement each, dated over the last
// year; names carry their number ("病例0001"). Returns the number inserted.
int InsertRecords(const ServerLauncher &server, int count, int adder, int department, int secret = 1);

} // namespace RealData
