#include "images/frmfo.h"

#include "images/frmgetpicture.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

namespace {

const char kStartText[] = "点击截图开始";
const char kChooseArea[] = "选择范围(ESC取消)";
const char kNoScreenCopy[] = "无法获取屏幕图像，不能截图";
// The longest text the bar shows (set by the image strip while a picture
// waits for a load): the bar is made wide enough for it on one line.
const char kLongestMessage[] = "正在加载图片，加载完成后上传......";

} // namespace

FrmFo::FrmFo()
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("FrmFo"));

    LblMessage = new QLabel(this);
    LblMessage->setObjectName(QStringLiteral("LblMessage"));
    LblMessage->setAlignment(Qt::AlignCenter);
    LblMessage->setWordWrap(true);
    LblMessage->setMinimumWidth(LblMessage->fontMetrics().horizontalAdvance(QString::fromUtf8(kLongestMessage)) + 8);
    ShowMessage(QString::fromUtf8(kStartText));

    CmdCut = new QPushButton(QStringLiteral("截图"), this);
    CmdCut->setObjectName(QStringLiteral("CmdCut"));
    CmdQuit = new QPushButton(QStringLiteral("退出"), this);
    CmdQuit->setObjectName(QStringLiteral("CmdQuit"));
    auto *column = new QVBoxLayout(this);
    column->addWidget(LblMessage);
    auto *row = new QHBoxLayout;
    row->addWidget(CmdCut);
    row->addWidget(CmdQuit);
    column->addLayout(row);
    connect(CmdCut, &QPushButton::clicked, this, &FrmFo::Cut);
    connect(CmdQuit, &QPushButton::clicked, this, &FrmFo::Quit);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(50);
    Timer1->setSingleShot(true);
    connect(Timer1, &QTimer::timeout, this, &FrmFo::Cut);

    setFixedSize(sizeHint().expandedTo(QSize(220, 0)));
}

FrmFo::~FrmFo()
{
    if (frmScreen) {
        disconnect(frmScreen, nullptr, this, nullptr);
        delete frmScreen;
    }
}

void FrmFo::ShowMessage(const QString &text)
{
    setWindowTitle(text);
    LblMessage->setText(text);
}

QString FrmFo::Message() const
{
    return LblMessage->text();
}

void FrmFo::MoveToCorner()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    const int frameWidth = qMax(frameGeometry().width(), width());
    move(area.right() + 1 - frameWidth, area.top());
}

void FrmFo::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_loaded && !event->spontaneous())
        Load();
}

void FrmFo::Load()
{
    m_loaded = true;
    ShowMessage(QString::fromUtf8(kStartText));
    MoveToCorner();
    emit StartCut();
    Timer1->start();
}

void FrmFo::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Made topmost again each time it is activated.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        raise();
}

void FrmFo::Cut()
{
    Timer1->stop();
    if (!m_loaded || frmScreen)
        return;
    ShowMessage(QString::fromUtf8(kChooseArea));
    auto *overlay = new FrmGetPicture();
    if (!overlay->HasScreenCopy()) {
        // The platform refuses a screen copy: there is nothing to cut from.
        delete overlay;
        ShowMessage(QString::fromUtf8(kNoScreenCopy));
        return;
    }
    frmScreen = overlay;
    connect(overlay, &FrmGetPicture::Finished, this, &FrmFo::OnOverlayFinished);
    connect(overlay, &FrmGetPicture::ClickQuit, this, &FrmFo::Quit);
    // Modal: the bar and every other window wait until the overlay is hidden.
    overlay->setWindowModality(Qt::ApplicationModal);
    overlay->showFullScreen();
    overlay->raise();
    overlay->activateWindow();
    overlay->setFocus();
}

void FrmFo::OnOverlayFinished()
{
    FrmGetPicture *overlay = frmScreen;
    frmScreen = nullptr;
    if (!overlay)
        return;
    const QPixmap picture = overlay->PicGet->pixmap();
    overlay->deleteLater();
    // A rectangle confirmed after the bar was closed delivers nothing: the
    // user has left capturing and the host window is back.
    if (!picture.isNull() && m_loaded)
        emit GetScreenPicture(picture.toImage());
}

void FrmFo::Quit()
{
    close();
}

void FrmFo::closeEvent(QCloseEvent *event)
{
    QWidget::closeEvent(event);
    Timer1->stop();
    if (!m_loaded)
        return;
    m_loaded = false;
    emit EndCut();
}
