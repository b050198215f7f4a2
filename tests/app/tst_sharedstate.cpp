/*
 * Tests the program-wide lookup state: the code-to-text and text-to-code tables for sex, patient
 * type and visibility, the account and department lists with their name lookups, the combo box
 * fillers, and the empty signed-in account at start. init() calls ResetSharedState() before each
 * test, so lists filled in one test are not seen by the next. The lookups are passed as function
 * pointers in data rows.
 */
#include "app/appglobals.h"
#include "app/sharedstate.h"

#include <QApplication>
#include <QComboBox>
#include <QtTest>

using Lookup = QString (*)(int);
using Reverse = int (*)(const QString &);
// QTest data columns need registered metatypes, so both function-pointer types are declared here.
Q_DECLARE_METATYPE(Lookup)
Q_DECLARE_METATYPE(Reverse)

namespace {
QStringList ItemsOf(const QComboBox &combo)
{
    QStringList items;
    for (int i = 0; i < combo.count(); ++i)
        items << combo.itemText(i);
    return items;
}
} // namespace

class TstSharedState : public QObject
{
    Q_OBJECT

private slots:
    void init() { ResetSharedState(); }

    void codeToText_data()
    {
        QTest::addColumn<Lookup>("lookup");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        // Code 0 and codes outside the table, such as 3 or -1, give empty text.
        QTest::newRow("sex 0") << Lookup(SexName) << 0 << "";
        QTest::newRow("sex 1") << Lookup(SexName) << 1 << "男";
        QTest::newRow("sex 2") << Lookup(SexName) << 2 << "女";
        QTest::newRow("sex 3") << Lookup(SexName) << 3 << "";
        QTest::newRow("sex -1") << Lookup(SexName) << -1 << "";
        QTest::newRow("type 1") << Lookup(PatientTypeName) << 1 << "住院";
        QTest::newRow("type 2") << Lookup(PatientTypeName) << 2 << "门诊";
        QTest::newRow("type 0") << Lookup(PatientTypeName) << 0 << "";
        QTest::newRow("visibility 0") << Lookup(VisibilityName) << 0 << "个人";
        QTest::newRow("visibility 1") << Lookup(VisibilityName) << 1 << "科室";
        QTest::newRow("visibility 2") << Lookup(VisibilityName) << 2 << "全部";
        QTest::newRow("visibility 3") << Lookup(VisibilityName) << 3 << "";
    }
    void codeToText()
    {
        QFETCH(Lookup, lookup);
        QFETCH(int, code);
        QFETCH(QString, text);
        QCOMPARE(lookup(code), text);
    }

    void textToCode_data()
    {
        QTest::addColumn<Reverse>("lookup");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("code");
        QTest::newRow("男") << Reverse(SexCode) << "男" << 1;
        QTest::newRow("女") << Reverse(SexCode) << "女" << 2;
        QTest::newRow("x") << Reverse(SexCode) << "x" << 0;
        QTest::newRow("empty sex") << Reverse(SexCode) << "" << 0;
        QTest::newRow("门诊") << Reverse(PatientTypeCode) << "门诊" << 2;
        QTest::newRow("科室") << Reverse(VisibilityCode) << "科室" << 1;
        QTest::newRow("全部") << Reverse(VisibilityCode) << "全部" << 2;
        QTest::newRow("unknown level") << Reverse(VisibilityCode) << "其他" << 0;
        // The trailing space makes the text match no entry, so it gives 0: only exact text is
        // found.
        QTest::newRow("exact only") << Reverse(VisibilityCode) << "全部 " << 0;
    }
    void textToCode()
    {
        QFETCH(Reverse, lookup);
        QFETCH(QString, text);
        QFETCH(int, code);
        QCOMPARE(lookup(text), code);
    }

    void accountAndDepartmentNames()
    {
        // Before any list is loaded.
        QCOMPARE(AccountName(7), QString("未知"));
        QCOMPARE(AccountName(0), QString("未知"));
        QCOMPARE(DepartmentName(3), QString());

        // AccountName() looks up the fourth value of each entry: 7 gives 王医生, and 9, held by two
        // entries, gives the first of them. DepartmentName() looks up the first value.
        FillAccountList({{1, "王医生", 3, 7, 0}, {2, "李医生", 3, 9, 0}, {3, "重名", 3, 9, 0}});
        FillDepartmentList({{3, "骨科", "GK"}, {4, "外科", "WK"}});
        // Three accounts plus the empty element at index 0 make 4.
        QCOMPARE(AccountList().size(), 4);
        QCOMPARE(AccountName(7), QString("王医生"));
        QCOMPARE(AccountName(9), QString("李医生")); // first match wins
        QCOMPARE(AccountName(8), QString("未知"));
        // Once a list is loaded, 0 matches the empty element and gives empty text rather than
        // "未知".
        QCOMPARE(AccountName(0), QString()); // element 0 is the empty account
        QCOMPARE(DepartmentName(4), QString("外科"));
        QCOMPARE(DepartmentName(0), QString());
        QCOMPARE(DepartmentName(5), QString());

        // A refill replaces; an empty reply keeps the list.
        FillAccountList({{9, "赵医生", 4, 11, 1}});
        // One account plus the empty element gives 2, and the earlier accounts, 7 among them, are
        // gone.
        QCOMPARE(AccountList().size(), 2);
        QCOMPARE(AccountName(7), QString("未知"));
        // An empty list leaves the previous one in place, so 11 is still found.
        FillAccountList({});
        QCOMPARE(AccountName(11), QString("赵医生"));
    }

    void comboFillers()
    {
        QComboBox combo;
        // The "old" item must not survive: each filler replaces the combo's contents.
        combo.addItem("old");
        FillSexCombo(&combo);
        QCOMPARE(ItemsOf(combo), QStringList({"", "男", "女"}));
        FillPatientTypeCombo(&combo);
        QCOMPARE(ItemsOf(combo), QStringList({"", "住院", "门诊"}));

        FillAccountCombo(&combo);
        // Before any account list is loaded the combo gets no items, not even the blank one.
        QCOMPARE(ItemsOf(combo), QStringList()); // no list yet
        FillAccountList({{1, "王医生", 3, 7, 0}, {2, "李医生", 3, 9, 0}});
        FillAccountCombo(&combo);
        // Once loaded, a blank first item is followed by the names in list order.
        QCOMPARE(ItemsOf(combo), QStringList({"", "王医生", "李医生"}));
        FillSexCombo(nullptr); // ignored
    }

    void visibilityComboFollowsEdition_data()
    {
        QTest::addColumn<int>("edition");
        QTest::addColumn<QStringList>("items");
        QTest::newRow("personal") << 0 << QStringList{"个人"};
        QTest::newRow("department") << 1 << QStringList{"个人", "科室"};
        QTest::newRow("hospital") << 2 << QStringList{"个人", "科室", "全部"};
    }
    void visibilityComboFollowsEdition()
    {
        QFETCH(int, edition);
        QFETCH(QStringList, items);
        // The edition is set for this row and reset to 0 afterwards, so later tests run as the
        // personal edition.
        SetEdition(edition);
        QComboBox combo;
        FillVisibilityCombo(&combo);
        QCOMPARE(ItemsOf(combo), items);
        SetEdition(0);
    }

    void signedInAccountStartsEmpty()
    {
        QCOMPARE(CurrentAccount().number, 0);
        QCOMPARE(CurrentAccount().departmentNum, 0);
        QCOMPARE(CurrentAccount().power, 0);
        // After the reset the tree holds a single row whose ID is 0.
        QCOMPARE(TreeRows().size(), 1);
        QCOMPARE(TreeRows().at(0).ID, 0);
    }
};

QTEST_MAIN(TstSharedState)
#include "tst_sharedstate.moc"
