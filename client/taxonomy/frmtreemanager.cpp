/*
 * Lets an administrator edit the department's type tree. Each command asks for a name or a
 * confirmation, changes the node at once where it can, and sends one statement to the record
 * server through HC1. Replies come back to OnResponseSuccess or OnResponseError by task number.
 * Additions are tracked one at a time through m_pending. Renames, deletions and restorations go
 * through SendNodeRequest, which keeps one request per task in flight and queues the rest. Nodes
 * are addressed by their index in m_nodes, so a late reply still finds its node, and confirmed
 * changes are copied into the shared tree rows so that later drawings of the tree match.
 */
#include "taxonomy/frmtreemanager.h"

#include "app/appglobals.h"
#include "app/msgbox.h"
#include "app/namedaction.h"
#include "net/hc.h"
#include "net/queryprotocol.h"
#include "net/recordserverlink.h"
#include "records/frminput.h"
#include "taxonomy/treetype.h"
#include "taxonomy/treewindow.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QMenuBar>
#include <QMouseEvent>
#include <QToolBar>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

namespace {

// Task numbers of HC1.
enum Task : int {
    // TaskLoad and TaskAdd replies are matched by task number alone. The other three are matched
    // through m_inFlight, keyed by these numbers, which SendNodeRequest narrows to qint16 when
    // sending.
    TaskLoad = 1,    // the department's live types, when the tree rows are not loaded
    TaskAdd = 2,     // insert a type
    TaskDelete = 3,  // mark a type deleted (extId: node index)
    TaskRename = 4,  // rename a type (extId: node index)
    TaskRestore = 5, // mark a type live again (extId: node index)
};

// Maximum name length handed to the input box, for both additions and renames.
constexpr int kNameLength = 30;

// A type name may not hold the characters that build type paths and
// classification texts.
bool HasSpecialCharacter(const QString &name)
{
    // Any backslash, slash or asterisk refuses the name. The callers check the trimmed name, so
    // surrounding spaces never reach the server.
    return name.contains(QLatin1Char('\\')) || name.contains(QLatin1Char('/'))
        || name.contains(QLatin1Char('*'));
}

void RefuseSpecialCharacter()
{
    MsgBox(QStringLiteral("不能含有特殊字符！"), MsgIcon::Critical, QStringLiteral("失败"));
}

} // namespace

FrmTreeManager::FrmTreeManager(QWidget *parent) : QMainWindow(parent, Qt::Window)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("FrmTreeManager"));
    setWindowTitle(QStringLiteral("分型分类系统管理"));
    // An ID of 0 means no addition waits for a reply; only -1 makes AddType refuse a new addition.
    m_pending.ID = 0;

    // Replies to every query sent through HC1 arrive at the two handlers passed here, together
    // with the task number and extId given when sending.
    HC1 = MakeRecordServerLink(this, &FrmTreeManager::OnResponseSuccess, &FrmTreeManager::OnResponseError);

    auto *central = new QWidget(this);
    central->setObjectName(QStringLiteral("centralArea"));
    setCentralWidget(central);
    TreeView1 = MakeTypeTree(central);
    // The viewport filter sees mouse presses before the tree does, which eventFilter relies on to
    // tell a press on a node from a press on empty space. The filter on the tree itself catches
    // the keyboard context-menu event.
    TreeView1->viewport()->installEventFilter(this);
    TreeView1->installEventFilter(this); // the context-menu key
    // itemPressed fires for any button, so a right press on a node also reaches NodeClick, which
    // opens the node menu.
    connect(TreeView1, &QTreeWidget::itemPressed, this, [this](QTreeWidgetItem *node) { NodeClick(node); });
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(TreeView1);

    CreateCommands();
    // Load runs last because it uses HC1 and TreeView1. When the rows are already loaded, it draws
    // and registers the nodes at once.
    Load();
    TreeView1->setFocus();
}

FrmTreeManager::~FrmTreeManager() = default;

FrmTreeManager *FrmTreeManager::ShowManager(QWidget *owner)
{
    auto *window = new FrmTreeManager(owner);
    // Window-modal blocks only the owner's window chain; other top-level windows stay usable.
    if (owner)
        window->setWindowModality(Qt::WindowModal);
    window->showMaximized();
    return window;
}

void FrmTreeManager::CreateCommands()
{
    // The node commands: each has a toolbar button and a menu entry that run
    // the same code. Commands on the highlighted node have a key, which the
    // toolbar names in its tips.
    struct NodeCommand
    {
        // Pointers to members let one loop store each created action in its named field. The
        // button and the menu entry are two separate actions with the same caption.
        QAction *FrmTreeManager::*button;
        const char *buttonName;
        QAction *FrmTreeManager::*entry;
        const char *entryName;
        const char *caption;
        QKeySequence shortcut;
        const char *toolTip; // the button's tip with the key, or null
        void (FrmTreeManager::*run)();
        bool separatorBefore; // in the menu
    };
    const NodeCommand commands[] = {
        {&FrmTreeManager::addnode, "addnode", &FrmTreeManager::menuAddNode, "menuAddNode", "添加子节点",
         QKeySequence(Qt::Key_Insert), "添加子节点 (Insert)", &FrmTreeManager::AddChildType, false},
        {&FrmTreeManager::addrootnode, "addrootnode", &FrmTreeManager::menuAddRootNode, "menuAddRootNode",
         "添加根节点", QKeySequence(), nullptr, &FrmTreeManager::AddRootType, false},
        {&FrmTreeManager::editnode, "editnode", &FrmTreeManager::menuEditNode, "menuEditNode", "修改节点",
         QKeySequence(Qt::Key_F2), "修改节点 (F2)", &FrmTreeManager::RenameCurrentNode, true},
        {&FrmTreeManager::undelnode, "undelnode", &FrmTreeManager::menuUnDelNode, "menuUnDelNode", "恢复节点",
         QKeySequence(), nullptr, &FrmTreeManager::RestoreCurrentNode, false},
        {&FrmTreeManager::delnode, "delnode", &FrmTreeManager::menuDelNode, "menuDelNode", "删除节点",
         QKeySequence(QKeySequence::Delete), "删除节点 (Delete)", &FrmTreeManager::DeleteCurrentNode, true},
    };

    Toolbar1 = AddTreeToolbar(this, TreeView1, CloseNodes, OpenNodeRoot, OpenNodes);
    Toolbar1->addSeparator();
    menuMain = menuBar()->addMenu(QStringLiteral("节点管理(&N)"));
    menuMain->setObjectName(QStringLiteral("menuMain"));
    for (const NodeCommand &command : commands) {
        const QString caption = QString::fromUtf8(command.caption);
        QAction *button = MakeAction(this, command.buttonName, caption);
        // Only the menu entry carries the shortcut, so a key press runs the command once; the
        // button's tip merely names the key.
        QAction *entry = MakeAction(this, command.entryName, caption, command.shortcut);
        this->*command.button = button;
        this->*command.entry = entry;
        if (command.toolTip)
            button->setToolTip(QString::fromUtf8(command.toolTip));
        Toolbar1->addAction(button);
        if (command.separatorBefore)
            menuMain->addSeparator();
        menuMain->addAction(entry);
        // Both actions connect to the same member function from the table, so the toolbar and the
        // menu always run identical code.
        for (QAction *action : {button, entry})
            connect(action, &QAction::triggered, this, command.run);
    }

    menuControl = AddExpandMenu(this, "menuControl", QStringLiteral("操作(&O)"), TreeView1, menuCloseAll, menuOpenRoot,
                                menuOpenAll);
}

void FrmTreeManager::Load()
{
    // The department name is appended to the current title each time Load runs.
    setWindowTitle(windowTitle() + QStringLiteral(" - ") + DepartmentName(CurrentAccount().departmentNum));
    PointAtRecordServer(HC1);
    // A first row with ID -1 marks the rows as already loaded, and the tree is then drawn from
    // them with no query. Otherwise the rows are reset and fetched under TaskLoad, and
    // OnTreeLoaded draws the tree when the reply arrives.
    if (!TreeRows().isEmpty() && TreeRows().first().ID == -1) {
        BuildTypeTree(TreeView1);
        RegisterTreeNodes();
        return;
    }
    ResetTreeRows();
    HC1->ExecuteRemoteQuery(QueryText(TreeRowsStatement(CurrentAccount().departmentNum, false)), TaskLoad);
}

void FrmTreeManager::RegisterTreeNodes()
{
    // Walks the tree in pre-order (parents before children) so every node gets an index. It must
    // run again after any full redraw, because clearing the tree deletes the old items.
    m_nodes.clear();
    for (QTreeWidgetItemIterator it(TreeView1); *it; ++it)
        m_nodes.append(*it);
}

int FrmTreeManager::NodeIndex(QTreeWidgetItem *node) const
{
    // Example: the third node registered yields 3. A node not in m_nodes yields indexOf's -1 plus
    // 1, which is 0, and NodeAt treats 0 as no node.
    return int(m_nodes.indexOf(node)) + 1;
}

QTreeWidgetItem *FrmTreeManager::NodeAt(int index) const
{
    // Out-of-range indexes, including 0, give null, so a reply for a node that is not registered
    // changes nothing.
    return index >= 1 && index <= m_nodes.size() ? m_nodes.at(index - 1) : nullptr;
}

TreeRow *FrmTreeManager::TreeRowOf(int id)
{
    QVector<TreeRow> &rows = TreeRows();
    // Row 0 is skipped: it is the row whose ID Load compares with -1, not a type. An ID not found,
    // including 0 or a negative one, gives null.
    for (int i = 1; i < rows.size(); ++i) {
        if (rows[i].ID == id)
            return &rows[i];
    }
    return nullptr;
}

// ---- Mouse ------------------------------------------------------------------

QTreeWidgetItem *FrmTreeManager::CurrentNode() const
{
    // The tree makes its first node current when it takes the focus without
    // highlighting it; only a highlighted node counts, so that no command
    // acts on a node the user has not chosen.
    QTreeWidgetItem *node = TreeView1->currentItem();
    return node && node->isSelected() ? node : nullptr;
}

bool FrmTreeManager::eventFilter(QObject *watched, QEvent *event)
{
    // Only keyboard-made context-menu events are handled here. Mouse right clicks go through the
    // press and release below, so that a click on a node and a click on empty space get different
    // menus.
    if (watched == TreeView1 && event->type() == QEvent::ContextMenu
        && static_cast<QContextMenuEvent *>(event)->reason() == QContextMenuEvent::Keyboard) {
        // The menu key: the node menu beside the highlighted node, or the
        // view menu when no node is highlighted.
        QTreeWidgetItem *node = CurrentNode();
        if (node) {
            const QRect rect = TreeView1->visualItemRect(node);
            // visualItemRect is in viewport coordinates, hence the mapping through the viewport;
            // the menu opens under the node's lower-left corner.
            menuMain->popup(TreeView1->viewport()->mapToGlobal(rect.bottomLeft()));
        } else {
            // With no highlighted node, the view menu opens at the tree's top-left corner.
            menuControl->popup(TreeView1->mapToGlobal(QPoint(0, 0)));
        }
        // Returning true keeps the tree from handling the event again.
        return true;
    }
    if (watched == TreeView1->viewport()) {
        if (event->type() == QEvent::MouseButtonPress) {
            // Runs before the tree handles the press, so a node click that
            // the press makes comes after this.
            auto *mouse = static_cast<QMouseEvent *>(event);
            m_lastButton = mouse->button();
            m_lastPressPos = mouse->globalPosition().toPoint();
            // Cleared on every press so that a flag left by an earlier node press cannot suppress
            // the view menu.
            m_nodeClicked = false;
        } else if (event->type() == QEvent::MouseButtonRelease) {
            auto *mouse = static_cast<QMouseEvent *>(event);
            // Example: a right press on empty space reaches no node, so m_nodeClicked stays false
            // and the release opens the view menu. A right press on a node already opened the node
            // menu in NodeClick, so nothing opens here.
            if (mouse->button() == Qt::RightButton && !m_nodeClicked)
                menuControl->popup(mouse->globalPosition().toPoint());
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void FrmTreeManager::NodeClick(QTreeWidgetItem *node)
{
    Q_UNUSED(node); // the press has made it the current node
    m_nodeClicked = true;
    // The menu opens at the press position recorded by eventFilter, not at the release.
    if (m_lastButton == Qt::RightButton)
        menuMain->popup(m_lastPressPos);
}

// ---- Commands -----------------------------------------------------------------

void FrmTreeManager::AddChildType()
{
    // Uses the selection rather than CurrentNode; the first selected item becomes the parent.
    const QList<QTreeWidgetItem *> selected = TreeView1->selectedItems();
    if (selected.isEmpty()) {
        MsgBox(QStringLiteral("请选择节点后再添加子节点！"), MsgIcon::Information);
        return;
    }
    AddType(NodeKeyOf(selected.first()));
}

void FrmTreeManager::AddRootType()
{
    // An empty parent key is how AddType tells a root addition from a child addition.
    AddType(QString());
}

void FrmTreeManager::AddType(const QString &parentKey)
{
    // One insert at a time: its reply "new" + ID must belong to the pending type.
    if (m_pending.ID == -1) {
        MsgBox(QStringLiteral("上一次添加尚未完成，请等待！"));
        return;
    }
    const bool root = parentKey.isEmpty();
    const QString title = root ? QStringLiteral("添加根节点") : QStringLiteral("添加子节点");
    const QString prompt = root ? QStringLiteral("请输入根节点名称（30字以内，不能含 \\ / * 特殊符号）")
                                : QStringLiteral("请输入子节点名称（30字以内，不能含 \\ / * 特殊符号）");
    // The box is pre-filled with the name of the last failed addition, which is cleared only when
    // an addition succeeds. An empty answer sends nothing.
    const QString name = ShowInputBox(title, prompt, false, kNameLength, m_retryAddName).trimmed();
    if (name.isEmpty())
        return;
    if (HasSpecialCharacter(name)) {
        RefuseSpecialCharacter();
        return;
    }
    // The pending row is filled before sending, since both reply handlers read the name and parent
    // from it; ID -1 marks the insert as awaiting its reply.
    m_pending = TreeRow{};
    m_pending.ID = -1;
    // Parent ID 0 stands for a root type, which matches OnAdded: it looks up a parent node only
    // when the ID is positive.
    m_pending.parentID = root ? 0 : TypeIdOfKey(parentKey);
    m_pending.typeName = name;
    // The name passes through SqlTextEscape before it goes inside the quoted literal; the
    // department number and parent ID are integers.
    HC1->ExecuteRemoteQuery(QueryText(QStringLiteral("INSERT INTO bone SET departmentnum=")
                                      + QString::number(CurrentAccount().departmentNum)
                                      + QStringLiteral(",parentID=") + QString::number(m_pending.parentID)
                                      + QStringLiteral(",typename='") + SqlTextEscape(name)
                                      + QStringLiteral("'")),
                            TaskAdd);
}

void FrmTreeManager::RenameCurrentNode()
{
    QTreeWidgetItem *node = CurrentNode();
    if (!node)
        return;
    const QString name = ShowInputBox(QStringLiteral("修改节点"),
                                      QStringLiteral("请输入新根节点名称（30字以内，不能含 \\ / * 特殊符号）"), false,
                                      kNameLength, m_retryRename.value(NodeIndex(node), node->text(0)))
                             .trimmed();
    if (HasSpecialCharacter(name)) {
        RefuseSpecialCharacter();
        return;
    }
    // An ID of 0 or below sends nothing. The special-character check came first, so such a name is
    // refused with a message even then.
    const int id = TypeIdOfKey(NodeKeyOf(node));
    if (name.isEmpty() || id <= 0)
        return;
    NodeRequest request;
    request.task = TaskRename;
    request.nodeIndex = NodeIndex(node);
    request.statement = QStringLiteral("UPDATE bone SET typename='") + SqlTextEscape(name)
        + QStringLiteral("' WHERE ID=") + QString::number(id);
    // previousText and newName let UndoRename and the error message restore or report this exact
    // change, even if the node has been renamed again meanwhile.
    request.previousText = node->text(0);
    request.newName = name;
    // Shown at once; a refusal puts the previous text back.
    node->setText(0, name);
    SendNodeRequest(request);
}

void FrmTreeManager::DeleteCurrentNode()
{
    QTreeWidgetItem *node = CurrentNode();
    const int id = TypeIdOfKey(NodeKeyOf(node));
    if (!node || id <= 0)
        return;
    // The question names the node, so that a node reached with the keys is
    // not deleted unseen.
    const auto answer = MsgBox(QStringLiteral("即将删除节点“") + node->text(0) + QStringLiteral("”。\n")
                                   + QStringLiteral("如果删除了该节点，其以下的子节点也将同时删除，所有在此分类的记录将丢失该分类信息！"
                                              "是否继续删除？"),
                               MsgIcon::Information, QStringLiteral("特别注意"), QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No);
    // Only an explicit Yes goes on; No is the default button, so pressing Enter alone does not
    // delete.
    if (answer != QMessageBox::Yes)
        return;
    NodeRequest request;
    request.task = TaskDelete;
    request.nodeIndex = NodeIndex(node);
    // Deletion only sets the del flag. The node stays in the tree and in m_nodes, which keeps
    // indexes stable, and its pictures change once the server confirms.
    request.statement = QStringLiteral("UPDATE bone SET del=1 WHERE ID=") + QString::number(id);
    SendNodeRequest(request);
}

void FrmTreeManager::RestoreCurrentNode()
{
    QTreeWidgetItem *node = CurrentNode();
    const int id = TypeIdOfKey(NodeKeyOf(node));
    if (!node || id <= 0)
        return;
    NodeRequest request;
    request.task = TaskRestore;
    request.nodeIndex = NodeIndex(node);
    // Restoration clears the same flag that deletion sets.
    request.statement = QStringLiteral("UPDATE bone SET del=0 WHERE ID=") + QString::number(id);
    SendNodeRequest(request);
}

void FrmTreeManager::SendNodeRequest(const NodeRequest &request)
{
    // Slots are per task: a rename and a deletion may be in flight together, but a second rename
    // waits in m_waiting until the first is answered.
    if (m_inFlight.contains(request.task)) {
        m_waiting[request.task].enqueue(request);
        return;
    }
    m_inFlight.insert(request.task, request);
    // The node index travels as extId, but replies are matched through m_inFlight by task instead.
    HC1->ExecuteRemoteQuery(QueryText(request.statement), qint16(request.task), request.nodeIndex);
}

bool FrmTreeManager::TakeAnswered(int task, NodeRequest *answered)
{
    // With no request in flight for the task this returns false, and the handlers then skip the
    // node update.
    if (!m_inFlight.contains(task))
        return false;
    *answered = m_inFlight.take(task);
    return true;
}

void FrmTreeManager::SendNextWaiting(int task)
{
    QQueue<NodeRequest> &waiting = m_waiting[task];
    // In-flight is checked again, since SendNodeRequest would otherwise queue the dequeued request
    // behind itself. Each reply, success or failure, releases at most one waiting request.
    if (!waiting.isEmpty() && !m_inFlight.contains(task))
        SendNodeRequest(waiting.dequeue());
}

// ---- Replies ----------------------------------------------------------------

void FrmTreeManager::OnResponseSuccess(const QString &text, int TaskId, int extId)
{
    Q_UNUSED(extId); // node requests are matched through the request in flight
    NodeRequest request;
    switch (TaskId) {
    case TaskLoad:
        OnTreeLoaded(text);
        break;
    case TaskAdd:
        OnAdded(text);
        break;
    case TaskRename:
        if (TakeAnswered(TaskId, &request))
            OnRenamed(text, request);
        // The next waiting rename goes out only after this reply is fully handled and its slot
        // freed.
        SendNextWaiting(TaskId);
        break;
    case TaskDelete:
    case TaskRestore:
        if (TakeAnswered(TaskId, &request))
            OnDeletedOrRestored(text, request, TaskId == TaskDelete);
        SendNextWaiting(TaskId);
        break;
    default:
        break;
    }
}

void FrmTreeManager::OnResponseError(const QString &text, int TaskId, int extId)
{
    Q_UNUSED(extId);
    // Each message says which change did not happen; the failure text follows.
    NodeRequest request;
    switch (TaskId) {
    case TaskLoad:
        MsgBox(QStringLiteral("类型列表未能加载！\n") + text, MsgIcon::Critical);
        break;
    case TaskAdd:
        // An error with no addition pending shows nothing. Otherwise the slot is freed for the
        // next addition and the name is kept for the input box.
        if (m_pending.ID == -1) {
            m_pending.ID = 0;
            m_retryAddName = m_pending.typeName;
            MsgBox(QStringLiteral("节点“") + m_pending.typeName + QStringLiteral("”未能添加！\n") + text,
                   MsgIcon::Critical);
        }
        break;
    case TaskRename:
    case TaskDelete:
    case TaskRestore:
        if (TakeAnswered(TaskId, &request)) {
            if (TaskId == TaskRename) {
                // The server still holds the previous name: the tree shows it
                // again, and the typed name is offered at the next rename.
                UndoRename(request);
                MsgBox(QStringLiteral("节点名称未能修改为“") + request.newName + QStringLiteral("”！\n") + text,
                       MsgIcon::Critical);
            } else {
                MsgBox((TaskId == TaskDelete ? QStringLiteral("节点未能删除！\n") : QStringLiteral("节点未能恢复！\n"))
                           + text,
                       MsgIcon::Critical);
            }
        } else {
            // An error for a task with nothing in flight still shows the server's text.
            MsgBox(text, MsgIcon::Critical);
        }
        // A failed request frees its slot just as a success does, so the queue never stalls on an
        // error.
        SendNextWaiting(TaskId);
        break;
    default:
        MsgBox(text, MsgIcon::Critical);
        break;
    }
}

void FrmTreeManager::OnTreeLoaded(const QString &reply)
{
    // With no rows the tree stays as it was and no nodes are registered.
    if (ReplyWordOf(reply) == ReplyWord::NoResult) {
        MsgBox(QStringLiteral("还没有添加节点"), MsgIcon::Information);
        return;
    }
    LoadTreeRows(reply);
    // The tree is drawn afresh from the loaded rows; a type added while the
    // load was under way is among them.
    TreeView1->clear();
    BuildTypeTree(TreeView1);
    // Registering afresh replaces the indexes of the items that clear deleted.
    RegisterTreeNodes();
}

void FrmTreeManager::OnAdded(const QString &reply)
{
    if (m_pending.ID != -1)
        return; // no addition waits for this reply
    // Only a reply whose word is "new" yields an ID; any other word gives 0 and counts as a
    // failure.
    const int id = ReplyWordOf(reply) == ReplyWord::New ? NewIdOf(reply) : 0;
    if (id <= 0) {
        // "adderror", and any other answer: no type was added.
        m_pending.ID = 0;
        m_retryAddName = m_pending.typeName;
        MsgBox(QStringLiteral("服务器中添加数据失败!"), MsgIcon::Information, QStringLiteral("服务器错误"));
        return;
    }
    m_pending.ID = id;
    m_retryAddName.clear();
    // The parent's node key is rebuilt from its ID; a root addition has parent ID 0 and so an
    // empty key.
    const QString parentKey = m_pending.parentID > 0 ? TypeNodeKey(m_pending.parentID) : QString();
    // AddTypeNode may return null, and then no index is registered. The row is still stored below,
    // so a later drawing shows the type.
    if (QTreeWidgetItem *node = AddTypeNode(TreeView1, parentKey, id, m_pending.typeName, false)) {
        // Appending leaves existing indexes unchanged and gives the new node the next one.
        m_nodes.append(node);
        if (QTreeWidgetItem *parent = node->parent())
            parent->setExpanded(true);
    }
    TreeRow row;
    row.ID = id;
    row.parentID = m_pending.parentID;
    row.typeName = m_pending.typeName;
    // The new row goes into the shared rows, so any later drawing of the tree includes the type.
    TreeRows().append(row);
}

void FrmTreeManager::OnRenamed(const QString &reply, const NodeRequest &request)
{
    QTreeWidgetItem *node = NodeAt(request.nodeIndex);
    const int id = TypeIdOfKey(NodeKeyOf(node));
    // Only an "update ok" reply counts: the stored row takes the new name and the node's retry
    // name is dropped. Any other word shows an error and undoes the rename, just as a refused
    // request would.
    if (ReplyWordOf(reply) == ReplyWord::UpdateOk) {
        if (TreeRow *row = TreeRowOf(id))
            row->typeName = request.newName;
        m_retryRename.remove(request.nodeIndex);
        return;
    }
    MsgBox(QStringLiteral("发生未知错误，修改节点信息失败！"), MsgIcon::Critical, QStringLiteral("错误"));
    UndoRename(request);
}

void FrmTreeManager::UndoRename(const NodeRequest &request)
{
    // The typed name is kept even when the node is gone, so nothing typed is lost.
    m_retryRename.insert(request.nodeIndex, request.newName);
    QTreeWidgetItem *node = NodeAt(request.nodeIndex);
    if (!node)
        return;
    // Undone unless a later rename of the node has changed the text since;
    // that later rename now starts from the text the server still holds.
    if (node->text(0) == request.newName)
        node->setText(0, request.previousText);
    // Example: node "A" is renamed to "B" (in flight), then to "C" (queued, previous text "B").
    // When "B" fails, the node shows "C" and is left alone, and the queued request's previous text
    // becomes "A". If "C" then fails too, the node goes back to "A".
    for (NodeRequest &later : m_waiting[TaskRename]) {
        if (later.nodeIndex == request.nodeIndex && later.previousText == request.newName)
            later.previousText = request.previousText;
    }
}

void FrmTreeManager::OnDeletedOrRestored(const QString &reply, const NodeRequest &request, bool deleted)
{
    // Any reply word but "update ok" leaves the node's pictures and stored row unchanged.
    if (ReplyWordOf(reply) != ReplyWord::UpdateOk) {
        MsgBox(QStringLiteral("未知错误"), MsgIcon::Critical, QStringLiteral("失败"));
        return;
    }
    QTreeWidgetItem *node = NodeAt(request.nodeIndex);
    if (!node)
        return;
    // The pictures and the row's del flag change together and only on confirmation, so the next
    // drawing shows the node in the same state.
    SetTypeNodePictures(node, deleted);
    if (TreeRow *row = TreeRowOf(TypeIdOfKey(NodeKeyOf(node))))
        row->del = deleted ? 1 : 0;
}
