// Browse by type: the department's type tree on the left; a click on a type
// lists the records the account may see that are classified under it (or,
// with "包含子类型", under it or any type below it). A double click on a
// listed record brings its images into the cache and opens the first one in
// the picture viewer. There is one browsing window.
#pragma once

#include <QMainWindow>
#include <QString>

class DownLoader;
class HC;
class QAction;
class QLabel;
class QMenu;
class QStatusBar;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;

// Columns of the record list; column 0 is the item text, column k sub-item k.
enum TreeViewColumn : int {
    TvColID = 0,        // "ID": six digits; the row tag (RowTagRole) holds the ID
    TvColDiagnosis = 1, // "诊断"
    TvColName = 2,      // "姓名"
    TvColAge = 3,       // "年龄"
    TvColSex = 4,       // "性别"
    TvColNumber = 5,    // "病案号"
    TvColType = 6,      // "类型"
    TvColDate = 7,      // "日期"
    TvColTreeType = 8,  // "treetype", zero width
    TvColDetails = 9,   // "详细"
    TreeViewColumnCount = 10
};

class FrmTreeView : public QMainWindow
{
    Q_OBJECT

public:
    // The window deletes itself when closed.
    explicit FrmTreeView(QWidget *parent = nullptr);
    ~FrmTreeView() override;

    // The one browsing window: created on first use, then shown again and
    // brought forward.
    static FrmTreeView *ShowBrowser(QWidget *parent = nullptr);

    // Lists the records classified under the node (null: no node) as the two
    // check buttons say.
    void SearchNode(QTreeWidgetItem *node);
    // The pattern searched for a type path: "*" + path with "showall"
    // pressed, "*" + path + "*" without.
    QString SearchPattern(const QString &typePath) const;
    // Opens the images of a listed record (what a double click does).
    void OpenRecordImages(QTreeWidgetItem *item);

    // First status panel: the outcome of the last search.
    QString PanelText() const;

    QToolBar *Toolbar1 = nullptr;
    QAction *CloseNodes = nullptr;
    QAction *OpenNodeRoot = nullptr;
    QAction *OpenNodes = nullptr;
    QAction *showall = nullptr; // check button: include sub-types
    QAction *showLR = nullptr;  // check button: keep "左" and "右" in the texts
    QTreeWidget *TreeView1 = nullptr;
    QTreeWidget *ListView1 = nullptr;
    QStatusBar *StatusBar1 = nullptr;
    DownLoader *DownLoader1 = nullptr;
    HC *HC1 = nullptr;
    QMenu *menuView = nullptr; // "查看"
    QAction *menuViewImage = nullptr;
    QAction *menuViewFile = nullptr;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void CreateToolbar();
    void CreateControls();
    void SendSearch(const QString &statement);
    void OnResponseSuccess(const QString &text, int TaskId, int extId);
    void OnResponseError(const QString &text, int TaskId, int extId);
    void FillList(const QString &reply);
    void OnHeaderClicked(int column);
    void OnDownloadComplete(int pID, int firstImgID, int imgCount, int errImgCount);

    QLabel *m_panel = nullptr;
    int m_clickCount = 0;
    bool m_sortAscending = true; // reversed by every header click
    bool m_searchInFlight = false;
    QString m_nextSearch; // a newer search, sent when the one in flight is answered
};
