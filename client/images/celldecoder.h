// Reads cached pictures at the cell size on worker threads, ahead of the
// image strip's fetch loop: decoding is the costly part of showing a cached
// image, so the next pictures are read while the loop adds cells in order.
// The decodes are numbered by image list entry. Reset forgets them all: a
// decode still running then reports nothing.
//
// A picture decoded from its cache file is kept as the file's thumbnail
// (imagecache.h), and later decodes of the same file at the same cell size
// read that instead: a record of camera photos is decoded whole once, and
// shown again from a few kilobytes per cell. Where no thumbnail can be
// written the pictures are still shown, decoded each time.
#pragma once

#include <QAtomicInt>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <QThreadPool>
#include <QVector>

class CellDecoder : public QObject
{
    Q_OBJECT

public:
    explicit CellDecoder(QObject *parent = nullptr);
    // Workers post their pictures to this object: none may outlive it.
    ~CellDecoder() override;

    // Forgets every decode (those not started yet are dropped) and makes
    // room for entries 0..entries-1.
    void Reset(int entries = 0);
    // Starts decoding entry index's cache file at path, fitted in cellSize.
    void Start(int index, const QString &path, const QSize &cellSize);
    bool IsStarted(int index) const;
    bool IsDone(int index) const;
    // The decoded picture of entry index, which is then released; null when
    // the file did not load as a picture.
    QImage Take(int index);

    // What the workers have done since this decoder was made: cells read
    // from a thumbnail, cache files decoded whole (at the cell's size), and
    // thumbnails written. For tests and benchmarks.
    int ThumbnailReads() const { return m_thumbnailReads.loadRelaxed(); }
    int FullDecodes() const { return m_fullDecodes.loadRelaxed(); }
    int ThumbnailWrites() const { return m_thumbnailWrites.loadRelaxed(); }

signals:
    // Entry index has been decoded (IsDone).
    void Decoded(int index);

private:
    struct Decode
    {
        bool started = false;
        bool done = false;
        QImage picture;
    };
    void OnDecoded(int generation, int index, const QImage &picture);
    // Runs on a worker: the cell picture of the cache file at path.
    QImage CellPicture(const QString &path, const QSize &cellSize);

    QThreadPool m_pool;
    QVector<Decode> m_decodes;
    int m_generation = 0; // bumped by every Reset
    QAtomicInt m_thumbnailReads;
    QAtomicInt m_fullDecodes;
    QAtomicInt m_thumbnailWrites;
};
