// Tree administration: a department administrator adds root and child types
// to the department's type tree, renames them, marks them deleted and
// restores them. Every change goes to the record server at once, shows in the
// tree, and is kept in the tree rows when the server confirms it, so that the
// tree looks the same when a window draws it later.
#pragma once

#include <QHash>
#include <QMainWindow>
#include <QPoint>
#include <QQueue>
#include <QString>
#include <QVector>

#include "app/sharedstate.h"

class HC;
class QAction;
class QMenu;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;

class FrmTreeManager : public QMainWindow
{
    Q_OBJECT

public:
    // Draws the tree from the tree rows, or loads them first when they are
    // not loaded. The window deletes itself when closed.
    explicit FrmTreeManager(QWidget *parent = nullptr);
    ~FrmTreeManager() override;

    // Opens the window maximised. With an owner, the owner stays blocked
    // while the window is open.
    static FrmTreeManager *ShowManager(QWidget *owner = nullptr);

    // The commands, as the toolbar and the menus run them.
    // Renaming, deleting and restoring act on the current node: the one
    // highlighted in the tree, whether it was clicked or reached with the
    // arrow keys.
    void AddChildType(); // a child of the tree's selected node
    void AddRootType();
    void RenameCurrentNode();
    void DeleteCurrentNode();
    void RestoreCurrentNode();

    // The type being added; its ID is -1 while its insert awaits the reply.
    const TreeRow &PendingAddition() const { return m_pending; }
    // The highlighted node the commands act on; null when no node is
    // highlighted.
    QTreeWidgetItem *CurrentNode() const;

    QToolBar *Toolbar1 = nullptr;
    QTreeWidget *TreeView1 = nullptr;
    HC *HC1 = nullptr;

    // Toolbar buttons, by key.
    QAction *CloseNodes = nullptr;
    QAction *OpenNodeRoot = nullptr;
    QAction *OpenNodes = nullptr;
    QAction *addnode = nullptr;
    QAction *addrootnode = nullptr;
    QAction *editnode = nullptr;
    QAction *undelnode = nullptr;
    QAction *delnode = nullptr;

    // Menus; both also serve as pop-up menus of the tree.
    QMenu *menuMain = nullptr; // "节点管理"
    QAction *menuAddNode = nullptr;
    QAction *menuAddRootNode = nullptr;
    QAction *menuEditNode = nullptr;
    QAction *menuUnDelNode = nullptr;
    QAction *menuDelNode = nullptr;
    QMenu *menuControl = nullptr; // "操作"
    QAction *menuCloseAll = nullptr;
    QAction *menuOpenRoot = nullptr;
    QAction *menuOpenAll = nullptr;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // A rename, deletion or restoration of one node. Requests of one kind go
    // out one at a time: the multiplexer would refuse a second one while the
    // first is in flight and report the first reply under the second node.
    struct NodeRequest
    {
        int task = 0;
        int nodeIndex = 0;     // the node's index, sent as extId
        QString statement;     // without the query token
        QString previousText;  // rename: the text shown before it
        QString newName;       // rename: the name sent
    };

    // The toolbar and the menus with their commands, from one table.
    void CreateCommands();
    void Load();
    void AddType(const QString &parentKey);
    void NodeClick(QTreeWidgetItem *node);
    void OnResponseSuccess(const QString &text, int TaskId, int extId);
    void OnResponseError(const QString &text, int TaskId, int extId);
    void OnTreeLoaded(const QString &reply);
    void OnAdded(const QString &reply);
    void OnRenamed(const QString &reply, const NodeRequest &request);
    // A rename that the server did not take: the node shows the name the
    // server holds, and the typed name is offered at the node's next rename.
    void UndoRename(const NodeRequest &request);
    void OnDeletedOrRestored(const QString &reply, const NodeRequest &request, bool deleted);
    void SendNodeRequest(const NodeRequest &request);
    // The request of that kind now answered, if one was in flight.
    bool TakeAnswered(int task, NodeRequest *answered);
    // Sends the next request of that kind that waits for its turn.
    void SendNextWaiting(int task);
    // Node indexes count from 1 in the order the nodes came into the tree;
    // nodes are never removed, so an index stays valid.
    void RegisterTreeNodes();
    int NodeIndex(QTreeWidgetItem *node) const;
    QTreeWidgetItem *NodeAt(int index) const;
    static TreeRow *TreeRowOf(int id);

    TreeRow m_pending;
    Qt::MouseButton m_lastButton = Qt::NoButton;
    QPoint m_lastPressPos; // where pop-up menus of a node click appear
    bool m_nodeClicked = false;
    QVector<QTreeWidgetItem *> m_nodes;
    QHash<int, NodeRequest> m_inFlight;       // by task
    QHash<int, QQueue<NodeRequest>> m_waiting; // by task
    // Names that did not reach the server, offered again in the input box so
    // that nothing typed is lost: the last failed addition, and the last
    // failed rename of each node (by node index).
    QString m_retryAddName;
    QHash<int, QString> m_retryRename;
};
