// The courseware manager against a real record server, opened from the main
// window's "交班教学管理": its panes and layout, the copy of the main list
// (hidden columns and tags included) at once and after every later list,
// check marks, an empty search reported in both windows, and the main
// window's one-row selection turned off while the manager is open.
#include "records/frmfind.h"
#include "records/recordsfixture.h"
#include "teaching/frmworkmanager.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>

using namespace records_fixture;

class TestFrmWorkManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void opensAndCopiesCurrentList();
    void followsListsAndReportsEmptySearch();
    void oneRowSelectionOffWhileOpen();

private:
    // Main window of account 101 with its first list loaded.
    frmMain *OpenMainWindow();
    FrmWorkManager *OpenManager();
    // Every column and the tag of every row are those of the main list.
    void CheckCopy(const QTreeWidget *main, const QTreeWidget *copy);
    void CheckLayout(FrmWorkManager *manager);
    QList<Qt::CheckState> CheckStates(const QTreeWidget *list);
    // Lists the records named name through the main window's search.
    void SearchName(const QString &name);

    RecordsServer m_records;
    std::unique_ptr<TempProgramFolder> m_folder;
    std::unique_ptr<MsgBoxRecorder> m_boxes;
    std::shared_ptr<MainWatch> m_watch;
    QPointer<frmMain> m_main;
    int m_jia = 0;
    int m_yi = 0;
};

void TestFrmWorkManager::initTestCase()
{
    QString error;
    QVERIFY2(m_records.Start(&error), qPrintable(error));
    m_folder = std::make_unique<TempProgramFolder>();

    // Hidden columns with content: doctor, visibility, classification,
    // details, adder.
    const QString more = QStringLiteral("age=%1,sex=%2,type=%3,number='%4',zhenduan='%5',docname='%6',tag='%7'");
    m_jia = m_records.InsertRecord("甲", 101, 1, 0, 0, more.arg(30).arg(1).arg(1).arg("11", "骨折", "张医生", "术后第1天"));
    m_yi = m_records.InsertRecord("乙", 101, 1, 1, 2, more.arg(45).arg(2).arg(2).arg("12", "肺炎", "李医生", "复查"));
    QVERIFY(m_jia > 0 && m_yi > 0);
    QVERIFY(m_records.InsertRecord("丙", 101, 1, 0, 10, more.arg(8).arg(0).arg(0).arg("13", "", "", "")) > 0);
    // Classifications are written by an update only.
    QCOMPARE(m_records.Statement(QStringLiteral("UPDATE info SET treetype='/骨科/上肢' WHERE ID=%1").arg(m_jia)),
             QStringLiteral("updateok"));
}

void TestFrmWorkManager::init()
{
    m_boxes = std::make_unique<MsgBoxRecorder>();
    m_watch = std::make_shared<MainWatch>();
}

void TestFrmWorkManager::cleanup()
{
    delete m_main.data(); // the manager goes with it
    m_boxes.reset();
}

frmMain *TestFrmWorkManager::OpenMainWindow()
{
    m_main = OpenMain(0, 101, 1, m_watch);
    if (!WaitForFill(m_watch, 0))
        return nullptr;
    return m_main;
}

FrmWorkManager *TestFrmWorkManager::OpenManager()
{
    m_main->menujb->trigger();
    const QList<FrmWorkManager *> managers = VisibleChildren<FrmWorkManager>(m_main);
    return managers.size() == 1 ? managers.first() : nullptr;
}

void TestFrmWorkManager::CheckCopy(const QTreeWidget *main, const QTreeWidget *copy)
{
    QCOMPARE(copy->columnCount(), RecordColumnCount);
    QCOMPARE(copy->topLevelItemCount(), main->topLevelItemCount());
    for (int i = 0; i < main->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *source = main->topLevelItem(i);
        const QTreeWidgetItem *row = copy->topLevelItem(i);
        QCOMPARE(RowTag(row), RowTag(source));
        for (int column = 0; column < RecordColumnCount; ++column)
            QCOMPARE(row->text(column), source->text(column));
    }
    for (int column = 0; column < RecordColumnCount; ++column)
        QCOMPARE(copy->columnWidth(column) == 0, main->columnWidth(column) == 0);
}

void TestFrmWorkManager::CheckLayout(FrmWorkManager *manager)
{
    const QWidget *area = manager->centralWidget();
    const QTreeWidget *middle = manager->ListViewX[0];
    const int header = manager->Picture2->height();
    QTRY_COMPARE(manager->ListView1->height(), area->height() - header);
    QCOMPARE(middle->height(), area->height() - header);
    QCOMPARE(manager->ListView1->y(), header);
    QCOMPARE(manager->ListView1->x(), middle->x() + middle->width());
    QCOMPARE(manager->ListView1->width(), area->width() - manager->Picture1->width() - middle->width() - 8);
    QCOMPARE(manager->Picture2->width(), area->width());
    QCOMPARE(manager->CmdSearch->geometry().right(), area->width() - 5);
}

QList<Qt::CheckState> TestFrmWorkManager::CheckStates(const QTreeWidget *list)
{
    QList<Qt::CheckState> states;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        states << list->topLevelItem(i)->checkState(ColID);
    return states;
}

void TestFrmWorkManager::SearchName(const QString &name)
{
    m_main->OnStartFind(QStringLiteral(" AND name='") + name + QStringLiteral("' LIMIT 0,1000"));
}

void TestFrmWorkManager::opensAndCopiesCurrentList()
{
    QVERIFY(OpenMainWindow());
    QCOMPARE(m_main->ListView1->topLevelItemCount(), 3);

    FrmWorkManager *manager = OpenManager();
    QVERIFY(manager);
    QCOMPARE(m_boxes->Texts(), QStringList{"功能尚未完善，关注更新版本！"});
    QCOMPARE(m_boxes->Records().first().icon, MsgIcon::Information);

    QCOMPARE(manager->windowTitle(), QStringLiteral("课件管理"));
    QCOMPARE(manager->MainWindow(), m_main.data());
    QStringList labels;
    for (const QLabel *label : manager->Label1)
        labels << label->text();
    QCOMPARE(labels, (QStringList{"课件列表↓", "已选入的记录↓", "从这里选择记录↓"}));
    QCOMPARE(manager->CmdSearch->text(), QStringLiteral("查找记录(&S)"));
    QCOMPARE(manager->OptWork.size(), 1);
    QCOMPARE(manager->OptWork[0]->text(), QString());
    QVERIFY(manager->OptWork[0]->isCheckable());
    QVERIFY(!manager->OptWork[0]->isEnabled()); // no behaviour yet: disabled, not dead
    QCOMPARE(manager->menuFile->title(), QStringLiteral("文件(&F)"));
    QVERIFY(manager->menuFile->actions().isEmpty());
    QVERIFY(!manager->menuFile->menuAction()->isEnabled());
    QCOMPARE(manager->ListViewX.size(), 1);
    QCOMPARE(manager->ListViewX[0]->columnCount(), RecordColumnCount);
    QCOMPARE(manager->ListViewX[0]->topLevelItemCount(), 0);

    // The list on show is copied at once, hidden columns and tags included.
    CheckCopy(m_main->ListView1, manager->ListView1);
    const QTreeWidgetItem *jia = RowWithId(manager->ListView1, m_jia);
    const QTreeWidgetItem *yi = RowWithId(manager->ListView1, m_yi);
    QVERIFY(jia && yi);
    QCOMPARE(jia->text(ColDoctor), QStringLiteral("张医生"));
    QCOMPARE(jia->text(ColTreeType), QStringLiteral("/骨科/上肢"));
    QCOMPARE(jia->text(ColTag), QStringLiteral("术后第1天"));
    QCOMPARE(yi->text(ColSecret), QStringLiteral("科室"));
    QCOMPARE(yi->text(ColAddNum), QStringLiteral("101"));

    CheckLayout(manager);
    manager->resize(1300, 800);
    CheckLayout(manager);

    // The one manager: the menu again brings it forward.
    m_main->menujb->trigger();
    QCOMPARE(VisibleChildren<FrmWorkManager>(m_main), QList<FrmWorkManager *>{manager});
}

void TestFrmWorkManager::followsListsAndReportsEmptySearch()
{
    QVERIFY(OpenMainWindow());
    FrmWorkManager *manager = OpenManager();
    QVERIFY(manager);
    m_boxes->Clear();

    // A click on a row toggles its check mark, on the box itself too.
    QTreeWidget *choice = manager->ListView1;
    QCOMPARE(CheckStates(choice), QList<Qt::CheckState>(3, Qt::Unchecked));
    const QRect cell = choice->visualItemRect(choice->topLevelItem(1));
    const QPoint checkBox(cell.left() + 10, cell.center().y());
    for (const QPoint &point : {cell.center(), cell.center(), cell.center(), checkBox}) {
        QTest::mouseClick(choice->viewport(), Qt::LeftButton, Qt::NoModifier, point);
        QTest::qWait(QApplication::doubleClickInterval() + 50); // separate clicks, no double-click
    }
    QCOMPARE(CheckStates(choice), (QList<Qt::CheckState>{Qt::Unchecked, Qt::Unchecked, Qt::Unchecked}));
    // The space bar toggles the current row's mark, as a click does.
    choice->setFocus();
    choice->setCurrentItem(choice->topLevelItem(2));
    QTest::keyClick(choice, Qt::Key_Space);
    QCOMPARE(CheckStates(choice), (QList<Qt::CheckState>{Qt::Unchecked, Qt::Unchecked, Qt::Checked}));
    QTest::keyClick(choice, Qt::Key_Space);
    QCOMPARE(CheckStates(choice), QList<Qt::CheckState>(3, Qt::Unchecked));

    // Every later list of the main window is copied; the marks go with it.
    int fills = m_watch->fills;
    m_main->menuday[0]->trigger(); // "今天": one record
    QVERIFY(WaitForFill(m_watch, fills));
    QCOMPARE(ListNames(m_main->ListView1), QStringList{"甲"});
    CheckCopy(m_main->ListView1, choice);
    QCOMPARE(CheckStates(choice), QList<Qt::CheckState>{Qt::Unchecked});

    fills = m_watch->fills;
    m_main->menuday[2]->trigger(); // "最近1周": two
    QVERIFY(WaitForFill(m_watch, fills));
    QCOMPARE(m_main->ListView1->topLevelItemCount(), 2);
    CheckCopy(m_main->ListView1, choice);

    // "查找记录" opens the main window's search window; a search that finds
    // nothing is reported by the manager and in the main window's status.
    manager->CmdSearch->click();
    const QList<FrmFind *> searches = VisibleChildren<FrmFind>(m_main);
    QCOMPARE(searches.size(), 1);
    searches.first()->Txt[0]->setText(QStringLiteral("无此人"));
    const int empties = m_watch->empties;
    searches.first()->CmdOK->click();
    QVERIFY(WaitForEmpty(m_watch, empties));
    QCOMPARE(m_main->PanelText(1), QStringLiteral("查询结果：无数据！"));
    QCOMPARE(m_boxes->Count(), 1);
    const MessageRecord box = m_boxes->Records().first();
    QCOMPARE(box.text, QStringLiteral("未找到记录！"));
    QCOMPARE(box.icon, MsgIcon::Information);
    QCOMPARE(box.caption, QStringLiteral("查找"));
}

void TestFrmWorkManager::oneRowSelectionOffWhileOpen()
{
    QVERIFY(OpenMainWindow());
    QPointer<FrmWorkManager> manager = OpenManager();
    QVERIFY(manager);

    int fills = m_watch->fills;
    SearchName(QStringLiteral("乙"));
    QVERIFY(WaitForFill(m_watch, fills));
    QCOMPARE(ListNames(m_main->ListView1), QStringList{"乙"});
    QCOMPARE(ListNames(manager->ListView1), QStringList{"乙"});
    QVERIFY(!SelectedRow(m_main->ListView1));

    // Closed, the manager no longer hears the main window, which selects a
    // one-row result again.
    manager->close();
    QTRY_VERIFY(manager.isNull());
    fills = m_watch->fills;
    SearchName(QStringLiteral("甲"));
    QVERIFY(WaitForFill(m_watch, fills));
    QCOMPARE(ListNames(m_main->ListView1), QStringList{"甲"});
    QCOMPARE(SelectedRow(m_main->ListView1), m_main->ListView1->topLevelItem(0));

    // Opened anew, it copies the list on show and takes over again.
    manager = OpenManager();
    QVERIFY(manager);
    CheckCopy(m_main->ListView1, manager->ListView1);
    fills = m_watch->fills;
    SearchName(QStringLiteral("丙"));
    QVERIFY(WaitForFill(m_watch, fills));
    QCOMPARE(ListNames(manager->ListView1), QStringList{"丙"});
    QVERIFY(!SelectedRow(m_main->ListView1));
    QCOMPARE(m_boxes->Count(), 2); // the two "功能尚未完善" notes, nothing else
}

QTEST_MAIN(TestFrmWorkManager)
#include "tst_frmworkmanager.moc"
