// Query text, reply words and the two escapings.
#include "app/appglobals.h"
#include "net/queryprotocol.h"

#include <QTest>

// Checks the protocol helpers on plain strings, with no server involved: text or a reply goes in,
// and a string, a reply word or a number comes out.
class TestQueryProtocol : public QObject
{
    Q_OBJECT

private slots:
    void queryTextPutsTokenFirst()
    {
        // The token is shared state set through SetQueryToken; QueryText puts it before the
        // statement with no separator, so the statement text starts right after the token.
        SetQueryToken(QStringLiteral("MEDOLIOECORD"));
        QCOMPARE(QueryText(QStringLiteral("SELECT * FROM t")), QStringLiteral("MEDOLIOECORDSELECT * FROM t"));
    }

    void replyWords_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<int>("word");
        QTest::addColumn<int>("newId");

        // The data columns are typed int, so every ReplyWord is cast through this lambda to match
        // the int read back by QFETCH.
        const auto w = [](ReplyWord r) { return int(r); };
        QTest::newRow("noresult") << "noresult" << w(ReplyWord::NoResult) << 0;
        QTest::newRow("adderror") << "adderror" << w(ReplyWord::AddError) << 0;
        QTest::newRow("updateok") << "updateok" << w(ReplyWord::UpdateOk) << 0;
        QTest::newRow("updateerror") << "updateerror" << w(ReplyWord::UpdateError) << 0;
        // Only the word "new" takes a suffix: its leading digits become the ID, so "new1523" gives
        // 1523 and "new12x" gives 12. Without digits the word is still New, with ID 0.
        QTest::newRow("new with ID") << "new1523" << w(ReplyWord::New) << 1523;
        QTest::newRow("new alone") << "new" << w(ReplyWord::New) << 0;
        QTest::newRow("new, digits then text") << "new12x" << w(ReplyWord::New) << 12;
        QTest::newRow("new, no digits") << "newest" << w(ReplyWord::New) << 0;
        // Eleven digits do not fit in an int; the expected ID is 0, not a truncated number.
        QTest::newRow("new, too large") << "new99999999999" << w(ReplyWord::New) << 0;
        // A full-width digit does not count as a digit here, so the ID is 0 while the word stays
        // New.
        QTest::newRow("new, full-width digit") << "new１" << w(ReplyWord::New) << 0;
        // Whole-text, case-sensitive compares.
        QTest::newRow("trailing space") << "noresult " << w(ReplyWord::None) << 0;
        QTest::newRow("upper case") << "UPDATEOK" << w(ReplyWord::None) << 0;
        // Capital "New5" gives None, so the "new" prefix is matched with case, like the other
        // words.
        QTest::newRow("New") << "New5" << w(ReplyWord::None) << 0;
        QTest::newRow("prefix only") << "update" << w(ReplyWord::None) << 0;
        // A JSON row set is no reply word, which lets a caller tell returned data apart from a
        // status word.
        QTest::newRow("JSON") << R"([{"id":"1"}])" << w(ReplyWord::None) << 0;
        QTest::newRow("empty") << "" << w(ReplyWord::None) << 0;
    }

    void replyWords()
    {
        QFETCH(QString, reply);
        QFETCH(int, word);
        QFETCH(int, newId);
        // Each row checks all three functions together: IsReplyWord must agree with ReplyWordOf
        // giving anything but None, and NewIdOf gives 0 on every row that is not New.
        QCOMPARE(int(ReplyWordOf(reply)), word);
        QCOMPARE(IsReplyWord(reply), word != int(ReplyWord::None));
        QCOMPARE(NewIdOf(reply), newId);
    }

    void escaping_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("textEscaped");
        QTest::addColumn<QString>("patternEscaped");

        QTest::newRow("plain") << "张三 abc" << "张三 abc" << "张三 abc";
        QTest::newRow("single quote") << "O'Neil" << "O\\'Neil" << "O\\'Neil";
        QTest::newRow("double quote") << "a\"b" << "a\\\"b" << "a\\\"b";
        QTest::newRow("backslash") << "a\\b" << "a\\\\b" << "a\\\\b";
        // The backslashes put before quotes are not doubled again.
        QTest::newRow("backslash then quote") << "\\'" << "\\\\\\'" << "\\\\\\'";
        // Only the pattern escaping prefixes "%", for use inside LIKE; the text escaping leaves it
        // alone.
        QTest::newRow("percent") << "50%" << "50%" << "50\\%";
        // Trace: the input backslash is doubled to two backslashes, then the pattern escaping adds
        // one more before "%", giving three; the text escaping stops at two.
        QTest::newRow("backslash then percent") << "\\%" << "\\\\%" << "\\\\\\%";
        // Underscore, also a LIKE wildcard, is kept as it is by both escapings.
        QTest::newRow("underscore kept") << "a_b" << "a_b" << "a_b";
        QTest::newRow("empty") << "" << "" << "";
    }

    void escaping()
    {
        QFETCH(QString, text);
        QFETCH(QString, textEscaped);
        QFETCH(QString, patternEscaped);
        QCOMPARE(SqlTextEscape(text), textEscaped);
        QCOMPARE(SqlPatternEscape(text), patternEscaped);
    }
};

// Runs under QCoreApplication, since nothing here needs a GUI.
QTEST_GUILESS_MAIN(TestQueryProtocol)
#include "tst_queryprotocol.moc"
