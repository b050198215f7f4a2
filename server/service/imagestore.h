// Stored images: image/YYYYMM/PID/IMGID.jpg under the data folder, kept in
// the masked form exactly as uploaded. Paths are built only from a checked
// month key and positive integers, so no request can name a file outside
// the image folder; below the image folder no symbolic link is followed
// (each folder and the file are opened without following one), so neither
// can a link placed in the store.
//
// An image is stored once: a second upload to it is refused, never
// replaces it. A stored image is written to a temporary file, synced, moved
// to its name (refused if the name exists meanwhile) and its folder synced,
// so that an acknowledged upload survives a crash or a power loss.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

struct ImageKey
{
    QString month; // six digits, YYYYMM, month 01..12
    qint32 recordId = 0;
    qint32 imageId = 0;

    // Checks and converts the three texts of a request; nullopt when any is
    // malformed (not six digits / not a positive 32-bit decimal number).
    static std::optional<ImageKey> parse(const QString &month, const QString &recordId,
                                         const QString &imageId);

    // "YYYY-MM", the prefix of the record dates of this month.
    QString datePrefix() const;
};

// The masked form of a JPEG (see IsMaskedJpeg): byte 0 the mask byte m,
// byte i the plain byte i XOR m; the plain byte 0 (0xFF) is not kept.
// Whether 'body' is that form of a JPEG: unmasked it starts with FF D8 FF
// and ends with FF D9.
bool IsMaskedJpeg(QByteArrayView body);

class ImageStore
{
public:
    explicit ImageStore(const QString &imageRoot) : m_root(imageRoot) {}

    QString pathFor(const ImageKey &key) const;

    enum class Outcome {
        Stored,
        Refused, // the image is stored already, the body is not a masked JPEG, or a link is in the way
        Failed,  // the file could not be written
    };

    // Stores 'bytes' as the image 'key'; 'note' says why not (for the log).
    Outcome store(const ImageKey &key, QByteArrayView bytes, QString *note) const;

    // store() as a yes or no; 'error' says why not.
    bool write(const ImageKey &key, const QByteArray &bytes, QString *error) const
    {
        return store(key, bytes, error) == Outcome::Stored;
    }

    // The stored bytes, or nullopt when there is no such image (or a
    // symbolic link stands where the image or one of its folders belongs).
    std::optional<QByteArray> read(const ImageKey &key) const;

private:
    QString m_root;
};
