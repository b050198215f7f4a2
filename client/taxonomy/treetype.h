// TreeType: the department's type tree held in memory (the tree rows of the
// shared state) and the operations every tree window needs: loading the rows
// from a reply, drawing them into a tree view, node keys and type paths, the
// expand operations, and the classification text stored in a record's
// treetype column.
//
// A tree view is a QTreeWidget with one column. Each type node carries its key
// ("N" + ID) and its picture keys as item data; its icon shows the picture of
// the node's state (the selected picture when the item is selected).
#pragma once

#include <QIcon>
#include <QString>
#include <QStringList>

class QTreeWidget;
class QTreeWidgetItem;
struct TreeRow;

// Item data roles of a type node.
enum TypeNodeRole {
    TypeNodeKeyRole = Qt::UserRole,         // "N" + ID
    TypeNodePictureRole = Qt::UserRole + 1, // "rootNode", "outNode" or "delNode"
    TypeNodeSelectedPictureRole = Qt::UserRole + 2, // "rootNode", "sNode" or "delNode"
};

// Fills tree rows 1..n from a reply holding a row set (columns ID, parentID,
// typename, tag, del) and marks the list loaded (row 0's ID -1), also when the
// reply holds no rows or is not a row set.
void LoadTreeRows(const QString &reply);

// The statement (without token) that loads a department's tree rows in ID
// order; deleted types are included only when asked for (administrators).
QString TreeRowsStatement(int departmentNum, bool withDeleted);

// Adds one node per tree row to the tree, in list order. Roots are opened,
// children stay closed; a row whose parent node is not in the tree is skipped,
// and so are its descendants. The tree is not cleared first.
void BuildTypeTree(QTreeWidget *tree);

// Adds one type node: a root when parentKey is empty, otherwise a child of the
// node with that key. Returns nullptr (and adds nothing) when the parent node
// is not in the tree.
QTreeWidgetItem *AddTypeNode(QTreeWidget *tree, const QString &parentKey, int id,
                             const QString &typeName, bool deleted);
// Gives an existing node the pictures of its state (root or child, live or
// deleted), e.g. after the type was deleted or restored.
void SetTypeNodePictures(QTreeWidgetItem *node, bool deleted);
// The node with that key, or nullptr.
QTreeWidgetItem *FindTypeNode(QTreeWidget *tree, const QString &key);
// The icon of a picture key: the picture, and for "outNode" the "sNode"
// picture as the selected form. Unknown keys give a null icon.
QIcon TypeNodeIcon(const QString &pictureKey);

// "N" followed by the decimal ID.
QString TypeNodeKey(int id);
QString TypeNodeKey(const TreeRow &row);
// The ID of a node key: the number that the digits after its first character
// form; 0 for an empty key or when no digit follows.
int TypeIdOfKey(const QString &key);
// The key stored with a node; empty for nullptr.
QString NodeKeyOf(const QTreeWidgetItem *node);

// The typename of the tree row with that ID (rows 1..n); empty when none.
QString TypeNameOf(int id);
// "/" + the IDs from the root down to the node, each followed by "/"; empty
// for nullptr or when no node on the way has an ID above 0.
QString TypePathOf(const QTreeWidgetItem *node);
// The typenames of a type path from the root down, joined by "/"; empty for a
// text with at most one "/". A type that is not loaded gives an empty name.
QString TypeNamePathOf(const QString &path);

bool NodeExists(const QTreeWidgetItem *node);
bool IsRootNode(const QTreeWidgetItem *node);

void CollapseAll(QTreeWidget *tree);
void ExpandAll(QTreeWidget *tree);
// Roots opened, every other node closed: the roots and their children show.
void ExpandRootsOnly(QTreeWidget *tree);

// Classification text of a record: "*" + each type path + "*" ... ; an empty
// list gives the empty text.
QString ClassificationText(const QStringList &typePaths);
// The type paths of a classification text, in order: the pieces between "*"
// that are longer than two characters.
QStringList ClassificationPaths(const QString &classification);
// The LIKE pattern (without the surrounding "%") that finds records carrying
// the type path: "*" + path + "*" for exactly that type, "*" + path for the
// type and every type below it.
QString ClassificationPattern(const QString &typePath, bool includeBelow);
