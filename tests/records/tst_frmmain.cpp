// The main window against a real record server: what each edition lists,
// the columns of a row, the recent filters, search and new-record lists,
// sorting, clicks and the details window, the keyboard, settings, status
// panels, the guest's read-only notice, columns that follow the font and quit.
#include "app/appglobals.h"
#include "app/settings.h"
#include "app/sharedstate.h"
#include "records/frminfo.h"
#include "records/frmmain.h"
#include "core/recordlist.h"
#include "recordsfixture.h"
#include "support/msgboxrecorder.h"
#include "support/tempprogramfolder.h"

#include <QAction>
#include <QDate>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

using namespace records_fixture;

// Qt Test fixture that drives one main window per test against a record server shared by all
// tests. It tracks the window through a guarded pointer and counts the window's list results
// through a watch object that is renewed before each test.
class TestFrmMain : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this once before the first test. If it fails, no test runs.
    void initTestCase();
    // Qt Test runs init before each test and cleanup after it, so the message recorder and the
    // watch never carry counts from one test to the next.
    void init();
    void cleanup();

    // Each *_data slot adds rows that Qt Test feeds, one run per row, to the slot of the same name
    // without the suffix.
    void visibleRecords_data();
    void visibleRecords();
    void loadFillsPanelsAndAccountTexts();
    void rowColumns();
    void recentFilters_data();
    void recentFilters();
    void searchNewRecordAndRefresh();
    void oneRowIsSelectedUnlessCopied();
    void headerClicksSortBothWays();
    void clicksOpenDetailsOnDoubleClickOnly();
    void detailsWindowIsSharedAndRefilled();
    void keyboardReachesEveryCommand();
    void settingsSetCheckMarks_data();
    void settingsSetCheckMarks();
    void notReadyCommandsAndCoursewareEvent();
    void readOnlyDisablesChangingCommands();
    void guestIsToldWhy();
    void columnsFollowTheFont();
    void quitAsksAndClosesEveryWindow();
    void layoutAndDelayedLayout();
    void imageStripStatusTexts_data();
    void imageStripStatusTexts();

private:
    // Stores the window in m_main, so cleanup deletes it even when a check fails partway through a
    // test.
    frmMain *OpenMain(int edition, int account, int department);
    // The argument is the number of fills already counted before the action under test. Callers
    // pass 0, 1, 2 … in sequence as each new list arrives.
    bool WaitForFill(int previous);
    bool WaitForEmpty(int previous);
    static QStringList Names(const frmMain *window);
    static QTreeWidgetItem *RowNamed(const frmMain *window, const QString &name);
    static QPoint RowPoint(const frmMain *window, QTreeWidgetItem *item);
    void ClickHeader(frmMain *window, int column);

    // Started in initTestCase and filled once. Every test reads the same ten records.
    RecordsServer m_records;
    std::unique_ptr<TempProgramFolder> m_folder;
    std::unique_ptr<MsgBoxRecorder> m_boxes;
    // Shared pointer, so lambdas connected to a window can hold their own copy of the counters.
    std::shared_ptr<MainWatch> m_watch;
    // A guarded pointer turns null when the window deletes itself on close. That makes cleanup's
    // delete a no-op in that case, and quitAsksAndClosesEveryWindow relies on this to tell the
    // window is gone.
    QPointer<frmMain> m_main;
    QMap<QString, int> m_ids; // record name → ID
};

void TestFrmMain::initTestCase()
{
    QString error;
    // The error text is passed to QVERIFY2 so a failed server start reports why.
    QVERIFY2(m_records.Start(&error), qPrintable(error));

    // name, adder, department, visibility, days back, age, sex; R8 is deleted.
    struct Record { const char *name; int adder; int depart; int secret; int days; int age; int sex; };
    // DaysAgo turns the days column into a date string relative to today. R7 (40 days) falls
    // outside the one-month default but inside three months. R10 uses an adder (999) that is not
    // an account and the sex code 3.
    const Record records[] = {
        {"R1", 101, 1, 0, 0, 45, 1},  {"R2", 102, 1, 1, 2, 8, 2},   {"R3", 201, 2, 1, 0, 30, 1},
        {"R4", 201, 0, 1, 1, 61, 0},  {"R5", 201, 2, 2, 0, 5, 2},   {"R6", 102, 1, 0, 0, 7, 1},
        {"R7", 101, 1, 0, 40, 70, 1}, {"R8", 101, 1, 0, 0, 9, 1},   {"R9", 101, 1, 2, 10, 12, 2},
        {"R10", 999, 1, 1, 5, 33, 3},
    };
    for (const Record &r : records) {
        // changenum=changenum+1 is evaluated by the server, so the stored count goes up by one
        // from the column's starting value on insert.
        QString fields = QStringLiteral("name='%1',age=%2,sex=%3,departmentnum=%4,addperson=%5,secret=%6,"
                                        "changenum=changenum+1,date='%7'")
                             .arg(QString::fromUtf8(r.name)).arg(r.age).arg(r.sex).arg(r.depart)
                             .arg(r.adder).arg(r.secret).arg(DaysAgo(r.days));
        // Only R1 gets the full set of optional fields. The SQL text carries a backslash-n escape
        // that rowColumns reads back as a real line break.
        if (QByteArray(r.name) == "R1")
            fields += QStringLiteral(",type=1,number='A1',zhenduan='骨折',docname='张医生',"
                                     "tag='第一行\\n第二行'");
        // Insert returns the new row ID, which must be positive. On failure, the message adds the
        // last 300 characters of the server log.
        const int id = m_records.Insert(QStringLiteral("info"), fields);
        QVERIFY2(id > 0, qPrintable(QString::fromUtf8(r.name) + QStringLiteral(": ") + m_records.server->log().right(300)));
        m_ids.insert(QString::fromUtf8(r.name), id);
    }
    // R8 is inserted normally and then flagged deleted, so it exists on the server but must never
    // be listed, not even under its own date.
    QCOMPARE(m_records.Statement(QStringLiteral("UPDATE info SET del=1 WHERE ID=%1").arg(m_ids["R8"])),
             QStringLiteral("updateok"));
    // This tree type string comes back unchanged in R1's ColTreeType cell in rowColumns.
    QCOMPARE(m_records.Statement(QStringLiteral("UPDATE info SET treetype='*1*3*' WHERE ID=%1").arg(m_ids["R1"])),
             QStringLiteral("updateok"));
    // Account 101's favourites, which loadFillsPanelsAndAccountTexts expects to read back as
    // "2,4".
    QCOMPARE(m_records.Statement(QStringLiteral("UPDATE doctor SET favorite='2,4' WHERE number=101")),
             QStringLiteral("updateok"));

    // Holds the settings file that settingsSetCheckMarks removes and rewrites.
    m_folder = std::make_unique<TempProgramFolder>();
}

void TestFrmMain::init()
{
    // A new recorder per test, so Count() starts at 0 and queued answers never leak into the next
    // test.
    m_boxes = std::make_unique<MsgBoxRecorder>();
    // A new watch per test resets fills, empties, copy flags and claimCopy.
    m_watch = std::make_shared<MainWatch>();
}

void TestFrmMain::cleanup()
{
    // m_main may already be null if the test quit or closed the window, and deleting null does
    // nothing.
    delete m_main.data();
    m_boxes.reset();
}

frmMain *TestFrmMain::OpenMain(int edition, int account, int department)
{
    // The fixture's OpenMain connects the window to m_watch; the result is kept in the guarded
    // member.
    m_main = records_fixture::OpenMain(edition, account, department, m_watch);
    return m_main;
}

bool TestFrmMain::WaitForFill(int previous)
{
    return records_fixture::WaitForFill(m_watch, previous);
}

bool TestFrmMain::WaitForEmpty(int previous)
{
    return records_fixture::WaitForEmpty(m_watch, previous);
}

QStringList TestFrmMain::Names(const frmMain *window)
{
    // Names come back in row order. Tests sort them when only membership matters and compare them
    // directly when order matters.
    return ListNames(window->ListView1);
}

QTreeWidgetItem *TestFrmMain::RowNamed(const frmMain *window, const QString &name)
{
    // Linear search on the name column that returns the first match, or nullptr when no row has
    // that name. Callers check the result with QVERIFY.
    for (int i = 0; i < window->ListView1->topLevelItemCount(); ++i) {
        if (window->ListView1->topLevelItem(i)->text(ColName) == name)
            return window->ListView1->topLevelItem(i);
    }
    return nullptr;
}

// The centre of the row's name cell, in the main window's coordinates.
QPoint TestFrmMain::RowPoint(const frmMain *window, QTreeWidgetItem *item)
{
    // The point is 10 px inside the name section, at the row's vertical centre. It is mapped from
    // viewport to window coordinates because the mouse events are sent to the window handle.
    const QRect rect = window->ListView1->visualItemRect(item);
    const int x = window->ListView1->header()->sectionViewportPosition(ColName) + 10;
    return window->ListView1->viewport()->mapTo(window, QPoint(x, rect.center().y()));
}

void TestFrmMain::ClickHeader(frmMain *window, int column)
{
    QHeaderView *header = window->ListView1->header();
    // The centre of the column's section. sectionViewportPosition already accounts for horizontal
    // scrolling.
    const QPoint point(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                       header->height() / 2);
    // The click goes to the header's viewport, which is where the header view receives mouse
    // presses.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, point);
}

void TestFrmMain::visibleRecords_data()
{
    QTest::addColumn<int>("edition");
    QTest::addColumn<int>("account");
    QTest::addColumn<int>("department");
    QTest::addColumn<QStringList>("expected");

    // Last month only: R7 is older, R8 deleted.
    QTest::newRow("personal: own records whatever their level") << 0 << 101 << 1 << QStringList{"R1", "R9"};
    // Account 101, department 1: R1 is its own level-0 row; R2 and R10 are level 1 in department
    // 1; R4 is level 1 in department 0. R6 (level 0 by 102), R9 (101's own, level 2) and R3
    // (department 2) stay out.
    QTest::newRow("department: own private, department and department 0")
        << 1 << 101 << 1 << QStringList{"R1", "R2", "R4", "R10"};
    // Account 201, department 2: R3 is level 1 in department 2 and R4 is level 1 in department 0.
    // R5, 201's own at level 2, stays out as R9 does above.
    QTest::newRow("department: another department") << 1 << 201 << 2 << QStringList{"R3", "R4"};
    // Level-2 rows R5 and R9 join the department set. R6 (level 0, another adder) and R3
    // (department 2) still stay out.
    QTest::newRow("hospital: plus everybody's") << 2 << 101 << 1
                                                << QStringList{"R1", "R2", "R4", "R5", "R9", "R10"};
}

// Checks which records a fresh window lists, its status count, the leading clause of its list
// query and its default one-month caption.
void TestFrmMain::visibleRecords()
{
    QFETCH(int, edition);
    QFETCH(int, account);
    QFETCH(int, department);
    QFETCH(QStringList, expected);

    frmMain *window = OpenMain(edition, account, department);
    QVERIFY(WaitForFill(0));
    QStringList names = Names(window);
    // Both lists are sorted, because the server's order is not part of what this test checks.
    names.sort();
    expected.sort();
    QCOMPARE(names, expected);
    // Panel 1 reports the row count. For example, the hospital row expects the count 6.
    QCOMPARE(window->PanelText(1), QStringLiteral("已完成！共%1条记录").arg(expected.size()));
    // The fixture builds the same visibility clause independently; the date bound must follow it
    // directly.
    QVERIFY(window->CurrentListQuery().startsWith(RecordVisibilityQuery(edition, account, department)
                                                  + QStringLiteral(" AND date>='")));
    QCOMPARE(window->Refresh->text(), QStringLiteral("最近1月"));
    QCOMPARE(window->ListMode(), QStringLiteral("getday"));
    // Exactly one fill was reported, and it was not marked as copied.
    QCOMPARE(m_watch->copyFlags, QList<bool>{false});
}

void TestFrmMain::loadFillsPanelsAndAccountTexts()
{
    frmMain *window = OpenMain(1, 101, 1);
    // OpenMain opens the window maximized; layoutAndDelayedLayout calls showNormal for this
    // reason.
    QVERIFY(window->isMaximized());
    QVERIFY(window->ListView1->topLevelItemCount() == 0); // nothing before the account reply
    QVERIFY(WaitForFill(0));

    // The caption is a fixed application name followed by the version text, with no read-only
    // suffix.
    QCOMPARE(window->windowTitle(), QStringLiteral("Medifolio v") + VersionText());
    // Panels 2 to 4 hold the account's name, its department's name and today's date as yyyy-MM-dd.
    QCOMPARE(window->PanelText(2), QStringLiteral("张医生"));
    QCOMPARE(window->PanelText(3), QStringLiteral("骨科"));
    QCOMPARE(window->PanelText(4), QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")));
    // Panel 5 is a clock in hh:mm:ss form.
    QVERIFY(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$")).match(window->PanelText(5)).hasMatch());
    QCOMPARE(window->FavoritesText(), QStringLiteral("2,4"));
    // With favourites present, only the add entry is visible.
    QVERIFY(window->menuAddFav->isVisible());
    QVERIFY(!window->menuDelFav->isVisible());
    QCOMPARE(m_boxes->Count(), 0);

    // Pressing the list button itself pops up the recent-filter menu.
    window->Refresh->trigger();
    // The popup may open only after an event-loop turn, so QTRY polls for it.
    QTRY_VERIFY(window->menuPup->isVisible());
    window->menuPup->close();

    // The clock panel keeps going.
    const QString before = window->PanelText(5);
    // A ticking clock must change its text within 3 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(window->PanelText(5) != before, 3000);
}

void TestFrmMain::rowColumns()
{
    frmMain *window = OpenMain(1, 101, 1);
    QVERIFY(WaitForFill(0));

    QTreeWidgetItem *r1 = RowNamed(window, "R1");
    QVERIFY(r1);
    const int id = m_ids["R1"];
    // The first cell is the ID zero-padded to six digits, for example 42 becomes "000042". Sex
    // code 1, type 1 and level 0 show as text. The change count reads 1 after the insert's single
    // increment. The last cell is the adder's number.
    const QStringList expected{
        QString::number(id).rightJustified(6, '0'), "R1", "45岁", "男", "住院", "A1", "骨折", "张医生", "骨科",
        DaysAgo(0), "张医生", "1", "个人", "*1*3*", "第一行\n第二行", "101"};
    // expected must hold exactly RecordColumnCount entries; this loop reads one entry per column.
    for (int column = 0; column < RecordColumnCount; ++column)
        QCOMPARE(r1->text(column), expected.at(column));
    // The row tag holds the plain ID, without the padding shown in the first cell.
    QCOMPARE(RowTag(r1), QString::number(id));
    // The 科室 cell shows the name; the number travels with the row.
    QCOMPARE(RowDepartment(r1), QStringLiteral("1"));
    // Department 0 is no particular department: no name, as in the details window.
    QTreeWidgetItem *r4 = RowNamed(window, "R4");
    QVERIFY(r4);
    QCOMPARE(r4->text(ColDepart), QString());
    QCOMPARE(RowDepartment(r4), QStringLiteral("0"));

    // Sex code 3 leaves the sex cell empty; an adder not in the account list reads "未知".
    QTreeWidgetItem *r10 = RowNamed(window, "R10");
    QVERIFY(r10);
    QCOMPARE(r10->text(ColSex), QString());
    QCOMPARE(r10->text(ColAdder), QStringLiteral("未知"));
    QCOMPARE(r10->text(ColAddNum), QStringLiteral("999"));
    QCOMPARE(r10->text(ColAge), QStringLiteral("33岁"));
    QCOMPARE(r10->text(ColSecret), QStringLiteral("科室"));

    // These columns are hidden by giving them zero width. Every other column must have a non-zero
    // width.
    const QList<int> hidden{ColDoctor, ColAdder, ColChangeNum, ColSecret, ColTreeType, ColTag, ColAddNum};
    for (int column = 0; column < RecordColumnCount; ++column)
        QCOMPARE(window->ListView1->columnWidth(column) == 0, hidden.contains(column));
    QCOMPARE(window->ListView1->headerItem()->text(ColDiagnosis), QStringLiteral("诊断"));
    // The header text for this column is the raw field name.
    QCOMPARE(window->ListView1->headerItem()->text(ColChangeNum), QStringLiteral("changnum"));
}

void TestFrmMain::recentFilters_data()
{
    QTest::addColumn<QString>("command"); // object name of the menu or drop-down entry
    QTest::addColumn<int>("days");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QStringList>("expected");

    // Object names carry an index in parentheses. In the department edition, "today" leaves only
    // R1. Three days adds R2 (2 days) and R4 (1 day). A week adds R10 (5 days). Three months adds
    // R7 (40 days). R9 is never visible here.
    QTest::newRow("today") << "menuday(0)" << 0 << "今天" << QStringList{"R1"};
    QTest::newRow("3 days") << "menuday(1)" << 3 << "最近3天" << QStringList{"R1", "R2", "R4"};
    QTest::newRow("1 week, drop-down") << "RefreshMenu(2)" << 7 << "最近1周" << QStringList{"R1", "R2", "R4", "R10"};
    QTest::newRow("3 months") << "menuday(4)" << 90 << "最近3月" << QStringList{"R1", "R2", "R4", "R7", "R10"};
}

void TestFrmMain::recentFilters()
{
    QFETCH(QString, command);
    QFETCH(int, days);
    QFETCH(QString, caption);
    QFETCH(QStringList, expected);

    frmMain *window = OpenMain(1, 101, 1);
    QVERIFY(WaitForFill(0));
    // The entry is found by object name, so a renamed action fails here rather than silently
    // testing nothing.
    auto *entry = window->findChild<QAction *>(command);
    QVERIFY(entry);
    entry->trigger();
    // The loading text appears as soon as the entry is triggered, before any server reply.
    QCOMPARE(window->PanelText(1), QStringLiteral("正在加载数据......"));
    // The initial load already counted one fill, so this waits for the second.
    QVERIFY(WaitForFill(1));

    // The bound is inclusive (>=), so a record dated exactly `days` ago is listed.
    QVERIFY(window->CurrentListQuery().endsWith(QStringLiteral(" AND date>='") + DaysAgo(days) + "'"));
    QCOMPARE(window->Refresh->text(), caption);
    QStringList names = Names(window);
    names.sort();
    expected.sort();
    QCOMPARE(names, expected);
}

void TestFrmMain::searchNewRecordAndRefresh()
{
    frmMain *window = OpenMain(1, 101, 1);
    QVERIFY(WaitForFill(0));

    // The text is appended to the list query. LIKE '%R1%' matches both R1 and R10 among the
    // visible rows.
    window->OnStartFind(QStringLiteral(" AND name LIKE '%R1%' LIMIT 0,1000"));
    QVERIFY(WaitForFill(1));
    QStringList found = Names(window);
    found.sort();
    QCOMPARE(found, (QStringList{"R1", "R10"}));
    QCOMPARE(window->Refresh->text(), QStringLiteral("查找结果"));
    QCOMPARE(window->ListMode(), QStringLiteral("find"));
    QVERIFY(!SelectedRow(window->ListView1)); // two rows: nothing selected

    // A search that finds nothing: empty list, its own status, FindListEmpty.
    window->OnStartFind(QStringLiteral(" AND name='nobody' LIMIT 0,1000"));
    // A search with no rows emits FindListEmpty instead of a fill. That is why fills stays at 2:
    // the initial load plus the R1 search.
    QVERIFY(WaitForEmpty(0));
    QCOMPARE(window->ListView1->topLevelItemCount(), 0);
    QCOMPARE(window->PanelText(1), QStringLiteral("查询结果：无数据！"));
    QCOMPARE(m_watch->fills, 2);

    // F5 repeats the current list query, whatever produced it.
    window->menuRefreshInf->trigger();
    QVERIFY(WaitForEmpty(1));
    QCOMPARE(window->menuRefreshInf->shortcut(), QKeySequence(Qt::Key_F5));

    // A new record is listed alone and selected.
    window->OnAddNewOK(m_ids["R4"]);
    QVERIFY(WaitForFill(2));
    QCOMPARE(Names(window), QStringList{"R4"});
    QCOMPARE(window->Refresh->text(), QStringLiteral("最新记录"));
    QCOMPARE(window->ListMode(), QStringLiteral("find"));
    QVERIFY(window->CurrentListQuery().endsWith(QStringLiteral(" AND ID=%1").arg(m_ids["R4"])));
    QCOMPARE(SelectedRow(window->ListView1), window->ListView1->topLevelItem(0));
}

void TestFrmMain::oneRowIsSelectedUnlessCopied()
{
    // Personal edition: the default month shows R1 and R9, and "today" leaves R1 alone.
    frmMain *window = OpenMain(0, 101, 1);
    QVERIFY(WaitForFill(0));
    window->menuday[0]->trigger(); // today: R1 alone
    QVERIFY(WaitForFill(1));
    QCOMPARE(Names(window), QStringList{"R1"});
    QCOMPARE(SelectedRow(window->ListView1), window->ListView1->topLevelItem(0));

    // A listener that copies the list (the courseware manager) stops the selection.
    m_watch->claimCopy = true;
    window->menuRefreshInf->trigger();
    QVERIFY(WaitForFill(2));
    QCOMPARE(Names(window), QStringList{"R1"});
    QVERIFY(!SelectedRow(window->ListView1));
}

void TestFrmMain::headerClicksSortBothWays()
{
    // Hospital edition with the six rows from visibleRecords.
    frmMain *window = OpenMain(2, 101, 1);
    QVERIFY(WaitForFill(0));
    QCOMPARE(window->ListView1->topLevelItemCount(), 6);
    const QStringList serverOrder = Names(window);

    // Rows compare as text: "R10" sorts between "R1" and "R2", "8岁" after "61岁".
    ClickHeader(window, ColName);
    QCOMPARE(Names(window), (QStringList{"R9", "R5", "R4", "R2", "R10", "R1"}));
    ClickHeader(window, ColName);
    QCOMPARE(Names(window), (QStringList{"R1", "R10", "R2", "R4", "R5", "R9"}));
    // Another column takes the order opposite to the last sort.
    ClickHeader(window, ColAge);
    // The last sort was ascending, so the age column sorts descending as text, comparing first
    // characters 8 > 6 > 5 > 4 > 3 > 1.
    QStringList ages;
    for (int i = 0; i < 6; ++i)
        ages << window->ListView1->topLevelItem(i)->text(ColAge);
    QCOMPARE(ages, (QStringList{"8岁", "61岁", "5岁", "45岁", "33岁", "12岁"}));

    // A reload shows the server's order again.
    window->menuRefreshInf->trigger();
    QVERIFY(WaitForFill(1));
    QCOMPARE(Names(window), serverOrder);
    // After a reload the sort indicator is hidden, as well as the server's order being restored.
    QVERIFY(!window->ListView1->header()->isSortIndicatorShown());
}

void TestFrmMain::clicksOpenDetailsOnDoubleClickOnly()
{
    frmMain *window = OpenMain(1, 101, 1);
    QVERIFY(WaitForFill(0));
    // The window must be exposed so synthetic mouse events land on real geometry.
    QVERIFY(QTest::qWaitForWindowExposed(window));

    // No selection: the details command does nothing.
    window->viewinf->trigger();
    // The details window is a child of the main window, so findChild shows whether one was
    // created.
    QVERIFY(!window->findChild<frmInfo *>());

    QTreeWidgetItem *r1 = RowNamed(window, "R1");
    // A single click only selects the row.
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, RowPoint(window, r1));
    QCOMPARE(SelectedRow(window->ListView1), r1);
    QVERIFY(!window->findChild<frmInfo *>());

    QTest::mouseDClick(window->windowHandle(), Qt::LeftButton, {}, RowPoint(window, r1));
    auto *info = window->findChild<frmInfo *>();
    QVERIFY(info);
    QVERIFY(info->isVisible());
    const QString padded = QString::number(m_ids["R1"]).rightJustified(6, '0');
    // The caption uses the same six-digit padded ID as the list's first cell.
    QCOMPARE(info->windowTitle(), QStringLiteral("编号为 ") + padded + QStringLiteral(" 的详细信息"));
    // The field order differs from the list columns: number, name, sex, age, type, padded ID,
    // date, doctor, department, level, diagnosis, tag.
    const QStringList expected{"A1", "R1", "男", "45岁", "住院", padded, DaysAgo(0), "张医生",
                               "骨科", "个人", "骨折", "第一行\n第二行"};
    for (int i = 0; i < expected.size(); ++i)
        QCOMPARE(info->FieldText(i), expected.at(i));
    // Field 11 is a multi-line read-only editor. Field 8, the department, is a read-only line
    // edit.
    auto *details = info->findChild<QPlainTextEdit *>(QStringLiteral("TxtInf(11)"));
    QVERIFY(details && details->isReadOnly());
    QVERIFY(info->findChild<QLineEdit *>(QStringLiteral("TxtInf(8)"))->isReadOnly());

    // Esc closes it.
    QTest::keyClick(info->findChild<QLineEdit *>(QStringLiteral("TxtInf(0)")), Qt::Key_Escape);
    // Only visibility is checked here. detailsWindowIsSharedAndRefilled relies on the same child
    // being reused.
    QVERIFY(!info->isVisible());

    // The right button pops up the record menu.
    QTest::mouseClick(window->windowHandle(), Qt::RightButton, {}, RowPoint(window, r1));
    // The popup may appear after an event-loop turn, so QTRY polls.
    QTRY_VERIFY(window->menuMain->isVisible());
    window->menuMain->close();
}

void TestFrmMain::detailsWindowIsSharedAndRefilled()
{
    frmMain *window = OpenMain(1, 101, 1);
    QVERIFY(WaitForFill(0));

    // Ascending text order puts R10 between R1 and R2.
    window->ListView1->sortItems(ColName, Qt::AscendingOrder); // R1, R10, R2, R4
    window->ListView1->setCurrentItem(RowNamed(window, "R1"));
    // The first trigger creates the details window for R1.
    window->viewinf->trigger();
    // Keyboard selection of the next row, then the details menu entry.
    window->ListView1->setFocus();
    QTest::keyClick(window->ListView1, Qt::Key_Down);
    QCOMPARE(SelectedRow(window->ListView1), RowNamed(window, "R10"));
    // The second trigger, for R10, must refill the existing window instead of creating a second
    // one.
    window->menuFrmFo->trigger();

    QCOMPARE(window->findChildren<frmInfo *>().size(), 1);
    auto *info = window->findChild<frmInfo *>();
    QCOMPARE(info->FieldText(1), QStringLiteral("R10"));
    QCOMPARE(info->FieldText(2), QString()); // sex code 3
    QCOMPARE(info->FieldText(7), QString()); // no doctor given
    QCOMPARE(info->FieldText(9), QStringLiteral("科室"));
    QCOMPARE(info->FieldText(8), QStringLiteral("骨科"));
}

void TestFrmMain::keyboardReachesEveryCommand()
{
    frmMain *window = OpenMain(1, 101, 1);
    QVERIFY(WaitForFill(0));
    // The window must be active for key clicks and shortcuts to reach it.
    QApplication::setActiveWindow(window);
    QVERIFY(QTest::qWaitForWindowActive(window));

    // Every top-level menu entry has an Alt accelerator.
    for (QAction *entry : window->menuBar()->actions()) {
        // '&' marks the letter used as the Alt accelerator; hidden menus are skipped.
        if (entry->isVisible())
            QVERIFY2(entry->text().contains(QLatin1Char('&')), qPrintable(entry->text()));
    }
    // The toolbar's commands have a key, here or in a menu entry that does the same.
    const QList<QAction *> withMenuEntry{window->AddLine, window->EditLine, window->EditType, window->Refresh,
                                         window->FindListButton};
    // Skips separators, hidden commands and the five commands whose key lives on a matching menu
    // entry.
    for (QAction *command : window->Toolbar1->actions()) {
        if (command->isSeparator() || !command->isVisible() || withMenuEntry.contains(command))
            continue;
        QVERIFY2(!command->shortcut().isEmpty(), qPrintable(command->objectName()));
        // The tooltip must show the key in the platform's native spelling.
        QVERIFY(command->toolTip().contains(command->shortcut().toString(QKeySequence::NativeText)));
    }

    // Ctrl+Enter opens the details of the row chosen with the arrow keys.
    window->ListView1->setFocus();
    // The walk starts from the top row, so Down selects the second row.
    window->ListView1->setCurrentItem(window->ListView1->topLevelItem(0));
    QTest::keyClick(window->ListView1, Qt::Key_Down);
    QTreeWidgetItem *chosen = SelectedRow(window->ListView1);
    QVERIFY(chosen);
    // Ctrl+Return opens the details of the current row, which should be that second row.
    QTest::keyClick(window->ListView1, Qt::Key_Return, Qt::ControlModifier);
    auto *info = window->findChild<frmInfo *>();
    QVERIFY(info && info->isVisible());
    QCOMPARE(info->FieldText(1), chosen->text(ColName));

    // Tab in the details window goes through its fields, the long ones too.
    QApplication::setActiveWindow(info);
    QVERIFY(QTest::qWaitForWindowActive(info));
    // TabWalk records the focus order starting from the first field and must visit TxtInf(0) to
    // TxtInf(11) in order.
    info->findChild<QWidget *>(QStringLiteral("TxtInf(0)"))->setFocus();
    QStringList fields;
    for (int i = 0; i < 12; ++i)
        fields << QStringLiteral("TxtInf(%1)").arg(i);
    QCOMPARE(TabWalk(info), fields);
}

void TestFrmMain::settingsSetCheckMarks_data()
{
    QTest::addColumn<QVariant>("showfrmfo");
    QTest::addColumn<QVariant>("showbig");
    QTest::addColumn<bool>("frmFoChecked");
    QTest::addColumn<bool>("bigChecked");

    // Only the exact text "1" sets a check mark. "0", a missing key and "yes" all leave it clear.
    QTest::newRow("both 1") << QVariant("1") << QVariant("1") << true << true;
    QTest::newRow("0 and missing") << QVariant("0") << QVariant() << false << false;
    QTest::newRow("other text") << QVariant("yes") << QVariant("1") << false << true;
}

void TestFrmMain::settingsSetCheckMarks()
{
    QFETCH(QVariant, showfrmfo);
    QFETCH(QVariant, showbig);
    QFETCH(bool, frmFoChecked);
    QFETCH(bool, bigChecked);

    // The file is removed first so that a key this row does not write is really absent.
    QFile::remove(m_folder->SettingsFile());
    if (showfrmfo.isValid())
        SaveSetting(QStringLiteral("showfrmfo"), showfrmfo);
    if (showbig.isValid())
        SaveSetting(QStringLiteral("showbig"), showbig);

    // There is no wait for a fill: the marks come from the settings while the window opens, not
    // from the list reply.
    frmMain *window = OpenMain(0, 101, 1);
    QCOMPARE(window->menuFrmFo->isChecked(), frmFoChecked);
    QCOMPARE(window->menuShowBig->isChecked(), bigChecked);

    // "文档" toggles its own mark; "详细信息" keeps the mark of the setting.
    window->menuShowBig->trigger();
    QCOMPARE(window->menuShowBig->isChecked(), !bigChecked);
    window->menuFrmFo->trigger();
    QCOMPARE(window->menuFrmFo->isChecked(), frmFoChecked);
    // The window never writes the settings.
    QCOMPARE(GetSetting(QStringLiteral("showbig")), showbig.isValid() ? showbig : QVariant());
}

void TestFrmMain::notReadyCommandsAndCoursewareEvent()
{
    frmMain *window = OpenMain(0, 101, 1);
    QVERIFY(WaitForFill(0));

    // Three unfinished commands each show one information box with the same text.
    window->menuSaveFile->trigger();
    window->menuHelpFile->trigger();
    window->menujb->trigger();
    QCOMPARE(m_boxes->Count(), 3);
    for (const MessageRecord &box : m_boxes->Records()) {
        QCOMPARE(box.text, QStringLiteral("功能尚未完善，关注更新版本！"));
        QCOMPARE(box.icon, MsgIcon::Information);
        QCOMPARE(box.caption, AppTitle());
    }
    // "交班教学管理" hands the list over at once, marked as copied.
    QCOMPARE(m_watch->copyFlags, (QList<bool>{false, true}));

    // Commands without behaviour are not offered.
    for (QAction *command : {window->viewdoc, window->menuHelpOnline, window->menuAddjiaoban})
        QVERIFY2(!command->isVisible(), qPrintable(command->objectName()));
    // The viewdoc command may have no toolbar button at all; if it has one, that button must be
    // hidden.
    QVERIFY(!window->Toolbar1->widgetForAction(window->viewdoc)
            || !window->Toolbar1->widgetForAction(window->viewdoc)->isVisible());
}

void TestFrmMain::readOnlyDisablesChangingCommands()
{
    frmMain *window = OpenMain(1, 101, 1);
    // Read-only is set without waiting for the list, so the checks do not depend on the server
    // reply.
    window->SetReadOnly(true);
    const QList<QAction *> changing{window->AddLine,  window->EditLine,   window->EditType,   window->menuAdd,
                                    window->menuEdit, window->menuEditType, window->menuAddFav, window->menuDelFav};
    for (QAction *command : changing)
        QVERIFY2(!command->isEnabled(), qPrintable(command->objectName()));
    // Commands that only read or list stay enabled.
    for (QAction *command : {window->viewinf, window->Refresh, window->FindListButton, window->menuRefreshInf})
        QVERIFY2(command->isEnabled(), qPrintable(command->objectName()));

    // The greyed commands are explained: "只读" in a status panel and in the caption.
    auto *notice = window->findChild<QLabel *>(QStringLiteral("PanelReadOnly"));
    QVERIFY(notice);
    QVERIFY(notice->isVisible());
    QCOMPARE(notice->text(), QStringLiteral("只读"));
    QVERIFY(!notice->toolTip().isEmpty());
    // Beside the account's name (the second panel), not after the clock.
    auto *accountName = window->findChild<QLabel *>(QStringLiteral("Panel2"));
    QVERIFY(accountName);
    // The status bar places its labels after an event-loop turn, so QTRY polls until the notice
    // sits left of panel 2.
    QTRY_VERIFY(notice->geometry().right() < accountName->geometry().left());
    QCOMPARE(window->windowTitle(), QStringLiteral("Medifolio v") + VersionText() + QStringLiteral(" - 只读"));
    QVERIFY(window->AddLine->toolTip().contains(QStringLiteral("访客")));

    window->SetReadOnly(false);
    for (QAction *command : changing) // a hidden action reads as disabled
        QVERIFY2(command->isEnabled() || !command->isVisible(), qPrintable(command->objectName()));
    QVERIFY(!notice->isVisible());
    QCOMPARE(window->windowTitle(), QStringLiteral("Medifolio v") + VersionText());
    // The read-only hint is removed again, leaving the plain tooltip.
    QCOMPARE(window->AddLine->toolTip(), QStringLiteral("新增记录"));
}

void TestFrmMain::guestIsToldWhy()
{
    // Before the window is shown, as the sign-in does it.
    SetEdition(0);
    // Account 301 added none of the test records, so a personal edition lists nothing for it.
    CurrentAccount() = SignedInAccount{301, 1, 1};
    // The window is built directly instead of through OpenMain, so only the empty-list signal is
    // connected here, by hand.
    m_main = new frmMain;
    std::shared_ptr<MainWatch> watch = m_watch;
    // The lambda holds its own copy of the shared watch, so the counter stays valid for as long as
    // the connection lives.
    connect(m_main, &frmMain::FindListEmpty, m_main, [watch] { ++watch->empties; });
    // Read-only is set before show, because showing the window is what starts the load.
    m_main->SetReadOnly(true);
    m_main->show();
    QVERIFY(m_main->windowTitle().endsWith(QStringLiteral(" - 只读")));

    // A guest of the personal edition lists only records it added, and it
    // adds none: the empty list says so.
    QVERIFY(WaitForEmpty(0));
    const QString status = m_main->PanelText(1);
    QVERIFY2(status.startsWith(QStringLiteral("查询结果：无数据！")), qPrintable(status));
    QVERIFY2(status.contains(QStringLiteral("访客账号不能添加记录")), qPrintable(status));

    // In the other editions a guest sees the records of others, so an empty
    // result keeps the plain text.
    delete m_main.data();
    SetEdition(1);
    CurrentAccount() = SignedInAccount{301, 1, 1};
    m_main = new frmMain;
    connect(m_main, &frmMain::FindListEmpty, m_main, [watch] { ++watch->empties; });
    m_main->SetReadOnly(true);
    m_main->show();
    // Waits for the department list to arrive before replacing it with a search that finds
    // nothing; kWait is the fixture's timeout.
    QTRY_VERIFY_WITH_TIMEOUT(m_main->ListView1->topLevelItemCount() > 0, kWait);
    m_main->OnStartFind(QStringLiteral(" AND name='nobody' LIMIT 0,1000"));
    QVERIFY(WaitForEmpty(1));
    QCOMPARE(m_main->PanelText(1), QStringLiteral("查询结果：无数据！"));
}

void TestFrmMain::columnsFollowTheFont()
{
    frmMain *window = OpenMain(1, 101, 1);
    QVERIFY(WaitForFill(0));
    QTreeWidget *list = window->ListView1;
    QTreeWidgetItem *r1 = RowNamed(window, "R1");
    QVERIFY(r1);

    // At the window's own font and at one and a half times its size (a
    // screen scaled to 150%), every shown column holds its texts whole.
    const QFont normal = list->font();
    for (const qreal scale : {1.0, 1.5}) {
        QFont font = normal;
        font.setPointSizeF(normal.pointSizeF() * scale);
        list->setFont(font);
        const QFontMetrics metrics(list->font());
        const QString date = r1->text(ColDate);
        // The date cell must have more than 6 px to spare beyond its text width.
        QVERIFY(list->columnWidth(ColDate) > metrics.horizontalAdvance(date) + 6);
        const QFontMetrics headerMetrics(list->header()->font());
        for (int column = 0; column < RecordColumnCount; ++column) {
            if (list->columnWidth(column) == 0)
                continue; // hidden
            // Calling through the base class reaches the public sizeHintForColumn, while virtual
            // dispatch still runs the tree's own override.
            const auto *view = static_cast<const QAbstractItemView *>(list);
            QVERIFY2(list->columnWidth(column) >= view->sizeHintForColumn(column),
                     qPrintable(QStringLiteral("column %1 at %2x").arg(column).arg(scale)));
            // The header's text must also fit inside the column, measured with the header's font.
            QVERIFY(list->columnWidth(column) > headerMetrics.horizontalAdvance(list->headerItem()->text(column)));
        }
    }
    // The diagnosis column holds a diagnosis of the editor's 16 characters.
    QVERIFY(list->columnWidth(ColDiagnosis) > QFontMetrics(list->font()).horizontalAdvance(QString(16, QChar(0x9AA8))));
}

void TestFrmMain::quitAsksAndClosesEveryWindow()
{
    frmMain *window = OpenMain(0, 101, 1);
    // A second top-level window, used to check that quitting closes it as well.
    QWidget other;
    other.show();

    // The answer is queued before the trigger; the recorder supplies it when the box is shown.
    m_boxes->QueueAnswer(QMessageBox::No);
    window->menuQuit->trigger();
    QCOMPARE(m_boxes->Count(), 1);
    const MessageRecord box = m_boxes->Records().first();
    QCOMPARE(box.text, QStringLiteral("确定退出吗？"));
    QCOMPARE(box.caption, QStringLiteral("退出"));
    QCOMPARE(box.icon, MsgIcon::Information);
    QCOMPARE(box.buttons, QMessageBox::Yes | QMessageBox::No);
    // Answering No leaves the main window open.
    QVERIFY(window->isVisible());
    QCOMPARE(window->menuQuit->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));

    m_boxes->QueueAnswer(QMessageBox::Yes);
    window->menuQuit->trigger();
    // After Yes the other window is hidden and the main window deletes itself, which the guarded
    // pointer shows.
    QVERIFY(!other.isVisible());
    QTRY_VERIFY(m_main.isNull()); // deleted on close

    // Closing by the frame asks nothing and closes the other windows too.
    window = OpenMain(0, 101, 1);
    other.show();
    window->close();
    QVERIFY(!other.isVisible());
    // The count stays at 2 because closing by the frame showed no box.
    QCOMPARE(m_boxes->Count(), 2);
    QTRY_VERIFY(m_main.isNull());
}

void TestFrmMain::layoutAndDelayedLayout()
{
    frmMain *window = OpenMain(0, 101, 1);
    // OpenMain maximizes the window, so it is restored before a fixed size is set.
    window->showNormal();
    window->resize(1000, 700);
    // Waits until the delayed layout has run and its timer has stopped.
    QTRY_VERIFY(window->centralWidget()->width() > 0 && !window->TimerResize->isActive());

    const QWidget *area = window->centralWidget();
    const int width = area->width();
    const int height = area->height();
    // The image strip is 133 px tall along the bottom with 4 px side margins. For example, an area
    // of 992×650 puts it at (4, 517, 984, 133).
    QCOMPARE(window->ImageListView1->geometry(), QRect(4, height - 133, width - 8, 133));
    // No documents pane: the record list takes its width.
    QCOMPARE(window->ListView1->geometry(), QRect(4, 10, width - 8, height - 10 - 133));
    QVERIFY(!window->findChild<QTreeWidget *>(QStringLiteral("ListView2")));

    window->resize(900, 600);
    // A resize only starts the timer; the layout runs when it fires.
    QVERIFY(window->TimerResize->isActive());
    QTRY_VERIFY(!window->TimerResize->isActive()); // fires once and stops itself

    window->showMinimized();
    QTRY_VERIFY(window->isMinimized());
    // A resize while minimized does not start the timer.
    window->resize(800, 500);
    QVERIFY(!window->TimerResize->isActive());
}

void TestFrmMain::imageStripStatusTexts_data()
{
    QTest::addColumn<QString>("event");
    QTest::addColumn<QList<int>>("numbers");
    QTest::addColumn<QString>("expected");

    // OnGetImageList shows its third number as the image count. OnLoadImageComplete takes a total
    // and an error count. OnAddImg takes a state (0, 1 or 2 set texts; 3 leaves the panel
    // unchanged) and a count.
    QTest::newRow("no images") << "OnGetNoResult" << QList<int>{} << "该记录没有图片！";
    QTest::newRow("list") << "OnGetImageList" << QList<int>{7, 1, 3} << "共有3张图片，正在加载......";
    QTest::newRow("complete") << "OnLoadImageComplete" << QList<int>{3, 0} << "加载完成，共3张图片！";
    QTest::newRow("complete with errors") << "OnLoadImageComplete" << QList<int>{3, 2}
                                          << "加载完成，共3张图片，其中2张图片数据错误未加载";
    QTest::newRow("uploading") << "OnAddImg" << QList<int>{0, 4} << "正在上传......";
    QTest::newRow("uploaded") << "OnAddImg" << QList<int>{1, 4} << "上传完成！共有4张图片";
    QTest::newRow("upload failed") << "OnAddImg" << QList<int>{2, 4} << "上传失败！共有4张图片";
    QTest::newRow("other upload state") << "OnAddImg" << QList<int>{3, 4} << "before";
}

void TestFrmMain::imageStripStatusTexts()
{
    QFETCH(QString, event);
    QFETCH(QList<int>, numbers);
    QFETCH(QString, expected);

    SetEdition(0);
    // The window is a stack object and never shown, so no list load or server request starts.
    frmMain window; // not shown: no load, no request
    // Turning off delete-on-close keeps a close from deleting a stack object.
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    // Seeding Panel1 makes the "unchanged" case observable.
    window.findChild<QLabel *>(QStringLiteral("Panel1"))->setText(QStringLiteral("before"));
    // invokeMethod finds the slot by name in the meta-object and needs a plain char string for it.
    const QByteArray name = event.toLatin1();
    bool invoked = false;
    // Argument counts other than 0, 2 and 3 leave invoked false and fail the check below.
    switch (numbers.size()) {
    case 0: invoked = QMetaObject::invokeMethod(&window, name.constData()); break;
    case 2:
        invoked = QMetaObject::invokeMethod(&window, name.constData(), Q_ARG(int, numbers[0]), Q_ARG(int, numbers[1]));
        break;
    case 3:
        invoked = QMetaObject::invokeMethod(&window, name.constData(), Q_ARG(int, numbers[0]), Q_ARG(int, numbers[1]),
                                            Q_ARG(int, numbers[2]));
        break;
    }
    QVERIFY(invoked);
    QCOMPARE(window.PanelText(1), expected);

    // Deleting an image reports the image's name and the number still left.
    QVERIFY(QMetaObject::invokeMethod(&window, "OnDeleteImg", Q_ARG(QString, QStringLiteral("胸片")), Q_ARG(int, 2)));
    QCOMPARE(window.PanelText(1), QStringLiteral("图像“胸片”已删除，还有2张图像！"));
}

// QTEST_MAIN creates the application object and runs the private slots. The moc include is needed
// because Q_OBJECT is declared in this source file.
QTEST_MAIN(TestFrmMain)
#include "tst_frmmain.moc"
