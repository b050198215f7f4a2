// Reading rows and columns of a SELECT reply.
#include "net/rowreader.h"

#include <QtTest>

// TestRowReader checks RowSet, which turns a reply text into rows numbered from 1, and ReadInt and
// ReadText, which copy one named column of a row into a caller's variable.
class TestRowReader : public QObject
{
    Q_OBJECT

private slots:
    void rowsOfAnArray();
    void repliesWithoutRows_data();
    void repliesWithoutRows();
    void readInt_data();
    void readInt();
    void readText();
};

void TestRowReader::rowsOfAnArray()
{
    // One reply covers a full row, an ID sent as text, a bare number and a row without a name
    // column, so every reading path runs in one loop.
    const RowSet rows(QStringLiteral(R"([{"ID":1,"name":"甲"},{"ID":"2"},7,{"ID":3}])"));
    QCOMPARE(rows.count(), 4);
    QStringList names;
    QList<int> ids;
    // Rows are counted from 1 to count(); the checks after the loop show that index 0 and
    // count()+1 give a nothing-row.
    for (int i = 1; i <= rows.count(); ++i) {
        int id = -1;
        // The start values -1 and "old" show that a missing column is not left alone: ID becomes 0
        // and name a null QString.
        QString name = QStringLiteral("old");
        ReadInt(rows.row(i), QStringLiteral("ID"), id);
        ReadText(rows.row(i), QStringLiteral("name"), name);
        ids << id;
        names << name;
    }
    // The element 7 is a row without columns.
    QCOMPARE(ids, QList<int>({1, 2, 0, 3}));
    QCOMPARE(names, QStringList({u"甲"_qs, QString(), QString(), QString()}));
    QVERIFY(rows.row(0).isNothing());
    QVERIFY(rows.row(5).isNothing());
}

void TestRowReader::repliesWithoutRows_data()
{
    QTest::addColumn<QString>("reply");
    // None of these replies yields a row: only a JSON array holds rows, so a lone object, an empty
    // array and plain text all count as zero rows.
    QTest::newRow("reply word") << "noresult";
    QTest::newRow("html page") << "<html><body>error</body></html>";
    QTest::newRow("empty") << "";
    QTest::newRow("top-level object") << R"({"ID":1,"name":"x"})";
    QTest::newRow("empty array") << "[]";
}

void TestRowReader::repliesWithoutRows()
{
    QFETCH(QString, reply);
    const RowSet rows(reply);
    QCOMPARE(rows.count(), 0);
    QVERIFY(rows.row(1).isNothing());
}

void TestRowReader::readInt_data()
{
    QTest::addColumn<QString>("cell"); // the column's JSON value; empty for a missing column
    QTest::addColumn<int>("expected");

    // The target starts at 42.
    QTest::newRow("number") << "7" << 7;
    QTest::newRow("text") << R"("7")" << 7;
    QTest::newRow("negative text") << R"("-15")" << -15;
    QTest::newRow("missing column") << "" << 0;
    // A value that is present but is not a whole number in int range leaves 42 in place, while a
    // missing column writes 0; the two cases differ on purpose.
    QTest::newRow("letters keep the target") << R"("seven")" << 42;
    QTest::newRow("empty text keeps the target") << R"("")" << 42;
    QTest::newRow("null keeps the target") << "null" << 42;
    QTest::newRow("fraction keeps the target") << "2.5" << 42;
    QTest::newRow("too large keeps the target") << R"("99999999999")" << 42;
}

void TestRowReader::readInt()
{
    QFETCH(QString, cell);
    QFETCH(int, expected);

    // An empty cell builds a row with no "n" key at all; the "other" key keeps that row from being
    // empty.
    const QString reply = cell.isEmpty() ? QStringLiteral(R"([{"other":1}])")
                                         : QStringLiteral(R"([{"other":1,"n":%1}])").arg(cell);
    const RowSet rows(reply);
    QCOMPARE(rows.count(), 1);
    int target = 42;
    ReadInt(rows.row(1), QStringLiteral("n"), target);
    QCOMPARE(target, expected);
}

void TestRowReader::readText()
{
    const RowSet rows(QStringLiteral(R"([{"a":"x","b":5,"c":null,"d":"  "}])"));
    QString target = QStringLiteral("old");
    ReadText(rows.row(1), QStringLiteral("a"), target);
    QCOMPARE(target, QStringLiteral("x"));
    ReadText(rows.row(1), QStringLiteral("b"), target); // numbers read as their digits
    QCOMPARE(target, QStringLiteral("5"));
    ReadText(rows.row(1), QStringLiteral("d"), target); // text is kept as it is
    QCOMPARE(target, QStringLiteral("  "));
    ReadText(rows.row(1), QStringLiteral("c"), target);
    QCOMPARE(target, QString());
    // The reset to "old" shows that the case-mismatched name clears the target; otherwise the null
    // left by column c would hide the result.
    target = QStringLiteral("old");
    ReadText(rows.row(1), QStringLiteral("A"), target); // column names are exact
    QCOMPARE(target, QString());
}

// No QApplication object is created for this test.
QTEST_APPLESS_MAIN(TestRowReader)
#include "tst_rowreader.moc"
