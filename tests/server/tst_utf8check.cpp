// The check of well-formed UTF-8 that runs 16 bytes at a time must give
// the answer of the check one character at a time for every text: each
// kind of error at every place of a block and across block boundaries,
// every sequence of up to three bytes after a prefix, and random texts.
#include <QRandomGenerator>
#include <QTest>

#include "common/utf8check.h"
#include "support/realdata.h"

namespace {

QString describe(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' '));
}

} // namespace

class TestUtf8Check : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!Utf8Check::Vectorised())
            qWarning("this processor has no SSSE3: both answers come from the same check");
    }

    void eachErrorAtEveryPlace()
    {
        const QList<QByteArray> pieces{"a", "\xC2\x80", "\xDF\xBF", "\xE0\xA0\x80", "\xE4\xB8\xAD", "\xED\x9F\xBF",
                                       "\xEF\xBF\xBF", "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF",
                                       // not well-formed:
                                       "\x80", "\xBF", "\xC0\xAF", "\xC1\xBF", "\xC2", "\xC2\x41", "\xE0\x80\xAF",
                                       "\xE0\x9F\xBF", "\xED\xA0\x80", "\xED\xBF\xBF", "\xE4\xB8", "\xE4\x41\x80",
                                       "\xF0\x80\x80\x80", "\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80",
                                       "\xF8\x88\x80\x80\x80", "\xFE", "\xFF", "\xF0\x90\x80", "\xC2\x80\x80"};
        for (const QByteArray &filler : {QByteArray("a"), QByteArray("\xE4\xB8\xAD")}) {
            for (int length = 0; length <= 70; ++length) {
                QByteArray base;
                while (base.size() < length)
                    base += filler;
                base.truncate(length);
                // A cut Chinese character at the end is itself an error.
                for (int at = 0; at <= length; ++at) {
                    for (const QByteArray &piece : pieces) {
                        const QByteArray text = base.left(at) + piece + base.mid(at);
                        if (IsWellFormedUtf8(text) != Utf8Check::WellFormedByCharacter(text))
                            QFAIL(qPrintable(describe(text)));
                    }
                }
            }
        }
    }

    void everyShortSequenceAfterAPrefix()
    {
        // Every sequence of one to three bytes, standing at the end of a
        // block, across a block boundary and at the start of one.
        for (const int prefix : {0, 13, 14, 15, 16, 62, 63}) {
            const QByteArray head(prefix, 'x');
            for (int a = 0; a < 256; ++a) {
                for (int b = 0; b < 256; ++b) {
                    QByteArray two = head;
                    two += char(a);
                    two += char(b);
                    QCOMPARE(IsWellFormedUtf8(two), Utf8Check::WellFormedByCharacter(two));
                    if (a < 0xC0)
                        continue; // a third byte matters only after a lead
                    for (const int c : {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xE0, 0xF0, 0xFF}) {
                        QByteArray three = two;
                        three += char(c);
                        QCOMPARE(IsWellFormedUtf8(three), Utf8Check::WellFormedByCharacter(three));
                        three += "\x80";
                        QCOMPARE(IsWellFormedUtf8(three), Utf8Check::WellFormedByCharacter(three));
                    }
                }
            }
        }
    }

    void randomTexts()
    {
        // Texts built from well-formed characters of every length with,
        // in half of them, one byte changed at random.
        QRandomGenerator random(20261213);
        const QList<QByteArray> characters{"a", "/", "\xC3\xA9", "\xE4\xB8\xAD", "\xEF\xBC\x8C", "\xF0\x9F\x98\x80"};
        int wellFormed = 0;
        for (int i = 0; i < 20000; ++i) {
            QByteArray text;
            const int count = int(random.bounded(200));
            for (int k = 0; k < count; ++k)
                text += characters.at(int(random.bounded(characters.size())));
            if (!text.isEmpty() && random.bounded(2))
                text[int(random.bounded(text.size()))] = char(random.bounded(256));
            const bool expected = Utf8Check::WellFormedByCharacter(text);
            wellFormed += expected ? 1 : 0;
            if (IsWellFormedUtf8(text) != expected)
                QFAIL(qPrintable(describe(text)));
        }
        QVERIFY(wellFormed > 10000 && wellFormed < 19000);
    }

    void longRealTexts()
    {
        QStringList texts = RealData::HostileTexts();
        texts << RealData::LongChineseText(20000);
        for (const QString &text : std::as_const(texts)) {
            const QByteArray utf8 = text.toUtf8();
            QVERIFY(IsWellFormedUtf8(utf8));
            QByteArray cut = utf8;
            cut.chop(1);
            QCOMPARE(IsWellFormedUtf8(cut), Utf8Check::WellFormedByCharacter(cut));
        }
    }
};

QTEST_GUILESS_MAIN(TestUtf8Check)
#include "tst_utf8check.moc"
