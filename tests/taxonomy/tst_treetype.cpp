/*
 * Tests the taxonomy tree module. LoadTreeRows turns a JSON reply into a shared row list,
 * TreeRows, which always begins with a marker row whose ID is -1. BuildTypeTree, TypeNameOf and
 * TypeNamePathOf all read from that list. init clears the list before each test so no test sees
 * rows loaded by an earlier one. Nodes are keyed "N" plus the type ID and found with FindTypeNode.
 * Type paths such as "/3/17/" come from walking a node up through its parents, and the
 * classification helpers join those paths into starred text and match them.
 */
#include "app/sharedstate.h"
#include "taxonomy/treetype.h"

#include <QTreeWidget>
#include <QtTest>

namespace {

// Reply rows as the server sends them for table bone.
QString Row(int id, int parent, const QString &name, int del = 0)
{
    // Every field is written as a JSON string, so the tests cover the loader's conversion of
    // quoted numbers. For example, Row(17, 3, "x") gives
    // {"ID":"17","parentID":"3","typename":"x","tag":"","del":"0"}.
    return QStringLiteral(R"({"ID":"%1","parentID":"%2","typename":"%3","tag":"","del":"%4"})")
        .arg(id)
        .arg(parent)
        .arg(name)
        .arg(del);
}

QString Reply(const QStringList &rows)
{
    // Joins the rows with commas inside brackets; an empty list gives "[]".
    return QLatin1Char('[') + rows.join(QLatin1Char(',')) + QLatin1Char(']');
}

// 3 骨科 (root) > 17 脊柱 > 40 颈椎; 5 创伤 (root); 8 (deleted root) > 9 live child.
QString AdministratorReply()
{
    return Reply({Row(3, 0, QStringLiteral("骨科")), Row(5, 0, QStringLiteral("创伤")),
                  Row(8, 0, QStringLiteral("旧类"), 1), Row(9, 8, QStringLiteral("旧子类")),
                  Row(17, 3, QStringLiteral("脊柱")), Row(40, 17, QStringLiteral("颈椎"))});
}

// QTreeWidgetItemIterator visits each parent before its children, depth first, so the returned
// keys record both which nodes were drawn and their order.
QStringList Keys(QTreeWidget &tree)
{
    QStringList keys;
    for (QTreeWidgetItemIterator it(&tree); *it; ++it)
        keys << NodeKeyOf(*it);
    return keys;
}

} // namespace

class TstTreeType : public QObject
{
    Q_OBJECT

private slots:
    void init() { ResetTreeRows(); }

    void loadReadsEveryFieldAndMarksLoaded()
    {
        // The first row mixes a number ID with a string parentID and a numeric del, showing that
        // both forms are accepted; the second row has no parentID or tag, and its del is "x".
        LoadTreeRows(QStringLiteral(R"([{"ID":3,"parentID":"0","typename":"骨科","tag":"t","del":0},)"
                                    R"({"ID":"4","typename":"缺父","del":"x"}])"));
        const QVector<TreeRow> &rows = TreeRows();
        QCOMPARE(rows.size(), 3);
        // Index 0 is the marker row that loading puts before the parsed rows, so two parsed rows
        // give a size of 3.
        QCOMPARE(rows[0].ID, -1);
        QCOMPARE(rows[1].ID, 3);
        QCOMPARE(rows[1].typeName, QStringLiteral("骨科"));
        QCOMPARE(rows[1].tag, QStringLiteral("t"));
        // Missing parentID and a del that is not a number read as 0; the
        // other fields of the row are still read.
        QCOMPARE(rows[2].ID, 4);
        QCOMPARE(rows[2].parentID, 0);
        QCOMPARE(rows[2].del, 0);
        QCOMPARE(rows[2].typeName, QStringLiteral("缺父"));
    }

    void loadWithoutRowsStillMarksLoaded_data()
    {
        QTest::addColumn<QString>("reply");
        // None of these replies yields a row: one is an empty array, one is not JSON, and one is
        // an object rather than an array.
        QTest::newRow("empty array") << QStringLiteral("[]");
        QTest::newRow("not json") << QStringLiteral("Fatal error");
        QTest::newRow("object") << QStringLiteral(R"({"ID":3})");
    }
    void loadWithoutRowsStillMarksLoaded()
    {
        QFETCH(QString, reply);
        LoadTreeRows(reply);
        // Even with nothing parsed, the list holds the marker row, and building from it draws no
        // nodes.
        QCOMPARE(TreeRows().size(), 1);
        QCOMPARE(TreeRows()[0].ID, -1);
        QTreeWidget tree;
        BuildTypeTree(&tree);
        QCOMPARE(tree.topLevelItemCount(), 0);
    }

    void reloadReplacesEarlierRows()
    {
        LoadTreeRows(AdministratorReply());
        // A second load replaces the rows instead of merging with them, so only the marker and
        // type 5 remain and type 3 no longer has a name.
        LoadTreeRows(Reply({Row(5, 0, QStringLiteral("创伤"))}));
        QCOMPARE(TreeRows().size(), 2);
        QCOMPARE(TypeNameOf(3), QString());
        QCOMPARE(TypeNameOf(5), QStringLiteral("创伤"));
    }

    void buildDrawsDeletedTypesAndTheirLiveChildren()
    {
        LoadTreeRows(AdministratorReply());
        QTreeWidget tree;
        BuildTypeTree(&tree);
        // Roots keep the reply's order, and each root's subtree follows it before the next root.
        // The deleted root 8 is drawn, and so is its live child 9.
        QCOMPARE(Keys(tree), (QStringList{"N3", "N17", "N40", "N5", "N8", "N9"}));

        struct Expect { const char *key; const char *picture; const char *selected; bool expanded; };
        // Roots show "rootNode" for both pictures and start expanded. The deleted node shows
        // "delNode" and is also expanded. Every other node shows "outNode", or "sNode" when
        // selected, and starts collapsed.
        const Expect expected[] = {
            {"N3", "rootNode", "rootNode", true},  {"N17", "outNode", "sNode", false},
            {"N40", "outNode", "sNode", false},    {"N5", "rootNode", "rootNode", true},
            {"N8", "delNode", "delNode", true},    {"N9", "outNode", "sNode", false},
        };
        for (const Expect &e : expected) {
            QTreeWidgetItem *node = FindTypeNode(&tree, QString::fromLatin1(e.key));
            QVERIFY2(node, e.key);
            QCOMPARE(node->data(0, TypeNodePictureRole).toString(), QString::fromLatin1(e.picture));
            QCOMPARE(node->data(0, TypeNodeSelectedPictureRole).toString(), QString::fromLatin1(e.selected));
            QCOMPARE(node->isExpanded(), e.expanded);
            QVERIFY(!node->icon(0).isNull());
        }
        QCOMPARE(FindTypeNode(&tree, "N9")->parent(), FindTypeNode(&tree, "N8"));
        QCOMPARE(FindTypeNode(&tree, "N40")->text(0), QStringLiteral("颈椎"));
    }

    void buildSkipsOrphansAndTheirDescendants()
    {
        // The live list of a normal account: type 8 is deleted and not loaded,
        // so 9 and its child 12 have no parent node; 30's parent belongs to
        // another department.
        LoadTreeRows(Reply({Row(3, 0, "A"), Row(9, 8, "B"), Row(12, 9, "C"), Row(17, 3, "D"),
                            Row(31, 30, "E"), Row(32, -1, "F")}));
        // Node 9 is dropped because its parent 8 is absent, and 12 is dropped with it; 31 is
        // dropped because 30 is absent. Only node 32, whose parentID is -1, becomes a root.
        QTreeWidget tree;
        BuildTypeTree(&tree);
        QCOMPARE(Keys(tree), (QStringList{"N3", "N17", "N32"})); // parentID -1 is a root
    }

    void keysAndIds_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("id");
        // A key must be "N" followed by digits, and the digits are read up to the first non-digit,
        // so "N17abc" gives 17. A key with no digits, or one whose number does not fit in an int,
        // gives 0.
        QTest::newRow("empty") << QString() << 0;
        QTest::newRow("N5") << QStringLiteral("N5") << 5;
        QTest::newRow("N alone") << QStringLiteral("N") << 0;
        QTest::newRow("no digits") << QStringLiteral("Nx5") << 0;
        QTest::newRow("trailing text") << QStringLiteral("N17abc") << 17;
        QTest::newRow("too large") << QStringLiteral("N99999999999") << 0;
    }
    void keysAndIds()
    {
        QFETCH(QString, key);
        QFETCH(int, id);
        QCOMPARE(TypeIdOfKey(key), id);
        // The round trip is checked only for positive IDs, because 0 stands for "no ID".
        if (id > 0)
            QCOMPARE(TypeNodeKey(id), QStringLiteral("N") + QString::number(id));
    }

    void typePathsFollowTheNodeUpToItsRoot()
    {
        LoadTreeRows(AdministratorReply());
        QTreeWidget tree;
        BuildTypeTree(&tree);
        // IDs are collected from the root down, and each is followed by a slash after a leading
        // slash.
        QCOMPARE(TypePathOf(FindTypeNode(&tree, "N3")), QStringLiteral("/3/"));
        QCOMPARE(TypePathOf(FindTypeNode(&tree, "N17")), QStringLiteral("/3/17/"));
        QCOMPARE(TypePathOf(FindTypeNode(&tree, "N40")), QStringLiteral("/3/17/40/"));
        QCOMPARE(TypePathOf(nullptr), QString());
        QVERIFY(!NodeExists(nullptr));
        QVERIFY(NodeExists(FindTypeNode(&tree, "N40")));
        // Being a root depends on having no parent, not on the del flag, so the deleted node 8
        // still counts as a root.
        QVERIFY(IsRootNode(FindTypeNode(&tree, "N8")));
        QVERIFY(!IsRootNode(FindTypeNode(&tree, "N9")));

        // A node without a type key (id 0) adds nothing to the path.
        QTreeWidgetItem *plain = new QTreeWidgetItem(FindTypeNode(&tree, "N5"), QStringList{"x"});
        // The keyless child adds nothing, so only its parent's ID 5 appears; a keyless top-level
        // item gives an empty path.
        QCOMPARE(TypePathOf(plain), QStringLiteral("/5/"));
        QTreeWidgetItem *lone = new QTreeWidgetItem(&tree, QStringList{"y"});
        QCOMPARE(TypePathOf(lone), QString());
    }

    void namePaths_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("names");
        // A path with fewer than two slashes gives no names. An unknown ID contributes an empty
        // name but keeps its separator, so "/3/99/" gives "骨科/". Deleted types are still named,
        // because their rows were loaded.
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("no slash") << QStringLiteral("3") << QString();
        QTest::newRow("one slash") << QStringLiteral("/3") << QString();
        // A root with a two-character name keeps its name path.
        QTest::newRow("short root name") << QStringLiteral("/3/") << QStringLiteral("骨科");
        QTest::newRow("three levels") << QStringLiteral("/3/17/40/") << QStringLiteral("骨科/脊柱/颈椎");
        QTest::newRow("unknown child") << QStringLiteral("/3/99/") << QStringLiteral("骨科/");
        QTest::newRow("deleted type") << QStringLiteral("/8/9/") << QStringLiteral("旧类/旧子类");
    }
    void namePaths()
    {
        QFETCH(QString, path);
        QFETCH(QString, names);
        LoadTreeRows(AdministratorReply());
        QCOMPARE(TypeNamePathOf(path), names);
    }

    void typeNameOfNeverMatchesTheMarker()
    {
        LoadTreeRows(AdministratorReply());
        // Neither the marker ID -1 nor 0 may resolve to a name, even though the marker row is in
        // the list.
        QCOMPARE(TypeNameOf(-1), QString());
        QCOMPARE(TypeNameOf(0), QString());
        QCOMPARE(TypeNameOf(17), QStringLiteral("脊柱"));
    }

    void expandOperations()
    {
        LoadTreeRows(AdministratorReply());
        QTreeWidget tree;
        BuildTypeTree(&tree);
        auto expanded = [&tree](const char *key) { return FindTypeNode(&tree, key)->isExpanded(); };

        ExpandAll(&tree);
        for (const char *key : {"N3", "N17", "N40", "N5", "N8", "N9"})
            QVERIFY2(expanded(key), key);
        // Top-level nodes stay expanded and deeper ones are collapsed, so the second level is
        // visible but not opened.
        ExpandRootsOnly(&tree);
        QVERIFY(expanded("N3"));
        QVERIFY(expanded("N8"));
        QVERIFY(!expanded("N17")); // the second level shows, the third does not
        QVERIFY(!expanded("N9"));
        CollapseAll(&tree);
        for (const char *key : {"N3", "N17", "N40", "N5", "N8", "N9"})
            QVERIFY2(!expanded(key), key);
    }

    void addedNodesNeedTheirParent()
    {
        LoadTreeRows(AdministratorReply());
        QTreeWidget tree;
        BuildTypeTree(&tree);
        // A parent key missing from the tree gives nullptr. With an existing parent, the new node
        // goes under it with the "outNode" picture; with an empty parent key, it becomes a root
        // with the root pictures.
        QCOMPARE(AddTypeNode(&tree, QStringLiteral("N77"), 78, "x", false), nullptr);
        QTreeWidgetItem *child = AddTypeNode(&tree, QStringLiteral("N5"), 60, QStringLiteral("骨折"), false);
        QVERIFY(child);
        QCOMPARE(TypePathOf(child), QStringLiteral("/5/60/"));
        QCOMPARE(child->data(0, TypeNodePictureRole).toString(), QStringLiteral("outNode"));
        // Passing true switches the node to the deleted picture.
        SetTypeNodePictures(child, true);
        QCOMPARE(child->data(0, TypeNodePictureRole).toString(), QStringLiteral("delNode"));
        QTreeWidgetItem *root = AddTypeNode(&tree, QString(), 61, QStringLiteral("新"), false);
        QCOMPARE(root->data(0, TypeNodeSelectedPictureRole).toString(), QStringLiteral("rootNode"));
    }

    void classificationText()
    {
        // The paths are joined with stars, and the whole is wrapped in stars as well, so an empty
        // list gives an empty string.
        const QString text = ClassificationText({QStringLiteral("/3/17/"), QStringLiteral("/5/")});
        QCOMPARE(text, QStringLiteral("*/3/17/*/5/*"));
        QCOMPARE(ClassificationPaths(text), (QStringList{"/3/17/", "/5/"}));
        QCOMPARE(ClassificationText({}), QString());
        QCOMPARE(ClassificationPaths(QString()), QStringList());
        // "**" yields no paths, because the empty pieces between the stars are dropped.
        QCOMPARE(ClassificationPaths(QStringLiteral("**")), QStringList());

        // The exact pattern finds the path itself, the open one also the
        // paths below it, never a type whose ID only starts the same way.
        QVERIFY(text.contains(ClassificationPattern("/3/17/", false)));
        QVERIFY(!text.contains(ClassificationPattern("/3/", false)));
        QVERIFY(text.contains(ClassificationPattern("/3/", true)));
        QVERIFY(!text.contains(ClassificationPattern("/1/", true)));
        QCOMPARE(ClassificationPattern(QString(), false), QStringLiteral("**"));
    }
};

// QTEST_MAIN supplies main with an application object, which the QTreeWidget instances need.
QTEST_MAIN(TstTreeType)
#include "tst_treetype.moc"
