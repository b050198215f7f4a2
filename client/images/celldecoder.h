// Reads cached pictures at the cell size on worker threads, ahead of the
// image strip's fetch loop: decoding is the costly part of showing a cached
// image, so the next pictures are read while the loop adds cells in order.
// The decodes are numbered by image list entry. Reset forgets them all: a
// decode still running then reports nothing.
#pragma once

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

    QThreadPool m_pool;
    QVector<Decode> m_decodes;
    int m_generation = 0; // bumped by every Reset
};
