// The platform layer: the few places where the program asks the desktop for
// something (default handlers, picture viewing, window transparency).
#pragma once

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QString>

class QWidget;

// colorKey -1: the whole window gets the given alpha (0..255). Otherwise the
// pixels of the colour-key colour (0xBBGGRR) become transparent and alpha is
// not used: the window gets a translucent background, and the colour key is
// kept as the window property "colorKey" for the window's own painting.
void SetWindowAlpha(QWidget *window, int alpha, long colorKey);

// A copy of the image in which every pixel of the given colour is transparent.
QImage ApplyColorKey(const QImage &image, const QColor &key);

// Opens a file path or web address with the desktop's default handler.
void OpenWithShell(const QString &text);

// Shows the picture full-screen in the built-in viewer; reports when it
// cannot be shown.
void ShowPictureViewer(const QString &picturePath);

// A copy of the whole primary screen as it is now; a null pixmap where the
// platform gives no screen copy (no screen, or a session that refuses it).
QPixmap GrabScreen();

// The standard message for a feature that is not built yet.
void FeatureNotReady();
