// The main window: the record list of the signed-in account, the image strip
// under it, the toolbar and menus that lead to the other record and teaching
// windows, and a five-panel status bar. Opened after sign-in; closing it ends
// the program.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QVector>

#include <deque>
#include <map>

#include "images/imagelistview.h"

class HC;
class QAction;
class QLabel;
class QMenu;
class QStatusBar;
class QTimer;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;
class frmInfo;
class FrmFind;
class FrmLine;

class frmMain : public QMainWindow
{
    Q_OBJECT

public:
    // Creates the window maximised with an empty list; it deletes itself when
    // closed. The sign-in fills the signed-in account and the shared lists
    // first; the load runs when the window is first shown.
    explicit frmMain(QWidget *parent = nullptr);
    ~frmMain() override;

    // Guest accounts: the commands that change records, images,
    // classifications or favourites are disabled, and the caption and a
    // status panel say "只读".
    void SetReadOnly(bool readOnly);
    bool IsReadOnly() const { return m_readOnly; }

    // Loads the record list from a list query (without the query token).
    void RefreshList(const QString &xSql);
    // Opens the search window.
    void FindList();

    // The list query of the list on show, without the token; empty before
    // the first list. A list that fails to load leaves it (and the caption
    // of Refresh and the list mode) as they were.
    QString CurrentListQuery() const { return m_currentQuery; }
    // The list mode of the list on show: "getday" (recent records), "find"
    // (search result or newest record), "fav" (favourites); empty before the
    // first list.
    QString ListMode() const { return m_listMode; }
    // The account's favourites and handover texts, read at load. The
    // favourites text changes only when the server has stored the change.
    QString FavoritesText() const { return m_favorite; }
    // Favourite writes sent or waiting to be sent, one at a time.
    int PendingFavouriteWrites() const { return int(m_favouriteWrites.size()); }
    QString HandoverText() const { return m_jiaoban; }
    // Text of a status bar panel, 1 to 5.
    QString PanelText(int panel) const;

    // Controls.
    QToolBar *Toolbar1 = nullptr;
    QTreeWidget *ListView1 = nullptr;
    ImageListView *ImageListView1 = nullptr; // images of the selected record
    QStatusBar *StatusBar1 = nullptr;
    QTimer *TimerResize = nullptr;
    HC *HC1 = nullptr;

    // Toolbar buttons, by key.
    QAction *AddLine = nullptr;
    QAction *EditLine = nullptr;
    QAction *EditType = nullptr;
    QAction *viewimg = nullptr;
    QAction *viewdoc = nullptr;
    QAction *viewinf = nullptr;
    QAction *Refresh = nullptr; // drop-down button; caption names the list on show
    QAction *FindListButton = nullptr; // key "FindList"
    QAction *viewtree = nullptr;
    QAction *BigShow = nullptr;
    QMenu *RefreshMenu = nullptr; // the drop-down entries of Refresh

    // Menus.
    QMenu *menuFile = nullptr;
    QAction *menuSaveFile = nullptr;
    QAction *menuQuit = nullptr;
    QMenu *menuMain = nullptr; // also the record list's pop-up menu
    QAction *menuAdd = nullptr;
    QAction *menuEdit = nullptr;
    QAction *menuEditType = nullptr;
    QAction *m2 = nullptr;
    QAction *menuFind = nullptr;
    QAction *menuRefreshInf = nullptr;
    QAction *menuPasteImg = nullptr; // Ctrl+V: pictures to the selected record
    QAction *Sep1 = nullptr;
    QAction *menuAddFav = nullptr;
    QAction *menuDelFav = nullptr;
    QAction *menuAddjiaoban = nullptr;
    QMenu *View = nullptr;
    QAction *menuFrmFo = nullptr;
    QAction *menuShowBig = nullptr;
    QMenu *menuPup = nullptr;
    QVector<QAction *> menuday; // 0 to 4: "今天" ... "最近3月"
    QAction *menuFav = nullptr;
    QAction *menujb = nullptr;
    QMenu *menuHelp = nullptr;
    QAction *menuHelpFile = nullptr;
    QAction *menuHelpOnline = nullptr;
    QAction *menuL3 = nullptr;
    QAction *menuAbout = nullptr;

public slots:
    // The search window's StartFind: lists the records matching sqlExt.
    void OnStartFind(const QString &sqlExt);
    // The record editor's AddNewOK: lists the new record.
    void OnAddNewOK(int newID);

signals:
    // After every list fill with isCopyList false; a handler that sets it to
    // true stops the automatic selection of a one-row list.
    void ListViewLoadSuccess(QTreeWidget *ListViewMain, bool &isCopyList);
    // A list query was answered with "noresult".
    void FindListEmpty();

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void OnResponseSuccess(const QString &text, int TaskId, int extId);
    void OnResponseError(const QString &text, int TaskId, int extId);
    void OnTimerResize();
    void OnHeaderClicked(int column);
    void UpdateClock();

    // Status texts for the image strip's events.
    void OnGetNoResult();
    void OnGetImageList(int personID, int itemIndex, int imgCount);
    void OnLoadImageComplete(int imgCount, int errImgCount);
    void OnAddImg(int nState, int imageCount);
    void OnDeleteImg(const QString &imgName, int resImg);

private:
    // A list to load: its query (without token), the caption of Refresh and
    // the list mode it shows with, and its task (the list or the favourites
    // list). Only the latest request fills the list.
    struct ListRequest
    {
        QString query;
        QString caption;
        QString mode;
        int task = 0;
        int serial = 0;
    };
    // One write of the favourites text; they go one at a time, each built
    // from the text the server last confirmed.
    struct FavouriteWrite
    {
        int task = 0; // add, remove or reset
        int id = 0;
    };

    // Where a command is offered.
    enum class CommandPlace { Toolbar, FileMenu, RecordMenu, ViewMenu, MenuBar, HelpMenu };
    // The toolbar, the menus and their commands, from one table.
    void CreateCommands();
    // The "最近..." menu and the drop-down of Refresh: the recent filters.
    void CreateRecentFilterMenus();
    // F5: the list on show again, or the account's row when it was not read.
    void RefreshCurrentList();
    void CreateStatusBar();
    void Load();
    void RequestAccountRow();
    void RequestList(const QString &query, const QString &caption, const QString &mode, int task);
    void SendList(const ListRequest &request);
    // Ends the request of a list task whose reply (or failure) arrived;
    // true when it is the latest request, false when a later one overtook
    // it (that one is sent now if it waited for this task).
    bool TakeListReply(int task);
    void ApplyListRequest(const ListRequest &request);
    void ReloadDepartmentsIfMissing();
    void OnRecordDeleted(int id);
    void WatchEditor(FrmLine *editor);
    void OnEditorWriteFinished(FrmLine *editor, bool succeeded);
    void ApplyRecentFilter(int entry);
    void FillList(const QString &reply);
    void ItemClick(QTreeWidgetItem *item);
    void OnCurrentItemChanged(QTreeWidgetItem *current);
    void ShowDetails();
    void SetStatus(const QString &text);
    // The status of a list query answered "noresult".
    QString NoResultText() const;
    void UpdateCaption();
    void SetListMode(const QString &mode);
    void LayoutControls();
    void Quit();

    // Windows and components built later; each is opened from here only.
    void OpenEditorToAdd();
    void OpenEditorToEdit(QTreeWidgetItem *row);
    void OpenClassification(QTreeWidgetItem *row);
    void OpenSearchWindow();
    void OpenBrowseByType();
    void OpenHandoverBrowser();
    void OpenCoursewareManager();
    void OpenAboutBox();
    void AddFavourite(QTreeWidgetItem *row);
    void RemoveFavourite(QTreeWidgetItem *row);
    void ShowFavourites();
    // Favourites replies: the list (task 5) and the reset (task 6).
    void OnFavouritesListed(const QString &reply);
    void ResetFavourites();
    bool FavouritesReady();
    QString ProjectedFavourites() const;
    void QueueFavouriteWrite(int task, int id);
    void SendNextFavouriteWrite();
    void OnFavouriteWriteEnded(int task, const QString *reply, const QString &error);
    void StripInit();
    void StripGetImage();
    void StripReset();
    void StripShowBigImage();
    void StripPastePictures();

    QVector<QLabel *> m_panels; // status panels 1 to 5 at indexes 0 to 4
    QLabel *m_readOnlyPanel = nullptr; // "只读", shown for guests
    QList<QAction *> m_changingCommands; // the commands disabled for guests
    QPointer<frmInfo> m_info;   // the shared details window
    QPointer<FrmLine> frmAdd;   // the shared add window; its AddNewOK lists the new record
    QPointer<FrmFind> frmFindX; // the shared search window; its StartFind lists the result
    QString m_currentQuery;
    QString m_listMode;
    ListRequest m_latestList;       // the list last asked for
    std::map<int, int> m_listInFlight; // list task -> serial of its request on the way
    int m_listSerial = 0;
    bool m_listWaiting = false;       // the latest request waits for its task to be free
    bool m_accountRowLoaded = false;  // favourites and handover texts read
    bool m_accountRowPending = false;
    bool m_departmentsPending = false;
    bool m_departmentsAnswered = false; // the server answered the reload (rows or none)
    std::deque<FavouriteWrite> m_favouriteWrites; // the front one is on its way once sent
    bool m_favouriteWriteSent = false;
    QString m_favouriteSentText;
    QList<QPointer<FrmLine>> m_savingEditors; // editors whose save the close waits for
    bool m_closeAfterSaves = false;
    QString m_favorite;
    QString m_jiaoban;
    int m_clickCount = 0;
    bool m_sortAscending = true; // the list's sort order, reversed by every header click
    bool m_loaded = false;
    bool m_keyPressed = false; // a key press is being handled by the list
    bool m_readOnly = false;
    bool m_menuFrmFoChecked = false;
};
