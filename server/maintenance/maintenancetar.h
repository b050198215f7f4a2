// The archive file of backup and restore: a POSIX tar (ustar) stream of
// regular files, written and read here so that each file's SHA-256 is
// taken while its bytes pass. Any tar program lists and extracts it.
// Sizes of 8 GiB and more use the base-256 size field GNU tar reads.
#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <functional>

class TarWriter
{
public:
    explicit TarWriter(QIODevice *out) : m_out(out) {}

    // Adds a regular file 'name' of 'size' bytes whose content 'read'
    // supplies in pieces (returns the bytes read into the buffer, 0 at the
    // end, -1 on failure). The SHA-256 (hex) of the bytes written goes to
    // 'sha256'. False with a reason when the content is not exactly 'size'
    // bytes or the archive cannot be written.
    bool addFile(const QString &name, qint64 size, const std::function<qint64(char *, qint64)> &read,
                 QByteArray *sha256, QString *error);
    bool addBytes(const QString &name, const QByteArray &bytes, QString *error, QByteArray *sha256 = nullptr);
    // Writes the two zero blocks that end the archive.
    bool finish(QString *error);

    qint64 written() const { return m_written; }

private:
    bool write(const char *data, qint64 size, QString *error);

    QIODevice *m_out;
    qint64 m_written = 0;
};

class TarReader
{
public:
    explicit TarReader(QIODevice *in) : m_in(in) {}

    struct Entry
    {
        QString name;
        qint64 size = 0;
        char type = '0';
    };

    // Reads the next header. False at the end of the archive ('*end' set)
    // or with a reason on a damaged header.
    bool next(Entry *entry, bool *end, QString *error);
    // Reads the content of the entry just read, piece by piece, into
    // 'piece'; false with a reason when the archive ends early.
    bool readContent(const Entry &entry, const std::function<bool(const char *, qint64)> &piece,
                     QString *error);

private:
    QIODevice *m_in;
};
