#include "records/frmmain.h"

#include "app/appglobals.h"
#include "app/cjkfont.h"
#include "app/desktop.h"
#include "app/msgbox.h"
#include "app/namedaction.h"
#include "app/settings.h"
#include "app/sharedstate.h"
#include "images/imagelistview.h"
#include "net/hc.h"
#include "net/queryprotocol.h"
#include "net/recordserverlink.h"
#include "net/rowreader.h"
#include "records/favourites.h"
#include "records/frmfind.h"
#include "records/frminfo.h"
#include "records/frmline.h"
#include "core/numericvalue.h"
#include "core/recordlist.h"
#include "signin/frmabout.h"
#include "signin/signinsteps.h"
#include "taxonomy/frmgettype.h"
#include "taxonomy/frmtreeview.h"
#include "teaching/frmshow.h"
#include "teaching/frmworkmanager.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDate>
#include <QFont>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QStatusBar>
#include <QTime>
#include <QTimer>
#include <QTreeWidget>

namespace {

// Task numbers of HC1.
enum Task : int {
    TaskAccountRow = 1,   // favourites and handover texts of the account
    TaskList = 2,         // a list query
    TaskAddFavourite = 3, // favourites: write after an addition
    TaskRemoveFavourite = 4,
    TaskFavouriteList = 5,
    TaskResetFavourites = 6,
    TaskDepartments = 7,  // the department list, when the sign-in could not read it
};

// The recent filters: caption and the number of days back.
struct RecentFilter
{
    const char *caption;
    int days;
};
constexpr RecentFilter kRecentFilters[] = {
    {"今天", 0}, {"最近3天", 3}, {"最近1周", 7}, {"最近1月", 30}, {"最近3月", 90},
};
constexpr int kRecentFilterCount = int(std::size(kRecentFilters));
constexpr int kDefaultRecentFilter = 3; // "最近1月", the first list

const QString kReadOnlyText = QStringLiteral("只读");
const QString kReadOnlyReason = QStringLiteral("访客账号只能查看记录，不能新增、修改、分类或收藏");

} // namespace

frmMain::frmMain(QWidget *parent) : QMainWindow(parent)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(AppTitle());

    HC1 = MakeRecordServerLink(this, &frmMain::OnResponseSuccess, &frmMain::OnResponseError);

    auto *central = new QWidget(this);
    central->setObjectName(QStringLiteral("centralArea"));
    setCentralWidget(central);

    ListView1 = new QTreeWidget(central);
    ListView1->setObjectName(QStringLiteral("ListView1"));
    SetupRecordList(ListView1);
    ListView1->setFont(CjkFont(QStringLiteral("宋体"), 10.8));
    ListView1->installEventFilter(this);
    ListView1->viewport()->installEventFilter(this);
    connect(ListView1, &QTreeWidget::itemPressed, this, [this](QTreeWidgetItem *item) { ItemClick(item); });
    connect(ListView1, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem *current) { OnCurrentItemChanged(current); });
    connect(ListView1->header(), &QHeaderView::sectionClicked, this, &frmMain::OnHeaderClicked);

    ImageListView1 = new ImageListView(central);
    ImageListView1->setObjectName(QStringLiteral("ImageListView1"));
    connect(ImageListView1, &ImageListView::GetNoResult, this, &frmMain::OnGetNoResult);
    connect(ImageListView1, &ImageListView::GetImageList, this, &frmMain::OnGetImageList);
    connect(ImageListView1, &ImageListView::LoadImageComplete, this, &frmMain::OnLoadImageComplete);
    connect(ImageListView1, &ImageListView::AddImg, this,
            [this](qint16 nState) { OnAddImg(nState, ImageListView1->ImageCount()); });
    connect(ImageListView1, &ImageListView::DeleteImg, this,
            [this](const QString &imgName, qint16 resImg) { OnDeleteImg(imgName, resImg); });

    TimerResize = new QTimer(this);
    TimerResize->setObjectName(QStringLiteral("TimerResize"));
    TimerResize->setInterval(50);
    connect(TimerResize, &QTimer::timeout, this, &frmMain::OnTimerResize);

    // Tab goes from the record list to the image strip.
    setTabOrder(ListView1, ImageListView1);

    CreateCommands();
    CreateStatusBar();
    SetListMode(QString());

    // Maximised; the normal geometry covers the work area too, so the window
    // is full size also where no window manager maximises it.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        setGeometry(screen->availableGeometry());
    setWindowState(Qt::WindowMaximized);
}

frmMain::~frmMain() = default;

void frmMain::CreateRecentFilterMenus()
{
    // The recent filters, in the "最近..." menu and in the drop-down of Refresh.
    RefreshMenu = new QMenu(this);
    RefreshMenu->setObjectName(QStringLiteral("RefreshMenu"));
    for (int i = 0; i < kRecentFilterCount; ++i) {
        const QString caption = QString::fromUtf8(kRecentFilters[i].caption);
        QAction *entry = MakeAction(this, "menuday", caption);
        entry->setObjectName(QStringLiteral("menuday(%1)").arg(i));
        menuPup->addAction(entry);
        menuday.append(entry);
        QAction *dropDownEntry = RefreshMenu->addAction(caption);
        dropDownEntry->setObjectName(QStringLiteral("RefreshMenu(%1)").arg(i));
        for (QAction *filter : {entry, dropDownEntry})
            connect(filter, &QAction::triggered, this, [this, i] { ApplyRecentFilter(i); });
    }
}

void frmMain::RefreshCurrentList()
{
    // Before the account's row was read (the server could not be reached
    // at start) a refresh reads it again, which loads the first list.
    if (!m_accountRowLoaded) {
        if (!m_accountRowPending)
            RequestAccountRow();
        return;
    }
    RefreshList(m_currentQuery);
}

void frmMain::CreateStatusBar()
{
    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    setStatusBar(StatusBar1);
    for (int i = 1; i <= 5; ++i) {
        auto *panel = new QLabel(StatusBar1);
        panel->setObjectName(QStringLiteral("Panel%1").arg(i));
        m_panels.append(panel);
        if (i == 1)
            StatusBar1->addWidget(panel, 1);
        else
            StatusBar1->addPermanentWidget(panel);
    }
    // Shown for guest accounts only, beside the account's name: the first
    // of the permanent panels, which come after the one message panel.
    m_readOnlyPanel = new QLabel(kReadOnlyText, StatusBar1);
    m_readOnlyPanel->setObjectName(QStringLiteral("PanelReadOnly"));
    m_readOnlyPanel->setToolTip(kReadOnlyReason);
    m_readOnlyPanel->setVisible(false);
    StatusBar1->insertPermanentWidget(1, m_readOnlyPanel);

    auto *clock = new QTimer(this);
    clock->setObjectName(QStringLiteral("StatusClock"));
    clock->setInterval(1000);
    connect(clock, &QTimer::timeout, this, &frmMain::UpdateClock);
    clock->start();
    UpdateClock();
}

QString frmMain::PanelText(int panel) const
{
    if (panel < 1 || panel > m_panels.size())
        return QString();
    return m_panels.at(panel - 1)->text();
}

void frmMain::UpdateClock()
{
    m_panels[3]->setText(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")));
    m_panels[4]->setText(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")));
}

void frmMain::SetStatus(const QString &text)
{
    m_panels[0]->setText(text);
}

void frmMain::SetReadOnly(bool readOnly)
{
    m_readOnly = readOnly;
    for (QAction *command : std::as_const(m_changingCommands)) {
        command->setEnabled(!readOnly);
        // A greyed command says why.
        command->setStatusTip(readOnly ? kReadOnlyReason : QString());
        const QVariant base = command->property("baseToolTip");
        if (base.isValid()) { // a toolbar button: its tip says why too
            const QString tip = base.toString().isEmpty() ? command->text() : base.toString();
            command->setToolTip(readOnly ? tip + QStringLiteral("（") + kReadOnlyReason + QStringLiteral("）")
                                         : base.toString());
        }
    }
    ImageListView1->SetReadOnly(readOnly, kReadOnlyReason);
    m_readOnlyPanel->setVisible(readOnly);
    UpdateCaption();
}

void frmMain::UpdateCaption()
{
    QString caption = m_loaded ? QStringLiteral("Medifolio v") + VersionText() : AppTitle();
    if (m_readOnly)
        caption += QStringLiteral(" - ") + kReadOnlyText;
    setWindowTitle(caption);
}

void frmMain::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    LayoutControls();
    if (!m_loaded) {
        m_loaded = true;
        Load();
    }
}

void frmMain::Load()
{
    m_menuFrmFoChecked = GetSetting(QStringLiteral("showfrmfo")).toString() == QLatin1String("1");
    menuFrmFo->setChecked(m_menuFrmFoChecked);
    menuShowBig->setChecked(GetSetting(QStringLiteral("showbig")).toString() == QLatin1String("1"));

    UpdateCaption();

    PointAtRecordServer(HC1);
    StripInit();

    const SignedInAccount &account = CurrentAccount();
    m_panels[1]->setText(AccountName(account.number));
    m_panels[2]->setText(DepartmentName(account.departmentNum));

    ReloadDepartmentsIfMissing();
    // The first list follows the reply.
    RequestAccountRow();
}

void frmMain::RequestAccountRow()
{
    m_accountRowPending = true;
    HC1->ExecuteRemoteQuery(QueryText(QStringLiteral("SELECT jiaoban,favorite FROM doctor WHERE number=")
                                      + QString::number(CurrentAccount().number)),
                            TaskAccountRow);
}

void frmMain::ReloadDepartmentsIfMissing()
{
    // The sign-in reads the department list; when that failed (an outage
    // during sign-in) the names would stay empty for the whole session.
    // Element 0 is the empty element, so a list of one has no department.
    if (DepartmentList().size() > 1 || m_departmentsPending || m_departmentsAnswered)
        return;
    m_departmentsPending = true;
    const QString statement = Edition() == 2 ? QStringLiteral("SELECT ID,departname,code FROM department")
                                             : QStringLiteral("SELECT ID,departname,code FROM department WHERE type=1");
    HC1->ExecuteRemoteQuery(QueryText(statement), TaskDepartments);
}

void frmMain::RefreshList(const QString &xSql)
{
    RequestList(xSql, Refresh->text(), m_listMode, TaskList);
}

void frmMain::RequestList(const QString &query, const QString &caption, const QString &mode, int task)
{
    // The list on show stays until the reply arrives, so a list that fails
    // to load leaves the previous one in place. A request made while its
    // task is still on its way waits for that reply and is sent then; the
    // reply it overtook is dropped. Only the latest request fills the list.
    m_latestList = ListRequest{query, caption, mode, task, ++m_listSerial};
    SetStatus(QStringLiteral("正在加载数据......"));
    m_listWaiting = m_listInFlight.count(task) != 0;
    if (!m_listWaiting)
        SendList(m_latestList);
}

void frmMain::SendList(const ListRequest &request)
{
    m_listInFlight[request.task] = request.serial;
    HC1->ExecuteRemoteQuery(QueryText(request.query), qint16(request.task), request.serial);
}

bool frmMain::TakeListReply(int task)
{
    const auto found = m_listInFlight.find(task);
    const int serial = found == m_listInFlight.end() ? 0 : found->second;
    m_listInFlight.erase(task);
    if (m_listWaiting && m_latestList.task == task) {
        m_listWaiting = false;
        SendList(m_latestList);
        return false;
    }
    return serial != 0 && serial == m_latestList.serial;
}

void frmMain::ApplyListRequest(const ListRequest &request)
{
    // The list on show changes now: its query (repeated by F5), the caption
    // of Refresh and the list mode go with it.
    m_currentQuery = request.query;
    if (!request.caption.isEmpty())
        Refresh->setText(request.caption);
    SetListMode(request.mode);
    ListView1->header()->setSortIndicatorShown(false);
}

void frmMain::FindList()
{
    OpenSearchWindow();
}

void frmMain::ApplyRecentFilter(int entry)
{
    if (entry < 0 || entry >= kRecentFilterCount)
        return;
    const QDate cutOff = QDate::currentDate().addDays(-kRecentFilters[entry].days);
    RequestList(RecordVisibilityQuery() + QStringLiteral(" AND date>='") + cutOff.toString(QStringLiteral("yyyy-MM-dd"))
                    + QStringLiteral("'"),
                QString::fromUtf8(kRecentFilters[entry].caption), QStringLiteral("getday"), TaskList);
}

void frmMain::OnStartFind(const QString &sqlExt)
{
    RequestList(RecordVisibilityQuery() + sqlExt, QStringLiteral("查找结果"), QStringLiteral("find"), TaskList);
}

void frmMain::OnAddNewOK(int newID)
{
    RequestList(RecordVisibilityQuery() + QStringLiteral(" AND ID=") + QString::number(newID),
                QStringLiteral("最新记录"), QStringLiteral("find"), TaskList);
}

void frmMain::SetListMode(const QString &mode)
{
    m_listMode = mode;
    ListView1->setProperty("tag", mode);
    const bool favourites = mode == QLatin1String("fav");
    menuDelFav->setVisible(favourites);
    menuAddFav->setVisible(!favourites);
}

void frmMain::OnResponseSuccess(const QString &text, int TaskId, int extId)
{
    Q_UNUSED(extId);
    switch (TaskId) {
    case TaskAccountRow: {
        m_accountRowPending = false;
        m_accountRowLoaded = true;
        const RowSet rows(text);
        ReadText(rows.row(1), QStringLiteral("jiaoban"), m_jiaoban);
        ReadText(rows.row(1), QStringLiteral("favorite"), m_favorite);
        ApplyRecentFilter(kDefaultRecentFilter);
        break;
    }
    case TaskList:
        if (!TakeListReply(TaskList))
            break;
        ApplyListRequest(m_latestList);
        StripReset();
        if (ReplyWordOf(text) == ReplyWord::NoResult) {
            ListView1->clear();
            SetStatus(NoResultText());
            emit FindListEmpty();
        } else {
            FillList(text);
        }
        ReloadDepartmentsIfMissing();
        break;
    case TaskFavouriteList:
        if (!TakeListReply(TaskFavouriteList))
            break;
        ApplyListRequest(m_latestList);
        StripReset();
        OnFavouritesListed(text);
        ReloadDepartmentsIfMissing();
        break;
    case TaskAddFavourite:
    case TaskRemoveFavourite:
    case TaskResetFavourites:
        OnFavouriteWriteEnded(TaskId, &text, QString());
        break;
    case TaskDepartments:
        m_departmentsPending = false;
        m_departmentsAnswered = true;
        if (ReplyWordOf(text) != ReplyWord::NoResult)
            FillDepartmentList(DepartmentRowsOf(text));
        m_panels[2]->setText(DepartmentName(CurrentAccount().departmentNum));
        RefreshDepartmentNames(ListView1);
        break;
    default:
        break;
    }
}

void frmMain::OnResponseError(const QString &text, int TaskId, int extId)
{
    Q_UNUSED(extId);
    const QString failed = QStringLiteral("加载失败：") + text;
    switch (TaskId) {
    case TaskAccountRow:
        // Nothing is listed yet; F5 reads the row again.
        m_accountRowPending = false;
        SetStatus(failed);
        break;
    case TaskList:
    case TaskFavouriteList:
        // The previous list stays as it is; the status says why.
        if (TakeListReply(TaskId))
            SetStatus(failed);
        break;
    case TaskAddFavourite:
    case TaskRemoveFavourite:
    case TaskResetFavourites:
        OnFavouriteWriteEnded(TaskId, nullptr, text);
        break;
    case TaskDepartments:
        // Tried again after the next list that loads.
        m_departmentsPending = false;
        break;
    default:
        break;
    }
}

QString frmMain::NoResultText() const
{
    // In the personal edition an account lists only the records it added,
    // and a guest adds none: its lists are always empty, and it is told why.
    if (m_readOnly && Edition() == 0)
        return QStringLiteral("查询结果：无数据！个人版只列出本账号添加的记录，访客账号不能添加记录，因此没有可显示的记录。");
    return QStringLiteral("查询结果：无数据！");
}

void frmMain::FillList(const QString &reply)
{
    ListView1->header()->setSortIndicatorShown(false);
    const int count = FillRecordList(ListView1, reply);
    SetStatus(QStringLiteral("已完成！共") + QString::number(count) + QStringLiteral("条记录"));

    bool isCopyList = false;
    emit ListViewLoadSuccess(ListView1, isCopyList);
    if (isCopyList)
        return;

    if (ListView1->topLevelItemCount() == 1) {
        QTreeWidgetItem *only = ListView1->topLevelItem(0);
        {
            const QSignalBlocker blocker(ListView1);
            ListView1->setCurrentItem(only);
            only->setSelected(true);
        }
        ItemClick(only);
    }
}

void frmMain::ItemClick(QTreeWidgetItem *item)
{
    if (!item)
        return;
    ++m_clickCount;
    StripGetImage();
}

void frmMain::OnCurrentItemChanged(QTreeWidgetItem *current)
{
    // A row reached with the keyboard counts as an item click; mouse
    // presses are counted through itemPressed.
    if (m_keyPressed)
        ItemClick(current);
}

void frmMain::OnHeaderClicked(int column)
{
    m_sortAscending = !m_sortAscending;
    ListView1->header()->setSortIndicatorShown(true);
    ListView1->sortItems(column, m_sortAscending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

bool frmMain::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ListView1->viewport()) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            m_clickCount = 0;
            break;
        case QEvent::MouseButtonDblClick:
            ++m_clickCount;
            break;
        case QEvent::MouseButtonRelease: {
            auto *mouse = static_cast<QMouseEvent *>(event);
            if (mouse->button() == Qt::RightButton)
                menuMain->popup(mouse->globalPosition().toPoint());
            else if (m_clickCount == 2) // item click plus double-click of one gesture
                ShowDetails();
            break;
        }
        default:
            break;
        }
    } else if (watched == ListView1) {
        if (event->type() == QEvent::KeyPress)
            m_keyPressed = true;
        else if (event->type() == QEvent::KeyRelease || event->type() == QEvent::FocusOut)
            m_keyPressed = false;
    }
    return QMainWindow::eventFilter(watched, event);
}

void frmMain::ShowDetails()
{
    if (!SelectedRow(ListView1))
        return;
    if (!m_info)
        m_info = new frmInfo(this);
    m_info->ShowInf(ListView1);
}

void frmMain::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    LayoutControls();
    if (!isMinimized())
        TimerResize->start();
}

void frmMain::OnTimerResize()
{
    TimerResize->stop();
    LayoutControls();
}

void frmMain::LayoutControls()
{
    // Placed in the area between the toolbar and the status bar; sizes that
    // would be negative in a tiny window are clamped to zero.
    const QWidget *area = centralWidget();
    const int width = area->width();
    const int height = area->height();
    const int stripHeight = ImageListView1->height();

    ImageListView1->setGeometry(4, qMax(0, height - stripHeight), qMax(0, width - 8), stripHeight);

    // No documents pane: the record list takes the whole width.
    const int listTop = 10;
    const int listHeight = qMax(0, height - listTop - stripHeight);
    ListView1->setGeometry(4, listTop, qMax(0, width - 8), listHeight);
}

void frmMain::Quit()
{
    const auto answer = MsgBox(QStringLiteral("确定退出吗？"), MsgIcon::Information, QStringLiteral("退出"),
                               QMessageBox::Yes | QMessageBox::No);
    // Closing the main window closes every other window, after the editors
    // with unsaved changes have had their answer.
    if (answer == QMessageBox::Yes)
        close();
}

void frmMain::closeEvent(QCloseEvent *event)
{
    // Every open editor with unsaved changes asks first. Cancel in any of
    // them keeps everything open; No discards that editor's changes; Yes
    // saves, and the window closes only once every such save (and every
    // write already on its way) has been confirmed. A failed save leaves
    // its editor, with its message, and this window open.
    m_closeAfterSaves = false;
    m_savingEditors.clear();
    QList<FrmLine *> waiting;
    QList<FrmLine *> toSave;
    QList<FrmLine *> toDiscard;
    const QList<FrmLine *> editors = findChildren<FrmLine *>();
    for (FrmLine *editor : editors) {
        if (!editor->isVisible())
            continue;
        if (editor->IsWritePending()) {
            waiting << editor;
            continue;
        }
        if (!editor->IsChanged())
            continue;
        editor->showNormal();
        editor->raise();
        editor->activateWindow();
        const QMessageBox::StandardButton answer = editor->AskToSave();
        if (answer == QMessageBox::Yes) {
            toSave << editor;
        } else if (answer == QMessageBox::No) {
            toDiscard << editor;
        } else {
            event->ignore();
            return;
        }
    }
    for (FrmLine *editor : std::as_const(toDiscard))
        editor->Discard();
    for (FrmLine *editor : std::as_const(toSave)) {
        editor->Save();
        if (!editor->IsWritePending()) { // not sent (no server address): nothing to wait for
            event->ignore();
            return;
        }
        waiting << editor;
    }
    if (!waiting.isEmpty()) {
        for (FrmLine *editor : std::as_const(waiting))
            m_savingEditors << editor;
        m_closeAfterSaves = true;
        SetStatus(QStringLiteral("正在保存记录，保存完成后关闭......"));
        event->ignore();
        return;
    }

    // The main window ends the program: every other window closes with it.
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        if (window != this && window->isVisible())
            window->close();
    }
    event->accept();
}

void frmMain::WatchEditor(FrmLine *editor)
{
    QPointer<FrmLine> watched(editor);
    connect(editor, &FrmLine::WriteFinished, this,
            [this, watched](bool succeeded) { OnEditorWriteFinished(watched.data(), succeeded); });
    connect(editor, &FrmLine::DeleteOK, this, &frmMain::OnRecordDeleted);
}

void frmMain::OnEditorWriteFinished(FrmLine *editor, bool succeeded)
{
    if (!m_closeAfterSaves || !m_savingEditors.contains(editor))
        return;
    if (!succeeded) {
        // The editor shows why and stays open; so does this window.
        m_closeAfterSaves = false;
        m_savingEditors.clear();
        SetStatus(QStringLiteral("记录未能保存，窗口未关闭！"));
        return;
    }
    m_savingEditors.removeAll(editor);
    m_savingEditors.removeAll(nullptr);
    if (m_savingEditors.isEmpty()) {
        m_closeAfterSaves = false;
        // Once the editor has finished its own closing.
        QTimer::singleShot(0, this, [this] { close(); });
    }
}

void frmMain::OnRecordDeleted(int id)
{
    // A deleted record leaves the list, its selection and the image strip.
    for (int i = 0; i < ListView1->topLevelItemCount(); ++i) {
        if (NumericInt(RowTag(ListView1->topLevelItem(i))) != id)
            continue;
        const QSignalBlocker blocker(ListView1);
        delete ListView1->takeTopLevelItem(i);
        ListView1->clearSelection();
        ListView1->setCurrentItem(nullptr);
        break;
    }
    if (ImageListView1->CurrentRecord() == id || ImageListView1->ShownRecord() == id)
        StripReset();
}

// ---- Image strip status texts ----------------------------------------------

void frmMain::OnGetNoResult()
{
    SetStatus(QStringLiteral("该记录没有图片！"));
}

void frmMain::OnGetImageList(int personID, int itemIndex, int imgCount)
{
    Q_UNUSED(personID);
    Q_UNUSED(itemIndex);
    SetStatus(QStringLiteral("共有") + QString::number(imgCount) + QStringLiteral("张图片，正在加载......"));
}

void frmMain::OnLoadImageComplete(int imgCount, int errImgCount)
{
    if (errImgCount <= 0)
        SetStatus(QStringLiteral("加载完成，共") + QString::number(imgCount) + QStringLiteral("张图片！"));
    else
        SetStatus(QStringLiteral("加载完成，共") + QString::number(imgCount) + QStringLiteral("张图片，其中")
                  + QString::number(errImgCount) + QStringLiteral("张图片数据错误未加载"));
}

void frmMain::OnAddImg(int nState, int imageCount)
{
    if (nState == 0)
        SetStatus(QStringLiteral("正在上传......"));
    else if (nState == 1)
        SetStatus(QStringLiteral("上传完成！共有") + QString::number(imageCount) + QStringLiteral("张图片"));
    else if (nState == 2)
        SetStatus(QStringLiteral("上传失败！共有") + QString::number(imageCount) + QStringLiteral("张图片"));
}

void frmMain::OnDeleteImg(const QString &imgName, int resImg)
{
    SetStatus(QStringLiteral("图像“") + imgName + QStringLiteral("”已删除，还有") + QString::number(resImg)
              + QStringLiteral("张图像！"));
}

// ---- Windows and components built later ------------------------------------
// Each command below is the one place its window or component is opened or
// called. Until that window exists the command does nothing.

// The open window whose window key (its "tag" property) is key, or null.
static QWidget *OpenWindowByKey(const QString &key)
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        if (window->isVisible() && window->property("tag").toString() == key)
            return window;
    }
    return nullptr;
}

void frmMain::OpenEditorToAdd()
{
    // Guests change no records: the editor does not open for them.
    if (m_readOnly)
        return;
    // A closed add window is on its way out; a new load starts empty.
    if (!frmAdd || !frmAdd->isVisible()) {
        frmAdd = new FrmLine(this);
        connect(frmAdd, &FrmLine::AddNewOK, this, &frmMain::OnAddNewOK);
        WatchEditor(frmAdd);
    }
    frmAdd->AddList();
}

void frmMain::OpenEditorToEdit(QTreeWidgetItem *row)
{
    if (m_readOnly)
        return;
    if (QWidget *open = OpenWindowByKey(QStringLiteral("editform") + RowTag(row))) {
        open->showNormal();
        open->raise();
        open->activateWindow();
        return;
    }
    auto *editor = new FrmLine(this);
    WatchEditor(editor);
    if (!editor->EditList(ListView1, QStringLiteral("editform")))
        delete editor; // refused or nothing to edit: the window was never shown
}

void frmMain::OpenClassification(QTreeWidgetItem *row)
{
    // One classification window per record, found again by its window key.
    if (QWidget *open = OpenWindowByKey(QStringLiteral("treeform") + RowTag(row))) {
        open->showNormal();
        open->raise();
        open->activateWindow();
        return;
    }
    auto *classification = new FrmGetType(this);
    if (!classification->EditType(ListView1, QStringLiteral("treeform")))
        delete classification; // no record to classify: the window was never shown
}

void frmMain::OpenSearchWindow()
{
    if (!frmFindX || !frmFindX->isVisible()) {
        frmFindX = new FrmFind(this);
        connect(frmFindX, &FrmFind::StartFind, this, &frmMain::OnStartFind);
    }
    frmFindX->showNormal();
    frmFindX->raise();
    frmFindX->activateWindow();
}

void frmMain::OpenBrowseByType()
{
    FrmTreeView::ShowBrowser(this);
}

void frmMain::OpenHandoverBrowser()
{
    FrmShow::Shared(this)->BigShow(ListView1);
}

void frmMain::OpenCoursewareManager()
{
    // Shown without blocking; while it is open it copies every list through
    // ListViewLoadSuccess and claims it, which turns off the automatic
    // selection of a one-row list (FillList).
    FrmWorkManager::ShowManager(this);
}

void frmMain::OpenAboutBox()
{
    FrmAbout box(this);
    box.exec();
}

// Favourites: every change is written as the whole text, one write at a
// time; each write is built from the text the server last confirmed, and the
// text in memory takes the new value only once the server has stored it. A
// command given while a write is on its way waits for it, so the server ends
// up holding what the window shows.

bool frmMain::FavouritesReady()
{
    if (m_accountRowLoaded)
        return true;
    MsgBox(QStringLiteral("收藏夹尚未读取，请按F5重新加载后再试！"), MsgIcon::Information, QStringLiteral("收藏夹"));
    return false;
}

QString frmMain::ProjectedFavourites() const
{
    // The text as it will be once every queued write has been stored.
    QString text = m_favorite;
    for (const FavouriteWrite &write : m_favouriteWrites) {
        if (write.task == TaskAddFavourite)
            AddFavouriteId(text, write.id);
        else if (write.task == TaskRemoveFavourite)
            RemoveFavouriteId(text, write.id);
        else
            text.clear();
    }
    return text;
}

void frmMain::AddFavourite(QTreeWidgetItem *row)
{
    if (m_readOnly || !FavouritesReady())
        return;
    const int id = NumericInt(RowTag(row));
    QString projected = ProjectedFavourites();
    switch (AddFavouriteId(projected, id)) {
    case FavouriteAddResult::Ignored:
        return;
    case FavouriteAddResult::AlreadyThere:
        SetStatus(QStringLiteral("收藏夹中已有记录") + PaddedId(id) + QStringLiteral("！"));
        return;
    case FavouriteAddResult::Added:
        QueueFavouriteWrite(TaskAddFavourite, id);
        return;
    }
}

void frmMain::RemoveFavourite(QTreeWidgetItem *row)
{
    if (m_readOnly || !FavouritesReady())
        return;
    const int id = NumericInt(RowTag(row));
    QString projected = ProjectedFavourites();
    if (!RemoveFavouriteId(projected, id))
        return;
    QueueFavouriteWrite(TaskRemoveFavourite, id);
}

void frmMain::QueueFavouriteWrite(int task, int id)
{
    m_favouriteWrites.push_back(FavouriteWrite{task, id});
    SendNextFavouriteWrite();
}

void frmMain::SendNextFavouriteWrite()
{
    while (!m_favouriteWriteSent && !m_favouriteWrites.empty()) {
        const FavouriteWrite &write = m_favouriteWrites.front();
        QString text = m_favorite;
        bool needed = true;
        if (write.task == TaskAddFavourite)
            needed = AddFavouriteId(text, write.id) == FavouriteAddResult::Added;
        else if (write.task == TaskRemoveFavourite)
            needed = RemoveFavouriteId(text, write.id);
        else
            text.clear();
        if (!needed) {
            m_favouriteWrites.pop_front();
            continue;
        }
        m_favouriteSentText = text;
        m_favouriteWriteSent = true;
        HC1->ExecuteRemoteQuery(QueryText(FavouritesUpdateStatement(text, CurrentAccount().number)),
                                qint16(write.task), write.id);
    }
}

void frmMain::OnFavouriteWriteEnded(int task, const QString *reply, const QString &error)
{
    if (!m_favouriteWriteSent || m_favouriteWrites.empty() || m_favouriteWrites.front().task != task)
        return;
    const int id = m_favouriteWrites.front().id;
    m_favouriteWrites.pop_front();
    m_favouriteWriteSent = false;

    const bool stored = reply && ReplyWordOf(*reply) == ReplyWord::UpdateOk;
    if (stored)
        m_favorite = m_favouriteSentText;
    // A refusal ("updateerror" or any other answer) is a server error; a
    // failed request says why.
    const auto failed = [&error](const QString &refusal, const QString &what) {
        if (error.isEmpty())
            MsgBox(refusal, MsgIcon::Critical, QStringLiteral("服务器错误"));
        else
            MsgBox(what + error, MsgIcon::Critical, QStringLiteral("错误"));
    };
    switch (task) {
    case TaskAddFavourite:
        if (stored)
            SetStatus(QStringLiteral("记录") + PaddedId(id) + QStringLiteral("已加入收藏夹！"));
        else
            failed(QStringLiteral("添加收藏失败！"), QStringLiteral("添加收藏失败："));
        break;
    case TaskRemoveFavourite:
        if (stored) {
            for (int i = 0; i < ListView1->topLevelItemCount(); ++i) {
                if (NumericInt(RowTag(ListView1->topLevelItem(i))) == id) {
                    delete ListView1->takeTopLevelItem(i);
                    break;
                }
            }
            if (ImageListView1->CurrentRecord() == id || ImageListView1->ShownRecord() == id)
                StripReset();
        } else {
            failed(QStringLiteral("移出收藏失败！"), QStringLiteral("移出收藏失败："));
        }
        break;
    case TaskResetFavourites:
        if (stored)
            MsgBox(QStringLiteral("收藏夹已重置，已可以正常访问收藏夹！"), MsgIcon::None, QStringLiteral("成功"));
        else
            failed(QStringLiteral("重置收藏夹失败！"), QStringLiteral("重置收藏夹失败："));
        break;
    default:
        break;
    }
    SendNextFavouriteWrite();
}

void frmMain::ShowFavourites()
{
    if (!FavouritesReady())
        return;
    if (m_favorite.isEmpty()) {
        MsgBox(QStringLiteral("收藏夹是空的，你需要将记录先添加到收藏夹！"), MsgIcon::None, QStringLiteral("收藏夹"));
        return;
    }
    // Only the IDs read as numbers go into the statement; a text without any
    // lists nothing, as if none of its records were left.
    const QString query = FavouritesListQuery(RecordVisibilityQuery(), m_favorite);
    if (query.isEmpty()) {
        // Nothing to ask: the favourites list is shown empty at once, and a
        // list still on its way no longer fills the list.
        m_latestList = ListRequest{m_currentQuery, QStringLiteral("收藏夹"), QStringLiteral("fav"), TaskFavouriteList,
                                   ++m_listSerial};
        m_listWaiting = false;
        ApplyListRequest(m_latestList);
        StripReset();
        OnFavouritesListed(QStringLiteral("noresult"));
        return;
    }
    RequestList(query, QStringLiteral("收藏夹"), QStringLiteral("fav"), TaskFavouriteList);
}

void frmMain::OnFavouritesListed(const QString &reply)
{
    FillList(reply);
    if (ReplyWordOf(reply) == ReplyWord::NoResult) {
        MsgBox(QStringLiteral("有收藏记录，但这些记录已经被删除了！将重置收藏夹"));
        ResetFavourites();
    }
}

void frmMain::ResetFavourites()
{
    QueueFavouriteWrite(TaskResetFavourites, 0);
}

void frmMain::StripInit()
{
    ImageListView1->Init(RecordServerBase(), QStringLiteral("medifolio.php"), RequestKey());
}

void frmMain::StripGetImage()
{
    ImageListView1->GetImage(ListView1);
}

void frmMain::StripReset()
{
    ImageListView1->ReSetImageList();
}

void frmMain::StripShowBigImage()
{
    ImageListView1->ShowBigImage();
}

void frmMain::StripPastePictures()
{
    ImageListView1->PastePictures();
}
