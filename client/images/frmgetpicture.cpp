/*
 * Runs the capture overlay. The constructor sizes the window to the primary screen and freezes a
 * screen copy, taken from the grabber set by SetScreenGrabber or else from GrabScreen. Mouse
 * events keep the dragged corners, clamped to the window, and paintEvent draws the copy, then the
 * instruction box, then the rubber band. Releasing the left button over a rectangle with width and
 * height opens OuterMenu1. Confirm cuts the area from the copy into PicGet and Cancel clears
 * PicGet; both hide the window, and hideEvent then emits Finished.
 */
#include "images/frmgetpicture.h"

#include "app/desktop.h"
#include "images/outermenu.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

namespace {

FrmGetPicture::ScreenGrabber &Grabber()
{
    // A single grabber shared by every overlay; a replacement applies to overlays made after it is
    // set.
    static FrmGetPicture::ScreenGrabber grabber;
    return grabber;
}

// Room around the instruction's text, and its distance from the screen's edge.
constexpr int kInstructionPadding = 10;
constexpr int kInstructionMargin = 24;

QFont InstructionFont(const QFont &base)
{
    QFont font = base;
    // Fonts set in pixels report no point size, so they get 12 points; otherwise 1.25 times
    // larger, for example 9 points gives 11.25.
    font.setPointSizeF(font.pointSizeF() > 0 ? font.pointSizeF() * 1.25 : 12);
    font.setBold(true);
    return font;
}

} // namespace

QString FrmGetPicture::Instruction()
{
    return QStringLiteral("按住左键拖出截图范围，松开后选“确定”或按回车；按ESC或右键取消");
}

QRect FrmGetPicture::InstructionRectAt(bool top) const
{
    const QFontMetrics metrics(InstructionFont(font()));
    const QSize size(metrics.horizontalAdvance(Instruction()) + 2 * kInstructionPadding,
                     metrics.height() + 2 * kInstructionPadding);
    // Centred across the screen; the top box sits 24 pixels below the top edge, the bottom one 24
    // pixels above the bottom edge.
    const int x = (width() - size.width()) / 2;
    const int y = top ? kInstructionMargin : height() - kInstructionMargin - size.height();
    return QRect(QPoint(x, y), size);
}

QRect FrmGetPicture::InstructionRect() const
{
    // Out of the way of what the user is pointing at or has chosen.
    const QRect top = InstructionRectAt(true);
    // m_pointer starts at (-1, -1), outside the top box, so the instruction stays at the top until
    // the mouse moves there. The rectangle is grown by 2 pixels to take in the 2-pixel yellow pen.
    const bool inTheWay = top.contains(m_pointer)
                          || (m_hasRect && QRect(m_start, m_end).normalized().adjusted(-2, -2, 2, 2).intersects(top));
    return inTheWay ? InstructionRectAt(false) : top;
}

void FrmGetPicture::SetScreenGrabber(ScreenGrabber grabber)
{
    // An empty function makes Grabber() test false, so the constructor falls back to GrabScreen.
    Grabber() = std::move(grabber);
}

QCursor FrmGetPicture::CrossCursor()
{
    QPixmap picture(32, 32);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    // The shadow one pixel down and right, the cross over it.
    painter.setPen(QPen(QColor(128, 128, 128), 1));
    painter.drawLine(16, 1, 16, 31);
    painter.drawLine(1, 16, 31, 16);
    painter.setPen(QPen(Qt::black, 1));
    painter.drawLine(15, 0, 15, 30);
    painter.drawLine(0, 15, 30, 15);
    painter.end();
    // The hot spot is the crossing of the black lines.
    return QCursor(picture, 15, 15);
}

FrmGetPicture::FrmGetPicture(QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::Tool | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("FrmGetPicture"));
    // paintEvent fills every pixel, so Qt need not clear the window first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(CrossCursor());
    setMouseTracking(true); // the instruction moves away from the pointer

    PicGet = new QLabel(this);
    PicGet->setObjectName(QStringLiteral("PicGet"));
    PicGet->hide();
    OuterMenu1 = new OuterMenu(this);
    connect(OuterMenu1, &OuterMenu::MenuClickOK, this, &FrmGetPicture::Confirm);
    connect(OuterMenu1, &OuterMenu::MenuClickCancel, this, &FrmGetPicture::Cancel);
    connect(OuterMenu1, &OuterMenu::MenuClickQuit, this, &FrmGetPicture::ClickQuit);

    // The overlay covers the whole screen and freezes what it shows now,
    // the capture bar included.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        setGeometry(screen->geometry());
    // May be null; Cut in the capture bar checks HasScreenCopy before showing the overlay.
    m_screen = Grabber() ? Grabber()() : GrabScreen();
}

FrmGetPicture::~FrmGetPicture() = default;

QPoint FrmGetPicture::ClampToScreen(const QPoint &point) const
{
    // The bounds include width() and height(), so a drag from 0 to the right edge gives a cut
    // width() wide, reaching the last column.
    return QPoint(qBound(0, point.x(), width()), qBound(0, point.y(), height()));
}

void FrmGetPicture::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    painter.drawPixmap(0, 0, m_screen);
    // The instruction, over the copy: the cut is taken from the copy itself.
    const QRect box = InstructionRect();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 190));
    painter.drawRoundedRect(box, 6, 6);
    painter.setFont(InstructionFont(font()));
    painter.setPen(Qt::white);
    painter.drawText(box, Qt::AlignCenter, Instruction());
    painter.setRenderHint(QPainter::Antialiasing, false);
    if (!m_hasRect)
        return;
    // The rubber band: four yellow lines, 2 pixels wide, over the frozen copy.
    const int x1 = m_start.x(), y1 = m_start.y(), x2 = m_end.x(), y2 = m_end.y();
    // s is 1 when the drag goes down and -1 otherwise; it moves one end of each vertical line one
    // pixel in the direction of the drag.
    const int s = y2 > y1 ? 1 : -1;
    painter.setPen(QPen(Qt::yellow, 2));
    painter.drawLine(x1, y1 + s, x1, y2);
    painter.drawLine(x1, y1, x2, y1);
    painter.drawLine(x1, y2, x2, y2);
    painter.drawLine(x2, y1, x2, y2 + s);
}

void FrmGetPicture::mousePressEvent(QMouseEvent *event)
{
    // Only a left press starts a new rectangle; any press sets m_dragging, but moves extend the
    // rectangle only during a left drag.
    m_leftDrag = event->button() == Qt::LeftButton;
    if (m_leftDrag) {
        m_start = ClampToScreen(event->position().toPoint());
        m_hasRect = false;
        update();
    }
    m_dragging = true;
}

void FrmGetPicture::mouseMoveEvent(QMouseEvent *event)
{
    const QRect before = InstructionRect();
    m_pointer = event->position().toPoint();
    // Repaints when the instruction box jumps between top and bottom, even while nothing is being
    // dragged.
    if (InstructionRect() != before)
        update();
    if (!m_dragging || !m_leftDrag)
        return;
    m_end = ClampToScreen(event->position().toPoint());
    m_hasRect = true;
    update();
}

void FrmGetPicture::mouseReleaseEvent(QMouseEvent *event)
{
    m_dragging = false;
    // Releasing any other button, such as the right one, cancels the whole capture.
    if (event->button() != Qt::LeftButton) {
        Cancel();
        return;
    }
    // A plain click, or a drag with no width or no height, opens no menu and leaves the rectangle
    // as it is.
    if (m_hasRect && m_end.x() != m_start.x() && m_end.y() != m_start.y())
        OuterMenu1->ShowMenu();
}

void FrmGetPicture::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: Confirm(); break;
    case Qt::Key_Escape: Cancel(); break;
    default: QWidget::keyPressEvent(event); break;
    }
}

void FrmGetPicture::Confirm()
{
    if (!m_hasRect || m_end.x() == m_start.x() || m_end.y() == m_start.y())
        return;
    // The area starts at the smaller corner and has the absolute size.
    const QRect cut(QPoint(qMin(m_start.x(), m_end.x()), qMin(m_start.y(), m_end.y())),
                    QSize(qAbs(m_end.x() - m_start.x()), qAbs(m_end.y() - m_start.y())));
    // The frozen copy is in device pixels: at ratio 2, a cut of 100 x 50 at (10, 20) reads 200 x
    // 100 from (20, 40).
    const qreal ratio = m_screen.devicePixelRatio();
    const QRect source(cut.topLeft() * ratio, cut.size() * ratio);
    QPixmap picture = m_screen.copy(source);
    // The cut keeps its device pixels as plain pixels.
    picture.setDevicePixelRatio(1.0);
    PicGet->resize(cut.size());
    PicGet->setPixmap(picture);
    // Enter can confirm while the menu is open, so the menu is hidden here too.
    OuterMenu1->menuP->hide();
    hide();
}

void FrmGetPicture::Cancel()
{
    // An empty PicGet after Finished is how a cancel reads to whoever takes the picture.
    PicGet->clear();
    OuterMenu1->menuP->hide();
    hide();
}

void FrmGetPicture::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // A minimised overlay is still open; only a real hide ends the capture.
    if (!event->spontaneous())
        emit Finished();
}
