/*
 * Browses records by type. Clicking a type, or pressing Enter on it, sends one search for records
 * whose classification text matches the type's path. The reply fills the list with cells copied
 * from rows built the way the main window builds them. Searches go out one at a time through HC1,
 * and a search asked for meanwhile replaces any older waiting one. A double click or Enter on a
 * record row asks DownLoader1 for the record's images, and the picture viewer opens on the first
 * image when the download finishes. ShowBrowser reuses the window it last made while that window
 * is open.
 */
#include "taxonomy/frmtreeview.h"

#include "app/appglobals.h"
#include "app/desktop.h"
#include "app/msgbox.h"
#include "app/namedaction.h"
#include "images/downloader.h"
#include "images/imagecache.h"
#include "net/hc.h"
#include "net/queryprotocol.h"
#include "net/recordserverlink.h"
#include "net/rowreader.h"
#include "core/numericvalue.h"
#include "core/recordlist.h"
#include "taxonomy/treetype.h"
#include "taxonomy/treewindow.h"

#include <QAction>
#include <QDate>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPointer>
#include <QStatusBar>
#include <QToolBar>
#include <QTreeWidget>

#include <memory>
#include <utility>

namespace {

// The reply handlers ignore any other task number.
constexpr int TaskSearch = 1; // the only request: records under a type

constexpr int kTreeWidth = 260;
// Cap on rows per search, used as the LIMIT count.
constexpr int kMaxRecords = 1000;

// Where each column of this list takes its cell from in a record list row,
// so that the cells read exactly as the main window shows them.
constexpr int kSourceColumn[TreeViewColumnCount] = {
    ColID, ColDiagnosis, ColName, ColAge, ColSex, ColNumber, ColType, ColDate, ColTreeType, ColTag,
};

struct ColumnSetup
{
    const char *header;
    int width;
};
// Column widths in pixels, applied in CreateControls. The treetype column gets width 0, which
// holds because the header's minimum section size is lowered to 0; the column is hidden while its
// text stays in each row.
constexpr ColumnSetup kColumns[TreeViewColumnCount] = {
    {"ID", 70},   {"诊断", 200}, {"姓名", 80},   {"年龄", 50}, {"性别", 45},
    {"病案号", 100}, {"类型", 50}, {"日期", 95}, {"treetype", 0}, {"详细", 300},
};

QString WithoutLeftRight(QString text)
{
    // Removes every occurrence of 左 and 右 anywhere in the text, not only whole words; applied when
    // showLR is unchecked.
    text.remove(QStringLiteral("左"));
    text.remove(QStringLiteral("右"));
    return text;
}

QPointer<FrmTreeView> &TheBrowser()
{
    // The QPointer clears itself when the window deletes itself on close, so ShowBrowser then
    // makes a new window.
    static QPointer<FrmTreeView> browser;
    return browser;
}

} // namespace

FrmTreeView::FrmTreeView(QWidget *parent) : QMainWindow(parent, Qt::Window)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("FrmTreeView"));
    setWindowTitle(QStringLiteral("影像分类浏览"));

    HC1 = MakeRecordServerLink(this, &FrmTreeView::OnResponseSuccess, &FrmTreeView::OnResponseError);

    DownLoader1 = new DownLoader(this);
    DownLoader1->setObjectName(QStringLiteral("DownLoader1"));
    connect(DownLoader1, &DownLoader::DownloadComplete, this, &FrmTreeView::OnDownloadComplete);

    CreateControls();
    CreateToolbar();

    menuView = menuBar()->addMenu(QStringLiteral("查看(&V)"));
    menuView->setObjectName(QStringLiteral("menuView"));
    // The two views have no behaviour yet: shown disabled, never dead. A
    // record's images open with a double click or Enter on its row.
    menuViewImage = MakeAction(this, "menuViewImage", QStringLiteral("浏览图像"));
    menuViewFile = MakeAction(this, "menuViewFile", QStringLiteral("浏览文档"));
    menuViewImage->setEnabled(false);
    menuViewFile->setEnabled(false);
    menuView->addAction(menuViewImage);
    menuView->addAction(menuViewFile);

    // The tree is drawn from the shared tree rows as they stand; this window sends no load of its
    // own.
    BuildTypeTree(TreeView1);
    PointAtRecordServer(HC1);
    // The downloader gets the record server base, a script name and RequestKey(); its results
    // arrive at OnDownloadComplete.
    DownLoader1->Init(RecordServerBase(), QStringLiteral("medifolio.php"), RequestKey());
}

FrmTreeView::~FrmTreeView() = default;

FrmTreeView *FrmTreeView::ShowBrowser(QWidget *parent)
{
    QPointer<FrmTreeView> &browser = TheBrowser();
    // A new window opens maximised. An existing one is maximised again only if minimised,
    // otherwise just shown, and is raised and activated either way.
    if (!browser) {
        browser = new FrmTreeView(parent);
        browser->showMaximized();
    } else {
        if (browser->isMinimized())
            browser->showMaximized();
        else
            browser->show();
    }
    browser->raise();
    browser->activateWindow();
    return browser;
}

void FrmTreeView::CreateControls()
{
    auto *central = new QWidget(this);
    central->setObjectName(QStringLiteral("centralArea"));
    setCentralWidget(central);

    TreeView1 = MakeTypeTree(central);
    TreeView1->setFixedWidth(kTreeWidth);
    // itemClicked fires only for mouse clicks; Enter on a type goes through eventFilter instead.
    connect(TreeView1, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem *node) { SearchNode(node); });

    ListView1 = new QTreeWidget(central);
    ListView1->setObjectName(QStringLiteral("ListView1"));
    ListView1->setColumnCount(TreeViewColumnCount);
    QStringList headers;
    for (const ColumnSetup &column : kColumns)
        headers << QString::fromUtf8(column.header);
    ListView1->setHeaderLabels(headers);
    ListView1->setRootIsDecorated(false);
    ListView1->setUniformRowHeights(true);
    ListView1->setAllColumnsShowFocus(true);
    ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView1->setSortingEnabled(false); // server order until a header click
    QHeaderView *header = ListView1->header();
    header->setStretchLastSection(false);
    header->setSectionsClickable(true);
    header->setMinimumSectionSize(0);
    for (int column = 0; column < TreeViewColumnCount; ++column)
        ListView1->setColumnWidth(column, kColumns[column].width);
    connect(header, &QHeaderView::sectionClicked, this, &FrmTreeView::OnHeaderClicked);
    // The press on a row adds one to the gesture count that eventFilter resets on each press; see
    // the worked example there.
    connect(ListView1, &QTreeWidget::itemPressed, this, [this] { ++m_clickCount; });
    ListView1->viewport()->installEventFilter(this);
    // Enter on a type searches it as a click does; Enter on a record opens
    // its images as a double click does.
    TreeView1->installEventFilter(this);
    ListView1->installEventFilter(this);
    setTabOrder(TreeView1, ListView1);

    auto *layout = new QHBoxLayout(central);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);
    layout->addWidget(TreeView1);
    layout->addWidget(ListView1, 1);

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    setStatusBar(StatusBar1);
    m_panel = new QLabel(StatusBar1);
    m_panel->setObjectName(QStringLiteral("Panel1"));
    StatusBar1->addWidget(m_panel, 1);
}

void FrmTreeView::CreateToolbar()
{
    Toolbar1 = AddTreeToolbar(this, TreeView1, CloseNodes, OpenNodeRoot, OpenNodes);
    showall = MakeAction(this, "showall", QStringLiteral(" 包含子类型   "));
    showall->setToolTip(QStringLiteral("选择后会显示该目录及所有子目录的记录"));
    showLR = MakeAction(this, "showLR", QStringLiteral("显示左右"));
    // Both start pressed: a click on a type lists everything filed under
    // it, and the texts are shown as they were written.
    for (QAction *check : {showall, showLR}) {
        check->setCheckable(true);
        check->setChecked(true);
    }
    Toolbar1->addSeparator();
    Toolbar1->addAction(showall);
    Toolbar1->addAction(showLR);

    for (QAction *check : {showall, showLR}) {
        // Toggling either check repeats the search for the selected type, so the list reflects the
        // new setting at once. With no selection, SearchNode receives null.
        connect(check, &QAction::toggled, this, [this] {
            const QList<QTreeWidgetItem *> selected = TreeView1->selectedItems();
            SearchNode(selected.isEmpty() ? nullptr : selected.first());
        });
    }
}

QString FrmTreeView::PanelText() const
{
    return m_panel->text();
}

// ---- Search -----------------------------------------------------------------

QString FrmTreeView::SearchPattern(const QString &typePath) const
{
    // The showall state goes into the pattern, which decides whether records filed under subtypes
    // match too.
    return ClassificationPattern(typePath, showall->isChecked());
}

void FrmTreeView::SearchNode(QTreeWidgetItem *node)
{
    // The list empties at once rather than when the reply arrives, so old results never show under
    // a newly chosen type.
    ListView1->clear();
    // The pattern is escaped for LIKE and wrapped in % on both sides, so it may match anywhere in
    // the treetype text. Results are limited to kMaxRecords rows and to what RecordVisibilityQuery
    // allows.
    SendSearch(RecordVisibilityQuery() + QStringLiteral(" AND treetype LIKE '%")
               + SqlPatternEscape(SearchPattern(TypePathOf(node))) + QStringLiteral("%'")
               + QStringLiteral(" LIMIT 0,") + QString::number(kMaxRecords));
}

void FrmTreeView::SendSearch(const QString &statement)
{
    // One search in flight at a time; of those asked for meanwhile only the
    // newest goes out, so that the list ends up showing the type last chosen.
    if (m_searchInFlight) {
        // Example: the search for type A is in flight, then B and C are clicked. B is stored and
        // then overwritten by C, so only A and C go out, and A's reply is discarded.
        m_nextSearch = statement;
        return;
    }
    m_searchInFlight = true;
    HC1->ExecuteRemoteQuery(QueryText(statement), TaskSearch);
}

void FrmTreeView::OnResponseSuccess(const QString &text, int TaskId, int extId)
{
    Q_UNUSED(extId);
    if (TaskId != TaskSearch)
        return;
    m_searchInFlight = false;
    // An empty m_nextSearch means nothing waits. std::exchange empties it before sending, and
    // since m_searchInFlight is already false the stored search goes out.
    if (!m_nextSearch.isEmpty()) {
        // Answered for a type that is no longer the chosen one.
        SendSearch(std::exchange(m_nextSearch, QString()));
        return;
    }
    if (ReplyWordOf(text) == ReplyWord::NoResult) {
        m_panel->setText(QStringLiteral("查询结果：无数据！"));
        return;
    }
    FillList(text);
    // The count is the number of rows actually added, at most kMaxRecords.
    m_panel->setText(QStringLiteral("已完成！共有 ") + QString::number(ListView1->topLevelItemCount())
                     + QStringLiteral("条记录"));
}

void FrmTreeView::OnResponseError(const QString &text, int TaskId, int extId)
{
    Q_UNUSED(text);
    Q_UNUSED(extId);
    if (TaskId != TaskSearch)
        return;
    m_searchInFlight = false;
    // Errors are not shown; the list stays empty from SearchNode, and a waiting search still goes
    // out.
    if (!m_nextSearch.isEmpty())
        SendSearch(std::exchange(m_nextSearch, QString()));
}

void FrmTreeView::FillList(const QString &reply)
{
    ListView1->clear();
    // Rows arrive in server order, so an indicator left by an earlier header click would be
    // misleading.
    ListView1->header()->setSortIndicatorShown(false);
    // Hidden while filling and shown again once all rows are in.
    ListView1->setVisible(false);
    // Read once so that every row of this fill uses the same setting.
    const bool keepLeftRight = showLR->isChecked();
    const RowSet rows(reply);
    QList<QTreeWidgetItem *> items;
    items.reserve(rows.count());
    // RowSet rows count from 1.
    for (int i = 1; i <= rows.count(); ++i) {
        // Each record row is built only to read its cells and tag; unique_ptr deletes it at the
        // end of the iteration.
        const std::unique_ptr<QTreeWidgetItem> record(MakeRecordRow(rows.row(i)));
        auto *item = new QTreeWidgetItem;
        for (int column = 0; column < TreeViewColumnCount; ++column)
            item->setText(column, record->text(kSourceColumn[column]));
        // The record's tag is kept on the ID column under RowTagRole, where OpenRecordImages reads
        // it back through RowTag.
        item->setData(TvColID, RowTagRole, RowTag(record.get()));
        if (!keepLeftRight) {
            item->setText(TvColDiagnosis, WithoutLeftRight(item->text(TvColDiagnosis)));
            item->setText(TvColDetails, WithoutLeftRight(item->text(TvColDetails)));
        }
        items.append(item);
    }
    // All rows are added in one call instead of one at a time.
    ListView1->addTopLevelItems(items);
    ListView1->setVisible(true);
    ListView1->setFocus();
}

void FrmTreeView::OnHeaderClicked(int column)
{
    // The direction flips on each header click, whichever column was clicked, so switching columns
    // keeps alternating rather than restarting at ascending.
    m_sortAscending = !m_sortAscending;
    ListView1->header()->setSortIndicatorShown(true);
    ListView1->sortItems(column, m_sortAscending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

// ---- Images -----------------------------------------------------------------

bool FrmTreeView::eventFilter(QObject *watched, QEvent *event)
{
    // Enter and Return are taken before the views see them; returning true keeps the views from
    // acting on the key.
    if ((watched == TreeView1 || watched == ListView1) && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            if (watched == TreeView1) {
                // Uses the current item, so a type reached with the arrow keys is searched.
                if (QTreeWidgetItem *node = TreeView1->currentItem())
                    SearchNode(node);
            } else {
                OpenRecordImages(ListView1->currentItem());
            }
            return true;
        }
    }
    if (watched == ListView1->viewport()) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            m_clickCount = 0; // runs before the list reports the item click
            break;
        case QEvent::MouseButtonDblClick:
            ++m_clickCount;
            break;
        case QEvent::MouseButtonRelease:
            // An item click and a double click of one gesture.
            if (m_clickCount == 2)
                OpenRecordImages(SelectedRow(ListView1));
            break;
        default:
            break;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void FrmTreeView::OpenRecordImages(QTreeWidgetItem *item)
{
    if (!item)
        return;
    // The date column text goes through RecordDateText and is parsed as year-month-day; text that
    // does not parse gives an invalid QDate.
    const QDate date = QDate::fromString(RecordDateText(item->text(TvColDate)), QStringLiteral("yyyy-MM-dd"));
    // The record ID comes from the row tag stored by FillList.
    DownLoader1->DownLoadImage(NumericInt(RowTag(item)), date);
}

void FrmTreeView::OnDownloadComplete(int pID, int firstImgID, int imgCount, int errImgCount)
{
    // Equal counts mean no image came through without error, which includes a record with no
    // images at all (0 and 0).
    if (imgCount == errImgCount) {
        MsgBox(QStringLiteral("没有可以显示的图片！"), MsgIcon::None, QStringLiteral("注意"));
        return;
    }
    // Only the first image opens, from the cache path built from the record ID and that image's
    // ID.
    ShowPictureViewer(CacheFilePath(pID, firstImgID));
}
