/*
 * Builds and keeps up the horizontal row of picture cells for the image strip, working on the
 * strip's own cell list by reference. Entry 0 of that list is a hidden template placed just left
 * of the content, so each added cell lands one gap to the right of the cell before it. Layout must
 * run before cells are added, because it fixes the cell size and the error cell picture. Every add
 * or removal resizes the content panel and resets the scroll bar's range, and scrolling moves the
 * content panel left by the scroll value.
 */
#include "images/imagecellrow.h"

#include "images/fittedpicture.h"
#include "images/imagecache.h"

#include <QLabel>
#include <QPalette>
#include <QScrollBar>
#include <QWidget>

namespace {

constexpr int kCellGap = 4;
// Left of the hidden selection frame.
constexpr int kFrameHidden = -1000;

QString ToolTipOf(const ImageEntry &entry)
{
    // trimmed drops the two-space separator when the date or the name is empty.
    return (entry.imgdate + QStringLiteral("  ") + entry.imgname).trimmed();
}

} // namespace

ImageCellRow::ImageCellRow(QWidget *strip, QVector<QLabel *> &cells, QObject *mouseFilter, const QImage &errorPicture)
    : m_cells(cells)
    , m_mouseFilter(mouseFilter)
    , m_errorPicture(errorPicture)
{
    m_viewport = new QWidget(strip);
    m_viewport->setObjectName(QStringLiteral("PicShow"));
    m_viewport->installEventFilter(mouseFilter);
    m_content = new QWidget(m_viewport);
    m_content->setObjectName(QStringLiteral("PicContent"));
    m_content->installEventFilter(mouseFilter);
    m_scroll = new QScrollBar(Qt::Horizontal, m_viewport);
    m_scroll->setObjectName(QStringLiteral("HScr"));
    m_scroll->setRange(0, 0);
    m_scroll->setSingleStep(10);
    m_scroll->setPageStep(200);
    QWidget *content = m_content;
    // The content panel slides left by the scroll value, and the viewport clips it to the visible
    // part.
    QObject::connect(m_scroll, &QScrollBar::valueChanged, content,
                     [content](int value) { content->move(-value, content->y()); });

    // Created before any cell, so it stacks beneath the cells; a 4-pixel margin of it shows around
    // the selected cell.
    m_frame = new QLabel(m_content);
    m_frame->setObjectName(QStringLiteral("LblBack"));
    m_frame->setAutoFillBackground(true);
    QPalette back = m_frame->palette();
    back.setColor(QPalette::Window, QColor(0, 0, 255));
    m_frame->setPalette(back);

    auto *templateCell = new QLabel(m_content);
    templateCell->setObjectName(QStringLiteral("PicCell(0)"));
    templateCell->setScaledContents(true);
    templateCell->hide();
    m_cells.append(templateCell);
}

void ImageCellRow::Layout(const QRect &viewport)
{
    m_viewport->setGeometry(viewport);
    const int scrollHeight = m_scroll->sizeHint().height();
    m_scroll->setGeometry(0, m_viewport->height() - scrollHeight, m_viewport->width(), scrollHeight);
    m_scroll->raise();

    if (!m_layoutDone) {
        // The cell size is computed once: the strip's height never changes.
        m_layoutDone = true;
        // The content starts 4 pixels in and ends where the scroll bar begins. With the scroll bar
        // at y 128, cells are 120 high and 100 wide (5:6) and the frame is 108 by 128.
        m_content->setGeometry(4, 0, 8, m_scroll->y());
        const int cellHeight = m_content->height() - 8;
        const int cellWidth = cellHeight * 5 / 6;
        m_cellSize = QSize(cellWidth, cellHeight);
        // The template sits at x = -cellWidth, so the first cell placed after it lands at
        // -cellWidth + cellWidth + kCellGap = 4, the same spot Remove uses for cell 1.
        m_cells[0]->setGeometry(-cellWidth, 4, cellWidth, cellHeight);
        m_frame->setGeometry(kFrameHidden, 0, cellWidth + 8, cellHeight + 8);
        m_errorCellPicture = QPixmap::fromImage(FittedPicture(m_errorPicture, m_cellSize));
    }
    UpdateScrollMax();
}

void ImageCellRow::UpdateScrollMax()
{
    const int max = m_content->width() - m_viewport->width();
    // Content no wider than the viewport gives a range of 0..0.
    m_scroll->setMaximum(max > 0 ? max : 0);
}

void ImageCellRow::SetContentWidth()
{
    // With cells 100 wide and 3 cells: (100 + 4) * 3 + 8 = 320 pixels.
    m_content->resize((m_cellSize.width() + kCellGap) * Count() + 8, m_content->height());
    UpdateScrollMax();
}

int ImageCellRow::IndexOf(QObject *cell) const
{
    const int k = m_cells.indexOf(qobject_cast<QLabel *>(cell));
    // qobject_cast gives null for anything that is not a label, which is not in the list (-1), and
    // the template sits at 0; both report 0.
    return k >= 1 ? k : 0;
}

int ImageCellRow::Add(const QPixmap &picture)
{
    const int k = Count() + 1;
    // In an empty row, previous is the template, and its position sets where the first cell goes.
    const QLabel *previous = m_cells[k - 1];
    auto *cell = new QLabel(m_content);
    cell->setObjectName(QStringLiteral("PicCell(%1)").arg(k));
    cell->setScaledContents(true);
    cell->setGeometry(previous->x() + previous->width() + kCellGap, 4, m_cellSize.width(), m_cellSize.height());
    cell->setPixmap(picture);
    cell->installEventFilter(m_mouseFilter);
    cell->show();
    cell->raise();
    m_cells.append(cell);
    SetContentWidth();
    return k;
}

int ImageCellRow::AddErrorCell()
{
    const int k = Add(m_errorCellPicture);
    ++m_errorCount;
    return k;
}

void ImageCellRow::SetInfo(int k, const ImageEntry &entry)
{
    m_cells[k]->setProperty("tag", QString::number(entry.ID));
    m_cells[k]->setToolTip(ToolTipOf(entry));
}

QString ImageCellRow::Tag(int k) const
{
    if (k < 1 || k > Count())
        return QString();
    return m_cells[k]->property("tag").toString();
}

void ImageCellRow::Remove(int k)
{
    if (k < 1 || k > Count())
        return;
    delete m_cells[k];
    m_cells.remove(k);
    // The cells after it close the gap.
    for (int j = k; j <= Count(); ++j) {
        // Positions are recomputed from the index, the same spacing Add produces, and the object
        // names are renumbered to match the new indices.
        m_cells[j]->move(kCellGap + (j - 1) * (m_cellSize.width() + kCellGap), 4);
        m_cells[j]->setObjectName(QStringLiteral("PicCell(%1)").arg(j));
    }
    m_frame->move(kFrameHidden, 0);
    m_selected = 0; // the frame is hidden: no cell is selected any more
    SetContentWidth();
}

void ImageCellRow::RemoveAll()
{
    for (int k = Count(); k >= 1; --k)
        delete m_cells[k];
    // Keeps entry 0, the template.
    m_cells.resize(1);
    m_frame->move(kFrameHidden, 0);
    m_selected = 0;
    m_errorCount = 0;
    SetContentWidth();
}

void ImageCellRow::Select(int k)
{
    if (k < 1 || k > Count())
        return;
    m_selected = k;
    m_cells[k]->raise();
    // The frame is 8 pixels larger than the cell, so moving it 4 pixels left leaves an even border
    // around the cell.
    m_frame->move(m_cells[k]->x() - 4, 0);
}

void ImageCellRow::ScrollToEnd()
{
    m_scroll->setValue(m_scroll->maximum());
}
