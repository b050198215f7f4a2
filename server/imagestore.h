// Stored images: image/YYYYMM/PID/IMGID.jpg under the data folder, kept in
// the masked form exactly as uploaded. Paths are built only from a checked
// month key and positive integers, so no request can name a file outside
// the image folder.
#pragma once

#include <QByteArray>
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

class ImageStore
{
public:
    explicit ImageStore(const QString &imageRoot) : m_root(imageRoot) {}

    QString pathFor(const ImageKey &key) const;

    // Writes 'bytes' atomically (temporary file, flush, rename).
    bool write(const ImageKey &key, const QByteArray &bytes, QString *error) const;

    // The stored bytes, or nullopt when there is no such image.
    std::optional<QByteArray> read(const ImageKey &key) const;

private:
    QString m_root;
};
