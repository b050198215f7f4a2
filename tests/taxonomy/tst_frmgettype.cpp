// Record classification against a real record server: the chosen types read
// from a record's classification text, adding and removing types, saving
// with its questions and refusal, closing with changes, guests, pop-ups, and
// the main window's one window per record.
#include "app/appglobals.h"
#include "app/sharedstate.h"
#include "net/hc.h"
#include "net/queryprotocol.h"
#include "records/frmmain.h"
#include "core/recordlist.h"
#include "support/msgboxrecorder.h"
#include "support/realdata.h"
#include "taxonomy/frmgettype.h"
#include "taxonomy/treetype.h"
#include "taxonomyfixture.h"
#include "support/testaccount.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QDate>
#include <QHeaderView>
#include <QScopeGuard>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QToolBar>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

namespace {

// Timeout in milliseconds for the QTRY_*_WITH_TIMEOUT waits on server round trips; the plain QTRY_
// forms are used only where no request is sent.
constexpr int kWait = 15000;

// Column 0 of each top-level entry in list order, which is the readable "name/name" path the
// window shows for each chosen type.
QStringList EntryTexts(const FrmGetType *window)
{
    QStringList texts;
    for (int i = 0; i < window->ListView1->topLevelItemCount(); ++i)
        texts << window->ListView1->topLevelItem(i)->text(0);
    return texts;
}

// Separators become "-" so that an expected list also shows where each separator falls between the
// actions.
QStringList MenuTexts(const QMenu *menu)
{
    QStringList texts;
    for (const QAction *action : menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
}

// Only visible classification windows count, so a window that has been hidden or destroyed drops
// out; the main-window tests rely on windows parented to frmMain being listed here too.
QList<FrmGetType *> OpenClassifications()
{
    QList<FrmGetType *> windows;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *window = qobject_cast<FrmGetType *>(widget); window && window->isVisible())
            windows << window;
    }
    return windows;
}

} // namespace

// One fixture server and one set of types serve every test; init signs in again and gives each
// test a fresh message box recorder, and cleanup destroys whatever window the test left open.
class TestFrmGetType : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void opening_data();
    void opening();
    void addHereAndSaveTwoPaths();
    void removingTypesAndClosingQuestions();
    void savingAnEmptyListAsks();
    void closeWithYesSavesThenCloses();
    void refusedSaveKeepsTheEntries();
    void pathsWithQuotesAreSavedWhole();
    void guestsCannotChangeOrSave();
    void menusAndPopups();
    void classifyWithTheKeyboard();
    void mainWindowOpensOneWindowPerRecord();
    void classificationRoundTripThroughTheMainWindow();
    void saveWithTheServerGoneKeepsEverything();

private:
    // A record of account 101 in department 1, dated today.
    int Record(const QString &treetype, const QString &diagnosis = QStringLiteral("骨折"));
    QString Paths(QString text) const; // {a}, {b}, {c} replaced by the type IDs
    FrmGetType *Open(int recordId);
    void ClickNode(FrmGetType *window, int typeId, Qt::MouseButton button = Qt::LeftButton);
    QString SavedText(int recordId) const { return m_fx->Column("info", "treetype", recordId); }

    std::unique_ptr<TaxonomyFixture> m_fx;
    std::unique_ptr<MsgBoxRecorder> m_boxes;
    std::unique_ptr<QTreeWidget> m_list; // the caller's record list
    QPointer<FrmGetType> m_window;
    int m_a = 0; // "骨", a root
    int m_b = 0; // "股骨", a child of it
    int m_c = 0; // "C型", another root
};

// The three types are created once for all tests, so their IDs stay fixed in m_a, m_b and m_c. A
// fixture that failed to start stops the run and reports the server's error text.
void TestFrmGetType::initTestCase()
{
    m_fx = std::make_unique<TaxonomyFixture>();
    QVERIFY2(m_fx->IsRunning(), qPrintable(m_fx->ErrorString()));
    m_a = m_fx->AddType(1, 0, QStringLiteral("骨"));
    m_b = m_fx->AddType(1, m_a, QStringLiteral("股骨"));
    m_c = m_fx->AddType(1, 0, QStringLiteral("C型"));
    QVERIFY(m_a > 0 && m_b > 0 && m_c > 0);
    // Must follow the AddType calls: the window builds its tree from these loaded rows, so a type
    // added afterwards would not appear until the rows are loaded again.
    m_fx->LoadTreeRowsOf(1, 0);
    SetEdition(1);
}

// Account 101 of department 1 with 0 as the third value; guestsCannotChangeOrSave signs in again
// with 1, and the next init restores this account.
void TestFrmGetType::init()
{
    m_boxes = std::make_unique<MsgBoxRecorder>();
    QString error;
    QVERIFY2(SignInClientAs(m_fx->Server(), SignedInAccount{101, 1, 0}, &error), qPrintable(error));
}

// The window goes first because it was handed m_list and writes saved text into its row. If the
// window already destroyed itself, m_window is null and the delete does nothing.
void TestFrmGetType::cleanup()
{
    delete m_window.data();
    m_list.reset();
    m_boxes.reset();
}

int TestFrmGetType::Record(const QString &treetype, const QString &diagnosis)
{
    // The classification is written by an update, as this window writes it.
    const int id = m_fx->Insert(QStringLiteral("INSERT INTO info SET name='分类',zhenduan='%1',addperson=101,"
                                               "departmentnum=1,secret=1,date='%2'")
                                    .arg(SqlTextEscape(diagnosis),
                                         QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))));
    const QString reply = m_fx->Statement(
        QStringLiteral("UPDATE info SET treetype='%1' WHERE ID=%2").arg(SqlTextEscape(treetype)).arg(id));
    return reply == QLatin1String("updateok") ? id : -1;
}

QString TestFrmGetType::Paths(QString text) const
{
    return text.replace(QLatin1String("{a}"), QString::number(m_a))
        .replace(QLatin1String("{b}"), QString::number(m_b))
        .replace(QLatin1String("{c}"), QString::number(m_c));
}

// Rebuilds the caller's record list with just this record and selects it, since EditType reads the
// record from the selected row. m_window is set before EditType runs, so cleanup removes the
// window even when EditType fails and nullptr is returned.
FrmGetType *TestFrmGetType::Open(int recordId)
{
    m_list = std::make_unique<QTreeWidget>();
    SetupRecordList(m_list.get());
    FillRecordList(m_list.get(), m_fx->Statement(QStringLiteral("SELECT * FROM info WHERE ID=%1").arg(recordId)));
    if (m_list->topLevelItemCount() == 1)
        m_list->topLevelItem(0)->setSelected(true);
    m_window = new FrmGetType;
    if (!m_window->EditType(m_list.get(), QStringLiteral("treeform")))
        return nullptr;
    return m_window;
}

// Scrolling first makes the node's rectangle visible, which matters in the 550-type tree. A failed
// QVERIFY here ends only this helper, not the calling test.
void TestFrmGetType::ClickNode(FrmGetType *window, int typeId, Qt::MouseButton button)
{
    QTreeWidgetItem *node = FindTypeNode(window->TreeView1, TypeNodeKey(typeId));
    QVERIFY(node);
    window->TreeView1->scrollToItem(node);
    QTest::mouseClick(window->TreeView1->viewport(), button, {}, window->TreeView1->visualItemRect(node).center());
}

// Each row gives a stored treetype, the keys the window should read from it and their display
// texts; paths in the stored text are separated by "*".
void TestFrmGetType::opening_data()
{
    QTest::addColumn<QString>("treetype");
    QTest::addColumn<QString>("keys");  // joined by spaces
    QTest::addColumn<QString>("texts"); // joined by spaces

    QTest::newRow("unclassified") << "" << "" << "";
    QTest::newRow("two paths") << "*/{a}/{b}/*/{c}/*" << "/{a}/{b}/ /{c}/" << "骨/股骨 C型";
    QTest::newRow("one-character root name") << "*/{a}/*" << "/{a}/" << "骨";
    // Reading stops at the first path already seen: after /{c}/ and /{a}/ the repeated /{c}/ ends
    // the list, so the later /{a}/{b}/ is never read.
    QTest::newRow("a repeated path ends the list") << "*/{c}/*/{a}/*/{c}/*/{a}/{b}/*" << "/{c}/ /{a}/" << "C型 骨";
    // A stored text this short is read as no classification at all.
    QTest::newRow("shorter than five characters") << "*/1*" << "" << "";
    // An ID missing from the tree keeps its key, but contributes an empty name, so the text is
    // "骨/".
    QTest::newRow("type not in the tree") << "*/{a}/99999/*" << "/{a}/99999/" << "骨/";
}

void TestFrmGetType::opening()
{
    QFETCH(QString, treetype);
    QFETCH(QString, keys);
    QFETCH(QString, texts);

    // On failure the last 400 characters of the server log are printed to show why the record
    // could not be written.
    const int id = Record(Paths(treetype), QStringLiteral("左股骨骨折"));
    QVERIFY2(id > 0, qPrintable(m_fx->Server().log().right(400)));
    FrmGetType *window = Open(id);
    QVERIFY(window);
    QVERIFY(window->isVisible());
    QCOMPARE(window->RecordId(), id);
    QCOMPARE(window->WindowKey(), QStringLiteral("treeform%1").arg(id));
    // The window's tag property carries the same key as WindowKey(), built from "treeform" and the
    // record ID.
    QCOMPARE(window->property("tag").toString(), window->WindowKey());
    QCOMPARE(window->windowTitle(), PaddedId(id) + QStringLiteral(" 左股骨骨折 - 分类管理"));
    QCOMPARE(window->EntryKeys(), Paths(keys).split(QLatin1Char(' '), Qt::SkipEmptyParts));
    QCOMPARE(EntryTexts(window), texts.split(QLatin1Char(' '), Qt::SkipEmptyParts));
    // Department 1 has two roots, 骨 and C型; 股骨 sits under 骨.
    QCOMPARE(window->TreeView1->topLevelItemCount(), 2);
    // Loading entries from the record must not count as a change, or closing would ask to save.
    QVERIFY(!window->IsChanged());
}

void TestFrmGetType::addHereAndSaveTwoPaths()
{
    const int id = Record(QString());
    FrmGetType *window = Open(id);

    ClickNode(window, m_b);
    QCOMPARE(window->TxtPath->text(), QStringLiteral("骨/股骨"));
    window->AddHere();
    ClickNode(window, m_c);
    window->menuAdd->trigger();
    QCOMPARE(window->EntryKeys(), Paths("/{a}/{b}/ /{c}/").split(QLatin1Char(' ')));
    QCOMPARE(EntryTexts(window), (QStringList{"骨/股骨", "C型"}));
    QVERIFY(window->IsChanged());

    // The same type again: refused, and the entry there is selected.
    ClickNode(window, m_b);
    // The current entry is moved to the second one so the test can see the refusal select the
    // existing entry, index 0, instead.
    window->ListView1->setCurrentItem(window->ListView1->topLevelItem(1));
    window->AddHere();
    QCOMPARE(m_boxes->Texts(), QStringList{"该类型已经存在!"});
    QCOMPARE(m_boxes->Records().first().icon, MsgIcon::None);
    QCOMPARE(m_boxes->Records().first().buttons, QMessageBox::Ok);
    QCOMPARE(window->ListView1->currentItem(), window->ListView1->topLevelItem(0));
    QCOMPARE(window->ListView1->topLevelItemCount(), 2);

    // The parent of a chosen type is a path of its own; removing it again
    // leaves the others.
    ClickNode(window, m_a);
    window->AddHere();
    QCOMPARE(window->EntryKeys().size(), 3);
    // menuDel removes the tree's current type, 骨, and only its exact path; "/{a}/{b}/" starts with
    // the same text but stays.
    window->menuDel->trigger();
    QCOMPARE(window->EntryKeys(), Paths("/{a}/{b}/ /{c}/").split(QLatin1Char(' ')));

    // Earlier boxes are dropped so that only the save's message is compared.
    m_boxes->Clear();
    window->CmdSave->click();
    // The window closes only after the server's reply, so the test waits for the QPointer to clear
    // rather than checking right after the click.
    QTRY_VERIFY_WITH_TIMEOUT(!m_window, kWait);
    QCOMPARE(SavedText(id), Paths("*/{a}/{b}/*/{c}/*"));
    QCOMPARE(m_boxes->Texts(), QStringList{"类型已保存！"});
    QCOMPARE(m_boxes->Records().first().icon, MsgIcon::Information);
    QCOMPARE(m_boxes->Records().first().caption, QStringLiteral("完成"));
}

// Covers the messages for commands with nothing selected, commands that find nothing to remove,
// and the three answers to the closing question.
void TestFrmGetType::removingTypesAndClosingQuestions()
{
    const QString stored = Paths("*/{a}/{b}/*");
    const int id = Record(stored);
    FrmGetType *window = Open(id);

    // Nothing selected in the tree.
    window->AddHere();
    window->DeleteHere();
    QCOMPARE(m_boxes->Texts(), (QStringList{"请选择类型位置再添加！", "请选择类型位置再删除！"}));
    for (const MessageRecord &box : m_boxes->Records())
        QCOMPARE(box.icon, MsgIcon::Information);
    m_boxes->Clear();

    // A type that is not in the list, and no entry selected: nothing changes.
    ClickNode(window, m_c);
    window->DeleteHere();
    window->ListView1->clearSelection();
    window->DeleteFromList();
    QCOMPARE(window->ListView1->topLevelItemCount(), 1);
    QVERIFY(!window->IsChanged());
    QCOMPARE(m_boxes->Count(), 0);

    window->ListView1->topLevelItem(0)->setSelected(true);
    window->menuDelList->trigger();
    QCOMPARE(window->ListView1->topLevelItemCount(), 0);
    QVERIFY(window->IsChanged());

    // Closing asks; Cancel keeps the window, No closes it without a request.
    m_boxes->QueueAnswer(QMessageBox::Cancel);
    window->CmdCancel->click();
    QCOMPARE(m_boxes->Count(), 1);
    const MessageRecord question = m_boxes->Records().first();
    QCOMPARE(question.text, QStringLiteral("信息有变动，是否保存?"));
    QCOMPARE(question.icon, MsgIcon::Information);
    QCOMPARE(question.caption, QStringLiteral("退出"));
    QCOMPARE(question.buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    QCOMPARE(question.defaultButton, QMessageBox::Yes); // Enter keeps the changes
    QVERIFY(window->isVisible());
    m_boxes->QueueAnswer(QMessageBox::No);
    window->menuQuit->trigger();
    // No closes without a request, so the short default QTRY timeout is enough here.
    QTRY_VERIFY(!m_window);
    QCOMPARE(m_boxes->Count(), 2);
    // The unchanged server text shows that No sent nothing, even though the list had been emptied.
    QCOMPARE(SavedText(id), stored);
}

// An emptied list is saved only after a question whose default is No.
void TestFrmGetType::savingAnEmptyListAsks()
{
    const QString stored = Paths("*/{c}/*");
    const int id = Record(stored);
    FrmGetType *window = Open(id);
    window->ListView1->topLevelItem(0)->setSelected(true);
    window->DeleteFromList();

    m_boxes->QueueAnswer(QMessageBox::No);
    window->Save();
    QCOMPARE(m_boxes->Count(), 1);
    const MessageRecord question = m_boxes->Records().first();
    QCOMPARE(question.text, QStringLiteral("没有创建任何类型，是否保存？"));
    QCOMPARE(question.caption, QStringLiteral("无类型"));
    QCOMPARE(question.buttons, QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(question.defaultButton, QMessageBox::No);

    // Yes writes the empty text. The save under No sent nothing: had it, the
    // window would have closed on its reply before this one.
    QVERIFY(window->isVisible());
    QCOMPARE(SavedText(id), stored);
    m_boxes->QueueAnswer(QMessageBox::Yes);
    // The Ctrl+S shortcut reaches the window only while it is active, so the test waits for
    // activation before sending the key.
    QVERIFY(QTest::qWaitForWindowActive(window));
    QTest::keySequence(window, QKeySequence(QStringLiteral("Ctrl+S")));
    // The question is asked synchronously on the key press, before any request goes out.
    QCOMPARE(m_boxes->Count(), 2);
    QTRY_VERIFY_WITH_TIMEOUT(!m_window, kWait);
    QCOMPARE(SavedText(id), QString());
}

// Closing with changes asks first; Yes turns the close into a save, and the window goes away only
// once the save succeeds.
void TestFrmGetType::closeWithYesSavesThenCloses()
{
    const int id = Record(QString());
    FrmGetType *window = Open(id);
    ClickNode(window, m_c);
    window->AddHere();

    m_boxes->QueueAnswer(QMessageBox::Yes);
    window->close();
    // The close is held back while the save is pending, so the window is still shown right after
    // close() returns.
    QVERIFY(window->isVisible()); // open until the server confirms
    QTRY_VERIFY_WITH_TIMEOUT(!m_window, kWait);
    QCOMPARE(SavedText(id), Paths("*/{c}/*"));
    QCOMPARE(m_boxes->Texts(), (QStringList{"信息有变动，是否保存?", "类型已保存！"}));
}

// The refusal condition names only this record's ID, so other tests' records are not affected even
// if a failed check skips StopRefusing.
void TestFrmGetType::refusedSaveKeepsTheEntries()
{
    const int id = Record(QString());
    QVERIFY(m_fx->Refuse("no_classify", "UPDATE OF treetype ON info", QStringLiteral("NEW.ID = %1").arg(id)));
    FrmGetType *window = Open(id);
    ClickNode(window, m_b);
    window->AddHere();
    window->Save();
    // The refusal arrives asynchronously, so the test waits until exactly one box has been
    // recorded.
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes->Count(), 1, kWait);
    QCOMPARE(m_boxes->LastText(), QStringLiteral("修改类型失败！"));
    QCOMPARE(m_boxes->Records().last().icon, MsgIcon::Critical);
    QCOMPARE(m_boxes->Records().last().caption, QStringLiteral("服务器错误"));
    QVERIFY(window->isVisible());
    QVERIFY(window->IsChanged());
    QCOMPARE(window->EntryKeys(), QStringList{Paths("/{a}/{b}/")});
    QVERIFY(window->CmdSave->isEnabled()); // ready for another try
    // The caller's row is updated only on success, so after a refusal it still shows the empty
    // text the server holds.
    QCOMPARE(m_list->topLevelItem(0)->text(ColTreeType), QString()); // the row shows what the server holds
    QVERIFY(m_fx->StopRefusing("no_classify"));
}

// The stored text holds a quote and a backslash; the key keeps them unchanged, and the save
// appends the new path after the stored text's closing "*".
void TestFrmGetType::pathsWithQuotesAreSavedWhole()
{
    // A stored path may hold any character but "*"; it goes back escaped.
    const QString stored = Paths("*/{a}/*/x'y\\z/*");
    const int id = Record(stored);
    FrmGetType *window = Open(id);
    QCOMPARE(window->EntryKeys(), (QStringList{Paths("/{a}/"), "/x'y\\z/"}));
    ClickNode(window, m_c);
    window->AddHere();
    window->Save();
    QTRY_VERIFY_WITH_TIMEOUT(!m_window, kWait);
    QCOMPARE(SavedText(id), stored + Paths("/{c}/*"));
}

// With 1 as the third sign-in value the window opens read-only; its commands are greyed and even
// direct calls to the slots change nothing.
void TestFrmGetType::guestsCannotChangeOrSave()
{
    QString error;
    QVERIFY2(SignInClientAs(m_fx->Server(), SignedInAccount{101, 1, 1}, &error), qPrintable(error));
    const QString stored = Paths("*/{c}/*");
    const int id = Record(stored);
    FrmGetType *window = Open(id);
    QVERIFY(window->IsReadOnly());
    // The reason for the greyed commands is shown.
    QVERIFY2(window->windowTitle().endsWith(QStringLiteral("分类管理 - 只读")), qPrintable(window->windowTitle()));
    auto *notice = window->findChild<QLabel *>(QStringLiteral("PanelReadOnly"));
    QVERIFY(notice && notice->isVisible());
    QCOMPARE(notice->text(), QStringLiteral("只读"));
    QCOMPARE(EntryTexts(window), QStringList{"C型"});
    QVERIFY(!window->CmdSave->isEnabled());
    for (QAction *command : {window->menuAdd, window->menuDel, window->menuSave, window->menuDelList})
        QVERIFY2(!command->isEnabled(), qPrintable(command->objectName()));

    ClickNode(window, m_b);
    window->AddHere();
    window->ListView1->topLevelItem(0)->setSelected(true);
    // Direct slot calls bypass the disabled actions; the unchanged count and IsChanged show the
    // slots check the read-only state themselves.
    window->DeleteFromList();
    window->Save();
    QCOMPARE(window->ListView1->topLevelItemCount(), 1);
    QVERIFY(!window->IsChanged());

    // Nothing changed, so close asks no question and sends no request.
    window->close(); // nothing to ask
    QTRY_VERIFY(!m_window);
    QCOMPARE(m_boxes->Count(), 0);
    QCOMPARE(SavedText(id), stored);
}

void TestFrmGetType::menusAndPopups()
{
    FrmGetType *window = Open(Record(Paths("*/{c}/*")));
    // Exposure is needed before clicking at coordinates in the views.
    QVERIFY(QTest::qWaitForWindowExposed(window));

    QStringList bar;
    for (const QAction *action : window->menuBar()->actions())
        bar << action->text();
    QCOMPARE(bar, (QStringList{"开始分类(&T)", "查看节点(&V)", "列表(&L)"}));
    QCOMPARE(window->CmdCancel->text(), QStringLiteral("取消(&C)"));
    QCOMPARE(window->CmdSave->text(), QStringLiteral("保存(&S)"));
    QVERIFY(!window->menuFindTree->isEnabled()); // no behaviour: disabled
    QCOMPARE(MenuTexts(window->menuNode), (QStringList{"添加到这里", "从这里删除", "-", "保存", "-", "退出"}));
    QCOMPARE(window->menuSave->shortcut(), QKeySequence(QStringLiteral("Ctrl+S")));
    QCOMPARE(MenuTexts(window->menuViewNode), (QStringList{"全部收起", "打开根目录", "全部打开"}));
    QCOMPARE(MenuTexts(window->menuList), (QStringList{"从列表删除", "定位类型"}));
    QStringList keys;
    for (const QAction *action : window->Toolbar1->actions())
        keys << action->objectName() + QLatin1Char('=') + action->text();
    QCOMPARE(keys, (QStringList{"CloseNodes=全部收起", "OpenNodeRoot=打开一层", "OpenNodes=全部打开"}));
    QCOMPARE(window->ListView1->headerItem()->text(0), QStringLiteral("类型路径"));
    QCOMPARE(window->ListView1->headerItem()->text(1), QStringLiteral("typeKey"));
    // The key column is kept with zero width, so keys stay in the entries but are not shown.
    QCOMPARE(window->ListView1->columnWidth(1), 0);
    QVERIFY(window->TxtPath->isReadOnly());

    QTreeWidgetItem *root = FindTypeNode(window->TreeView1, TypeNodeKey(m_a));
    window->CloseNodes->trigger();
    QVERIFY(!root->isExpanded());
    window->menuOpenAll->trigger();
    QVERIFY(root->isExpanded());

    // A right click selects the node as well, so the path follows it before menuNode opens.
    ClickNode(window, m_b, Qt::RightButton);
    QCOMPARE(window->TxtPath->text(), QStringLiteral("骨/股骨"));
    QTRY_VERIFY(window->menuNode->isVisible());
    window->menuNode->close();

    // Five pixels above the bottom of the viewport lies below the last row of this three-type
    // tree; the next line checks that no item is there.
    const QPoint empty(window->TreeView1->viewport()->width() / 2, window->TreeView1->viewport()->height() - 5);
    QVERIFY(!window->TreeView1->itemAt(empty));
    QTest::mouseClick(window->TreeView1->viewport(), Qt::RightButton, {}, empty);
    QTRY_VERIFY(window->menuViewNode->isVisible());
    // The node menu appears only for a click on a type, never for empty space.
    QVERIFY(!window->menuNode->isVisible());
    window->menuViewNode->close();

    QTreeWidgetItem *entry = window->ListView1->topLevelItem(0);
    QTest::mouseClick(window->ListView1->viewport(), Qt::RightButton, {}, window->ListView1->visualItemRect(entry).center());
    QTRY_VERIFY(window->menuList->isVisible());
    window->menuList->close();
}

// Tab goes path, tree, list, buttons; Enter on a type adds it, Delete on a
// chosen type removes it, Ctrl+S saves.
void TestFrmGetType::classifyWithTheKeyboard()
{
    // Checks the tab order and the keys: Return on a tree type adds it, Delete on a list entry
    // removes it, and Ctrl+S from the list saves.
    const int id = Record(QString());
    FrmGetType *window = Open(id);
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    QStringList chain;
    window->TxtPath->setFocus();
    // Records the focused widget before each of five Tabs, so five names are collected; where the
    // last Tab lands is not checked.
    for (int i = 0; i < 5; ++i) {
        chain << QApplication::focusWidget()->objectName();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    QCOMPARE(chain, (QStringList{"TxtPath", "TreeView1", "ListView1", "CmdCancel", "CmdSave"}));

    QTreeWidgetItem *c = FindTypeNode(window->TreeView1, TypeNodeKey(m_c));
    QTreeWidgetItem *a = FindTypeNode(window->TreeView1, TypeNodeKey(m_a));
    window->TreeView1->setFocus();
    window->TreeView1->setCurrentItem(a);
    QTest::keyClick(window->TreeView1, Qt::Key_Return);
    window->TreeView1->setCurrentItem(c);
    QTest::keyClick(window->TreeView1, Qt::Key_Return);
    // The path text follows the tree's current item even when it is changed by setCurrentItem and
    // not by a click.
    QCOMPARE(window->TxtPath->text(), QStringLiteral("C型"));
    QCOMPARE(EntryTexts(window), (QStringList{"骨", "C型"}));

    window->ListView1->setFocus();
    window->ListView1->setCurrentItem(window->ListView1->topLevelItem(0));
    QTest::keyClick(window->ListView1, Qt::Key_Delete);
    QCOMPARE(EntryTexts(window), QStringList{"C型"});

    QTest::keyClick(window->ListView1, Qt::Key_S, Qt::ControlModifier);
    QTRY_VERIFY_WITH_TIMEOUT(!m_window, kWait);
    QCOMPARE(SavedText(id), Paths("*/{c}/*"));
    QCOMPARE(m_boxes->Texts(), QStringList{"类型已保存！"});
}

// frmMain loads the records on its own; the test opens windows from its actions and checks there
// is one window per record ID.
void TestFrmGetType::mainWindowOpensOneWindowPerRecord()
{
    const int first = Record(Paths("*/{a}/*"), QStringLiteral("第一"));
    const int second = Record(QString(), QStringLiteral("第二"));
    QPointer<frmMain> main = new frmMain;
    main->show();
    // Records left by earlier tests are listed too, so at least two rows are required, not exactly
    // two.
    QTRY_VERIFY_WITH_TIMEOUT(main->ListView1->topLevelItemCount() >= 2, kWait);
    QVERIFY(QTest::qWaitForWindowActive(main));
    const auto rowOf = [&](int id) {
        for (int i = 0; i < main->ListView1->topLevelItemCount(); ++i) {
            if (RowTag(main->ListView1->topLevelItem(i)) == QString::number(id))
                return main->ListView1->topLevelItem(i);
        }
        // The cast keeps both returns of the lambda the same type; a bare nullptr would not match
        // the item pointer.
        return static_cast<QTreeWidgetItem *>(nullptr);
    };

    // No row selected: nothing opens.
    main->ListView1->clearSelection();
    main->EditType->trigger();
    QVERIFY(OpenClassifications().isEmpty());

    rowOf(first)->setSelected(true);
    QTest::keySequence(main, QKeySequence(QStringLiteral("Ctrl+D")));
    QCOMPARE(OpenClassifications().size(), 1);
    FrmGetType *window = OpenClassifications().first();
    QCOMPARE(window->WindowKey(), QStringLiteral("treeform%1").arg(first));
    QCOMPARE(EntryTexts(window), QStringList{"骨"});
    // The window is a child of the main window, which is why deleting main at the end destroys
    // every open classification window.
    QCOMPARE(window->parentWidget(), main.data());

    // The toolbar button and the menu entry bring the open window back.
    QCOMPARE(main->EditType->text(), QStringLiteral("记录分类"));
    QCOMPARE(main->menuEditType->text(), QStringLiteral("编辑类型(&D)"));
    // Triggering again for the same selected record brings back its window instead of opening a
    // second one, so the count stays 1.
    main->EditType->trigger();
    main->menuEditType->trigger();
    QCOMPARE(OpenClassifications().size(), 1);

    // Another record gets a window of its own.
    main->ListView1->clearSelection();
    rowOf(second)->setSelected(true);
    main->menuEditType->trigger();
    QStringList windowKeys;
    for (const FrmGetType *open : OpenClassifications())
        windowKeys << open->WindowKey();
    windowKeys.sort();
    QStringList expected{QStringLiteral("treeform%1").arg(first), QStringLiteral("treeform%1").arg(second)};
    expected.sort();
    QCOMPARE(windowKeys, expected);
    delete main.data();
    QVERIFY(OpenClassifications().isEmpty());
}

// A department's long tree of hostile names: saved from the main window, the
// classification reaches the server and the list row; the window opened
// again shows it, and its next save keeps it beside the new one.
void TestFrmGetType::classificationRoundTripThroughTheMainWindow()
{
    // 10 roots x (1 + 6 x (1 + 8)) = 10 x 55 = 550 types.
    constexpr int kRoots = 10, kChildren = 6, kGrandchildren = 8; // 550 types
    // Department 2 is used so that department 1's three-type tree stays as the other tests expect
    // it.
    const QVector<int> ids = m_fx->AddTree(2, kRoots, kChildren, kGrandchildren);
    QCOMPARE(ids.size(), kRoots * (1 + kChildren * (1 + kGrandchildren)));
    m_fx->LoadTreeRowsOf(2, 0);
    // Reloads department 1's rows on any exit, including a failed check, so later tests see their
    // own tree again.
    const auto restore = qScopeGuard([this] { m_fx->LoadTreeRowsOf(1, 0); });
    // Index into ids in creation order: each root block is 55 long and each child block 9. For
    // example at(7, 5, 7) = 7 x 55 + 1 + 5 x 9 + 1 + 7 = 439, and at(7, 5, -1) = 431.
    const auto at = [](int root, int child, int grandchild) {
        int index = root * (1 + kChildren * (1 + kGrandchildren));
        if (child >= 0)
            index += 1 + child * (1 + kGrandchildren) + (grandchild >= 0 ? 1 + grandchild : 0);
        return index;
    };
    const int root = at(7, -1, -1), child = at(7, 5, -1), deep = at(7, 5, 7), other = at(2, 0, -1);
    const QString deepPath = QStringLiteral("/%1/%2/%3/").arg(ids[root]).arg(ids[child]).arg(ids[deep]);
    const QString otherPath = QStringLiteral("/%1/%2/").arg(ids[at(2, -1, -1)]).arg(ids[other]);
    // The names are built from the same creation-order indexes as the IDs, so they match the path
    // TxtPath shows.
    const QString deepNames = TaxonomyFixture::TreeTypeName(root) + QLatin1Char('/')
        + TaxonomyFixture::TreeTypeName(child) + QLatin1Char('/') + TaxonomyFixture::TreeTypeName(deep);

    const int id = Record(QString(), QStringLiteral("左股骨颈骨折"));
    QPointer<frmMain> main = new frmMain;
    // Deletes the main window on any exit; if it is already gone, the QPointer is null and the
    // delete does nothing.
    const auto closeMain = qScopeGuard([&] { delete main.data(); });
    main->show();
    // Returns nullptr until the main list has loaded this record, which is what the wait below
    // polls.
    const auto row = [&]() -> QTreeWidgetItem * {
        for (int i = 0; i < main->ListView1->topLevelItemCount(); ++i) {
            if (RowTag(main->ListView1->topLevelItem(i)) == QString::number(id))
                return main->ListView1->topLevelItem(i);
        }
        return nullptr;
    };
    QTRY_VERIFY_WITH_TIMEOUT(row(), kWait);
    // Selects only this record's row, triggers EditType, and returns the window only when exactly
    // one is open.
    const auto open = [&]() -> FrmGetType * {
        main->ListView1->clearSelection();
        row()->setSelected(true);
        main->EditType->trigger();
        return OpenClassifications().size() == 1 ? OpenClassifications().first() : nullptr;
    };

    QPointer<FrmGetType> window = open();
    QVERIFY(window);
    // The tree now shows department 2's ten roots, because its rows were just loaded.
    QCOMPARE(window->TreeView1->topLevelItemCount(), kRoots);
    ClickNode(window, ids[deep]);
    QCOMPARE(window->TxtPath->text(), deepNames);
    window->AddHere();
    m_boxes->Clear();
    window->CmdSave->click();
    // A second save while the first is pending is not sent: the commands
    // wait for the answer, and the one answer is the one reported.
    QVERIFY(window->IsSaving());
    QVERIFY(!window->CmdSave->isEnabled());
    QVERIFY(!window->menuSave->isEnabled());
    QVERIFY(!window->menuAdd->isEnabled());
    // If this AddHere had run, it would have found the same type already listed and shown the
    // duplicate message; the single save message below shows that neither call did anything.
    window->Save();
    window->AddHere();
    QTRY_VERIFY_WITH_TIMEOUT(!window, kWait);
    QCOMPARE(m_boxes->Texts(), QStringList{"类型已保存！"});
    QCOMPARE(SavedText(id), QLatin1Char('*') + deepPath + QLatin1Char('*'));
    // A successful save also writes the new text into the main list's row.
    QCOMPARE(row()->text(ColTreeType), SavedText(id));

    // Reopening reads the classification just saved, then a second path is added beside it: "*" +
    // deepPath + "*" + otherPath + "*".
    window = open();
    QVERIFY(window);
    QCOMPARE(window->EntryKeys(), QStringList{deepPath});
    QCOMPARE(EntryTexts(window), QStringList{deepNames});
    ClickNode(window, ids[other]);
    window->AddHere();
    window->CmdSave->click();
    QTRY_VERIFY_WITH_TIMEOUT(!window, kWait);
    const QString both = QLatin1Char('*') + deepPath + QLatin1Char('*') + otherPath + QLatin1Char('*');
    QCOMPARE(SavedText(id), both);
    QCOMPARE(row()->text(ColTreeType), both);
}

// With the server gone the save is told, the window stays open with its
// entries and the record's row unchanged; once the server is back the
// same save goes through.
void TestFrmGetType::saveWithTheServerGoneKeepsEverything()
{
    const QString stored = Paths("*/{c}/*");
    const int id = Record(stored);
    FrmGetType *window = Open(id);
    // The live address is kept so the same window can save again once it is pointed back at the
    // server.
    const QString live = window->HC1->HostHttpAddr();
    // Local port 1 sends the save somewhere it cannot be delivered, so the request fails.
    window->HC1->InitializePost(QStringLiteral("http://127.0.0.1:1/medfoldir/medifolio.php"));
    ClickNode(window, m_b);
    window->AddHere();
    window->CmdSave->click();
    QVERIFY(!window->CmdSave->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes->Count(), 1, kWait);
    QVERIFY2(m_boxes->LastText().startsWith(QStringLiteral("类型未保存！")), qPrintable(m_boxes->LastText()));
    QCOMPARE(m_boxes->Records().last().icon, MsgIcon::Critical);
    QVERIFY(window->isVisible());
    QVERIFY(window->IsChanged());
    QVERIFY(window->CmdSave->isEnabled());
    // Stored entries come first, then added ones, in the order they were added.
    QCOMPARE(window->EntryKeys(), (QStringList{Paths("/{c}/"), Paths("/{a}/{b}/")}));
    QCOMPARE(m_list->topLevelItem(0)->text(ColTreeType), stored);
    QCOMPARE(SavedText(id), stored);

    window->HC1->InitializePost(live);
    window->CmdSave->click();
    QTRY_VERIFY_WITH_TIMEOUT(!m_window, kWait);
    QCOMPARE(SavedText(id), Paths("*/{c}/*/{a}/{b}/*"));
    QCOMPARE(m_list->topLevelItem(0)->text(ColTreeType), SavedText(id));
}

// Creates the application object and runs the slots, calling init and cleanup around each test.
QTEST_MAIN(TestFrmGetType)
#include "tst_frmgettype.moc"
