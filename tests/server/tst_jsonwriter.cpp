// The server's JSON string writer: its word-at-a-time scan must escape
// exactly what a byte-by-byte scan escapes, wherever the byte to escape
// stands in a text and whatever the text's length.
#include <QTest>

#include <string>

#include "jsonwriter.h"
#include "support/realdata.h"

namespace {

// The escaping byte by byte, as the reply format defines it.
std::string reference(const std::string &text)
{
    static const char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (const unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '/': out += "\\/"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (c < 0x20 || c == 0x7f)
                out += std::string("\\u00") + hex[c >> 4] + hex[c & 0xf];
            else
                out += char(c);
        }
    }
    return out + "\"";
}

std::string written(const std::string &text)
{
    std::string out;
    JsonWriter::appendUtf8(out, text.data(), text.size());
    return out;
}

} // namespace

class TestJsonWriter : public QObject
{
    Q_OBJECT

private slots:
    void everyEscapedByteAtEveryPlace()
    {
        // Bytes on both sides of each test the scan makes: below and at
        // 0x20, the escaped printable ones and their neighbours, 0x7f and
        // 0x80, and a byte of a Chinese character.
        const unsigned char bytes[] = {0x00, 0x01, 0x08, 0x0a, 0x1f, 0x20, 0x21, '"', '#', '.', '/', '0',
                                       '[', '\\', ']', 0x7e, 0x7f, 0x80, 0xe4, 0xff};
        for (const std::string &filler : {std::string("a"), std::string("\xe4\xb8\xad")}) {
            for (size_t length = 0; length <= 24; ++length) {
                std::string base;
                while (base.size() < length)
                    base += filler;
                base.resize(length);
                QCOMPARE(written(base), reference(base));
                for (size_t at = 0; at < length; ++at) {
                    for (const unsigned char b : bytes) {
                        std::string text = base;
                        text[at] = char(b);
                        if (written(text) != reference(text))
                            QFAIL(qPrintable(QStringLiteral("byte %1 at %2 of %3").arg(b).arg(at).arg(length)));
                    }
                }
            }
        }
    }

    void longRecordsAndHostileTexts()
    {
        QStringList texts = RealData::HostileTexts();
        texts << RealData::LongChineseText(20000);
        for (const QString &text : std::as_const(texts)) {
            const QByteArray utf8 = text.toUtf8();
            const std::string s(utf8.constData(), size_t(utf8.size()));
            QCOMPARE(written(s), reference(s));
        }
    }
};

QTEST_GUILESS_MAIN(TestJsonWriter)
#include "tst_jsonwriter.moc"
