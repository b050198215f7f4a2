/*
 * A window that edits one record's classification. The left tree holds the available types, and
 * the right list holds the chosen ones; each entry shows its name path and keeps its type key
 * under kEntryKeyRole. EditType must bind a record row before anything can be saved, and it fills
 * the list from that row's classification text. Adding and deleting mark the window changed. Save
 * sends one UPDATE under TaskSave and holds the commands disabled until the reply; a success
 * writes the text back into the record row and closes the window. Guests (power 1) can only look.
 */
#include "taxonomy/frmgettype.h"

#include "app/appglobals.h"
#include "app/buttonrow.h"
#include "app/msgbox.h"
#include "app/namedaction.h"
#include "app/sharedstate.h"
#include "net/hc.h"
#include "net/queryprotocol.h"
#include "net/recordserverlink.h"
#include "core/numericvalue.h"
#include "core/recordlist.h"
#include "taxonomy/treetype.h"
#include "taxonomy/treewindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenuBar>
#include <QMouseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

constexpr int TaskSave = 1; // the only request: write the classification text

// The role where each list entry keeps its type key; column 0's text is only the shown name path.
constexpr int kEntryKeyRole = Qt::UserRole;
constexpr int kTreeWidth = 260;

// The node's full path: the texts from the root down, joined by "/".
QString FullPath(const QTreeWidgetItem *node)
{
    QStringList texts;
    // Walks up to the root, prepending each text; for example, root "内科" with child "心脏" gives
    // "内科/心脏".
    for (const QTreeWidgetItem *n = node; n; n = n->parent())
        texts.prepend(n->text(0));
    return texts.join(QLatin1Char('/'));
}

QTreeWidgetItem *SelectedItem(const QTreeWidget *view)
{
    const QList<QTreeWidgetItem *> selected = view->selectedItems();
    // Only the first selected item counts; with no selection the result is null.
    return selected.isEmpty() ? nullptr : selected.first();
}

} // namespace

FrmGetType::FrmGetType(QWidget *parent) : QMainWindow(parent, Qt::Window)
{
    // An accepted close deletes the window; closeEvent decides whether a close is accepted.
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("FrmGetType"));
    setWindowTitle(QStringLiteral("分类管理"));
    resize(760, 520);

    // Replies from this link come back to OnResponseSuccess and OnResponseError.
    HC1 = MakeRecordServerLink(this, &FrmGetType::OnResponseSuccess, &FrmGetType::OnResponseError);

    CreateControls();
    // The toolbar and the menus need TreeView1, so they are built after CreateControls.
    Toolbar1 = AddTreeToolbar(this, TreeView1, CloseNodes, OpenNodeRoot, OpenNodes);
    CreateMenus();

    // Guests look at the classification; they cannot change or save it. The
    // status bar and the caption say so, so the greyed commands have a reason.
    m_readOnly = CurrentAccount().power == 1;
    if (m_readOnly) {
        auto *notice = new QLabel(QStringLiteral("只读"), StatusBar1);
        notice->setObjectName(QStringLiteral("PanelReadOnly"));
        notice->setToolTip(QStringLiteral("访客账号只能查看分类，不能修改或保存"));
        StatusBar1->addPermanentWidget(notice);
        StatusBar1->showMessage(QStringLiteral("只读：访客账号只能查看分类，不能修改或保存"));
    }
    // Needs the actions from CreateMenus and m_readOnly already set.
    UpdateCommands();
}

FrmGetType::~FrmGetType() = default;

void FrmGetType::CreateControls()
{
    auto *central = new QWidget(this);
    central->setObjectName(QStringLiteral("centralArea"));
    setCentralWidget(central);

    TxtPath = new QLineEdit(central);
    TxtPath->setObjectName(QStringLiteral("TxtPath"));
    TxtPath->setReadOnly(true);

    TreeView1 = MakeTypeTree(central);
    TreeView1->setFixedWidth(kTreeWidth);
    // The viewport filter sees mouse presses before the view turns them into itemPressed.
    TreeView1->viewport()->installEventFilter(this);
    // itemPressed carries no button, so NodeClick reads the button that eventFilter saved.
    connect(TreeView1, &QTreeWidget::itemPressed, this, [this](QTreeWidgetItem *node) { NodeClick(node); });

    ListView1 = new QTreeWidget(central);
    ListView1->setObjectName(QStringLiteral("ListView1"));
    ListView1->setColumnCount(2);
    ListView1->setHeaderLabels({QStringLiteral("类型路径"), QStringLiteral("typeKey")});
    ListView1->setRootIsDecorated(false);
    ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A zero minimum section size lets column 1 be set to width 0, hiding it while column 0
    // stretches.
    ListView1->header()->setMinimumSectionSize(0);
    ListView1->header()->setStretchLastSection(false);
    ListView1->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    ListView1->setColumnWidth(1, 0);
    ListView1->viewport()->installEventFilter(this);
    connect(ListView1, &QTreeWidget::itemPressed, this, [this](QTreeWidgetItem *) {
        // A right press on a chosen entry opens the list menu where the press happened.
        if (m_lastButton == Qt::RightButton)
            menuList->popup(m_lastPressPos);
    });

    CmdCancel = new QPushButton(QStringLiteral("取消(&C)"), central);
    CmdCancel->setObjectName(QStringLiteral("CmdCancel"));
    CmdSave = new QPushButton(QStringLiteral("保存(&S)"), central);
    CmdSave->setObjectName(QStringLiteral("CmdSave"));
    // Cancel goes through close, so closeEvent still asks about unsaved changes.
    connect(CmdCancel, &QPushButton::clicked, this, &QWidget::close);
    connect(CmdSave, &QPushButton::clicked, this, [this] { Save(); });

    auto *views = new QHBoxLayout;
    views->addWidget(TreeView1);
    views->addWidget(ListView1, 1);
    QHBoxLayout *buttons = ButtonRow({CmdCancel, CmdSave});
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(TxtPath);
    layout->addLayout(views, 1);
    layout->addLayout(buttons);
    // Tab follows the layout: the path, the tree, the chosen types, then the
    // buttons from left to right.
    setTabOrder(TxtPath, TreeView1);
    setTabOrder(TreeView1, ListView1);
    setTabOrder(ListView1, CmdCancel);
    setTabOrder(CmdCancel, CmdSave);
    // Enter on a type adds it; Delete on a chosen type removes it.
    TreeView1->installEventFilter(this);
    ListView1->installEventFilter(this);

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    setStatusBar(StatusBar1);
}

void FrmGetType::CreateMenus()
{
    QMenuBar *bar = menuBar();

    menuNode = bar->addMenu(QStringLiteral("开始分类(&T)"));
    menuNode->setObjectName(QStringLiteral("menuNode"));
    menuAdd = MakeAction(this, "menuAdd", QStringLiteral("添加到这里"));
    menuDel = MakeAction(this, "menuDel", QStringLiteral("从这里删除"));
    menuSave = MakeAction(this, "menuSave", QStringLiteral("保存"));
    menuSave->setShortcut(QKeySequence(QStringLiteral("Ctrl+S")));
    menuQuit = MakeAction(this, "menuQuit", QStringLiteral("退出"));
    menuNode->addAction(menuAdd);
    menuNode->addAction(menuDel);
    menuNode->addSeparator();
    menuNode->addAction(menuSave);
    menuNode->addSeparator();
    menuNode->addAction(menuQuit);

    menuViewNode = AddExpandMenu(this, "menuViewNode", QStringLiteral("查看节点(&V)"), TreeView1, menuCloseAll,
                                 menuOpenRoot, menuOpenAll);

    menuList = bar->addMenu(QStringLiteral("列表(&L)"));
    menuList->setObjectName(QStringLiteral("menuList"));
    menuDelList = MakeAction(this, "menuDelList", QStringLiteral("从列表删除"));
    menuFindTree = MakeAction(this, "menuFindTree", QStringLiteral("定位类型"));
    menuFindTree->setEnabled(false); // no behaviour yet: shown disabled, never dead
    menuList->addAction(menuDelList);
    menuList->addAction(menuFindTree);

    connect(menuAdd, &QAction::triggered, this, [this] { AddHere(); });
    connect(menuDel, &QAction::triggered, this, [this] { DeleteHere(); });
    connect(menuSave, &QAction::triggered, this, [this] { Save(); });
    connect(menuQuit, &QAction::triggered, this, &QWidget::close);
    connect(menuDelList, &QAction::triggered, this, [this] { DeleteFromList(); });
}

bool FrmGetType::EditType(QTreeWidget *ListViewX, const QString &fKey)
{
    QTreeWidgetItem *row = SelectedRow(ListViewX);
    const QString tag = RowTag(row);
    const int recordId = NumericInt(tag);
    // With no selected row, or a tag that reads as 0, the window stays unbound and untouched.
    if (!row || recordId == 0)
        return false;
    m_recordList = ListViewX;
    m_recordId = recordId;
    // For example, fKey "type" and tag "42" give the key "type42".
    m_windowKey = fKey + tag;
    setProperty("tag", m_windowKey); // the main window finds the open window by it
    setWindowTitle(row->text(ColID) + QLatin1Char(' ') + row->text(ColDiagnosis) + QStringLiteral(" - ")
                   + windowTitle() + (m_readOnly ? QStringLiteral(" - 只读") : QString()));

    // The link must point at the record server before Save can send anything.
    PointAtRecordServer(HC1);
    showNormal();
    BuildTypeTree(TreeView1);
    FillList(row->text(ColTreeType));
    // The loaded classification counts as unchanged, so closing right away asks nothing.
    m_changed = false;
    return true;
}

void FrmGetType::FillList(const QString &classification)
{
    // A text shorter than five characters, for example an empty one, counts as no classification
    // and leaves the list empty.
    if (classification.size() < 5)
        return;
    for (const QString &path : ClassificationPaths(classification)) {
        // A repeated path ends the filling; the entries before it stay.
        if (!AddEntry(path, TypeNamePathOf(path)))
            return;
    }
}

QTreeWidgetItem *FrmGetType::AddEntry(const QString &key, const QString &text)
{
    // An empty or already present key adds nothing and gives null, which callers read as a
    // refusal.
    if (key.isEmpty() || EntryKeys().contains(key))
        return nullptr;
    auto *entry = new QTreeWidgetItem(ListView1, QStringList{text});
    entry->setData(0, kEntryKeyRole, key);
    return entry;
}

QString FrmGetType::EntryKey(const QTreeWidgetItem *entry)
{
    return entry ? entry->data(0, kEntryKeyRole).toString() : QString();
}

QStringList FrmGetType::EntryKeys() const
{
    QStringList keys;
    // Keys come in list order, and Save builds the classification text in that order.
    for (int i = 0; i < ListView1->topLevelItemCount(); ++i)
        keys << EntryKey(ListView1->topLevelItem(i));
    return keys;
}

void FrmGetType::SetChanged()
{
    m_changed = true;
}

void FrmGetType::UpdateCommands()
{
    // Guests never get the commands, and nobody gets them while a save is pending.
    const bool enabled = !m_readOnly && !m_saving;
    for (QAction *command : {menuAdd, menuDel, menuSave, menuDelList})
        command->setEnabled(enabled);
    CmdSave->setEnabled(enabled);
}

// ---- Mouse ------------------------------------------------------------------

bool FrmGetType::eventFilter(QObject *watched, QEvent *event)
{
    if ((watched == TreeView1 || watched == ListView1) && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        // Enter copies the current node's path and adds it. The key is consumed even with no
        // current node, so the tree never acts on it.
        if (watched == TreeView1 && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
            if (QTreeWidgetItem *node = TreeView1->currentItem()) {
                TxtPath->setText(FullPath(node));
                AddHere();
            }
            return true;
        }
        if (watched == ListView1 && key == Qt::Key_Delete) {
            DeleteFromList();
            return true;
        }
    }
    const bool tree = watched == TreeView1->viewport();
    const bool list = watched == ListView1->viewport();
    // Each press records the button and screen position that the itemPressed handlers use.
    if ((tree || list) && event->type() == QEvent::MouseButtonPress) {
        // Runs before the view handles the press and reports a click.
        auto *mouse = static_cast<QMouseEvent *>(event);
        m_lastButton = mouse->button();
        m_lastPressPos = mouse->globalPosition().toPoint();
        // Cleared at every tree press; NodeClick sets it when the press hits a node.
        if (tree)
            m_nodeClicked = false;
    } else if (tree && event->type() == QEvent::MouseButtonRelease) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        // A right release that hit no node opens the view menu instead of the node menu.
        if (mouse->button() == Qt::RightButton && !m_nodeClicked)
            menuViewNode->popup(mouse->globalPosition().toPoint());
    }
    return QMainWindow::eventFilter(watched, event);
}

void FrmGetType::NodeClick(QTreeWidgetItem *node)
{
    TxtPath->setText(FullPath(node));
    m_nodeClicked = true;
    if (m_lastButton == Qt::RightButton)
        menuNode->popup(m_lastPressPos);
}

// ---- Commands -----------------------------------------------------------------

void FrmGetType::AddHere()
{
    // The Enter key calls this directly, bypassing the disabled actions, so the state is checked
    // again here.
    if (m_readOnly || m_saving)
        return;
    QTreeWidgetItem *node = SelectedItem(TreeView1);
    if (node) {
        const QString path = FullPath(node);
        for (int i = 0; i < ListView1->topLevelItemCount(); ++i) {
            QTreeWidgetItem *entry = ListView1->topLevelItem(i);
            // Duplicates are found by the shown path; the existing entry is made current before
            // the message.
            if (entry->text(0) == path) {
                ListView1->setFocus();
                ListView1->setCurrentItem(entry);
                MsgBox(QStringLiteral("该类型已经存在!"));
                return;
            }
        }
        // AddEntry still refuses an empty or repeated type key; that falls through to the message
        // below.
        if (AddEntry(TypePathOf(node), path)) {
            SetChanged();
            return;
        }
    }
    // Reached when no node is selected or AddEntry refused the node.
    MsgBox(QStringLiteral("请选择类型位置再添加！"), MsgIcon::Information);
}

void FrmGetType::DeleteHere()
{
    if (m_readOnly || m_saving)
        return;
    QTreeWidgetItem *node = SelectedItem(TreeView1);
    if (!node) {
        MsgBox(QStringLiteral("请选择类型位置再删除！"), MsgIcon::Information);
        return;
    }
    const QString path = FullPath(node);
    for (int i = 0; i < ListView1->topLevelItemCount(); ++i) {
        // Removes the first entry whose path matches; when none matches, nothing happens and no
        // message is shown.
        if (ListView1->topLevelItem(i)->text(0) == path) {
            ListView1->setFocus();
            delete ListView1->takeTopLevelItem(i);
            SetChanged();
            return;
        }
    }
}

void FrmGetType::DeleteFromList()
{
    if (m_readOnly || m_saving)
        return;
    QTreeWidgetItem *entry = SelectedItem(ListView1);
    if (!entry)
        return;
    // Deleting the item also removes it from ListView1.
    delete entry;
    SetChanged();
}

void FrmGetType::Save()
{
    // While a save is pending the list cannot change, so a second save
    // would send the same text again; it waits for the first reply instead.
    if (m_readOnly || m_saving || m_recordId == 0)
        return;
    // An empty list gives the empty text, which is saved only when the user answers Yes; the
    // default button is No.
    const QString classification = ClassificationText(EntryKeys());
    if (classification.isEmpty()) {
        const auto answer = MsgBox(QStringLiteral("没有创建任何类型，是否保存？"), MsgIcon::None, QStringLiteral("无类型"),
                                   QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes)
            return;
    }
    // Set before sending, so the commands stay off until a reply. m_sentText is what the record
    // row gets on success.
    m_saving = true;
    m_sentText = classification;
    UpdateCommands();
    // Paths read from the record may hold any character but "*": the text
    // goes into the statement escaped.
    HC1->ExecuteRemoteQuery(QueryText(QStringLiteral("UPDATE info SET treetype='") + SqlTextEscape(classification)
                                      + QStringLiteral("' WHERE ID=") + QString::number(m_recordId)),
                            TaskSave);
}

void FrmGetType::UpdateRecordRow(const QString &classification)
{
    // The list may have been reloaded since the window opened: the row is
    // found again by its tag, and a list without it is left alone.
    if (!m_recordList)
        return;
    const QString tag = QString::number(m_recordId);
    for (int i = 0; i < m_recordList->topLevelItemCount(); ++i) {
        QTreeWidgetItem *row = m_recordList->topLevelItem(i);
        // Every row carrying the record's tag is updated, not only the first.
        if (RowTag(row) == tag)
            row->setText(ColTreeType, classification);
    }
}

void FrmGetType::OnResponseSuccess(const QString &text, int TaskId, int extId)
{
    Q_UNUSED(extId);
    // Replies to other tasks, or replies arriving with no save pending, are ignored.
    if (TaskId != TaskSave || !m_saving)
        return;
    m_saving = false;
    UpdateCommands();
    // Only the update-ok answer counts as saved.
    if (ReplyWordOf(text) == ReplyWord::UpdateOk) {
        // The row shows what the server now holds, so the next window opened
        // for the record starts from it and its save keeps this one.
        UpdateRecordRow(m_sentText);
        MsgBox(QStringLiteral("类型已保存！"), MsgIcon::Information, QStringLiteral("完成"));
        // Cleared before close so closeEvent accepts without asking again.
        m_changed = false;
        close();
        return;
    }
    // "updateerror", and any other answer: nothing was saved, and the
    // entries stay for another try.
    MsgBox(QStringLiteral("修改类型失败！"), MsgIcon::Critical, QStringLiteral("服务器错误"));
}

void FrmGetType::OnResponseError(const QString &text, int TaskId, int extId)
{
    Q_UNUSED(extId);
    if (TaskId != TaskSave || !m_saving)
        return;
    // m_changed stays set, so a later close still offers to save.
    m_saving = false;
    UpdateCommands();
    MsgBox(QStringLiteral("类型未保存！") + text + QStringLiteral("\n分类仍在窗口中，可稍后再保存。"), MsgIcon::Critical,
           QStringLiteral("网络错误！"));
}

void FrmGetType::closeEvent(QCloseEvent *event)
{
    // An unchanged window closes at once.
    if (!m_changed) {
        event->accept();
        return;
    }
    // Enter saves: the changes are not thrown away by a key pressed in haste.
    const auto answer = MsgBox(QStringLiteral("信息有变动，是否保存?"), MsgIcon::Information, QStringLiteral("退出"),
                               QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes);
    switch (answer) {
    case QMessageBox::Yes:
        // The window closes itself when the server confirms the save; a save
        // already pending will do that.
        Save();
        // When Save sends nothing, for example because the user declines saving an empty list, the
        // window simply stays open.
        event->ignore();
        break;
    case QMessageBox::No:
        event->accept();
        break;
    // Cancel, or closing the message box, keeps the window open.
    default:
        event->ignore();
        break;
    }
}
