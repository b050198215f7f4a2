// Tree administration against a real record server: opening on loaded and
// unloaded tree rows, adding root and child types, the name rules, the
// pending-addition guard, renames shown at once and undone on refusal,
// deletion and restoration, the tree rows kept in step, menus and pop-ups.
#include "app/sharedstate.h"
#include "net/hc.h"
#include "records/frminput.h"
#include "support/msgboxrecorder.h"
#include "taxonomy/frmtreemanager.h"
#include "taxonomy/treetype.h"
#include "taxonomyfixture.h"
#include "support/testaccount.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QQueue>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QtTest>

#include <memory>
#include <optional>

namespace {

// Timeout in milliseconds for every wait on the server. The QTRY_*_WITH_TIMEOUT checks and
// WaitForBox fail the test once it has passed.
constexpr int kWait = 15000;

// Answers every input box the window opens: types the queued text and
// presses OK, or cancels when nothing (or a cancel) is queued.
class InputBoxes : public QObject
{
public:
    // What one input box showed before it was answered. A test can then check the title, prompt,
    // preset text and length limit the window chose for that command.
    struct Asked
    {
        QString title;
        QString prompt;
        QString preset;
        // Read from the line edit's maxLength; the name boxes of this window are expected to say
        // 30.
        int maxLength = 0;
    };

    // The 5 ms timer polls for the whole life of the object. The window's input boxes are modal,
    // so the polls run inside the box's own event loop. That is how a box gets answered while
    // trigger() has not yet returned.
    InputBoxes()
    {
        m_poll.setInterval(5);
        connect(&m_poll, &QTimer::timeout, this, &InputBoxes::Poll);
        m_poll.start();
    }

    // Answers are used in order, one per box that appears, so they must be queued before the
    // command that opens the box.
    void Type(const QString &text) { m_answers.enqueue(text); }
    // Queues a cancel for the next box. An empty queue also cancels, so a box no test expected
    // cannot stall the run.
    void Cancel() { m_answers.enqueue(std::nullopt); }

    QList<Asked> asked;

private:
    // Acts only when the active modal widget is a visible FrmInput; any other modal box is left
    // alone here.
    void Poll()
    {
        auto *box = qobject_cast<FrmInput *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || box->property("answered").toBool())
            return;
        // The box is marked before it is clicked. The timer can fire again while the click is
        // still being handled, and the same box must not be recorded or answered twice.
        box->setProperty("answered", true);
        // Recorded before the text is replaced, so preset holds what the window filled in, such as
        // the current name on a rename.
        asked.append({box->windowTitle(), box->Label1->text(), box->TxtInput1->text(), box->TxtInput1->maxLength()});
        // An empty queue gives nullopt, which takes the cancel branch below.
        const std::optional<QString> answer = m_answers.isEmpty() ? std::nullopt : m_answers.dequeue();
        if (!answer) {
            box->CmdCancel->click();
            return;
        }
        box->TxtInput1->setText(*answer); // cut to the box's maximum length, as typing would be
        box->CmdOk->click();
    }

    QTimer m_poll;
    QQueue<std::optional<QString>> m_answers;
};

// Walks every item depth-first, collapsed ones included, and returns the first whose column 0
// equals text, or nullptr. The const_cast is needed because the iterator takes a non-const tree.
// The tests keep names unique within the department they use.
QTreeWidgetItem *NodeNamed(const QTreeWidget *tree, const QString &text)
{
    for (QTreeWidgetItemIterator it(const_cast<QTreeWidget *>(tree)); *it; ++it) {
        if ((*it)->text(0) == text)
            return *it;
    }
    return nullptr;
}

// A null node yields an empty string, so a missing node fails the QCOMPARE instead of crashing.
// The role holds the picture key the window set, such as rootNode, delNode or outNode.
QString Picture(const QTreeWidgetItem *node)
{
    return node ? node->data(0, TypeNodePictureRole).toString() : QString();
}

// Searches the shared tree rows by ID from index 1 on and returns a pointer to the match, or
// nullptr. Callers that dereference the result directly expect the row to exist by then.
const TreeRow *RowOf(int id)
{
    for (int i = 1; i < TreeRows().size(); ++i) {
        if (TreeRows().at(i).ID == id)
            return &TreeRows().at(i);
    }
    return nullptr;
}

// Separators become "-", so a comparison also checks where the menu is split into groups.
QStringList MenuTexts(const QMenu *menu)
{
    QStringList texts;
    for (const QAction *action : menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
}

} // namespace

// Each test function opens a fresh window against the one server started in initTestCase. Each
// puts its types in its own department number, 1 to 10, so no test sees another's nodes.
class TestFrmTreeManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void opensOnUnloadedRowsAndAddsRootWithApostrophe();
    void addRenameDeleteRestoreAndReopen();
    void secondAdditionWaitsForTheFirstReply();
    void nameRules_data();
    void nameRules();
    void thirtyCharacterNames();
    void renamesInQuickSuccessionAllReachTheServer();
    void menusToolbarAndPopups();
    void commandsActOnTheNodeReachedWithTheKeys();
    void writesWithTheServerGoneAreToldAndKept();
    void longTreeOfHostileNames();

private:
    FrmTreeManager *Open(int department);
    void ClickNode(FrmTreeManager *window, QTreeWidgetItem *node, Qt::MouseButton button = Qt::LeftButton);
    bool WaitForBox(const QString &text);

    // Created once for the whole run, so the server and its tables keep every type added by
    // earlier test functions.
    std::unique_ptr<TaxonomyFixture> m_fx;
    // Both recorders are made anew in init, so counts, records and queued answers start empty in
    // each test function and in each data row of nameRules.
    std::unique_ptr<MsgBoxRecorder> m_boxes;
    std::unique_ptr<InputBoxes> m_inputs;
    // Turns null once the window is destroyed. This lets cleanup delete only a live window and
    // lets a test wait for a closed window to be gone.
    QPointer<FrmTreeManager> m_window;
};

void TestFrmTreeManager::initTestCase()
{
    m_fx = std::make_unique<TaxonomyFixture>();
    // If the server did not start, this failure makes QtTest skip every test function.
    QVERIFY2(m_fx->IsRunning(), qPrintable(m_fx->ErrorString()));
}

void TestFrmTreeManager::init()
{
    m_boxes = std::make_unique<MsgBoxRecorder>();
    m_inputs = std::make_unique<InputBoxes>();
}

void TestFrmTreeManager::cleanup()
{
    // The window goes first, while the recorders still exist; the input poller and the message
    // recorder follow.
    delete m_window.data();
    m_inputs.reset();
    m_boxes.reset();
}

FrmTreeManager *TestFrmTreeManager::Open(int department)
{
    // The archive's administrator 301 keeps department 1; the windows are
    // also tried on department 2, which 301 may not change.
    if (department == 1)
        SignInClientAs(m_fx->Server(), SignedInAccount{301, 1, 2});
    else
        ActWithoutRules(m_fx->Server(), SignedInAccount{301, department, 2});
    // Kept in m_window so cleanup destroys the window even when a test fails midway.
    m_window = FrmTreeManager::ShowManager();
    return m_window;
}

void TestFrmTreeManager::ClickNode(FrmTreeManager *window, QTreeWidgetItem *node, Qt::MouseButton button)
{
    // The QVERIFY leaves only this helper on failure; the calling test goes on to its next check.
    QVERIFY(node);
    // Scrolling first puts the item's rect inside the viewport, so the click at its centre lands
    // on that node and not on whatever row is drawn there.
    window->TreeView1->scrollToItem(node);
    QTest::mouseClick(window->TreeView1->viewport(), button, {}, window->TreeView1->visualItemRect(node).center());
}

bool TestFrmTreeManager::WaitForBox(const QString &text)
{
    // Matches the whole text of any recorded box, not only the last, and returns false after
    // kWait.
    return QTest::qWaitFor([&] { return m_boxes->Texts().contains(text); }, kWait);
}

void TestFrmTreeManager::opensOnUnloadedRowsAndAddsRootWithApostrophe()
{
    // Department 2 has no types, and the rows were never loaded.
    ResetTreeRows();
    // Signs in without loading rows, so the window must fetch them itself and find none.
    ActWithoutRules(m_fx->Server(), SignedInAccount{301, 2, 2});
    QWidget owner;
    owner.show();
    // Opened over a shown owner so its window modality can be checked against that owner.
    m_window = FrmTreeManager::ShowManager(&owner);
    FrmTreeManager *window = m_window;
    QCOMPARE(window->windowModality(), Qt::WindowModal);
    QVERIFY(window->windowState() & Qt::WindowMaximized);
    QCOMPARE(window->windowTitle(), QStringLiteral("分型分类系统管理 - 外科"));

    // The empty department is reported with one information note once the rows arrive, and the
    // tree stays empty.
    QVERIFY(WaitForBox(QStringLiteral("还没有添加节点")));
    QCOMPARE(m_boxes->Records().last().icon, MsgIcon::Information);
    QCOMPARE(window->TreeView1->topLevelItemCount(), 0);

    // Blanks around the name are dropped; the quotes reach the server whole.
    const QString name = QStringLiteral("O'Neil\"s 型");
    // Two spaces on each side; the node, the shared row and the server column are all compared
    // with the trimmed name.
    m_inputs->Type(QStringLiteral("  ") + name + QStringLiteral("  "));
    window->addrootnode->trigger();
    QCOMPARE(m_inputs->asked.size(), 1);
    QCOMPARE(m_inputs->asked[0].title, QStringLiteral("添加根节点"));
    QCOMPARE(m_inputs->asked[0].prompt, QStringLiteral("请输入根节点名称（30字以内，不能含 \\ / * 特殊符号）"));
    QCOMPARE(m_inputs->asked[0].maxLength, 30);
    QCOMPARE(m_inputs->asked[0].preset, QString());
    // -1 right after the trigger means the addition was sent and its reply not yet handled. Once
    // the reply arrives it holds the new type's ID, as checked below.
    QCOMPARE(window->PendingAddition().ID, -1);

    // The node appears only after the server's reply, hence the wait.
    QTRY_COMPARE_WITH_TIMEOUT(window->TreeView1->topLevelItemCount(), 1, kWait);
    const int id = window->PendingAddition().ID;
    QVERIFY(id > 0);
    QTreeWidgetItem *node = window->TreeView1->topLevelItem(0);
    QCOMPARE(node->text(0), name);
    // The node key is built from the new ID, which lets FindTypeNode and TypeIdOfKey work on it.
    QCOMPARE(NodeKeyOf(node), TypeNodeKey(id));
    QCOMPARE(Picture(node), QStringLiteral("rootNode"));
    QCOMPARE(m_fx->Column("bone", "typename", id), name);
    QCOMPARE(m_fx->Column("bone", "departmentnum", id), QStringLiteral("2"));
    QCOMPARE(m_fx->Column("bone", "parentID", id), QStringLiteral("0"));
    const TreeRow *row = RowOf(id);
    QVERIFY(row);
    QCOMPARE(row->typeName, name);
    QCOMPARE(row->parentID, 0);
    QCOMPARE(row->del, 0);
    QCOMPARE(m_boxes->Count(), 1); // nothing but the opening note
}

void TestFrmTreeManager::addRenameDeleteRestoreAndReopen()
{
    // Two roots exist in department 1 before the window opens; the second is marked deleted
    // directly in the table.
    const int old = m_fx->AddType(1, 0, QStringLiteral("旧型"));
    const int gone = m_fx->AddType(1, 0, QStringLiteral("已删"));
    QCOMPARE(m_fx->Statement(QStringLiteral("UPDATE bone SET del=1 WHERE ID=%1").arg(gone)), QStringLiteral("updateok"));
    m_fx->LoadTreeRowsOf(1, 2); // the administrator's rows: deleted types too

    FrmTreeManager *window = Open(1);
    QCOMPARE(window->windowTitle(), QStringLiteral("分型分类系统管理 - 骨科"));
    // A live root and a deleted root are told apart only by their picture key.
    QCOMPARE(Picture(NodeNamed(window->TreeView1, QStringLiteral("旧型"))), QStringLiteral("rootNode"));
    QCOMPARE(Picture(NodeNamed(window->TreeView1, QStringLiteral("已删"))), QStringLiteral("delNode"));

    // A root, then a child of the selected root.
    m_inputs->Type(QStringLiteral("甲'型"));
    window->addrootnode->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(NodeNamed(window->TreeView1, QStringLiteral("甲'型")), kWait);
    QTreeWidgetItem *root = NodeNamed(window->TreeView1, QStringLiteral("甲'型"));
    const int rootId = TypeIdOfKey(NodeKeyOf(root));
    // Selecting the new root makes it the parent of the child added next.
    ClickNode(window, root);
    m_inputs->Type(QStringLiteral("乙型"));
    window->menuAddNode->trigger();
    QCOMPARE(m_inputs->asked.last().title, QStringLiteral("添加子节点"));
    QCOMPARE(m_inputs->asked.last().prompt, QStringLiteral("请输入子节点名称（30字以内，不能含 \\ / * 特殊符号）"));
    // The child appears only after the reply, under the selected root, which is then expanded.
    QTRY_COMPARE_WITH_TIMEOUT(root->childCount(), 1, kWait);
    QTreeWidgetItem *child = root->child(0);
    const int childId = TypeIdOfKey(NodeKeyOf(child));
    QCOMPARE(child->text(0), QStringLiteral("乙型"));
    QCOMPARE(Picture(child), QStringLiteral("outNode"));
    QVERIFY(root->isExpanded());
    QCOMPARE(m_fx->Column("bone", "parentID", childId), QString::number(rootId));
    QCOMPARE(RowOf(childId)->parentID, rootId);

    // A rename shows at once and reaches the rows when the server confirms it.
    ClickNode(window, child);
    QCOMPARE(window->CurrentNode(), child);
    m_inputs->Type(QStringLiteral("丙型"));
    window->editnode->trigger();
    QCOMPARE(m_inputs->asked.last().title, QStringLiteral("修改节点"));
    QCOMPARE(m_inputs->asked.last().prompt, QStringLiteral("请输入新根节点名称（30字以内，不能含 \\ / * 特殊符号）"));
    QCOMPARE(m_inputs->asked.last().preset, QStringLiteral("乙型"));
    // The node shows the new name before any reply; the shared row changes only once the server
    // confirms.
    QCOMPARE(child->text(0), QStringLiteral("丙型"));
    QTRY_COMPARE_WITH_TIMEOUT(RowOf(childId)->typeName, QStringLiteral("丙型"), kWait);
    QCOMPARE(m_fx->Column("bone", "typename", childId), QStringLiteral("丙型"));

    // A refused rename is undone.
    QVERIFY(m_fx->Refuse("no_rename", "UPDATE OF typename ON bone", "NEW.typename = '拒绝'"));
    m_inputs->Type(QStringLiteral("拒绝"));
    window->menuEditNode->trigger();
    // Shown at once like any rename, then put back when the error note arrives.
    QCOMPARE(child->text(0), QStringLiteral("拒绝"));
    QVERIFY(WaitForBox(QStringLiteral("发生未知错误，修改节点信息失败！")));
    QCOMPARE(m_boxes->Records().last().icon, MsgIcon::Critical);
    QCOMPARE(m_boxes->Records().last().caption, QStringLiteral("错误"));
    QCOMPARE(child->text(0), QStringLiteral("丙型"));
    QCOMPARE(RowOf(childId)->typeName, QStringLiteral("丙型"));
    QVERIFY(m_fx->StopRefusing("no_rename"));

    // Deleting asks first; No sends nothing.
    ClickNode(window, root);
    // Cleared so the count below holds only the delete question.
    m_boxes->Clear();
    m_boxes->QueueAnswer(QMessageBox::No);
    window->delnode->trigger();
    // trigger returns after the No, and only the question was shown.
    QCOMPARE(m_boxes->Count(), 1);
    const MessageRecord question = m_boxes->Records().first();
    QCOMPARE(question.text, QStringLiteral("即将删除节点“甲'型”。\n如果删除了该节点，其以下的子节点也将同时删除，所有在此分类的记录将丢失该分类信息！是否继续删除？"));
    QCOMPARE(question.caption, QStringLiteral("特别注意"));
    QCOMPARE(question.buttons, QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(question.defaultButton, QMessageBox::No);
    m_boxes->QueueAnswer(QMessageBox::Yes);
    // The menu action reaches the same command as the toolbar's delnode.
    window->menuDelNode->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(Picture(root), QStringLiteral("delNode"), kWait);
    QCOMPARE(RowOf(rootId)->del, 1);
    QCOMPARE(m_fx->Column("bone", "del", rootId), QStringLiteral("1"));
    // Deleting a node changes only that node's picture and row.
    QCOMPARE(Picture(child), QStringLiteral("outNode")); // its child is untouched

    // Reopening draws the same state from the rows.
    window->close();
    QTRY_VERIFY(!m_window);
    window = Open(1);
    root = NodeNamed(window->TreeView1, QStringLiteral("甲'型"));
    QCOMPARE(Picture(root), QStringLiteral("delNode"));
    QCOMPARE(root->childCount(), 1);
    QCOMPARE(root->child(0)->text(0), QStringLiteral("丙型"));
    QCOMPARE(Picture(NodeNamed(window->TreeView1, QStringLiteral("旧型"))), QStringLiteral("rootNode"));
    // IDs survive the reopening, so keys stay tied to the same types.
    QVERIFY(TypeIdOfKey(NodeKeyOf(NodeNamed(window->TreeView1, QStringLiteral("旧型")))) == old);

    // Restoring needs no question.
    ClickNode(window, root);
    // Restoring is sent straight away; no answer is queued for any question.
    window->undelnode->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(Picture(root), QStringLiteral("rootNode"), kWait);
    QCOMPARE(RowOf(rootId)->del, 0);
    QCOMPARE(m_fx->Column("bone", "del", rootId), QStringLiteral("0"));
    window->close();
    QTRY_VERIFY(!m_window);
    window = Open(1);
    QCOMPARE(Picture(NodeNamed(window->TreeView1, QStringLiteral("甲'型"))), QStringLiteral("rootNode"));
}

void TestFrmTreeManager::secondAdditionWaitsForTheFirstReply()
{
    m_fx->LoadTreeRowsOf(3, 2);
    FrmTreeManager *window = Open(3);
    // Only additions named as below are refused, so the addition is sent and then fails.
    QVERIFY(m_fx->Refuse("no_insert", "INSERT ON bone", "NEW.typename = '坏'"));

    m_inputs->Type(QStringLiteral("坏"));
    window->addrootnode->trigger();
    // The guard is set from the moment the first addition is sent.
    QCOMPARE(window->PendingAddition().ID, -1);
    // No reply can have been handled yet: the second addition is turned away
    // before any input box.
    window->menuAddRootNode->trigger();
    // The second request is refused with a plain OK note, and no name box is asked, so asked stays
    // at 1.
    QCOMPARE(m_boxes->LastText(), QStringLiteral("上一次添加尚未完成，请等待！"));
    QCOMPARE(m_boxes->Records().last().buttons, QMessageBox::Ok);
    QCOMPARE(m_inputs->asked.size(), 1);

    // The refusal comes back as a server-error note, and no node is added.
    QVERIFY(WaitForBox(QStringLiteral("服务器中添加数据失败!")));
    QCOMPARE(m_boxes->Records().last().icon, MsgIcon::Information);
    QCOMPARE(m_boxes->Records().last().caption, QStringLiteral("服务器错误"));
    QVERIFY(!NodeNamed(window->TreeView1, QStringLiteral("坏")));
    QVERIFY(m_fx->StopRefusing("no_insert"));

    // The guard is released: the next addition goes through.
    const int rowsBefore = int(TreeRows().size());
    m_inputs->Type(QStringLiteral("好"));
    window->addrootnode->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(NodeNamed(window->TreeView1, QStringLiteral("好")), kWait);
    QCOMPARE(int(TreeRows().size()), rowsBefore + 1);

    // A request that fails on the way is shown and releases the guard too.
    m_boxes->Clear();
    // Points the connection at an address where nothing answers, so the next request fails before
    // reaching the server. The window is not pointed back, since cleanup deletes it.
    window->HC1->InitializePost(QStringLiteral("http://127.0.0.1:1/medfoldir/medifolio.php"));
    m_inputs->Type(QStringLiteral("无路"));
    window->addrootnode->trigger();
    // Boxes were cleared above, so this one box is the failure itself.
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes->Count(), 1, kWait);
    QCOMPARE(m_boxes->Records().first().icon, MsgIcon::Critical);
    // The guard is released even though no reply came.
    QVERIFY(window->PendingAddition().ID != -1);
    QVERIFY(!NodeNamed(window->TreeView1, QStringLiteral("无路")));
}

// Each row runs one command with one typed answer. Blank names are dropped without a note, names
// with \, / or * get the error note, and a cancel does nothing.
void TestFrmTreeManager::nameRules_data()
{
    QTest::addColumn<QString>("command"); // root, child, rename
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("box"); // the message shown; empty: none

    const QString special = QStringLiteral("不能含有特殊字符！");
    // Three blanks trim to nothing, so nothing is sent and no box is shown.
    QTest::newRow("root: blank") << "root" << "   " << "";
    QTest::newRow("root: slash") << "root" << "a/b" << special;
    QTest::newRow("root: backslash") << "root" << "a\\b" << special;
    QTest::newRow("child: star") << "child" << "a*b" << special;
    // A null string makes nameRules queue a cancel instead of text.
    QTest::newRow("child: cancelled") << "child" << QString() << "";
    QTest::newRow("rename: slash") << "rename" << "x/y" << special;
    QTest::newRow("rename: blank") << "rename" << " " << "";
}

void TestFrmTreeManager::nameRules()
{
    QFETCH(QString, command);
    QFETCH(QString, typed);
    QFETCH(QString, box);

    // One type of a department of its own; no row changes it.
    static const int ruleType = m_fx->AddType(4, 0, QStringLiteral("规则"));
    QVERIFY(ruleType > 0);
    m_fx->LoadTreeRowsOf(4, 2);
    FrmTreeManager *window = Open(4);
    QTreeWidgetItem *node = NodeNamed(window->TreeView1, QStringLiteral("规则"));
    ClickNode(window, node);
    // Roots plus the node's children are counted, so an addition of either kind would change the
    // sum.
    const int nodes = window->TreeView1->topLevelItemCount() + node->childCount();

    if (typed.isNull())
        m_inputs->Cancel();
    else
        m_inputs->Type(typed);
    if (command == QLatin1String("root"))
        window->addrootnode->trigger();
    else if (command == QLatin1String("child"))
        window->addnode->trigger();
    else
        window->editnode->trigger();

    // One name box was asked in every row, the cancelled one included.
    QCOMPARE(m_inputs->asked.size(), 1);
    QCOMPARE(m_boxes->Texts(), box.isEmpty() ? QStringList() : QStringList{box});
    if (!box.isEmpty()) {
        QCOMPARE(m_boxes->Records().first().icon, MsgIcon::Critical);
        QCOMPARE(m_boxes->Records().first().caption, QStringLiteral("失败"));
    }
    // Nothing was sent and nothing changed.
    QVERIFY(window->PendingAddition().ID != -1);
    QCOMPARE(node->text(0), QStringLiteral("规则"));
    QCOMPARE(window->TreeView1->topLevelItemCount() + node->childCount(), nodes);
}

void TestFrmTreeManager::thirtyCharacterNames()
{
    m_fx->LoadTreeRowsOf(5, 2);
    FrmTreeManager *window = Open(5);
    // Thirty copies of one character, the box's full length.
    const QString thirty = QString(30, QChar(u'长'));
    m_inputs->Type(thirty + QStringLiteral("尾")); // the box takes no 31st character
    window->addrootnode->trigger();
    // The ID turns positive once the reply is handled; the column then holds exactly thirty
    // characters, the 31st cut by the box.
    QTRY_VERIFY_WITH_TIMEOUT(window->PendingAddition().ID > 0, kWait);
    QCOMPARE(m_fx->Column("bone", "typename", window->PendingAddition().ID), thirty);
    QVERIFY(NodeNamed(window->TreeView1, thirty));

    // Without a selected node a child cannot be added, and no box asks.
    window->TreeView1->clearSelection();
    window->addnode->trigger();
    QCOMPARE(m_boxes->LastText(), QStringLiteral("请选择节点后再添加子节点！"));
    QCOMPARE(m_boxes->Records().last().icon, MsgIcon::Information);
    QCOMPARE(m_inputs->asked.size(), 1);
}

void TestFrmTreeManager::renamesInQuickSuccessionAllReachTheServer()
{
    const int x = m_fx->AddType(6, 0, QStringLiteral("X型"));
    const int y = m_fx->AddType(6, 0, QStringLiteral("Y型"));
    m_fx->LoadTreeRowsOf(6, 2);
    FrmTreeManager *window = Open(6);

    // The second rename is asked before the first is answered.
    ClickNode(window, NodeNamed(window->TreeView1, QStringLiteral("X型")));
    // Both renames are sent before the event loop has handled any reply.
    m_inputs->Type(QStringLiteral("X二"));
    window->editnode->trigger();
    ClickNode(window, NodeNamed(window->TreeView1, QStringLiteral("Y型")));
    m_inputs->Type(QStringLiteral("Y二"));
    window->editnode->trigger();

    // Once the second rename is confirmed, the first must be confirmed too, in the rows, the table
    // and the tree, with no error box shown.
    QTRY_COMPARE_WITH_TIMEOUT(RowOf(y)->typeName, QStringLiteral("Y二"), kWait);
    QCOMPARE(RowOf(x)->typeName, QStringLiteral("X二"));
    QCOMPARE(m_fx->Column("bone", "typename", x), QStringLiteral("X二"));
    QCOMPARE(m_fx->Column("bone", "typename", y), QStringLiteral("Y二"));
    QVERIFY(NodeNamed(window->TreeView1, QStringLiteral("X二")));
    QVERIFY(NodeNamed(window->TreeView1, QStringLiteral("Y二")));
    QCOMPARE(m_boxes->Count(), 0);
}

void TestFrmTreeManager::menusToolbarAndPopups()
{
    // A three-level chain: root, child and grandchild.
    const int top = m_fx->AddType(7, 0, QStringLiteral("菜单根"));
    const int mid = m_fx->AddType(7, top, QStringLiteral("菜单子"));
    m_fx->AddType(7, mid, QStringLiteral("菜单孙"));
    m_fx->LoadTreeRowsOf(7, 2);
    FrmTreeManager *window = Open(7);
    // Clicks and pop-up menus need the window on screen.
    QVERIFY(QTest::qWaitForWindowExposed(window));

    QStringList keys;
    // Object names and texts in order, separators skipped.
    for (const QAction *action : window->Toolbar1->actions()) {
        if (!action->isSeparator())
            keys << action->objectName() + QLatin1Char('=') + action->text();
    }
    QCOMPARE(keys, (QStringList{"CloseNodes=全部收起", "OpenNodeRoot=打开一层", "OpenNodes=全部打开",
                                "addnode=添加子节点", "addrootnode=添加根节点", "editnode=修改节点",
                                "undelnode=恢复节点", "delnode=删除节点"}));
    QStringList bar;
    for (const QAction *action : window->menuBar()->actions())
        bar << action->text();
    QCOMPARE(bar, (QStringList{"节点管理(&N)", "操作(&O)"}));
    QCOMPARE(MenuTexts(window->menuMain),
             (QStringList{"添加子节点", "添加根节点", "-", "修改节点", "恢复节点", "-", "删除节点"}));
    QCOMPARE(MenuTexts(window->menuControl), (QStringList{"全部收起", "打开根目录", "全部打开"}));

    // Without a highlighted node, rename, delete and restore do nothing,
    // also when the tree has made its first node current on taking the focus.
    window->TreeView1->setFocus();
    // NoUpdate makes the first node current without selecting it, as taking the focus does. The
    // commands act only on the highlighted node, so each of the three does nothing.
    window->TreeView1->setCurrentItem(window->TreeView1->topLevelItem(0), 0, QItemSelectionModel::NoUpdate);
    window->editnode->trigger();
    window->delnode->trigger();
    window->undelnode->trigger();
    QCOMPARE(m_inputs->asked.size(), 0);
    QCOMPARE(m_boxes->Count(), 0);

    // The expand commands.
    QTreeWidgetItem *root = NodeNamed(window->TreeView1, QStringLiteral("菜单根"));
    QTreeWidgetItem *middle = NodeNamed(window->TreeView1, QStringLiteral("菜单子"));
    // Open-all expands every level and close-all collapses every level. Open-root expands only the
    // top level, so the middle node, which has a child, stays shut.
    window->OpenNodes->trigger();
    QVERIFY(root->isExpanded() && middle->isExpanded());
    window->menuCloseAll->trigger();
    QVERIFY(!root->isExpanded() && !middle->isExpanded());
    window->menuOpenRoot->trigger();
    QVERIFY(root->isExpanded() && !middle->isExpanded());

    // A right click on a node records it and pops up the node menu.
    ClickNode(window, middle, Qt::RightButton);
    QCOMPARE(window->CurrentNode(), middle);
    // Waits for the node menu to become visible after the right click.
    QTRY_VERIFY(window->menuMain->isVisible());
    QVERIFY(!window->menuControl->isVisible());
    window->menuMain->close();

    // A right click on empty space pops up the view menu.
    const QPoint empty(window->TreeView1->viewport()->width() / 2, window->TreeView1->viewport()->height() - 5);
    QVERIFY(!window->TreeView1->itemAt(empty));
    QTest::mouseClick(window->TreeView1->viewport(), Qt::RightButton, {}, empty);
    QTRY_VERIFY(window->menuControl->isVisible());
    QVERIFY(!window->menuMain->isVisible());
    window->menuControl->close();
}

// The commands act on the node the arrow keys have highlighted, not on the
// node clicked last, and the keys of the commands reach them.
void TestFrmTreeManager::commandsActOnTheNodeReachedWithTheKeys()
{
    const int first = m_fx->AddType(10, 0, QStringLiteral("键盘甲"));
    const int second = m_fx->AddType(10, 0, QStringLiteral("键盘乙"));
    const int third = m_fx->AddType(10, 0, QStringLiteral("键盘丙"));
    // Three roots, with the middle one marked deleted in the table.
    QCOMPARE(m_fx->Statement(QStringLiteral("UPDATE bone SET del=1 WHERE ID=%1").arg(second)), QStringLiteral("updateok"));
    m_fx->LoadTreeRowsOf(10, 2);
    FrmTreeManager *window = Open(10);
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window)); // the command keys work in the active window
    QTreeWidgetItem *nodeFirst = NodeNamed(window->TreeView1, QStringLiteral("键盘甲"));
    QTreeWidgetItem *nodeSecond = NodeNamed(window->TreeView1, QStringLiteral("键盘乙"));
    QTreeWidgetItem *nodeThird = NodeNamed(window->TreeView1, QStringLiteral("键盘丙"));
    QCOMPARE(Picture(nodeSecond), QStringLiteral("delNode"));

    // Clicked the first, arrowed down to the deleted second: "恢复节点"
    // restores the second and leaves the first alone.
    ClickNode(window, nodeFirst);
    window->TreeView1->setFocus();
    QTest::keyClick(window->TreeView1, Qt::Key_Down);
    // The arrow key moves the highlight, so the commands now act on the second node even though
    // the first was clicked.
    QCOMPARE(window->CurrentNode(), nodeSecond);
    window->undelnode->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(Picture(nodeSecond), QStringLiteral("rootNode"), kWait);
    QCOMPARE(m_fx->Column("bone", "del", second), QStringLiteral("0"));
    QCOMPARE(m_fx->Column("bone", "del", first), QStringLiteral("0"));

    // Down once more and the Delete key: the question names that node; No
    // leaves it, Yes deletes it and no other.
    QTest::keyClick(window->TreeView1, Qt::Key_Down);
    QCOMPARE(window->CurrentNode(), nodeThird);
    m_boxes->QueueAnswer(QMessageBox::No);
    // The Delete key reaches the delete command; answering No leaves the node as it was.
    QTest::keyClick(window->TreeView1, Qt::Key_Delete);
    QCOMPARE(m_boxes->Count(), 1);
    QVERIFY2(m_boxes->LastText().startsWith(QStringLiteral("即将删除节点“键盘丙”。")), qPrintable(m_boxes->LastText()));
    m_boxes->QueueAnswer(QMessageBox::Yes);
    // The toolbar action, answered Yes this time, deletes the same highlighted node.
    window->delnode->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(Picture(nodeThird), QStringLiteral("delNode"), kWait);
    QCOMPARE(m_fx->Column("bone", "del", third), QStringLiteral("1"));
    QCOMPARE(Picture(nodeFirst), QStringLiteral("rootNode"));
    QCOMPARE(Picture(nodeSecond), QStringLiteral("rootNode"));

    // F2 renames the highlighted node.
    QTest::keyClick(window->TreeView1, Qt::Key_Up);
    m_inputs->Type(QStringLiteral("键盘乙二"));
    QTest::keyClick(window->TreeView1, Qt::Key_F2);
    // The preset is the name before the rename, taken from the highlighted node.
    QCOMPARE(m_inputs->asked.last().preset, QStringLiteral("键盘乙"));
    QTRY_COMPARE_WITH_TIMEOUT(m_fx->Column("bone", "typename", second), QStringLiteral("键盘乙二"), kWait);
    QCOMPARE(nodeFirst->text(0), QStringLiteral("键盘甲"));
}

// Every change with the server gone: the message names the change that did
// not happen, the tree shows what the server holds, the typed name is
// offered again, and the same change goes through once the server is back.
void TestFrmTreeManager::writesWithTheServerGoneAreToldAndKept()
{
    const int rootId = m_fx->AddType(8, 0, QStringLiteral("停机根"));
    const int childId = m_fx->AddType(8, rootId, QStringLiteral("停机子"));
    m_fx->LoadTreeRowsOf(8, 2);
    FrmTreeManager *window = Open(8);
    QTreeWidgetItem *root = NodeNamed(window->TreeView1, QStringLiteral("停机根"));
    QTreeWidgetItem *child = NodeNamed(window->TreeView1, QStringLiteral("停机子"));
    // Kept so the working server can be restored later in this test.
    const QString live = window->HC1->HostHttpAddr();
    // Nothing answers at this address, so every write below fails before reaching the server.
    window->HC1->InitializePost(QStringLiteral("http://127.0.0.1:1/medfoldir/medifolio.php"));
    // Every failure text ends with this suffix.
    const QString gone = QStringLiteral("\n无法连接到服务器！");
    // A quote, a percent sign, an underscore and an emoji in one name; it must survive the failure
    // and the retry unchanged.
    const QString added = QStringLiteral("新'型 100%_😷");

    m_inputs->Type(added);
    window->addrootnode->trigger();
    QVERIFY(WaitForBox(QStringLiteral("节点“") + added + QStringLiteral("”未能添加！") + gone));
    // The guard is released after the failed addition.
    QVERIFY(window->PendingAddition().ID != -1);
    QVERIFY(!NodeNamed(window->TreeView1, added));

    ClickNode(window, child);
    m_inputs->Type(QStringLiteral("改名"));
    window->editnode->trigger();
    QCOMPARE(child->text(0), QStringLiteral("改名")); // shown at once
    // The rename was shown at once, then put back to the name the server holds.
    QVERIFY(WaitForBox(QStringLiteral("节点名称未能修改为“改名”！") + gone));
    QCOMPARE(child->text(0), QStringLiteral("停机子")); // what the server still holds
    QCOMPARE(RowOf(childId)->typeName, QStringLiteral("停机子"));

    ClickNode(window, root);
    // Answered Yes so the delete is actually sent and fails.
    m_boxes->QueueAnswer(QMessageBox::Yes);
    window->delnode->trigger();
    QVERIFY(WaitForBox(QStringLiteral("节点未能删除！") + gone));
    // Restoring the same root fails as well, leaving its picture and row as they were.
    window->undelnode->trigger();
    QVERIFY(WaitForBox(QStringLiteral("节点未能恢复！") + gone));
    QCOMPARE(Picture(root), QStringLiteral("rootNode"));
    QCOMPARE(RowOf(rootId)->del, 0);
    // Each failure box is critical.
    for (const MessageRecord &box : m_boxes->Records()) {
        if (box.text.endsWith(gone))
            QCOMPARE(box.icon, MsgIcon::Critical);
    }
    // The table itself was never changed.
    QCOMPARE(m_fx->Column("bone", "typename", childId), QStringLiteral("停机子"));
    QCOMPARE(m_fx->Column("bone", "del", rootId), QStringLiteral("0"));

    // The server is back: the boxes offer what was typed, and it goes through.
    window->HC1->InitializePost(live);
    m_boxes->Clear();
    m_inputs->Type(added);
    window->menuAddRootNode->trigger();
    // The name box offers the name from the failed addition, and the same text is typed again.
    QCOMPARE(m_inputs->asked.last().preset, added);
    QTRY_VERIFY_WITH_TIMEOUT(NodeNamed(window->TreeView1, added), kWait);
    QCOMPARE(m_fx->Column("bone", "typename", window->PendingAddition().ID), added);

    ClickNode(window, child);
    m_inputs->Type(QStringLiteral("改名"));
    window->menuEditNode->trigger();
    // The rename box likewise offers the name that failed.
    QCOMPARE(m_inputs->asked.last().preset, QStringLiteral("改名"));
    QTRY_COMPARE_WITH_TIMEOUT(RowOf(childId)->typeName, QStringLiteral("改名"), kWait);
    QCOMPARE(m_fx->Column("bone", "typename", childId), QStringLiteral("改名"));

    ClickNode(window, root);
    m_boxes->QueueAnswer(QMessageBox::Yes);
    window->delnode->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(Picture(root), QStringLiteral("delNode"), kWait);
    QCOMPARE(m_fx->Column("bone", "del", rootId), QStringLiteral("1"));
    // Only the question was shown this time, so no failure box.
    QCOMPARE(m_boxes->Texts(), QStringList{"即将删除节点“停机根”。\n如果删除了该节点，其以下的子节点也将同时删除，所有在此分类的记录将丢失该分类信息！是否继续删除？"});
}

// A department's long tree of hostile names is drawn whole, and names with
// quotes, percent signs, emoji and characters outside GBK go to the server
// and back unchanged.
void TestFrmTreeManager::longTreeOfHostileNames()
{
    // AddTree returns the IDs it created; this test expects 550 for these arguments.
    const QVector<int> ids = m_fx->AddTree(9, 10, 6, 8);
    QCOMPARE(ids.size(), 550);
    m_fx->LoadTreeRowsOf(9, 2);
    FrmTreeManager *window = Open(9);
    int nodes = 0;
    // Every drawn node must map back to a created ID and carry the fixture's name for that index;
    // the count must match too.
    for (QTreeWidgetItemIterator it(window->TreeView1); *it; ++it) {
        const int index = int(ids.indexOf(TypeIdOfKey(NodeKeyOf(*it))));
        QVERIFY(index >= 0);
        QCOMPARE((*it)->text(0), TaxonomyFixture::TreeTypeName(index));
        ++nodes;
    }
    QCOMPARE(nodes, ids.size());

    // The type with the last ID; ClickNode scrolls to it before clicking.
    QTreeWidgetItem *deep = FindTypeNode(window->TreeView1, TypeNodeKey(ids.last()));
    QVERIFY(deep);
    // Quotes, an emoji, a character outside the Basic Multilingual Plane and ß.
    const QString renamed = QStringLiteral("O'Brien \"引号\" 😷𠮷 ß");
    ClickNode(window, deep);
    m_inputs->Type(renamed);
    window->editnode->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(RowOf(ids.last())->typeName, renamed, kWait);
    QCOMPARE(m_fx->Column("bone", "typename", ids.last()), renamed);

    // Percent signs and underscores between quoted text.
    const QString child = QStringLiteral("100% 完成_率 %_% 'x'");
    m_inputs->Type(child);
    window->addnode->trigger();
    // The child goes under the renamed deep node, since it is still selected.
    QTRY_COMPARE_WITH_TIMEOUT(deep->childCount(), 1, kWait);
    const int childId = TypeIdOfKey(NodeKeyOf(deep->child(0)));
    QCOMPARE(m_fx->Column("bone", "typename", childId), child);
    QCOMPARE(m_fx->Column("bone", "parentID", childId), QString::number(ids.last()));
    QCOMPARE(m_boxes->Count(), 0);
}

QTEST_MAIN(TestFrmTreeManager)
#include "tst_frmtreemanager.moc"
