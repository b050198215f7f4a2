#include "images/celldecoder.h"

#include "images/fittedpicture.h"

#include <QThread>

CellDecoder::CellDecoder(QObject *parent)
    : QObject(parent)
{
    m_pool.setMaxThreadCount(qMax(1, QThread::idealThreadCount()));
}

CellDecoder::~CellDecoder()
{
    m_pool.clear();
    m_pool.waitForDone();
}

void CellDecoder::Reset(int entries)
{
    ++m_generation;
    m_pool.clear(); // decodes not started yet are dropped
    m_decodes = QVector<Decode>(entries);
}

void CellDecoder::Start(int index, const QString &path, const QSize &cellSize)
{
    if (index < 0 || index >= m_decodes.size())
        return;
    m_decodes[index].started = true;
    const int generation = m_generation;
    m_pool.start([this, generation, index, path, cellSize] {
        // Decoded straight at its fitted size: a large JPEG is scaled down
        // while it is read instead of being decoded whole and shrunk
        // afterwards. The picture keeps its proportions, centred on the
        // cell's background.
        const QImage picture = ReadFittedPicture(path, cellSize);
        QMetaObject::invokeMethod(
            this, [this, generation, index, picture] { OnDecoded(generation, index, picture); }, Qt::QueuedConnection);
    });
}

bool CellDecoder::IsStarted(int index) const
{
    return index >= 0 && index < m_decodes.size() && m_decodes[index].started;
}

bool CellDecoder::IsDone(int index) const
{
    return index >= 0 && index < m_decodes.size() && m_decodes[index].done;
}

QImage CellDecoder::Take(int index)
{
    if (index < 0 || index >= m_decodes.size())
        return QImage();
    QImage picture = m_decodes[index].picture;
    m_decodes[index].picture = QImage();
    return picture;
}

void CellDecoder::OnDecoded(int generation, int index, const QImage &picture)
{
    if (generation != m_generation || index >= m_decodes.size())
        return; // a decode of a forgotten load
    m_decodes[index].done = true;
    m_decodes[index].picture = picture;
    emit Decoded(index);
}
