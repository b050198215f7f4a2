#include "teaching/frmworkmanager.h"

#include "app/msgbox.h"
#include "records/frmmain.h"
#include "core/recordlist.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTreeWidget>

namespace {

// Fixed sizes (pixels): the header bar's height, the left pane's width, the
// middle list's width, the search button's width and the courseware
// buttons' height. The right list takes the rest.
constexpr int kHeaderHeight = 30;
constexpr int kLeftPaneWidth = 110;
constexpr int kMiddleWidth = 320;
constexpr int kSearchWidth = 90;
constexpr int kOptionHeight = 32;
constexpr int kGap = 4;

QPointer<FrmWorkManager> &TheManager()
{
    static QPointer<FrmWorkManager> manager;
    return manager;
}

} // namespace

FrmWorkManager::FrmWorkManager(frmMain *mainWindow, QWidget *parent) : QMainWindow(parent)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlag(Qt::Window);
    setObjectName(QStringLiteral("FrmWorkManager"));
    setWindowTitle(QStringLiteral("课件管理"));
    resize(1000, 640);

    CreateControls();

    // From now on the main window's list events reach the manager.
    FrmMainX = mainWindow;
    if (FrmMainX) {
        connect(FrmMainX, &frmMain::ListViewLoadSuccess, this, &FrmWorkManager::OnListViewLoadSuccess);
        connect(FrmMainX, &frmMain::FindListEmpty, this, &FrmWorkManager::OnFindListEmpty);
    }
}

FrmWorkManager::~FrmWorkManager() = default;

FrmWorkManager *FrmWorkManager::ShowManager(frmMain *mainWindow)
{
    QPointer<FrmWorkManager> &manager = TheManager();
    if (!manager) {
        manager = new FrmWorkManager(mainWindow, mainWindow);
        manager->show();
    } else if (manager->isMinimized()) {
        manager->setWindowState(manager->windowState() & ~Qt::WindowMinimized);
    } else {
        manager->show();
    }
    manager->raise();
    manager->activateWindow();
    return manager;
}

void FrmWorkManager::CreateControls()
{
    menuFile = menuBar()->addMenu(QStringLiteral("文件(&F)"));
    menuFile->setObjectName(QStringLiteral("menuFile"));
    // The menu has no entries yet: it is shown disabled rather than opening
    // empty.
    menuFile->menuAction()->setEnabled(false);

    auto *central = new QWidget(this);
    central->setObjectName(QStringLiteral("centralArea"));
    setCentralWidget(central);
    central->installEventFilter(this);

    Picture2 = new QWidget(central);
    Picture2->setObjectName(QStringLiteral("Picture2"));
    const char *headers[] = {"课件列表↓", "已选入的记录↓", "从这里选择记录↓"};
    for (int i = 0; i < 3; ++i) {
        auto *label = new QLabel(QString::fromUtf8(headers[i]), Picture2);
        label->setObjectName(QStringLiteral("Label1(%1)").arg(i));
        Label1.append(label);
    }
    CmdSearch = new QPushButton(QStringLiteral("查找记录(&S)"), Picture2);
    CmdSearch->setObjectName(QStringLiteral("CmdSearch"));
    connect(CmdSearch, &QPushButton::clicked, this, [this] {
        if (FrmMainX)
            FrmMainX->FindList();
    });

    Picture1 = new QWidget(central);
    Picture1->setObjectName(QStringLiteral("Picture1"));
    auto *option = new QPushButton(Picture1);
    option->setObjectName(QStringLiteral("OptWork(0)"));
    option->setCheckable(true);
    option->setAutoExclusive(true);
    option->setGeometry(kGap, kGap, kLeftPaneWidth - 2 * kGap, kOptionHeight);
    // No courseware can be created or chosen yet: the button is disabled,
    // with a tip that says so, instead of taking clicks without effect.
    option->setEnabled(false);
    option->setToolTip(QStringLiteral("课件功能尚未完善"));
    OptWork.append(option);

    auto *chosen = new QTreeWidget(central);
    chosen->setObjectName(QStringLiteral("ListViewX(0)"));
    SetupRecordList(chosen);
    ListViewX.append(chosen);

    ListView1 = new QTreeWidget(central);
    ListView1->setObjectName(QStringLiteral("ListView1"));
    SetupRecordList(ListView1);
    connect(ListView1, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem *row) { ToggleCheck(row); });
    ListView1->installEventFilter(this); // the space bar toggles the current row's check mark

    // Tab follows the layout from left to right: the search button in the
    // header bar, then the chosen and the offered records.
    setTabOrder(CmdSearch, chosen);
    setTabOrder(chosen, ListView1);

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    setStatusBar(StatusBar1);

    LayoutControls();
}

void FrmWorkManager::LayoutControls()
{
    // The central area lies between the menu bar and the status bar, so its
    // height already leaves out the status bar. Sizes that would be negative
    // in a tiny window are clamped to zero.
    const QWidget *area = centralWidget();
    const int width = area->width();
    const int listHeight = qMax(0, area->height() - kHeaderHeight);

    Picture2->setGeometry(0, 0, width, kHeaderHeight);
    Picture1->setGeometry(0, kHeaderHeight, kLeftPaneWidth, listHeight);

    const int middleLeft = kLeftPaneWidth + kGap;
    for (QTreeWidget *list : ListViewX)
        list->setGeometry(middleLeft, kHeaderHeight, kMiddleWidth, listHeight);
    const int rightLeft = middleLeft + kMiddleWidth;
    ListView1->setGeometry(rightLeft, kHeaderHeight, qMax(0, width - kLeftPaneWidth - kMiddleWidth - 2 * kGap),
                           listHeight);

    const int labelHeight = kHeaderHeight - 2 * kGap;
    Label1[0]->setGeometry(kGap, kGap, kLeftPaneWidth - kGap, labelHeight);
    Label1[1]->setGeometry(middleLeft, kGap, kMiddleWidth, labelHeight);
    Label1[2]->setGeometry(rightLeft, kGap, qMax(0, width - rightLeft - kSearchWidth - 2 * kGap), labelHeight);
    CmdSearch->setGeometry(qMax(0, width - kSearchWidth - kGap), 2, kSearchWidth, kHeaderHeight - 4);
}

bool FrmWorkManager::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == centralWidget() && event->type() == QEvent::Resize)
        LayoutControls();
    if (watched == ListView1 && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Space) {
        ToggleCheck(ListView1->currentItem());
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void FrmWorkManager::OnListViewLoadSuccess(QTreeWidget *ListViewMain, bool &isCopyList)
{
    CopyList(ListViewMain);
    isCopyList = true;
}

void FrmWorkManager::OnFindListEmpty()
{
    MsgBox(QStringLiteral("未找到记录！"), MsgIcon::Information, QStringLiteral("查找"));
}

void FrmWorkManager::CopyList(const QTreeWidget *source)
{
    const bool updates = ListView1->updatesEnabled();
    ListView1->setUpdatesEnabled(false);
    ListView1->clear();
    if (source) {
        QList<QTreeWidgetItem *> rows;
        rows.reserve(source->topLevelItemCount());
        for (int i = 0; i < source->topLevelItemCount(); ++i) {
            // Every column, hidden ones included, and the row tag.
            QTreeWidgetItem *row = source->topLevelItem(i)->clone();
            // Only a click on the row changes the check mark, so the box
            // itself does not toggle it a second time.
            row->setFlags(row->flags() & ~Qt::ItemIsUserCheckable);
            row->setCheckState(ColID, Qt::Unchecked);
            rows << row;
        }
        ListView1->addTopLevelItems(rows);
    }
    ListView1->setUpdatesEnabled(updates);
}

void FrmWorkManager::ToggleCheck(QTreeWidgetItem *row)
{
    if (!row)
        return;
    row->setCheckState(ColID, row->checkState(ColID) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
}

void FrmWorkManager::ReleaseMainWindow()
{
    if (FrmMainX)
        disconnect(FrmMainX, nullptr, this, nullptr);
    FrmMainX = nullptr;
}

void FrmWorkManager::closeEvent(QCloseEvent *event)
{
    // The main window's events no longer reach a closed manager, and the
    // next "交班教学管理" opens a new one.
    ReleaseMainWindow();
    if (TheManager() == this)
        TheManager() = nullptr;
    QMainWindow::closeEvent(event);
}
