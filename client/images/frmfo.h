// The capture bar: a small always-on-top window at the top-right corner of
// the screen that stays open for a series of screen captures. Opening it
// starts the first capture after 50 ms; "截图" starts each further one and
// "退出" closes it. Each captured rectangle is handed on as GetScreenPicture.
#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>

class FrmGetPicture;
class QLabel;
class QPushButton;
class QTimer;

class FrmFo : public QWidget
{
    Q_OBJECT

public:
    // The bar is a window of its own, with no owner window: it must stay on
    // screen while the window that opened it is minimised.
    FrmFo();
    ~FrmFo() override;

    // Sets the bar's caption and the same text inside the bar: a window
    // manager may show no caption on so small a window.
    void ShowMessage(const QString &text);
    QString Message() const;
    // "截图": opens a capture overlay, unless one is open already.
    void Cut();
    // "退出": closes the bar.
    void Quit();
    // True between opening and closing the bar.
    bool IsOpen() const { return m_loaded; }
    // Places the bar at the top-right corner of the screen.
    void MoveToCorner();

    QLabel *LblMessage = nullptr; // the caption's text, inside the bar
    QPushButton *CmdCut = nullptr;
    QPushButton *CmdQuit = nullptr;
    QTimer *Timer1 = nullptr;
    QPointer<FrmGetPicture> frmScreen; // the overlay while a capture runs

signals:
    void StartCut();
    void EndCut();
    void GetScreenPicture(const QImage &pic);

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void Load();
    void OnOverlayFinished();

    bool m_loaded = false;
};
