#include "codec/gbk.h"

#include <cerrno>
#include <iconv.h>

namespace {

// One iconv conversion descriptor for the duration of a call.
class Converter
{
public:
    Converter(const char *to, const char *from) : m_cd(iconv_open(to, from)) {}
    ~Converter()
    {
        if (valid())
            iconv_close(m_cd);
    }
    Converter(const Converter &) = delete;
    Converter &operator=(const Converter &) = delete;

    bool valid() const { return m_cd != iconv_t(-1); }

    // Converts in[0..inLength) into out and returns the bytes written.
    // inUsed receives the input bytes consumed; stopped tells whether iconv
    // stopped at an invalid or incomplete sequence.
    qsizetype convert(const char *in, size_t inLength, size_t &inUsed, char *out, size_t outSize,
                      bool &stopped)
    {
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr); // reset shift state
        char *inPtr = const_cast<char *>(in);
        size_t inLeft = inLength;
        char *outPtr = out;
        size_t outLeft = outSize;
        const size_t r = iconv(m_cd, &inPtr, &inLeft, &outPtr, &outLeft);
        inUsed = inLength - inLeft;
        stopped = r == size_t(-1) && errno != E2BIG;
        return qsizetype(outPtr - out);
    }

private:
    iconv_t m_cd;
};

} // namespace

QByteArray ToGbk(const QString &text)
{
    QByteArray result;
    result.reserve(text.size() * 2);
    Converter converter("GBK", "UTF-16LE");
    for (const QChar ch : text) {
        const char16_t unit = ch.unicode();
        if (unit >= 0x80 && converter.valid()) {
            const char in[2] = {char(unit & 0xFF), char(unit >> 8)};
            char out[8];
            size_t used = 0;
            bool stopped = false;
            if (converter.convert(in, 2, used, out, sizeof out, stopped) == 2 && !stopped) {
                result.append(out, 2);
                continue;
            }
        }
        result.append(char(unit & 0xFF));
    }
    return result;
}

QString FromGbk(const QByteArray &bytes)
{
    QString result;
    Converter converter("UTF-16LE", "GBK");
    if (!converter.valid())
        return QString::fromLatin1(bytes);
    // Every GBK byte gives at most one UTF-16 code unit.
    QByteArray out(bytes.size() * 2 + 2, Qt::Uninitialized);
    const char *in = bytes.constData();
    size_t left = size_t(bytes.size());
    while (left > 0) {
        size_t used = 0;
        bool stopped = false;
        const qsizetype written =
            converter.convert(in, left, used, out.data(), size_t(out.size()), stopped);
        result.append(reinterpret_cast<const QChar *>(out.constData()), written / 2);
        in += used;
        left -= used;
        if (stopped || used == 0) {
            if (left == 0)
                break;
            result.append(QChar(QChar::ReplacementCharacter)); // invalid or cut-off sequence
            ++in;
            --left;
        }
    }
    return result;
}
