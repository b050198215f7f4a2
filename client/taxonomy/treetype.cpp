/*
 * Keeps the department's type rows in the shared row list and turns them into tree nodes.
 * LoadTreeRows refills the list from a reply, and BuildTypeTree or AddTypeNode adds nodes whose
 * key is "N" plus the ID. The path helpers read those keys back up the parent chain to form type
 * paths such as "/3/7/". Node pictures are drawn on first use into one program-wide cache keyed by
 * picture name, which every tree shares. TypeNameOf and TypeNamePathOf read the loaded rows, so
 * they give empty names until LoadTreeRows has run; the classification helpers only join and split
 * text.
 */
#include "taxonomy/treetype.h"

#include "app/sharedstate.h"
#include "net/rowreader.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <limits>

namespace {

// These picture keys serve both as cache keys and as state markers, since SetPictures also stores
// them as item data under the picture roles.
const QString kRootNode = QStringLiteral("rootNode");
const QString kOutNode = QStringLiteral("outNode");
const QString kSelectedNode = QStringLiteral("sNode");
const QString kDeletedNode = QStringLiteral("delNode");

// The number formed by the leading decimal digits of text; 0 when it does not
// begin with a digit or the number does not fit 32 bits.
int LeadingNumber(QStringView text)
{
    // The sum is kept in 64 bits: before each step it is at most INT_MAX, so value*10+9 cannot
    // overflow before the check. For example "42a" gives 42, "x7" gives 0 and "3000000000" gives
    // 0.
    qint64 value = 0;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            break;
        value = value * 10 + (c.unicode() - '0');
        if (value > std::numeric_limits<int>::max())
            return 0;
    }
    return int(value);
}

// The node pictures, drawn once: a folder for roots, a leaf mark for
// children (filled when selected), a struck-out grey mark for deleted types.
QPixmap DrawPicture(const QString &key)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    if (key == kRootNode) {
        p.setPen(QColor(0x9a, 0x6b, 0x00));
        p.setBrush(QColor(0xf5, 0xc2, 0x42));
        QPainterPath folder;
        folder.moveTo(1.5, 3.5);
        folder.lineTo(6.5, 3.5);
        folder.lineTo(8.0, 5.0);
        folder.lineTo(14.5, 5.0);
        folder.lineTo(14.5, 13.5);
        folder.lineTo(1.5, 13.5);
        folder.closeSubpath();
        p.drawPath(folder);
    } else if (key == kOutNode || key == kSelectedNode) {
        // Both leaf keys share one shape; for the selected key the body is filled and the lines
        // are drawn in white so they stay visible on it.
        const bool selected = key == kSelectedNode;
        p.setPen(QColor(0x1f, 0x4e, 0x9a));
        p.setBrush(selected ? QColor(0x2f, 0x74, 0xd0) : QColor(Qt::white));
        p.drawRect(QRectF(3.5, 1.5, 9, 13));
        p.setPen(selected ? QColor(Qt::white) : QColor(0x1f, 0x4e, 0x9a));
        for (double y = 5.5; y < 13; y += 3)
            p.drawLine(QPointF(5.5, y), QPointF(10.5, y));
    } else if (key == kDeletedNode) {
        p.setPen(QColor(0x80, 0x80, 0x80));
        p.setBrush(QColor(0xd8, 0xd8, 0xd8));
        p.drawRect(QRectF(3.5, 1.5, 9, 13));
        p.setPen(QPen(QColor(0xc0, 0x10, 0x10), 2));
        p.drawLine(QPointF(3, 3), QPointF(13, 13));
        p.drawLine(QPointF(13, 3), QPointF(3, 13));
    } else {
        // Any key other than the four gives a null pixmap, which Picture caches like any other.
        return QPixmap();
    }
    return pixmap;
}

const QPixmap &Picture(const QString &key)
{
    // One cache serves the whole program and is filled on the first request for each key; an
    // unknown key stores a null pixmap, so it is not drawn again on each request.
    static QHash<QString, QPixmap> pictures;
    auto it = pictures.find(key);
    if (it == pictures.end())
        it = pictures.insert(key, DrawPicture(key));
    return *it;
}

void SetPictures(QTreeWidgetItem *node, const QString &picture, const QString &selectedPicture)
{
    // The keys are stored on the node as well as in its icon, so the node's state can be read back
    // from its data roles.
    node->setData(0, TypeNodePictureRole, picture);
    node->setData(0, TypeNodeSelectedPictureRole, selectedPicture);
    QIcon icon;
    icon.addPixmap(Picture(picture), QIcon::Normal);
    icon.addPixmap(Picture(selectedPicture), QIcon::Selected);
    node->setIcon(0, icon);
}

QTreeWidgetItem *NewTypeNode(int id, const QString &typeName)
{
    auto *node = new QTreeWidgetItem(QStringList{typeName});
    node->setData(0, TypeNodeKeyRole, TypeNodeKey(id));
    return node;
}

} // namespace

QString TreeRowsStatement(int departmentNum, bool withDeleted)
{
    // For department 5 without deleted types this gives "SELECT * FROM bone WHERE departmentnum=5
    // AND del=0 ORDER BY ID"; the ID order is the list order that BuildTypeTree walks.
    return QStringLiteral("SELECT * FROM bone WHERE departmentnum=") + QString::number(departmentNum)
           + (withDeleted ? QStringLiteral(" ORDER BY ID") : QStringLiteral(" AND del=0 ORDER BY ID"));
}

void LoadTreeRows(const QString &reply)
{
    QVector<TreeRow> &rows = TreeRows();
    const RowSet set(reply);
    // Rows 1..n are replaced by the reply's rows; a longer earlier list does
    // not leave stale types behind.
    rows.resize(1 + set.count());
    for (int i = 1; i <= set.count(); ++i) {
        // Each row starts from a fresh TreeRow and replaces the entry whole, so no field carries
        // over from what was at index i before.
        TreeRow row;
        const JsonValue &source = set.row(i);
        ReadInt(source, QStringLiteral("ID"), row.ID);
        ReadInt(source, QStringLiteral("parentID"), row.parentID);
        ReadText(source, QStringLiteral("typename"), row.typeName);
        ReadText(source, QStringLiteral("tag"), row.tag);
        ReadInt(source, QStringLiteral("del"), row.del);
        rows[i] = row;
    }
    // Row 0 is not a type. It is reset and given ID -1 after the fill, whatever the reply held,
    // and the scans skip it by starting at 1.
    rows[0] = TreeRow{};
    rows[0].ID = -1;
}

QTreeWidgetItem *AddTypeNode(QTreeWidget *tree, const QString &parentKey, int id,
                             const QString &typeName, bool deleted)
{
    if (!tree)
        return nullptr;
    QTreeWidgetItem *node = nullptr;
    // The parent is looked up before the node is made, so a missing parent returns nullptr without
    // creating anything.
    if (parentKey.isEmpty()) {
        node = NewTypeNode(id, typeName);
        tree->addTopLevelItem(node);
    } else {
        QTreeWidgetItem *parent = FindTypeNode(tree, parentKey);
        if (!parent)
            return nullptr;
        node = NewTypeNode(id, typeName);
        parent->addChild(node);
    }
    SetTypeNodePictures(node, deleted);
    return node;
}

void SetTypeNodePictures(QTreeWidgetItem *node, bool deleted)
{
    if (!node)
        return;
    // A deleted type shows the deleted picture in both states, even when it is a root. A live root
    // shows the folder whether selected or not, and only live children change picture on
    // selection.
    if (deleted)
        SetPictures(node, kDeletedNode, kDeletedNode);
    else if (IsRootNode(node))
        SetPictures(node, kRootNode, kRootNode);
    else
        SetPictures(node, kOutNode, kSelectedNode);
}

void BuildTypeTree(QTreeWidget *tree)
{
    if (!tree)
        return;
    const QVector<TreeRow> &rows = TreeRows();
    // Parents come before their children in the list, so one pass with a
    // lookup of the nodes added so far draws the whole tree.
    QHash<int, QTreeWidgetItem *> added;
    // Nodes already in the tree are registered first, so a row whose parent was added earlier, by
    // a previous call or by AddTypeNode, still attaches to it. For a repeated ID the first node
    // found wins.
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        const int id = TypeIdOfKey(NodeKeyOf(*it));
        if (!added.contains(id))
            added.insert(id, *it);
    }
    for (int i = 1; i < rows.size(); ++i) {
        const TreeRow &row = rows.at(i);
        QTreeWidgetItem *node = nullptr;
        // Any parentID of 0 or below makes the row a root.
        if (row.parentID <= 0) {
            node = NewTypeNode(row.ID, row.typeName);
            tree->addTopLevelItem(node);
        } else {
            QTreeWidgetItem *parent = added.value(row.parentID);
            if (!parent)
                continue; // parent not drawn: this row and its subtree stay out
            node = NewTypeNode(row.ID, row.typeName);
            parent->addChild(node);
        }
        SetTypeNodePictures(node, row.del > 0);
        node->setExpanded(row.parentID <= 0);
        // A later row with an ID already seen is still drawn, but its children go under the first
        // node with that ID.
        if (!added.contains(row.ID))
            added.insert(row.ID, node);
    }
}

QTreeWidgetItem *FindTypeNode(QTreeWidget *tree, const QString &key)
{
    if (!tree || key.isEmpty())
        return nullptr;
    // The walk is pre-order over every node and returns the first node with that key, so its cost
    // grows with the size of the tree.
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        if (NodeKeyOf(*it) == key)
            return *it;
    }
    return nullptr;
}

QIcon TypeNodeIcon(const QString &pictureKey)
{
    const QPixmap &picture = Picture(pictureKey);
    if (picture.isNull())
        return QIcon();
    QIcon icon(picture);
    if (pictureKey == kOutNode)
        icon.addPixmap(Picture(kSelectedNode), QIcon::Selected);
    return icon;
}

QString TypeNodeKey(int id)
{
    // ID 12 gives "N12", which TypeIdOfKey reads back as 12.
    return QLatin1Char('N') + QString::number(id);
}

QString TypeNodeKey(const TreeRow &row)
{
    return TypeNodeKey(row.ID);
}

int TypeIdOfKey(const QString &key)
{
    if (key.isEmpty())
        return 0;
    // The first character is skipped whatever it is: "N12" gives 12, while "N" and "Nx" give 0.
    return LeadingNumber(QStringView(key).mid(1));
}

QString NodeKeyOf(const QTreeWidgetItem *node)
{
    return node ? node->data(0, TypeNodeKeyRole).toString() : QString();
}

QString TypeNameOf(int id)
{
    const QVector<TreeRow> &rows = TreeRows();
    // The loop starts at 1 to pass over row 0; the search is linear and the first matching row
    // wins.
    for (int i = 1; i < rows.size(); ++i) {
        if (rows.at(i).ID == id)
            return rows.at(i).typeName;
    }
    return QString();
}

QString TypePathOf(const QTreeWidgetItem *node)
{
    QStringList ids;
    // The walk goes from the node up to its root and prepends each ID, so the path reads root
    // first: node 7 under root 3 gives "/3/7/". A node whose key yields no ID above 0 is left out
    // of the path.
    for (const QTreeWidgetItem *n = node; n; n = n->parent()) {
        const int id = TypeIdOfKey(NodeKeyOf(n));
        if (id > 0)
            ids.prepend(QString::number(id));
    }
    if (ids.isEmpty())
        return QString();
    return QLatin1Char('/') + ids.join(QLatin1Char('/')) + QLatin1Char('/');
}

QString TypeNamePathOf(const QString &path)
{
    // "/3/7/" splits into "", "3", "7" and "", so names are taken from the inner pieces only;
    // fewer than three pieces means no ID stands between two slashes.
    const QStringList pieces = path.split(QLatin1Char('/'));
    if (pieces.size() < 3)
        return QString();
    QStringList names;
    for (int i = 1; i < pieces.size() - 1; ++i)
        names << TypeNameOf(LeadingNumber(pieces.at(i)));
    // No minimum length: a root type may well have a one- or two-character
    // name, and its path must still read as that name.
    return names.join(QLatin1Char('/'));
}

bool NodeExists(const QTreeWidgetItem *node)
{
    return node != nullptr;
}

bool IsRootNode(const QTreeWidgetItem *node)
{
    return node && !node->parent();
}

void CollapseAll(QTreeWidget *tree)
{
    if (!tree)
        return;
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        (*it)->setExpanded(false);
}

void ExpandAll(QTreeWidget *tree)
{
    if (!tree)
        return;
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        (*it)->setExpanded(true);
}

void ExpandRootsOnly(QTreeWidget *tree)
{
    if (!tree)
        return;
    // Every node is set, not just the roots, so deeper nodes opened earlier are closed again.
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        (*it)->setExpanded(IsRootNode(*it));
}

QString ClassificationText(const QStringList &typePaths)
{
    if (typePaths.isEmpty())
        return QString();
    return QLatin1Char('*') + typePaths.join(QLatin1Char('*')) + QLatin1Char('*');
}

QStringList ClassificationPaths(const QString &classification)
{
    QStringList paths;
    for (const QString &piece : classification.split(QLatin1Char('*'))) {
        if (piece.size() > 2)
            paths << piece;
    }
    return paths;
}

QString ClassificationPattern(const QString &typePath, bool includeBelow)
{
    const QString pattern = QLatin1Char('*') + typePath;
    return includeBelow ? pattern : pattern + QLatin1Char('*');
}
