/*
 * Wraps Qt desktop services: window alpha or colour keying, a colour-key pass over images, opening
 * addresses, the picture viewer and screen grabs. Failures to show a picture or an unfinished
 * feature are reported through MsgBox.
 */
#include "app/desktop.h"

#include "app/msgbox.h"
#include "app/pictureviewer.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QScreen>
#include <QUrl>
#include <QWidget>

void SetWindowAlpha(QWidget *window, int alpha, long colorKey)
{
    if (!window)
        return;
    if (colorKey == -1) {
        // Alpha is clamped before scaling, so 128 gives about 0.502 and 300 gives fully opaque.
        window->setWindowOpacity(qBound(0, alpha, 255) / 255.0);
        return;
    }
    window->setAttribute(Qt::WA_TranslucentBackground);
    window->setAttribute(Qt::WA_NoSystemBackground);
    // The key is written 0xBBGGRR, as colour keys usually are.
    const QColor key(int(colorKey & 0xFF), int((colorKey >> 8) & 0xFF), int((colorKey >> 16) & 0xFF));
    // With the 0xBBGGRR layout, 0x123456 gives red 0x56, green 0x34 and blue 0x12; the window's
    // own painting reads this property back.
    window->setProperty("colorKey", key);
}

QImage ApplyColorKey(const QImage &image, const QColor &key)
{
    QImage out = image.convertToFormat(QImage::Format_ARGB32);
    // Only RGB is compared, so a key-coloured pixel matches whatever its alpha is; a match becomes
    // 0, which is fully transparent.
    const QRgb keyRgb = key.rgb() & 0x00FFFFFF;
    for (int y = 0; y < out.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            if ((line[x] & 0x00FFFFFF) == keyRgb)
                line[x] = 0;
        }
    }
    return out;
}

void OpenWithShell(const QString &text)
{
    // fromUserInput turns a local path into a file URL and a bare host name into a web address.
    QDesktopServices::openUrl(QUrl::fromUserInput(text));
}

void ShowPictureViewer(const QString &picturePath)
{
    if (!PictureViewer::Open(picturePath))
        MsgBox(QStringLiteral("启动Windows图片&传真查看器失败！可查看帮助修复"));
}

QPixmap GrabScreen()
{
    QScreen *screen = QGuiApplication::primaryScreen();
    // grabWindow(0) asks for the whole screen rather than one window.
    return screen ? screen->grabWindow(0) : QPixmap();
}

void FeatureNotReady()
{
    MsgBox(QStringLiteral("功能尚未完善，关注更新版本！"), MsgIcon::Information);
}
