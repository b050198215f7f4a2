#include "images/celldecoder.h"

#include "images/fittedpicture.h"
#include "images/imagecache.h"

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
        const QImage picture = CellPicture(path, cellSize);
        QMetaObject::invokeMethod(
            this, [this, generation, index, picture] { OnDecoded(generation, index, picture); }, Qt::QueuedConnection);
    });
}

QImage CellDecoder::CellPicture(const QString &path, const QSize &cellSize)
{
    // Stamped before the file is read: a file replaced while it is decoded
    // then leaves a thumbnail that no longer matches it.
    const CacheFileStamp stamp = StampOf(path);
    QImage picture = ReadThumbnail(path, stamp, cellSize);
    if (!picture.isNull()) {
        m_thumbnailReads.fetchAndAddRelaxed(1);
        return picture;
    }
    // Decoded straight at its fitted size: a large JPEG is scaled down while
    // it is read instead of being decoded whole and shrunk afterwards. The
    // picture keeps its proportions, centred on the cell's background.
    picture = ReadFittedPicture(path, cellSize);
    m_fullDecodes.fetchAndAddRelaxed(1);
    if (!picture.isNull() && WriteThumbnail(path, stamp, picture))
        m_thumbnailWrites.fetchAndAddRelaxed(1);
    return picture;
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
