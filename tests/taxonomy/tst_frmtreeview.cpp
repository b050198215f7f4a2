// Browse by type against a real record server: the one window, its controls
// and the starting state of the check buttons, the search for a type with and
// without its sub-types, "左"/"右" removal, sorting, and the double click that
// downloads a record's images and opens the first.
#include "app/appglobals.h"
#include "app/pictureviewer.h"
#include "app/sharedstate.h"
#include "images/downloader.h"
#include "images/imagecache.h"
#include "net/queryprotocol.h"
#include "core/recordlist.h"
#include "support/msgboxrecorder.h"
#include "support/realdata.h"
#include "taxonomy/frmtreeview.h"
#include "taxonomy/treetype.h"
#include "taxonomyfixture.h"
#include "support/testaccount.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QToolBar>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

namespace {

// Timeout in milliseconds for the waits on the server's replies.
constexpr int kWait = 15000;

// Returns names in display order, which headerClicksFlipTheOrder relies on; search sorts its own
// copy.
QStringList Names(const FrmTreeView *window)
{
    QStringList names;
    for (int i = 0; i < window->ListView1->topLevelItemCount(); ++i)
        names << window->ListView1->topLevelItem(i)->text(TvColName);
    return names;
}

// Visible top-level PictureViewer windows; counting them tells whether an image was opened, and
// cleanup deletes them.
QList<PictureViewer *> Viewers()
{
    QList<PictureViewer *> viewers;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *viewer = qobject_cast<PictureViewer *>(widget); viewer && viewer->isVisible())
            viewers << viewer;
    }
    return viewers;
}

} // namespace

// The four types and seven listed records are created once in initTestCase and shared by every
// test function; each test opens the browser window and cleanup deletes it.
class TestFrmTreeView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void oneWindowWithItsControls();
    void search_data();
    void search();
    void togglesSearchTheSelectedTypeAgain();
    void quickSecondClickShowsTheLastChosenType();
    void leftAndRightRemoval();
    void headerClicksFlipTheOrder();
    void doubleClickOpensTheFirstImage();
    void pictureKeepsItsProportions();

private:
    // A record of department 1, seen by account 101 unless hidden.
    int Record(const QString &name, const QString &treetype, const QString &diagnosis = QString(),
               const QString &details = QString(), bool hidden = false);
    QString Paths(QString text) const;
    FrmTreeView *Open();
    void ClickNode(FrmTreeView *window, QTreeWidgetItem *node);
    QTreeWidgetItem *NodeOf(FrmTreeView *window, const QString &letter) const;
    QTreeWidgetItem *RowNamed(FrmTreeView *window, const QString &name) const;
    QPoint RowPoint(FrmTreeView *window, QTreeWidgetItem *row) const;

    std::unique_ptr<TaxonomyFixture> m_fx;
    std::unique_ptr<MsgBoxRecorder> m_boxes;
    QPointer<FrmTreeView> m_window;
    // The letters stand in path templates, and Paths replaces them with these IDs.
    QMap<QString, int> m_types; // "A" "B" "C" "D" → type ID
};

void TestFrmTreeView::initTestCase()
{
    m_fx = std::make_unique<TaxonomyFixture>();
    QVERIFY2(m_fx->IsRunning(), qPrintable(m_fx->ErrorString()));
    // A and C are roots; B and D are children of A.
    m_types["A"] = m_fx->AddType(1, 0, QStringLiteral("上肢"));
    m_types["B"] = m_fx->AddType(1, m_types["A"], QStringLiteral("肱骨"));
    m_types["C"] = m_fx->AddType(1, 0, QStringLiteral("下肢"));
    m_types["D"] = m_fx->AddType(1, m_types["A"], QStringLiteral("桡骨"));
    m_fx->LoadTreeRowsOf(1, 0);
    SetEdition(1);
    QString error;
    QVERIFY2(SignInClientAs(m_fx->Server(), SignedInAccount{101, 1, 0}, &error), qPrintable(error));

    // R1 has a left and a right mark in both its diagnosis and its details, for
    // leftAndRightRemoval.
    QVERIFY(Record("R1", "*/{A}/{B}/*", QStringLiteral("左肱骨骨折"), QStringLiteral("右侧疼痛，左右对比")) > 0);
    // R2 has two paths: one ending at A, and one through A to D.
    QVERIFY(Record("R2", "*/{A}/*/{A}/{D}/*") > 0);
    QVERIFY(Record("R3", "*/{C}/*") > 0);
    // R4 has no path, so it is never listed by type.
    QVERIFY(Record("R4", "") > 0);
    // R5 is classified like R1 but hidden from account 101.
    QVERIFY(Record("R5", "*/{A}/{B}/*", QString(), QString(), true) > 0);
    // R6 reaches both D and B through A.
    QVERIFY(Record("R6", "*/{A}/{D}/*/{A}/{B}/*") > 0);
}

void TestFrmTreeView::init()
{
    m_boxes = std::make_unique<MsgBoxRecorder>();
}

void TestFrmTreeView::cleanup()
{
    delete m_window.data();
    for (PictureViewer *viewer : Viewers())
        delete viewer;
    m_boxes.reset();
}

// Inserts the record, then sets its path in a second statement. The insert result is returned as
// is when it failed or no path is given; -1 is returned if the update is not accepted.
int TestFrmTreeView::Record(const QString &name, const QString &treetype, const QString &diagnosis,
                            const QString &details, bool hidden)
{
    // Hidden: personal to another account, which the department edition
    // does not show to 101.
    const int id = m_fx->Insert(
        QStringLiteral("INSERT INTO info SET name='%1',zhenduan='%2',tag='%3',age=40,sex=1,type=2,number='N%1',"
                       "departmentnum=1,addperson=%4,secret=%5,date='%6'")
            .arg(name, SqlTextEscape(diagnosis), SqlTextEscape(details))
            .arg(hidden ? 102 : 101)
            .arg(hidden ? 0 : 1)
            .arg(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))));
    if (id <= 0 || treetype.isEmpty())
        return id;
    // The path keeps its "*" and "/" and gets IDs in place of letters.
    const QString reply = m_fx->Statement(QStringLiteral("UPDATE info SET treetype='%1' WHERE ID=%2").arg(Paths(treetype)).arg(id));
    return reply == QLatin1String("updateok") ? id : -1;
}

QString TestFrmTreeView::Paths(QString text) const
{
    for (auto it = m_types.cbegin(); it != m_types.cend(); ++it)
        text.replace(QLatin1Char('{') + it.key() + QLatin1Char('}'), QString::number(it.value()));
    return text;
}

FrmTreeView *TestFrmTreeView::Open()
{
    // Stored so cleanup deletes the window after each test.
    m_window = FrmTreeView::ShowBrowser();
    return m_window;
}

QTreeWidgetItem *TestFrmTreeView::NodeOf(FrmTreeView *window, const QString &letter) const
{
    return FindTypeNode(window->TreeView1, TypeNodeKey(m_types.value(letter)));
}

void TestFrmTreeView::ClickNode(FrmTreeView *window, QTreeWidgetItem *node)
{
    QVERIFY(node);
    window->TreeView1->scrollToItem(node);
    // Scrolled first so the click at the rect's centre hits this node.
    QTest::mouseClick(window->TreeView1->viewport(), Qt::LeftButton, {}, window->TreeView1->visualItemRect(node).center());
}

QTreeWidgetItem *TestFrmTreeView::RowNamed(FrmTreeView *window, const QString &name) const
{
    for (int i = 0; i < window->ListView1->topLevelItemCount(); ++i) {
        if (window->ListView1->topLevelItem(i)->text(TvColName) == name)
            return window->ListView1->topLevelItem(i);
    }
    return nullptr;
}

QPoint TestFrmTreeView::RowPoint(FrmTreeView *window, QTreeWidgetItem *row) const
{
    const QRect rect = window->ListView1->visualItemRect(row);
    // Ten pixels into the name column, at the row's vertical centre. The point is mapped to window
    // coordinates because the clicks are sent to the window handle.
    const int x = window->ListView1->header()->sectionViewportPosition(TvColName) + 10;
    return window->ListView1->viewport()->mapTo(window, QPoint(x, rect.center().y()));
}

void TestFrmTreeView::oneWindowWithItsControls()
{
    FrmTreeView *window = Open();
    // A second call returns the same window instead of opening another.
    QCOMPARE(FrmTreeView::ShowBrowser(), window);
    QCOMPARE(window->windowTitle(), QStringLiteral("影像分类浏览"));
    QVERIFY(window->windowState() & Qt::WindowMaximized);

    QStringList keys;
    for (const QAction *action : window->Toolbar1->actions()) {
        if (!action->isSeparator())
            keys << action->objectName() + QLatin1Char('=') + action->text();
    }
    QCOMPARE(keys, (QStringList{"CloseNodes=全部收起", "OpenNodeRoot=打开一层", "OpenNodes=全部打开",
                                "showall= 包含子类型   ", "showLR=显示左右"}));
    QCOMPARE(window->showall->toolTip(), QStringLiteral("选择后会显示该目录及所有子目录的记录"));
    // Both check buttons start pressed.
    QVERIFY(window->showall->isCheckable() && window->showall->isChecked());
    QVERIFY(window->showLR->isCheckable() && window->showLR->isChecked());

    QStringList headers;
    for (int column = 0; column < TreeViewColumnCount; ++column)
        headers << window->ListView1->headerItem()->text(column);
    QCOMPARE(headers, (QStringList{"ID", "诊断", "姓名", "年龄", "性别", "病案号", "类型", "日期", "treetype", "详细"}));
    // The path column is kept but hidden by zero width.
    QCOMPARE(window->ListView1->columnWidth(TvColTreeType), 0);
    QCOMPARE(window->menuBar()->actions().size(), 1);
    QCOMPARE(window->menuView->title(), QStringLiteral("查看(&V)"));
    QCOMPARE(window->menuViewImage->text(), QStringLiteral("浏览图像"));
    QCOMPARE(window->menuViewFile->text(), QStringLiteral("浏览文档"));
    // Without behaviour: disabled, not dead.
    QVERIFY(!window->menuViewImage->isEnabled());
    QVERIFY(!window->menuViewFile->isEnabled());

    // Only the roots A and C are at the top, and the list stays empty until a search.
    QCOMPARE(window->TreeView1->topLevelItemCount(), 2);
    QCOMPARE(window->ListView1->topLevelItemCount(), 0);
    window->CloseNodes->trigger();
    QVERIFY(!NodeOf(window, "A")->isExpanded());
    window->OpenNodeRoot->trigger();
    QVERIFY(NodeOf(window, "A")->isExpanded());
}

void TestFrmTreeView::search_data()
{
    // The names are listed sorted, as search compares them after sorting.
    QTest::addColumn<QString>("node"); // empty: no node selected
    QTest::addColumn<bool>("includeBelow");
    QTest::addColumn<QStringList>("names");

    QTest::newRow("root with sub-types") << "A" << true << QStringList{"R1", "R2", "R6"};
    // R2 alone qualifies: its path has a segment ending at A, while R1 and R6 pass A only on the
    // way to B or D.
    QTest::newRow("root alone") << "A" << false << QStringList{"R2"};
    QTest::newRow("child alone") << "B" << false << QStringList{"R1", "R6"};
    QTest::newRow("child with sub-types") << "D" << true << QStringList{"R2", "R6"};
    QTest::newRow("other root") << "C" << false << QStringList{"R3"};
    // R4 has no path and R5 is hidden, which leaves four.
    QTest::newRow("no node, with sub-types: every classified record") << "" << true
                                                                        << QStringList{"R1", "R2", "R3", "R6"};
    QTest::newRow("no node, alone: nothing") << "" << false << QStringList{};
}

void TestFrmTreeView::search()
{
    QFETCH(QString, node);
    QFETCH(bool, includeBelow);
    QFETCH(QStringList, names);

    FrmTreeView *window = Open();
    {
        // The blocker keeps setChecked from starting a search of its own (a trigger does, as
        // togglesSearchTheSelectedTypeAgain shows). Only the click or SearchNode below searches.
        const QSignalBlocker blocker(window->showall);
        window->showall->setChecked(includeBelow);
    }
    if (node.isEmpty())
        window->SearchNode(nullptr);
    else
        ClickNode(window, NodeOf(window, node));
    // The panel text is empty in a fresh window and is set when the search finishes.
    QTRY_VERIFY_WITH_TIMEOUT(!window->PanelText().isEmpty(), kWait);

    QStringList listed = Names(window);
    listed.sort();
    QCOMPARE(listed, names); // each record once, whatever number of its paths match
    if (names.isEmpty()) {
        QCOMPARE(window->PanelText(), QStringLiteral("查询结果：无数据！"));
    } else {
        QCOMPARE(window->PanelText(), QStringLiteral("已完成！共有 %1条记录").arg(names.size()));
        QVERIFY(window->ListView1->isVisible());
    }
}

void TestFrmTreeView::togglesSearchTheSelectedTypeAgain()
{
    FrmTreeView *window = Open();
    ClickNode(window, NodeOf(window, "A"));
    QTRY_COMPARE_WITH_TIMEOUT(window->ListView1->topLevelItemCount(), 3, kWait);

    // The trigger releases the button and searches the still-selected A again.
    window->showall->trigger(); // released: the type alone
    // Checked right after the trigger: the list is emptied as the request goes out, before any
    // reply.
    QCOMPARE(window->ListView1->topLevelItemCount(), 0); // emptied when the search goes out
    QTRY_COMPARE_WITH_TIMEOUT(Names(window), QStringList{"R2"}, kWait);
    QCOMPARE(window->PanelText(), QStringLiteral("已完成！共有 1条记录"));

    // A row reads as the main list shows the record.
    QTreeWidgetItem *row = window->ListView1->topLevelItem(0);
    // The tag role holds the plain ID, while the column shows it through PaddedId.
    const QString id = row->data(TvColID, RowTagRole).toString();
    QCOMPARE(row->text(TvColID), PaddedId(id.toInt()));
    // Age 40, sex 1 and type 2 come from Record's insert.
    QCOMPARE(row->text(TvColAge), QStringLiteral("40岁"));
    QCOMPARE(row->text(TvColSex), QStringLiteral("男"));
    QCOMPARE(row->text(TvColType), QStringLiteral("门诊"));
    QCOMPARE(row->text(TvColNumber), QStringLiteral("NR2"));
    QCOMPARE(row->text(TvColDate), QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")));
    QCOMPARE(row->text(TvColTreeType), Paths("*/{A}/*/{A}/{D}/*"));
}

void TestFrmTreeView::quickSecondClickShowsTheLastChosenType()
{
    FrmTreeView *window = Open();
    ClickNode(window, NodeOf(window, "A"));
    // The second click comes before the first reply; only C's record may be listed, and the count
    // must be 1.
    ClickNode(window, NodeOf(window, "C")); // before the first reply
    QTRY_VERIFY_WITH_TIMEOUT(!window->PanelText().isEmpty(), kWait);
    QCOMPARE(Names(window), QStringList{"R3"});
    QCOMPARE(window->PanelText(), QStringLiteral("已完成！共有 1条记录"));
}

void TestFrmTreeView::leftAndRightRemoval()
{
    FrmTreeView *window = Open();
    ClickNode(window, NodeOf(window, "B"));
    QTRY_VERIFY_WITH_TIMEOUT(RowNamed(window, "R1"), kWait);
    QCOMPARE(RowNamed(window, "R1")->text(TvColDiagnosis), QStringLiteral("左肱骨骨折"));
    QCOMPARE(RowNamed(window, "R1")->text(TvColDetails), QStringLiteral("右侧疼痛，左右对比"));

    // showLR starts checked. Releasing it lists the records again with the left and right marks
    // dropped from both texts, so the details lose three characters.
    window->showLR->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(RowNamed(window, "R1"), kWait);
    QCOMPARE(RowNamed(window, "R1")->text(TvColDiagnosis), QStringLiteral("肱骨骨折"));
    QCOMPARE(RowNamed(window, "R1")->text(TvColDetails), QStringLiteral("侧疼痛，对比"));

    // Pressing it again shows the texts whole.
    window->showLR->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(RowNamed(window, "R1"), kWait);
    QCOMPARE(RowNamed(window, "R1")->text(TvColDiagnosis), QStringLiteral("左肱骨骨折"));
}

void TestFrmTreeView::headerClicksFlipTheOrder()
{
    FrmTreeView *window = Open();
    ClickNode(window, NodeOf(window, "A"));
    QTRY_COMPARE_WITH_TIMEOUT(window->ListView1->topLevelItemCount(), 3, kWait);
    QHeaderView *header = window->ListView1->header();
    const auto clickHeader = [&](int column) {
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                                 header->height() / 2));
    };
    // The first click on a column sorts descending: R6, R2, R1.
    clickHeader(TvColName);
    QCOMPARE(Names(window), (QStringList{"R6", "R2", "R1"}));
    clickHeader(TvColName);
    QCOMPARE(Names(window), (QStringList{"R1", "R2", "R6"}));
    clickHeader(TvColNumber); // another column takes the order opposite to the last
    // By number: NR6, NR2, NR1 descending gives the same name order.
    QCOMPARE(Names(window), (QStringList{"R6", "R2", "R1"}));
}

void TestFrmTreeView::doubleClickOpensTheFirstImage()
{
    // A record with two images; the first is missing on the server.
    const int withImages = Record("R7", "*/99999/*"); // a type not in the tree
    QVERIFY(withImages > 0);
    // A 24×16 picture, saved as JPEG into memory.
    QImage picture(24, 16, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    QVERIFY(buffer.open(QIODevice::WriteOnly) && picture.save(&buffer, "JPG"));
    const QString month = MonthKey(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")));
    QList<int> images;
    // Two image rows for R7, with orders 1 and 2.
    for (int order = 1; order <= 2; ++order) {
        images << m_fx->Insert(QStringLiteral("INSERT INTO saveimg SET personID=%1,imgname='片',imgdate='2020-01-02',"
                                              "filelen=%2,imgorder=%3,addperson=101")
                                   .arg(withImages)
                                   .arg(jpeg.size())
                                   .arg(order));
    }
    // Only the second image gets a file, under dataDir/image/<month>/<record>/<image>.jpg, written
    // through MaskStoredImage.
    const QString stored = QStringLiteral("%1/image/%2/%3/%4.jpg").arg(m_fx->Server().dataDir(), month).arg(withImages).arg(images[1]);
    QVERIFY(QDir().mkpath(QFileInfo(stored).path()));
    QFile file(stored);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(MaskStoredImage(jpeg, 0x3C));
    file.close();

    FrmTreeView *window = Open();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // With no node, R7 is listed though its type is not in the tree; R4, which has no path, is
    // not.
    window->SearchNode(nullptr); // every classified record
    QTRY_VERIFY_WITH_TIMEOUT(RowNamed(window, "R7") && RowNamed(window, "R4") == nullptr, kWait);

    // A single click opens nothing.
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, RowPoint(window, RowNamed(window, "R1")));
    QCOMPARE(window->ListView1->currentItem(), RowNamed(window, "R1"));
    // A single click only selects the row; no download has started.
    QCOMPARE(window->DownLoader1->RecordId(), 0); // no download started

    // No images: the note, and no viewer.
    QTest::mouseDClick(window->windowHandle(), Qt::LeftButton, {}, RowPoint(window, RowNamed(window, "R1")));
    // R1 has no images, so only the note appears.
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes->Count(), 1, kWait);
    QCOMPARE(m_boxes->LastText(), QStringLiteral("没有可以显示的图片！"));
    QCOMPARE(m_boxes->Records().last().caption, QStringLiteral("注意"));
    QCOMPARE(m_boxes->Records().last().buttons, QMessageBox::Ok);
    QVERIFY(Viewers().isEmpty());

    // The first image that came through opens in the viewer from the cache.
    QTest::mouseDClick(window->windowHandle(), Qt::LeftButton, {}, RowPoint(window, RowNamed(window, "R7")));
    // The missing first image is passed over. The viewer shows the second at 24×16, and the cached
    // file holds the original JPEG bytes.
    QTRY_COMPARE_WITH_TIMEOUT(Viewers().size(), 1, kWait);
    QCOMPARE(Viewers().first()->Picture().size(), picture.size());
    QFile cached(CacheFilePath(withImages, images[1]));
    QVERIFY(cached.open(QIODevice::ReadOnly));
    QCOMPARE(cached.readAll(), jpeg);
    // Still only the earlier note; the missing image raised no box.
    QCOMPARE(m_boxes->Count(), 1);
}

// A 4:3 camera photo opened from the list (Enter on its row) is shown in a
// 5:6 area fitted and centred with its proportions kept: its white frame
// lies on the area's left and right edges, and black bands fill above and
// below it. A stretched picture would reach the top and bottom edges.
void TestFrmTreeView::pictureKeepsItsProportions()
{
    const int record = Record("R8", "*/99998/*");
    QVERIFY(record > 0);
    QImage photo = RealData::CameraPhoto(1600, 1200, 4);
    {
        QPainter painter(&photo);
        painter.setPen(QPen(Qt::white, 80)); // a frame 40 pixels wide inside the edges
        painter.setBrush(Qt::NoBrush);
        // The pen is centred on the image edges, so 40 of its 80 pixels fall inside the picture.
        painter.drawRect(QRectF(0, 0, 1600, 1200));
    }
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    QVERIFY(buffer.open(QIODevice::WriteOnly) && photo.save(&buffer, "JPG", 90));
    const int image = m_fx->Insert(QStringLiteral("INSERT INTO saveimg SET personID=%1,imgname='片',imgdate='2020-01-02',"
                                                  "filelen=%2,imgorder=1,addperson=101")
                                       .arg(record)
                                       .arg(jpeg.size()));
    QVERIFY(image > 0);
    const QString month = MonthKey(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")));
    const QString stored = QStringLiteral("%1/image/%2/%3/%4.jpg").arg(m_fx->Server().dataDir(), month).arg(record).arg(image);
    QVERIFY(QDir().mkpath(QFileInfo(stored).path()));
    QFile file(stored);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(MaskStoredImage(jpeg, 0x3C));
    file.close();

    FrmTreeView *window = Open();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    window->SearchNode(nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(RowNamed(window, "R8"), kWait);
    window->ListView1->setFocus();
    window->ListView1->setCurrentItem(RowNamed(window, "R8"));
    // Enter on the current row opens the record's image as a double click does.
    QTest::keyClick(window->ListView1, Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(Viewers().size(), 1, kWait);
    PictureViewer *viewer = Viewers().first();
    QCOMPARE(viewer->Picture().size(), QSize(1600, 1200));

    viewer->showNormal();
    // A 5:6 area, taller in proportion than the 4:3 photo.
    viewer->resize(500, 600);
    QTRY_COMPARE(viewer->size(), QSize(500, 600));
    // Scaled to the full width of 500, the photo is 500 × 1200/1600 = 375 high. (600 − 375)/2 =
    // 112.5 gives the top at 112, so the bands are 112 pixels above and 113 below.
    QCOMPARE(viewer->PictureRect(), QRect(0, 112, 500, 375));
    const QImage shown = viewer->grab().toImage();
    const auto white = [&](int x, int y) { return qGray(shown.pixel(x, y)) > 200; };
    const auto black = [&](int x, int y) { return qGray(shown.pixel(x, y)) < 30; };
    // The 40-pixel frame scales to 12.5 pixels: x 3 and 496 lie within it at the sides, y 115 in
    // the top line (112 to 124) and y 483 in the bottom line (474 to 487).
    QVERIFY(white(3, 300) && white(496, 300));   // the frame on the left and right edges
    QVERIFY(white(250, 115) && white(250, 483)); // the frame's top and bottom lines
    // Points above y 112 and below y 487 fall in the bands.
    QVERIFY(black(250, 3) && black(250, 108));   // the band above
    QVERIFY(black(250, 491) && black(250, 596)); // the band below
}

QTEST_MAIN(TestFrmTreeView)
#include "tst_frmtreeview.moc"
