/*
 * Builds the pieces the tree windows share: a one-column type tree, and the three expand commands
 * placed on a toolbar or in a menu. Both placements go through one helper that makes new actions
 * and wires them to the treetype expand functions. A window with both a toolbar and a menu
 * therefore holds two separate sets of actions that drive the same tree.
 */
#include "taxonomy/treewindow.h"

#include "app/namedaction.h"
#include "taxonomy/treetype.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>
#include <QTreeWidget>

namespace {

// Three commands that collapse every node of tree, show its roots' children
// only and expand every node, with window as their context.
void MakeExpandCommands(QMainWindow *window, QTreeWidget *tree, const char *const names[3],
                        const QString &openRootCaption, QAction *&closeAll, QAction *&openRoot, QAction *&openAll)
{
    closeAll = MakeAction(window, names[0], QStringLiteral("全部收起"));
    openRoot = MakeAction(window, names[1], openRootCaption);
    openAll = MakeAction(window, names[2], QStringLiteral("全部打开"));
    // The lambdas keep only the tree pointer; because window is the context object, the
    // connections end when the window is destroyed.
    QObject::connect(closeAll, &QAction::triggered, window, [tree] { CollapseAll(tree); });
    QObject::connect(openRoot, &QAction::triggered, window, [tree] { ExpandRootsOnly(tree); });
    QObject::connect(openAll, &QAction::triggered, window, [tree] { ExpandAll(tree); });
}

} // namespace

QTreeWidget *MakeTypeTree(QWidget *parent)
{
    auto *tree = new QTreeWidget(parent);
    tree->setObjectName(QStringLiteral("TreeView1"));
    tree->setColumnCount(1);
    tree->setHeaderHidden(true);
    tree->setSelectionMode(QAbstractItemView::SingleSelection);
    tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    return tree;
}

QToolBar *AddTreeToolbar(QMainWindow *window, QTreeWidget *tree, QAction *&closeNodes, QAction *&openNodeRoot,
                         QAction *&openNodes)
{
    QToolBar *toolbar = window->addToolBar(QStringLiteral("Toolbar1"));
    toolbar->setObjectName(QStringLiteral("Toolbar1"));
    toolbar->setMovable(false);
    toolbar->setFloatable(false);
    toolbar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // The middle command is captioned "打开一层" here and "打开根目录" in the menu, though both run
    // ExpandRootsOnly.
    static const char *const names[3] = {"CloseNodes", "OpenNodeRoot", "OpenNodes"};
    MakeExpandCommands(window, tree, names, QStringLiteral("打开一层"), closeNodes, openNodeRoot, openNodes);
    toolbar->addActions({closeNodes, openNodeRoot, openNodes});
    return toolbar;
}

QMenu *AddExpandMenu(QMainWindow *window, const char *name, const QString &title, QTreeWidget *tree,
                     QAction *&menuCloseAll, QAction *&menuOpenRoot, QAction *&menuOpenAll)
{
    // The menu is appended after the menus already on the bar, so its place depends on when the
    // window calls this.
    QMenu *menu = window->menuBar()->addMenu(title);
    menu->setObjectName(QString::fromLatin1(name));
    static const char *const names[3] = {"menuCloseAll", "menuOpenRoot", "menuOpenAll"};
    MakeExpandCommands(window, tree, names, QStringLiteral("打开根目录"), menuCloseAll, menuOpenRoot, menuOpenAll);
    menu->addActions({menuCloseAll, menuOpenRoot, menuOpenAll});
    return menu;
}
