#include "service/imagestore.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool allDigits(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

std::optional<qint32> positiveId(const QString &text)
{
    if (!allDigits(text) || text.size() > 10 || text.startsWith(QLatin1Char('0')))
        return std::nullopt;
    const qint64 value = text.toLongLong();
    if (value <= 0 || value > 2147483647)
        return std::nullopt;
    return qint32(value);
}

} // namespace

std::optional<ImageKey> ImageKey::parse(const QString &month, const QString &recordId,
                                        const QString &imageId)
{
    if (month.size() != 6 || !allDigits(month))
        return std::nullopt;
    const int mm = QStringView(month).mid(4).toInt();
    if (mm < 1 || mm > 12)
        return std::nullopt;
    const auto pid = positiveId(recordId);
    const auto iid = positiveId(imageId);
    if (!pid || !iid)
        return std::nullopt;
    return ImageKey{month, *pid, *iid};
}

QString ImageKey::datePrefix() const
{
    return month.left(4) + QLatin1Char('-') + month.mid(4, 2);
}

QString ImageStore::pathFor(const ImageKey &key) const
{
    return QStringLiteral("%1/%2/%3/%4.jpg").arg(m_root, key.month).arg(key.recordId).arg(key.imageId);
}

bool IsMaskedJpeg(QByteArrayView body)
{
    // SOI (FF D8) and the FF of the next marker, EOI (FF D9) at the end; the
    // plain byte 0 is FF by definition, so the shortest is FF D8 FF D9.
    const qsizetype n = body.size();
    if (n < 4)
        return false;
    const quint8 m = quint8(body[0]);
    const auto plain = [&](qsizetype i) { return quint8(quint8(body[i]) ^ m); };
    return plain(1) == 0xD8 && plain(2) == 0xFF && plain(n - 2) == 0xFF && plain(n - 1) == 0xD9;
}

namespace {

// An open file descriptor, closed when it goes.
class Fd
{
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    Fd(Fd &&other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Fd &operator=(Fd &&other) noexcept
    {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

QString errnoText(const char *what)
{
    return QStringLiteral("%1: %2").arg(QLatin1StringView(what), QString::fromLocal8Bit(std::strerror(errno)));
}

struct Opened
{
    Fd fd;
    bool refused = false; // a link or a file stands where a folder belongs
    QString note;
};

// The folder 'name' inside 'parent', opened without following a link;
// created (and its parent synced, so that the new entry is durable) when
// 'create' is set and it is missing.
Opened openFolder(int parent, const QByteArray &name, bool create)
{
    Opened out;
    for (int attempt = 0; attempt < 2; ++attempt) {
        out.fd = Fd(::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (out.fd.valid())
            return out;
        if (errno == ELOOP || errno == ENOTDIR) {
            out.refused = true;
            out.note = QStringLiteral("a link or a file stands where an image folder belongs");
            return out;
        }
        if (errno != ENOENT || !create || attempt > 0) {
            out.note = errnoText("cannot open an image folder");
            return out;
        }
        if (::mkdirat(parent, name.constData(), 0755) != 0 && errno != EEXIST) {
            out.note = errnoText("cannot create an image folder");
            return out;
        }
        ::fsync(parent);
    }
    return out;
}

// The folder of 'key''s images (image/YYYYMM/PID), opened without
// following a link below the image folder itself (which the administrator
// may have placed elsewhere).
Opened openImageFolder(const QString &root, const ImageKey &key, bool create)
{
    Opened out;
    if (create && !QDir().mkpath(root)) {
        out.note = QStringLiteral("cannot create the image folder");
        return out;
    }
    Fd rootFd(::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!rootFd.valid()) {
        out.note = errnoText("cannot open the image folder");
        return out;
    }
    Opened month = openFolder(rootFd.get(), key.month.toLatin1(), create);
    if (!month.fd.valid())
        return month;
    return openFolder(month.fd.get(), QByteArray::number(key.recordId), create);
}

bool writeAll(int fd, QByteArrayView bytes)
{
    const char *p = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(std::min<qsizetype>(left, 1 << 20)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        left -= n;
    }
    return true;
}

} // namespace

ImageStore::Outcome ImageStore::store(const ImageKey &key, QByteArrayView bytes, QString *note) const
{
    if (!IsMaskedJpeg(bytes)) {
        *note = QStringLiteral("not a masked JPEG");
        return Outcome::Refused;
    }
    Opened folder = openImageFolder(m_root, key, true);
    if (!folder.fd.valid()) {
        *note = folder.note;
        return folder.refused ? Outcome::Refused : Outcome::Failed;
    }
    const int dir = folder.fd.get();
    const QByteArray name = QByteArray::number(key.imageId) + ".jpg";
    struct stat st;
    if (::fstatat(dir, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        *note = S_ISLNK(st.st_mode) ? QStringLiteral("a link stands where the image belongs")
                                    : QStringLiteral("image stored already");
        return Outcome::Refused;
    }
    const QByteArray temporary = '.' + name + '.'
        + QByteArray::number(QRandomGenerator::global()->generate64(), 16) + ".tmp";
    Fd file(::openat(dir, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!file.valid()) {
        *note = errnoText("cannot create the image file");
        return Outcome::Failed;
    }
    const bool written = writeAll(file.get(), bytes) && ::fsync(file.get()) == 0;
    const int closed = ::close(file.release());
    if (!written || closed != 0) {
        *note = errnoText("cannot write the image file");
        ::unlinkat(dir, temporary.constData(), 0);
        return Outcome::Failed;
    }
    // Moved to its name only if the name is still free: of two uploads of
    // the same image, one is stored and the other refused.
    int moved = ::renameat2(dir, temporary.constData(), dir, name.constData(), RENAME_NOREPLACE);
    if (moved != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // A file system without the no-replace move: a hard link fails the
        // same way when the name is taken.
        moved = ::linkat(dir, temporary.constData(), dir, name.constData(), 0);
        const int linkErrno = errno;
        ::unlinkat(dir, temporary.constData(), 0);
        errno = linkErrno;
    }
    if (moved != 0) {
        const bool taken = errno == EEXIST;
        *note = taken ? QStringLiteral("image stored already") : errnoText("cannot move the image file");
        ::unlinkat(dir, temporary.constData(), 0);
        return taken ? Outcome::Refused : Outcome::Failed;
    }
    // The new name is durable only once its folder is synced.
    if (::fsync(dir) != 0) {
        *note = errnoText("cannot sync the image folder");
        return Outcome::Failed;
    }
    return Outcome::Stored;
}

std::optional<QByteArray> ImageStore::read(const ImageKey &key) const
{
    Opened folder = openImageFolder(m_root, key, false);
    if (!folder.fd.valid())
        return std::nullopt;
    const QByteArray name = QByteArray::number(key.imageId) + ".jpg";
    Fd file(::openat(folder.fd.get(), name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (!file.valid() || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    QByteArray bytes(qsizetype(st.st_size), Qt::Uninitialized);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(file.get(), bytes.data() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        done += n;
    }
    return bytes;
}
