// The server's JSON string writer: its block-at-a-time scan must escape
// exactly what a byte-by-byte scan escapes, wherever the bytes to escape
// stand in a text and whatever the text's length. And the buffers replies
// are written into, kept for the next reply within their bounds.
#include <QTest>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/jsonwriter.h"
#include "common/replybuffers.h"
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

// Empties the pool of reply buffers.
void drain()
{
    while (ReplyBuffers::take().capacity() >= ReplyBuffers::kSmallest) {
    }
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
            // Up to two blocks of 16 bytes and a tail.
            for (size_t length = 0; length <= 40; ++length) {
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
                    // A second one after it, in the same block or a later one.
                    for (size_t second = at + 1; second < length; ++second) {
                        std::string text = base;
                        text[at] = '/';
                        text[second] = '\n';
                        if (written(text) != reference(text))
                            QFAIL(qPrintable(QStringLiteral("at %1 and %2 of %3").arg(at).arg(second).arg(length)));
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

    void replyBuffersAreKeptWithinTheirBounds()
    {
        using namespace ReplyBuffers;
        drain();
        QCOMPARE(keptBytes(), size_t(0));

        // A reply's buffer comes back empty with its capacity; a text
        // written into it afterwards holds only itself.
        std::string reply(3 * 1024 * 1024, 'x');
        const size_t capacity = reply.capacity();
        QVERIFY(give(std::move(reply)));
        QVERIFY(reply.empty());
        QCOMPARE(keptBytes(), capacity);
        std::string next = take();
        QVERIFY(next.empty());
        QCOMPARE(next.capacity(), capacity);
        JsonWriter::appendUtf8(next, "a/b", 3);
        QCOMPARE(next, std::string("\"a\\/b\""));
        QCOMPARE(keptBytes(), size_t(0));
        QVERIFY(take().capacity() < kSmallest); // none left: a plain empty string

        // Small and oversized buffers are freed, not kept.
        QVERIFY(!give(std::string(100, 'x')));
        QVERIFY(!give(std::string(kLargest + 1, 'x')));
        QCOMPARE(keptBytes(), size_t(0));

        // At most kMaxCount buffers and kMaxBytes in all.
        int kept = 0;
        for (size_t i = 0; i < kMaxCount + 4; ++i)
            kept += give(std::string(kSmallest, 'x')) ? 1 : 0;
        QCOMPARE(size_t(kept), kMaxCount);
        drain();
        kept = 0;
        for (int i = 0; i < 8; ++i)
            kept += give(std::string(kLargest, 'x')) ? 1 : 0;
        QCOMPARE(size_t(kept), kMaxBytes / kLargest);
        QVERIFY(keptBytes() <= kMaxBytes);
        drain();

        // Replies taken and handed back on many threads at once (the
        // server's event threads): every text stays its own.
        std::vector<std::thread> threads;
        std::atomic<int> wrong{0};
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([t, &wrong] {
                for (int i = 0; i < 2000; ++i) {
                    std::string text = take();
                    text.assign(size_t(kSmallest + 100 * t), char('a' + t));
                    if (text.find_first_not_of(char('a' + t)) != std::string::npos)
                        ++wrong;
                    give(std::move(text));
                }
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        QCOMPARE(wrong.load(), 0);
        QVERIFY(keptBytes() <= kMaxBytes);
    }
};

QTEST_GUILESS_MAIN(TestJsonWriter)
#include "tst_jsonwriter.moc"
