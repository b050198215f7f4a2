/*
 * Lets the user black out parts of a picture before it is sent. MaskCanvas shows m_picture fitted
 * in PictureArea and turns each left-button drag into a canvas rectangle; AddCover maps it to
 * picture pixels with ToPicture and appends it to m_covers. Undo drops the newest cover. Send
 * burns every cover into a copy with Burn and emits Sent, while the cancel button, Esc and the
 * close button reject the dialog and emit Cancelled. m_ended makes at most one of Sent and
 * Cancelled reach the host for each dialog.
 */
#include "images/frmmask.h"

#include "images/fittedpicture.h"

#include <QAction>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <cmath>

// The picture, fitted, with the covers drawn over it and the rectangle
// being dragged outlined.
class MaskCanvas : public QWidget
{
public:
    explicit MaskCanvas(FrmMask *owner)
        : QWidget(owner)
        , m_owner(owner)
    {
        setObjectName(QStringLiteral("Canvas"));
        setMinimumSize(320, 200);
        setCursor(Qt::CrossCursor);
        setAttribute(Qt::WA_OpaquePaintEvent);
        // Holds the focus at first, so that Enter sends: a focused button
        // takes Enter for itself.
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(64, 64, 64));
        // The area is empty when the canvas or the picture has no size, and then only the grey
        // fill shows.
        const QRect area = m_owner->PictureArea();
        if (area.isEmpty())
            return;
        // Scaled once per size: a camera picture is large.
        if (m_scaled.size() != area.size())
            m_scaled = m_owner->m_picture.scaled(area.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        painter.drawImage(area.topLeft(), m_scaled);
        const QSize picture = m_owner->m_picture.size();
        // Picture pixels to canvas pixels: a picture 4000 wide in an area 800 wide gives sx 0.2,
        // so a cover at x 1000 is drawn 200 pixels into the area.
        const qreal sx = qreal(area.width()) / picture.width();
        const qreal sy = qreal(area.height()) / picture.height();
        for (const QRect &cover : m_owner->m_covers) {
            const QRectF shown(area.x() + cover.x() * sx, area.y() + cover.y() * sy, cover.width() * sx,
                               cover.height() * sy);
            painter.fillRect(shown, Qt::black);
        }
        if (m_dragging) {
            // Drawn in canvas coordinates and may reach outside the picture; ToPicture clips the
            // stored cover.
            const QRect band = QRect(m_start, m_end).normalized();
            painter.fillRect(band, QColor(0, 0, 0, 140));
            painter.setPen(QPen(Qt::yellow, 1, Qt::DashLine));
            painter.drawRect(band);
        }
    }

    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::LeftButton)
            return;
        m_dragging = true;
        m_start = m_end = event->position().toPoint();
        update();
    }

    void mouseMoveEvent(QMouseEvent *event) override
    {
        if (!m_dragging)
            return;
        m_end = event->position().toPoint();
        update();
    }

    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (!m_dragging || event->button() != Qt::LeftButton)
            return;
        m_dragging = false;
        m_end = event->position().toPoint();
        // A click is no rectangle.
        if (qAbs(m_end.x() - m_start.x()) >= 2 && qAbs(m_end.y() - m_start.y()) >= 2)
            m_owner->AddCover(QRect(m_start, m_end).normalized());
        update();
    }

    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        m_scaled = QImage();
    }

private:
    FrmMask *m_owner;
    QImage m_scaled;
    bool m_dragging = false;
    QPoint m_start;
    QPoint m_end;
};

FrmMask::FrmMask(const QImage &picture, QWidget *parent)
    : QDialog(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMaximizeButtonHint)
    , m_picture(picture.convertToFormat(QImage::Format_RGB32))
{
    setObjectName(QStringLiteral("FrmMask"));
    setWindowTitle(QStringLiteral("遮盖后上传"));
    setModal(true);

    Canvas = new MaskCanvas(this);
    LblHint = new QLabel(
        QStringLiteral(
            "按住左键拖出要遮盖的区域（姓名、证件号、住址等），遮盖处上传后为纯黑。回车上传，ESC取消，Ctrl+Z撤销"),
        this);
    LblHint->setObjectName(QStringLiteral("LblHint"));
    LblHint->setWordWrap(true);
    LblProgress = new QLabel(this);
    LblProgress->setObjectName(QStringLiteral("LblProgress"));
    LblProgress->hide();
    CmdUndo = new QPushButton(QStringLiteral("撤销"), this);
    CmdUndo->setObjectName(QStringLiteral("CmdUndo"));
    CmdSend = new QPushButton(QStringLiteral("上传"), this);
    CmdSend->setObjectName(QStringLiteral("CmdSend"));
    CmdSend->setDefault(true);
    CmdCancel = new QPushButton(QStringLiteral("取消"), this);
    CmdCancel->setObjectName(QStringLiteral("CmdCancel"));

    auto *column = new QVBoxLayout(this);
    column->addWidget(Canvas, 1);
    column->addWidget(LblHint);
    auto *row = new QHBoxLayout;
    row->addWidget(LblProgress);
    row->addStretch(1);
    row->addWidget(CmdUndo);
    row->addWidget(CmdSend);
    row->addWidget(CmdCancel);
    column->addLayout(row);

    connect(CmdUndo, &QPushButton::clicked, this, &FrmMask::Undo);
    connect(CmdSend, &QPushButton::clicked, this, &FrmMask::Send);
    connect(CmdCancel, &QPushButton::clicked, this, &QDialog::reject);
    // Esc and the close button reject too: nothing is sent.
    connect(this, &QDialog::rejected, this, [this] {
        if (m_ended)
            return;
        m_ended = true;
        emit Cancelled();
    });
    auto *undo = new QAction(this);
    undo->setObjectName(QStringLiteral("UndoKey"));
    undo->setShortcut(QKeySequence::Undo);
    connect(undo, &QAction::triggered, this, &FrmMask::Undo);
    addAction(undo);

    // Large enough to see what to cover: the picture's own size up to most
    // of the screen.
    QSize room(1024, 720);
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        room = screen->availableGeometry().size() * 0.85;
    const QSize extra(24, 110); // the hint and the buttons
    // At least 480 x 300 for the picture, so a small screenshot still gives room to drag.
    const QSize fitted = m_picture.size().boundedTo(room - extra).expandedTo(QSize(480, 300));
    resize(fitted + extra);
    UpdateButtons();
    Canvas->setFocus();
}

FrmMask::~FrmMask() = default;

void FrmMask::SetProgressText(const QString &text)
{
    LblProgress->setText(text);
    LblProgress->setVisible(!text.isEmpty());
}

QRect FrmMask::PictureArea() const
{
    return FittedRect(m_picture.size(), Canvas->rect());
}

QRect FrmMask::ToPicture(const QRect &canvasRect) const
{
    const QRect area = PictureArea();
    if (area.isEmpty() || canvasRect.isEmpty())
        return QRect();
    // Outward to whole pixels: a pixel partly under the rectangle is covered.
    const qreal sx = qreal(m_picture.width()) / area.width();
    const qreal sy = qreal(m_picture.height()) / area.height();
    const int left = int(std::floor((canvasRect.left() - area.left()) * sx));
    const int top = int(std::floor((canvasRect.top() - area.top()) * sy));
    const int right = int(std::ceil((canvasRect.left() + canvasRect.width() - area.left()) * sx));
    const int bottom = int(std::ceil((canvasRect.top() + canvasRect.height() - area.top()) * sy));
    // right and bottom are exclusive, hence the -1 for QRect's inclusive corner; the result is
    // clipped to the picture.
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)).intersected(m_picture.rect());
}

void FrmMask::AddCover(const QRect &canvasRect)
{
    const QRect cover = ToPicture(canvasRect);
    // A rectangle wholly outside the picture maps to nothing and is dropped.
    if (cover.isEmpty())
        return;
    m_covers << cover;
    UpdateButtons();
    Canvas->update();
}

void FrmMask::Undo()
{
    if (m_covers.isEmpty())
        return;
    m_covers.removeLast();
    UpdateButtons();
    Canvas->update();
}

void FrmMask::UpdateButtons()
{
    CmdUndo->setEnabled(!m_covers.isEmpty());
}

QImage FrmMask::Burn(const QImage &picture, const QList<QRect> &covers)
{
    QImage burnt = picture.convertToFormat(QImage::Format_RGB32);
    QPainter painter(&burnt);
    // Source composition with antialiasing off makes every covered pixel exactly black, with no
    // blending at the edges.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    for (const QRect &cover : covers)
        painter.fillRect(cover, QColor(0, 0, 0));
    return burnt;
}

QImage FrmMask::MaskedPicture() const
{
    return Burn(m_picture, m_covers);
}

void FrmMask::Send()
{
    if (m_ended)
        return;
    m_ended = true;
    emit Sent(MaskedPicture());
    // accept does not emit rejected, so Cancelled is not sent after a send.
    accept();
}
