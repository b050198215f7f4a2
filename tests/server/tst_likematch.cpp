// The SQLite back end's LIKE: a '%text%' pattern is looked for as bytes,
// and its answers must be those of the general character matcher for
// every text, well-formed UTF-8 or not; a search that runs long stops at
// the statement's deadline.
#include <QRandomGenerator>
#include <QTest>

#include <string>

#include "storage/likematch.h"
#include "support/realdata.h"

namespace {

using LikeMatch::Pattern;
using LikeMatch::Result;

const qint64 kNoDeadline = 0;

struct Run
{
    Result fast, general;
};

Run run(const std::string &pattern, const std::string &text, const qint64 *deadline = &kNoDeadline)
{
    bool expired = false;
    const LikeMatch::Clock clock{deadline, &expired};
    const auto *p = reinterpret_cast<const unsigned char *>(pattern.data());
    const auto *t = reinterpret_cast<const unsigned char *>(text.data());
    const Pattern parsed(p, p + pattern.size(), true, '\\');
    return {parsed.match(t, t + text.size(), clock), parsed.matchGeneral(t, t + text.size(), clock)};
}

const char *name(Result r)
{
    return r == Result::Yes ? "yes" : r == Result::No ? "no" : "expired";
}

} // namespace

class TstLikeMatch : public QObject
{
    Q_OBJECT

private slots:
    void table_data()
    {
        QTest::addColumn<QByteArray>("pattern");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("matches");
        const QString longText = RealData::LongChineseText(20000, 4);
        const QByteArray details = longText.toUtf8();
        const auto escaped = [](QString term) {
            return term.replace(u'\\', QStringLiteral("\\\\"))
                .replace(u'%', QStringLiteral("\\%"))
                .replace(u'_', QStringLiteral("\\_"))
                .toUtf8();
        };
        QTest::newRow("Chinese") << QByteArray("%骨折%") << QByteArray("左股骨颈骨折术后") << true;
        QTest::newRow("Chinese, absent") << QByteArray("%骨折后%") << QByteArray("左股骨颈骨折术后") << false;
        QTest::newRow("case of ASCII letters")
            << QByteArray("%colles FRACTURE%") << QByteArray("a Colles fracture.") << true;
        QTest::newRow("case of other letters kept") << QByteArray("%É%") << QByteArray("café") << false;
        QTest::newRow("accent") << QByteArray("%é%") << QByteArray("café") << true;
        QTest::newRow("at the start") << QByteArray("%BP 168%") << QByteArray("BP 168/99 mmHg") << true;
        QTest::newRow("at the end") << QByteArray("%/99%") << QByteArray("BP 168/99") << true;
        QTest::newRow("whole text") << QByteArray("%BP%") << QByteArray("bp") << true;
        QTest::newRow("longer than the text") << QByteArray("%BP 168/99%") << QByteArray("BP") << false;
        QTest::newRow("escaped percent and underscore")
            << QByteArray("%50\\%\\_off%") << QByteArray("x 50%_off") << true;
        QTest::newRow("escaped percent, literal") << QByteArray("%50\\%\\_off%") << QByteArray("x 50%xoff") << false;
        QTest::newRow("emoji") << QByteArray("%😀😀😀%") << QByteArray("a😀😀😀b") << true;
        QTest::newRow("NUL inside") << QByteArray("%a\0b%", 5) << QByteArray("xa\0bx", 5) << true;
        QTest::newRow("near the end of 20,000 characters")
            << QByteArray("%" + escaped(longText.right(12)) + "%") << details << true;
        QTest::newRow("20,000 characters, one changed")
            << QByteArray("%" + escaped(u'\u00e9' + longText.right(11)) + "%") << details << false;
        // Texts that are not well-formed UTF-8: the general matcher reads a
        // stray byte as the character of its value and an over-long form
        // as the character it stands for.
        QTest::newRow("over-long A") << QByteArray("%xA%") << QByteArray("x\xC1\x81") << true;
        QTest::newRow("stray continuation byte") << QByteArray("%©%") << QByteArray("a\xA9z") << true;
        QTest::newRow("truncated sequence before the term")
            << QByteArray("%骨折%") << QByteArray("\xE5\xA4骨折") << true;
        QTest::newRow("not well-formed, absent") << QByteArray("%骨折%") << QByteArray("\xE5\xA4骨") << false;
    }

    void table()
    {
        QFETCH(QByteArray, pattern);
        QFETCH(QByteArray, text);
        QFETCH(bool, matches);
        const Run r = run(pattern.toStdString(), text.toStdString());
        QCOMPARE(name(r.general), matches ? "yes" : "no");
        QCOMPARE(name(r.fast), name(r.general));
    }

    // Random texts over an alphabet that mixes ASCII of both cases, Chinese,
    // emoji and bytes that break UTF-8, against '%text%' patterns cut from
    // them (with the case of letters flipped) or made up.
    void randomTextsAgree()
    {
        const std::vector<std::string> pieces{
            "a",  "A", "b",        "B",    "%",        "_",    "\\",       " ",        "骨", "折",
            "后", "😀", "\xC1\x81", "\xA9", "\xE5\xA4", "\xE9", "\xF0\x9F", "\xC2\xA9", "©",  std::string(1, '\0')};
        QRandomGenerator random(20261213);
        auto pick = [&] { return pieces[random.bounded(int(pieces.size()))]; };
        int literal = 0;
        for (int i = 0; i < 20000; ++i) {
            std::string text;
            for (int n = random.bounded(40); n > 0; --n)
                text += pick();
            std::string term;
            if (random.bounded(2) && !text.empty()) {
                const int from = random.bounded(int(text.size()));
                term = text.substr(size_t(from), size_t(1 + random.bounded(8)));
            } else {
                for (int n = 1 + random.bounded(4); n > 0; --n)
                    term += pick();
            }
            std::string escaped;
            for (const char c : term) {
                if (c == '%' || c == '_' || c == '\\')
                    escaped += '\\';
                escaped += random.bounded(4) == 0 && c >= 'a' && c <= 'z' ? char(c - 32) : c;
            }
            const std::string pattern = '%' + escaped + '%';
            const auto *p = reinterpret_cast<const unsigned char *>(pattern.data());
            literal += Pattern(p, p + pattern.size(), true, '\\').isLiteralSearch();
            const Run r = run(pattern, text);
            if (r.fast != r.general)
                QFAIL(qPrintable(QStringLiteral("pattern %1, text %2: %3, the general matcher %4")
                                     .arg(QString::fromLatin1(QByteArray::fromStdString(pattern).toHex()),
                                          QString::fromLatin1(QByteArray::fromStdString(text).toHex()),
                                          QLatin1String(name(r.fast)), QLatin1String(name(r.general)))));
        }
        QVERIFY2(literal > 15000, qPrintable(QString::number(literal))); // the byte search ran for most
    }

    // A term of letters whose every try compares long stops at the
    // deadline; one without letters is searched in linear time and
    // answers.
    void longSearches()
    {
        const std::string text(60000, 'a');
        const qint64 passed = 1; // a deadline long past
        QCOMPARE(name(run("%" + std::string(30000, 'a') + "ba%", text, &passed).fast), "expired");
        const std::string digits(60000, '0');
        QCOMPARE(name(run("%1" + std::string(30000, '0') + "%", digits, &passed).fast), "no");
        QCOMPARE(name(run("%" + std::string(30000, '0') + "%", digits, &passed).fast), "yes");
    }
};

QTEST_APPLESS_MAIN(TstLikeMatch)
#include "tst_likematch.moc"
