// The cells of the image strip: the viewport with its horizontal scroll bar,
// the content panel that slides under it, one upright cell per image from
// left to right, and the blue frame behind the selected cell. Cells are added
// one by one as pictures arrive and only the new cell is placed; removing a
// cell closes the gap. The strip decides what goes into the cells; this class
// keeps their geometry, tags, selection and the scroll range.
#pragma once

#include <QImage>
#include <QPixmap>
#include <QRect>
#include <QSize>
#include <QString>
#include <QVector>

class QLabel;
class QObject;
class QScrollBar;
class QWidget;
struct ImageEntry;

class ImageCellRow
{
public:
    // Builds the viewport inside strip. cells is the strip's cell list (entry
    // 0 the hidden template), kept here; mouseFilter sees the mouse events of
    // the viewport, the content panel and every cell. errorPicture is shown,
    // fitted, in error cells.
    ImageCellRow(QWidget *strip, QVector<QLabel *> &cells, QObject *mouseFilter, const QImage &errorPicture);
    ImageCellRow(const ImageCellRow &) = delete;
    ImageCellRow &operator=(const ImageCellRow &) = delete;

    QWidget *Viewport() const { return m_viewport; }
    QScrollBar *ScrollBar() const { return m_scroll; }
    QWidget *Content() const { return m_content; }
    QLabel *Frame() const { return m_frame; }

    // Places the viewport; the cell size is computed at the first call.
    void Layout(const QRect &viewport);
    QSize CellSize() const { return m_cellSize; }

    // Cells 1..n now in the row.
    int Count() const { return int(m_cells.size()) - 1; }
    // Index of cell, 0 when it is none of cells 1..n.
    int IndexOf(QObject *cell) const;
    // Adds a cell showing picture at the right end; returns its index.
    int Add(const QPixmap &picture);
    // Adds a cell showing the error picture and counts it.
    int AddErrorCell();
    int ErrorCount() const { return m_errorCount; }
    // Tag (the image ID as decimal text) and tool tip of cell k from entry.
    void SetInfo(int k, const ImageEntry &entry);
    // Tag of cell k, empty until known or when there is no such cell.
    QString Tag(int k) const;
    // Removes cell k; the cells after it move left. No cell is selected then.
    void Remove(int k);
    // Removes every cell; no cell is selected and no error cell counted.
    void RemoveAll();

    // Cell k pressed: it comes to the front with the frame behind it.
    void Select(int k);
    int Selected() const { return m_selected; }
    // Brings the right end, where new cells appear, into view.
    void ScrollToEnd();

private:
    void SetContentWidth();
    void UpdateScrollMax();

    QWidget *m_viewport = nullptr;
    QScrollBar *m_scroll = nullptr;
    QWidget *m_content = nullptr;
    QLabel *m_frame = nullptr;
    QVector<QLabel *> &m_cells;
    QObject *m_mouseFilter = nullptr;
    QImage m_errorPicture;
    QPixmap m_errorCellPicture; // the error picture at the cell size
    QSize m_cellSize;
    bool m_layoutDone = false;
    int m_selected = 0;
    int m_errorCount = 0;
};
