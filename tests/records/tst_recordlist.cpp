// Record list rows from reply rows that a well-behaved server does not send
// (missing columns, codes outside their tables, values that are not
// numbers), replies that are not row sets, and the visibility queries.
#include "app/sharedstate.h"
#include "codec/jsonreader.h"
#include "core/recordlist.h"

#include <QFontMetrics>
#include <QTreeWidget>

#include <memory>
#include <QtTest>

// Qt Test runs each private slot as a test, and each slot ending in "_data" supplies the rows for
// the slot of the same name without that suffix.
class TestRecordList : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cellsAreFilledOneByOne_data();
    void cellsAreFilledOneByOne();
    void repliesWithoutRows_data();
    void repliesWithoutRows();
    void departmentNameShownNumberKept();
    void visibilityQueries();
};

void TestRecordList::initTestCase()
{
    // The account list holds only the entry the "adder known" row expects: addperson 101 shows
    // 张医生, and any other number, such as 555, shows 未知.
    FillAccountList({{1, QStringLiteral("张医生"), 1, 101, 0}});
}

// Each row is one JSON object, the list column to read, and the exact cell text expected.
void TestRecordList::cellsAreFilledOneByOne_data()
{
    QTest::addColumn<QString>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("expected");

    // IDs are zero-padded to six digits, so 42 becomes "000042", while 1234567 already has seven
    // digits and is shown unpadded.
    QTest::newRow("ID padded") << R"({"ID":42})" << int(ColID) << "000042";
    QTest::newRow("ID as text") << R"({"ID":"1523"})" << int(ColID) << "001523";
    QTest::newRow("ID of seven digits") << R"({"ID":1234567})" << int(ColID) << "1234567";
    // A missing ID and an ID that is not a number both leave the cell empty rather than showing 0.
    QTest::newRow("ID missing") << R"({"name":"x"})" << int(ColID) << "";
    QTest::newRow("ID not a number") << R"({"ID":"abc","name":"x"})" << int(ColID) << "";
    QTest::newRow("age") << R"({"age":7})" << int(ColAge) << "7岁";
    QTest::newRow("age missing") << R"({"ID":1})" << int(ColAge) << "";
    // Codes outside their tables, such as sex 3, sex -1 or secret 5, give an empty cell, not an
    // error.
    QTest::newRow("sex 2") << R"({"sex":2})" << int(ColSex) << "女";
    QTest::newRow("sex 3") << R"({"sex":3,"name":"x"})" << int(ColSex) << "";
    QTest::newRow("sex -1") << R"({"sex":-1})" << int(ColSex) << "";
    QTest::newRow("type 2") << R"({"type":"2"})" << int(ColType) << "门诊";
    QTest::newRow("secret 2") << R"({"secret":2})" << int(ColSecret) << "全部";
    QTest::newRow("secret 5") << R"({"secret":5})" << int(ColSecret) << "";
    QTest::newRow("adder known") << R"({"addperson":101})" << int(ColAdder) << "张医生";
    QTest::newRow("adder unknown") << R"({"addperson":555})" << int(ColAdder) << "未知";
    QTest::newRow("adder missing") << R"({"ID":1})" << int(ColAdder) << "";
    // The adder-number column shows the value as sent, even when no account matches it.
    QTest::newRow("adder number as sent") << R"({"addperson":"555"})" << int(ColAddNum) << "555";
    QTest::newRow("diagnosis from zhenduan") << R"({"zhenduan":"骨折"})" << int(ColDiagnosis) << "骨折";
    // A bad ID and an unknown sex code in the same row do not stop the name from being filled.
    QTest::newRow("rest of a bad row still filled") << R"({"ID":"x","sex":9,"name":"王"})" << int(ColName) << "王";
}

void TestRecordList::cellsAreFilledOneByOne()
{
    QFETCH(QString, row);
    QFETCH(int, column);
    QFETCH(QString, expected);

    QTreeWidget list;
    SetupRecordList(&list);
    // The row is wrapped in brackets to form a one-element array, and FillRecordList returns the
    // number of rows it added.
    QCOMPARE(FillRecordList(&list, QLatin1Char('[') + row + QLatin1Char(']')), 1);
    QCOMPARE(list.topLevelItem(0)->text(column), expected);
    // The row tag keeps the unpadded ID, so a cell of "000042" goes through toInt to give the tag
    // "42", and an empty cell gives an empty tag.
    if (column == ColID)
        QCOMPARE(RowTag(list.topLevelItem(0)), expected.isEmpty() ? QString() : QString::number(expected.toInt()));
}

void TestRecordList::repliesWithoutRows_data()
{
    QTest::addColumn<QString>("reply");
    // None of these replies is a JSON array holding objects, so none should yield a row.
    QTest::newRow("not JSON") << "Fatal error";
    QTest::newRow("reply word") << "noresult";
    QTest::newRow("object at the top") << R"({"ID":1,"name":"x"})";
    QTest::newRow("empty array") << "[]";
}

void TestRecordList::repliesWithoutRows()
{
    QFETCH(QString, reply);
    QTreeWidget list;
    SetupRecordList(&list);
    // Two rows are listed first so the test can show that a reply with no rows clears them.
    FillRecordList(&list, R"([{"ID":1},{"ID":2}])");
    QCOMPARE(FillRecordList(&list, reply), 0);
    QCOMPARE(list.topLevelItemCount(), 0); // the previous rows are gone
}

void TestRecordList::departmentNameShownNumberKept()
{
    // Only department 1 is known at this point, so the other numbers have no name to show.
    FillDepartmentList({{1, QStringLiteral("骨科"), QStringLiteral("GK")}});
    QTreeWidget list;
    SetupRecordList(&list);
    FillRecordList(&list,
                   R"([{"departmentnum":1},{"departmentnum":7},{"departmentnum":"x"},{"ID":3},{"departmentnum":0}])");
    // A known number shows its name, while an unknown 7 and a non-numeric "x" are shown as sent; a
    // missing key and 0 both show nothing, but only 0 keeps "0" as its stored number.
    const QStringList shown{"骨科", "7", "x", "", ""};
    const QStringList numbers{"1", "7", "x", "", "0"};
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(list.topLevelItem(i)->text(ColDepart), shown.at(i));
        QCOMPARE(RowDepartment(list.topLevelItem(i)), numbers.at(i));
    }

    // A department list that arrives later names the rows already listed,
    // and the column widens for a long name.
    const QString longName = QStringLiteral("小儿神经康复医学科");
    FillDepartmentList({{1, QStringLiteral("骨科"), QStringLiteral("GK")}, {7, longName, QStringLiteral("XE")}});
    // Names are worked out again from the number stored in each row, so 7 now shows its name.
    RefreshDepartmentNames(&list);
    QCOMPARE(list.topLevelItem(1)->text(ColDepart), longName);
    QCOMPARE(RowDepartment(list.topLevelItem(1)), QStringLiteral("7"));
    QVERIFY(list.columnWidth(ColDepart) > QFontMetrics(list.font()).horizontalAdvance(longName));
    // Copies of a row (the courseware manager clones them) keep the number.
    const std::unique_ptr<QTreeWidgetItem> copy(list.topLevelItem(0)->clone());
    QCOMPARE(RowDepartment(copy.get()), QStringLiteral("1"));
}

void TestRecordList::visibilityQueries()
{
    // The queries widen with the first argument: 0 gives only the account's own rows, 1 adds
    // secret=1 rows of department 0 or the given one, 2 adds all secret=2 rows, and 3 gives an
    // empty query.
    QCOMPARE(RecordVisibilityQuery(0, 7, 3), QStringLiteral("SELECT * FROM info WHERE (del=0 AND addperson=7)"));
    QCOMPARE(RecordVisibilityQuery(1, 7, 3),
             QStringLiteral("SELECT * FROM info WHERE (del=0 AND ((secret=1 AND (departmentnum=0 OR departmentnum=3)) "
                            "or (secret=0 AND addperson=7)))"));
    QCOMPARE(RecordVisibilityQuery(2, 7, 3),
             QStringLiteral("SELECT * FROM info WHERE (del=0 AND (secret=2 or (secret=1 AND (departmentnum=0 OR "
                            "departmentnum=3)) or (secret=0 AND addperson=7)))"));
    QCOMPARE(RecordVisibilityQuery(3, 7, 3), QString());
}

// QTEST_MAIN provides main(), and the moc include is needed because a Q_OBJECT class is defined in
// this .cpp file.
QTEST_MAIN(TestRecordList)
#include "tst_recordlist.moc"
