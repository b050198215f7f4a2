// The set-up the three tree windows share: the type tree control, the
// toolbar that starts with the three expand commands, and the menu of the
// same three commands.
#pragma once

#include <QString>

class QAction;
class QMainWindow;
class QMenu;
class QToolBar;
class QTreeWidget;
class QWidget;

// The type tree "TreeView1": one column without a header, one node chosen
// at a time, names not edited in place.
QTreeWidget *MakeTypeTree(QWidget *parent);

// The fixed, text-only toolbar "Toolbar1" of window, holding the expand
// buttons "CloseNodes", "OpenNodeRoot" and "OpenNodes" for tree (collapse
// every node, show the roots' children only, expand every node); a window
// adds its own buttons after them.
QToolBar *AddTreeToolbar(QMainWindow *window, QTreeWidget *tree, QAction *&closeNodes, QAction *&openNodeRoot,
                         QAction *&openNodes);

// A menu of window's menu bar, named name, holding the same three commands
// for tree as entries "menuCloseAll", "menuOpenRoot" and "menuOpenAll".
QMenu *AddExpandMenu(QMainWindow *window, const char *name, const QString &title, QTreeWidget *tree,
                     QAction *&menuCloseAll, QAction *&menuOpenRoot, QAction *&menuOpenAll);
