// The lenient JSON reader: values, separators, keys, strings, numbers,
// literals, the last-error lines, and inputs that must end without hanging.
#include "codec/jsonreader.h"

#include <QtTest>
#include <random>

namespace {

// A compact, unambiguous picture of a parsed value, written only through the
// public accessors: nothing, empty, null, true, 7, r2.5, "text", {k=v,...}, [v,...].
QString Dump(const JsonValue &v)
{
    // Each kind has its own picture, so in an expected string a Real cannot be mistaken for an Int
    // or a Text, nor Empty for Null or Nothing.
    switch (v.kind()) {
    case JsonValue::Kind::Nothing:
        return QStringLiteral("nothing");
    case JsonValue::Kind::Empty:
        return QStringLiteral("empty");
    case JsonValue::Kind::Null:
        return QStringLiteral("null");
    case JsonValue::Kind::Bool:
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case JsonValue::Kind::Int:
        return QString::number(v.toInt());
    case JsonValue::Kind::Real:
        // The r prefix tells a Real from an Int: 2.5 shows as r2.5 and 1.5e2 as r150.
        return QLatin1Char('r') + v.toText();
    case JsonValue::Kind::Text:
        return QLatin1Char('"') + v.toText() + QLatin1Char('"');
    case JsonValue::Kind::Object: {
        QStringList members;
        // keys() gives members in the order they were read, which the expected strings rely on;
        // {"b":3,"a":4} shows b first.
        for (const QString &key : v.keys())
            members << key + QLatin1Char('=') + Dump(v.value(key));
        return QLatin1Char('{') + members.join(QLatin1Char(',')) + QLatin1Char('}');
    }
    case JsonValue::Kind::Array: {
        QStringList elements;
        // Arrays are indexed from 1, so the loop runs from 1 to size inclusive.
        for (int i = 1; i <= v.size(); ++i)
            elements << Dump(v.at(i));
        return QLatin1Char('[') + elements.join(QLatin1Char(',')) + QLatin1Char(']');
    }
    }
    // Reached only if kind() returns a value that none of the cases above handles.
    return QStringLiteral("?");
}

} // namespace

class TestJsonReader : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void lastErrorIsClearedByTheNextParse();
    void arrayIsOneBasedAndMissingKeysAreEmpty();
    void stringsOfEveryLength();
    void largeObjectUsesExactKeys();
    void deepNestingEnds();
    void arbitraryTextEnds();
    void valuesOutliveTheirParent();
    void conversions_data();
    void conversions();
};

void TestJsonReader::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("errors");

    // A row whose errors column is none expects JsonLastError to be empty.
    const QString none;
    // Shapes and the "not JSON" case.
    QTest::newRow("empty array") << "[]" << "[]" << none;
    QTest::newRow("empty object") << "{}" << "{}" << none;
    // Text that is not JSON gives Nothing and the error "Invalid JSON". Unlike every other error
    // line, it has no CRLF after it.
    QTest::newRow("reply word") << "noresult" << "nothing" << "Invalid JSON";
    QTest::newRow("empty text") << "" << "nothing" << "Invalid JSON";
    // Reading stops once the outer value closes, so text after it is neither parsed nor reported.
    QTest::newRow("text after the end ignored") << "[1] trailing }{" << "[1]" << none;
    QTest::newRow("row of texts") << u"[{\"ID\":\"7\",\"docname\":\"王\"}]"_qs
                                  << u"[{ID=\"7\",docname=\"王\"}]"_qs << none;
    // Single-quoted strings and keys are read like double-quoted ones.
    QTest::newRow("kinds") << R"({'a':1,'b':2.5,"c":true,"d":null,"e":false})"
                           << R"({a=1,b=r2.5,c=true,d=null,e=false})" << none;
    QTest::newRow("rows with other key orders")
        << R"([{"a":1,"b":2},{"b":3,"a":4},{"ab":5},{"ac":6,"a":7}])"
        << R"([{a=1,b=2},{b=3,a=4},{ab=5},{ac=6,a=7}])" << none;
    QTest::newRow("nested") << R"({"x":[1,[2,{}]],"y":{"z":[]}})"
                            << R"({x=[1,[2,{}]],y={z=[]}})" << none;

    // Separators: parentheses, comments, stray "/" and "*", optional commas.
    QTest::newRow("parentheses") << "([1,2])" << "[1,2]" << none;
    QTest::newRow("block comment") << "[1,/* x */2]" << "[1,2]" << none;
    QTest::newRow("line comment") << "// head\r\n[1 // one\n,2]" << "[1,2]" << none;
    // Slashes and stars outside strings and comments are skipped like white space.
    QTest::newRow("stray slash and star") << " * / \t[ *1]" << "[1]" << none;
    QTest::newRow("commas optional") << "[1 2 \"a\"'b']" << R"([1,2,"a","b"])" << none;
    QTest::newRow("members without commas") << R"({"a":1 "b":2})" << "{a=1,b=2}" << none;

    // Keys.
    QTest::newRow("bare keys") << "{ID : 5, name:'x'}" << R"({ID=5,name="x"})" << none;
    // All white space inside a key is removed, not only at its ends, so "doc name" is stored as
    // docname.
    QTest::newRow("white space dropped from key") << "{\"doc name\":1,' a\tb ':2}"
                                                  << "{docname=1,ab=2}" << none;
    QTest::newRow("colon inside quoted key") << R"({"a:b":1})" << "{a:b=1}" << none;
    QTest::newRow("keys are case-sensitive") << R"({"a":1,"A":2})" << "{a=1,A=2}" << none;
    // A missing colon is reported with a position, but the value after the key is still read and
    // stored under it.
    QTest::newRow("no colon after quoted key") << R"({"a" 1})" << "{a=1}"
                                               << "Invalid Key at position 6 : a\r\n";
    // The first value of a repeated key is kept. The object ends at the repeat, so no member after
    // it is read.
    QTest::newRow("duplicate key keeps the first") << R"({"a":1,"a":2})" << "{a=1}"
                                                   << "Duplicate key: a\r\n";
    // Rows usually repeat the keys of the row before; duplicates must still be found.
    QTest::newRow("duplicate in a row after other rows")
        << R"([{"a":1,"b":2},{"b":3,"b":4}])" << "[{a=1,b=2},{b=3}]"
        << "Duplicate key: b\r\nInvalid number: }]\r\n";
    // The object stops after the repeated member and leaves its closing brace unread. The
    // enclosing array then fails to read that brace as a number, reports it and ends too, keeping
    // the rows it already had.
    QTest::newRow("duplicate of the first key after other rows")
        << R"([{"a":1,"b":2},{"a":3,"a":4}])" << "[{a=1,b=2},{a=3}]"
        << "Duplicate key: a\r\nInvalid number: }]\r\n";
    // Keys of a nested object are checked on their own: the inner b and a are not repeats, and
    // only the outer second b is reported.
    QTest::newRow("duplicate after a nested row")
        << R"([{"a":1,"b":2},{"a":{"b":1,"a":2},"b":3,"b":4}])" << "[{a=1,b=2},{a={b=1,a=2},b=3}]"
        << "Duplicate key: b\r\nInvalid number: }]\r\n";
    // A repeat inside the inner object ends that object only. The outer row ends at the leftover
    // brace, and the array ends with the same invalid-number line as above.
    QTest::newRow("nested duplicate after rows")
        << R"([{"a":1,"b":2},{"a":{"a":1,"b":2,"a":3}}])" << "[{a=1,b=2},{a={a=1,b=2}}]"
        << "Duplicate key: a\r\nInvalid number: }]\r\n";

    // Strings.
    QTest::newRow("escapes") << R"(["\"\\\/\'\b\f\n\r\t"])"
                             << QString::fromUtf8("[\"\"\\/'\b\f\n\r\t\"]") << none;
    QTest::newRow("unicode escape") << R"(["\u4e2d\u6587"])" << u"[\"中文\"]"_qs << none;
    QTest::newRow("short unicode escape passes over four") << R"(["\u4eXYz"])" << R"(["Nz"])"
                                                           << none;
    // An unknown escape drops the backslash and keeps the next character, even a Chinese one.
    QTest::newRow("unknown escape keeps the letter") << R"(["a\qb\中"])" << u"[\"aqb中\"]"_qs
                                                     << none;
    // Inside single quotes a double quote is an ordinary character, and the same holds the other
    // way round.
    QTest::newRow("other quote is ordinary") << R"(['it"s',"it's"])" << R"(["it"s","it's"])"
                                             << none;

    // Numbers.
    QTest::newRow("numbers")
        << "[0,-3,+4,2147483647,-2147483648,1.5e2,.5,5.,1E2,-0.25]"
        << "[0,-3,4,2147483647,-2147483648,r150,r0.5,r5,r100,r-0.25]" << none;
    // Integers must fit in 32 bits. A larger one is an error, and the array ends there, keeping
    // the elements read before it.
    QTest::newRow("integer beyond 32 bits") << "[1,2147483648]" << "[1]"
                                            << "Number out of range: ]\r\n";
    // A real beyond the range of double is refused the same way.
    QTest::newRow("real beyond double") << "[1e999]" << "[]" << "Number out of range: ]\r\n";
    // The number text, here 1-2, is gathered first and checked as a whole. A sign after digits
    // makes it fail, and the error quotes the text left after it.
    QTest::newRow("sign inside digits") << "[1-2,3]" << "[]" << "Invalid number: ,3]\r\n";
    QTest::newRow("nothing gathered") << "[xyz]" << "[]" << "Invalid number: xyz]\r\n";
    // A comma before the closing bracket makes the reader expect one more value, which fails as a
    // number.
    QTest::newRow("trailing comma") << "[1,]" << "[1]" << "Invalid number: ]\r\n";
    // Inside an object the error line names the member's key instead of the remaining text, and
    // members before it are kept.
    QTest::newRow("bad number in object names the key") << R"({"a":1,"n":1.2.3,"z":0})"
                                                        << "{a=1}" << "Invalid number: n\r\n";

    // Literals.
    QTest::newRow("bad boolean in object") << R"({"a":tru})" << R"({a=false,tru}=empty,=empty})"
                                           << "Invalid Boolean at position 6 : tru}\r\n"
                                              "Duplicate key: \r\n";
    // A failed literal leaves an Empty value under its key. The literal's text is then read on as
    // a key, so the next member is stored under the key nil,b.
    QTest::newRow("bad null in object") << R"({"a":nil,"b":1})" << R"({a=empty,nil,b=1})"
                                        << "Invalid null value at position 6 : nil,\"b\":1}\r\n";
    // True is not a literal, so it is read as a number. That fails and names the key, and the
    // object keeps no member.
    QTest::newRow("literals are case-sensitive") << R"({"a":True})" << "{}"
                                                 << "Invalid number: a\r\n";

    // Inputs that would make a naive reader loop for ever.
    QTest::newRow("bad boolean in array") << "[true,tru]" << "[true]"
                                          << "Invalid Boolean at position 7 : tru]\r\n"
                                             "Value expected: tru]\r\n";
    // In an array a failed literal is not consumed. The next value attempt meets the same text,
    // reports Value expected and ends the array, so the reader does not retry for ever.
    QTest::newRow("bad null in array") << "[nul]" << "[]"
                                       << "Invalid null value at position 2 : nul]\r\n"
                                          "Value expected: nul]\r\n";
    // At the end of text the element being read is stored as Empty and the array ends with Value
    // expected, so a number cut off at the end is not kept.
    QTest::newRow("array cut off after a number") << "[1,2" << "[1,empty]" << "Value expected: \r\n";
    // An unclosed string keeps every character read before the end.
    QTest::newRow("array cut off after a string") << R"(["abc)" << R"(["abc"])"
                                                  << "Value expected: \r\n";
    // An escape cut off at the end still adds one character, and the string is kept.
    QTest::newRow("unicode escape at the end") << R"(["\u4e)" << R"(["N"])"
                                               << "Value expected: \r\n";
    // An unclosed comment runs to the end of the text, and the array then has no value to read.
    QTest::newRow("open comment") << "[1 /* x" << "[1]" << "Value expected: \r\n";
    QTest::newRow("array open at the end") << "[" << "[]" << "Value expected: \r\n";
    // At the end of text an object reads an empty key with an Empty value. A second empty key is
    // then a duplicate, and that ends the object instead of looping.
    QTest::newRow("object cut off after a member") << R"({"a":"x",)" << R"({a="x",=empty})"
                                                   << "Duplicate key: \r\n";
    // The missing colon and the empty-key duplicate are reported as for single objects, and the
    // array then ends with Value expected.
    QTest::newRow("row cut off inside an array") << R"([{"a":1},{"b")"
                                                 << R"([{a=1},{b=empty,=empty}])"
                                                 << "Invalid Key at position 14 : b\r\n"
                                                    "Duplicate key: \r\n"
                                                    "Value expected: \r\n";
    // The inner and the outer array each report the same failing text on a line of their own, and
    // both end there, so the 2 after the inner array is lost.
    QTest::newRow("fault in an inner array") << "[[1,x],2]" << "[[1]]"
                                                           << "Invalid number: x],2]\r\n"
                                                              "Invalid number: x],2]\r\n";
}

void TestJsonReader::parse()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QFETCH(QString, errors);

    // ParseJson returns only the value. The error lines for this call are read separately through
    // JsonLastError.
    const JsonValue result = ParseJson(text);
    QCOMPARE(Dump(result), expected);
    QCOMPARE(JsonLastError(), errors);
}

void TestJsonReader::lastErrorIsClearedByTheNextParse()
{
    ParseJson(QStringLiteral("[nul]"));
    QVERIFY(!JsonLastError().isEmpty());
    ParseJson(QStringLiteral("[]"));
    QCOMPARE(JsonLastError(), QString());
    ParseJson(QStringLiteral("[1,]"));
    ParseJson(QStringLiteral("word"));
    // Each parse replaces the error text: the line left by [1,] is gone, not kept in front.
    QCOMPARE(JsonLastError(), QStringLiteral("Invalid JSON")); // replaces, not appends
}

void TestJsonReader::arrayIsOneBasedAndMissingKeysAreEmpty()
{
    const JsonValue rows = ParseJson(QStringLiteral(R"([{"ID":1},{"ID":2}])"));
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows.at(1).value(QStringLiteral("ID")).toInt(), 1);
    QCOMPARE(rows.at(2)[QStringLiteral("ID")].toInt(), 2);
    // Index 0, an index past the end and a negative index give Nothing rather than failing.
    QVERIFY(rows.at(0).isNothing());
    QVERIFY(rows.at(3).isNothing());
    QVERIFY(rows.at(-1).isNothing());

    const JsonValue &row = rows.at(1);
    QVERIFY(row.contains(QStringLiteral("ID")));
    QVERIFY(!row.contains(QStringLiteral("id")));
    // A missing key gives Empty, which is not the same kind as a stored null.
    QVERIFY(row.value(QStringLiteral("id")).isEmpty());
    QVERIFY(!row.value(QStringLiteral("id")).isNull());
    // Looking up in something that is not an object is not a failure either.
    QVERIFY(rows.value(QStringLiteral("ID")).isEmpty());
    // at() on an object gives Nothing.
    QVERIFY(rows.at(1).at(1).isNothing());
}

void TestJsonReader::stringsOfEveryLength()
{
    // Strings are scanned several characters at a time: put the escape and
    // the closing quote at every offset, and cut the text off at every length.
    for (int length = 0; length < 40; ++length) {
        // A twelve-character pattern holding two Chinese characters is repeated and cut, so every
        // length from 0 to 39 is tried.
        const QString plain = u"病历abcdefgh"_qs.repeated(4).left(length);
        for (int at = 0; at <= length; ++at) {
            // The escaped quote goes at each offset, including before the first character and
            // after the last.
            const QString escaped = plain.left(at) + u"\\\""_qs + plain.mid(at);
            const QString expected = plain.left(at) + u'"' + plain.mid(at);
            // The second element holds the same text in single quotes with no escape, so plain
            // scanning is checked at every length too.
            const JsonValue v = ParseJson(u"[\""_qs + escaped + u"\",'"_qs + plain + u"']"_qs);
            QCOMPARE(v.at(1).toText(), expected);
            QCOMPARE(v.at(2).toText(), plain);
        }
        // With no closing quote the string still comes back whole at every length.
        QCOMPARE(ParseJson(u"[\""_qs + plain).at(1).toText(), plain);
    }
}

void TestJsonReader::largeObjectUsesExactKeys()
{
    // More members than a row has: look-up and the duplicate check go
    // through the hash index.
    QString text = QStringLiteral("{");
    // Sixty members k0 to k59, followed by a repeat of k7 and one more member.
    for (int i = 0; i < 60; ++i)
        text += QStringLiteral("\"k%1\":%1,").arg(i);
    text += QStringLiteral("\"k7\":99,\"after\":1}");

    const JsonValue object = ParseJson(text);
    // The repeat ends the object, so the size stays 60 and the member after is never read.
    QCOMPARE(object.size(), 60);
    QCOMPARE(JsonLastError(), QStringLiteral("Duplicate key: k7\r\n"));
    for (int i = 0; i < 60; ++i)
        QCOMPARE(object.value(QStringLiteral("k%1").arg(i)).toInt(), i);
    // Look-up through the index is case-sensitive too.
    QVERIFY(object.value(QStringLiteral("K7")).isEmpty());
    QVERIFY(!object.contains(QStringLiteral("after")));
    QCOMPARE(object.keys().first(), QStringLiteral("k0"));
    QCOMPARE(object.keys().last(), QStringLiteral("k59"));
}

void TestJsonReader::deepNestingEnds()
{
    // Without a depth limit this would overflow the stack.
    const QString text(200000, QLatin1Char('['));
    const JsonValue result = ParseJson(text);
    QVERIFY(result.isArray());
    // One line: the limit ends every level, not just the innermost one.
    QCOMPARE(JsonLastError(), QStringLiteral("Nesting too deep: ") + QString(20, QLatin1Char('['))
                                  + QStringLiteral("\r\n"));

    // Following the first element of each level counts the levels actually built. The bounds
    // accept any depth limit between 100 and 1000 rather than one exact number.
    int depth = 0;
    for (const JsonValue *v = &result; v->isArray(); v = &v->at(1))
        ++depth;
    QVERIFY(depth > 100);
    QVERIFY(depth < 1000);
}

void TestJsonReader::arbitraryTextEnds()
{
    // Random mixes of JSON punctuation, literal letters and digits: every one
    // must come back (a hang shows as the test's time-out) with whole lines.
    std::mt19937 random(7);
    const QString alphabet = u"{}[]\"',:\\/*() \ttfnrulase0123456789.-+E中"_qs;
    for (int n = 0; n < 5000; ++n) {
        // Odd runs start with [ and even ones with {, so the result must be an array or an object.
        QString text = n % 2 ? u"["_qs : u"{"_qs;
        const int length = int(random() % 60);
        for (int i = 0; i < length; ++i)
            text += alphabet[qsizetype(random() % alphabet.size())];
        const JsonValue v = ParseJson(text);
        QVERIFY(v.isArray() || v.isObject());
        const QString errors = JsonLastError();
        // The text that produced a bad error line is shown in the failure message.
        QVERIFY2(errors.isEmpty() || errors.endsWith(u"\r\n"_qs), qPrintable(text));
    }
}

void TestJsonReader::valuesOutliveTheirParent()
{
    JsonValue row;
    JsonValue name;
    {
        const JsonValue rows = ParseJson(QStringLiteral(R"([{"name":"甲","n":[1,2]}])"));
        // row and name are copied out while rows still exists, and must stay usable after it is
        // destroyed.
        row = rows.at(1);
        name = row.value(QStringLiteral("name"));
    }
    JsonValue copy = row;
    JsonValue moved = std::move(copy);
    // A moved-from value is left as Nothing.
    QVERIFY(copy.isNothing());
    QCOMPARE(name.toText(), u"甲"_qs);
    QCOMPARE(moved.value(QStringLiteral("n")).at(2).toInt(), 2);
    // Assigning a part of moved to moved itself must leave a whole, readable array.
    moved = moved.value(QStringLiteral("n")); // assigning a part of itself
    QCOMPARE(moved.size(), 2);
    QCOMPARE(moved.at(1).toInt(), 1);
}

void TestJsonReader::conversions_data()
{
    QTest::addColumn<QString>("element");
    QTest::addColumn<bool>("intOk");
    QTest::addColumn<int>("intValue");
    QTest::addColumn<QString>("text");

    QTest::newRow("integer") << "7" << true << 7 << "7";
    QTest::newRow("negative") << "-12" << true << -12 << "-12";
    // toInt also converts text that holds a whole number.
    QTest::newRow("integer text") << R"("7")" << true << 7 << "7";
    // Blanks around the digits are accepted by toInt, and toText returns the text with them.
    QTest::newRow("integer text with blanks") << R"(" -7 ")" << true << -7 << " -7 ";
    QTest::newRow("text with letters") << R"("7a")" << false << 0 << "7a";
    // Text beyond 32 bits fails to convert and gives 0.
    QTest::newRow("text beyond 32 bits") << R"("2147483648")" << false << 0 << "2147483648";
    QTest::newRow("empty text") << R"("")" << false << 0 << "";
    // A real with no fraction converts to int and prints without a decimal point.
    QTest::newRow("integral real") << "3.0" << true << 3 << "3";
    QTest::newRow("fractional real") << "2.5" << false << 0 << "2.5";
    QTest::newRow("boolean") << "true" << false << 0 << "true";
    // A null and an object both give empty text.
    QTest::newRow("null") << "null" << false << 0 << "";
    QTest::newRow("object") << "{}" << false << 0 << "";
}

void TestJsonReader::conversions()
{
    QFETCH(QString, element);
    QFETCH(bool, intOk);
    QFETCH(int, intValue);
    QFETCH(QString, text);

    const JsonValue value = ParseJson(QLatin1Char('[') + element + QLatin1Char(']')).at(1);
    // ok starts at the opposite of the expected result, so the comparison below proves that toInt
    // set it.
    bool ok = !intOk;
    QCOMPARE(value.toInt(&ok), intValue);
    QCOMPARE(ok, intOk);
    QCOMPARE(value.toText(), text);
}

QTEST_APPLESS_MAIN(TestJsonReader)
#include "tst_jsonreader.moc"
