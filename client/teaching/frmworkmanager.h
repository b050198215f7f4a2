// The courseware manager: the window in which coursewares (selections of
// records for shift-handover teaching) are put together. Left the list of
// coursewares, in the middle the records chosen for the current one, on the
// right the records to choose from, a copy of the main window's record list
// that follows every list the main window loads. While the manager is open
// it claims each main list as copied, so the main window does not select a
// one-row result by itself. Creating, filling and storing coursewares is not
// built yet. There is one manager.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QVector>

class QLabel;
class QMenu;
class QPushButton;
class QStatusBar;
class QTreeWidget;
class QTreeWidgetItem;
class frmMain;

class FrmWorkManager : public QMainWindow
{
    Q_OBJECT

public:
    // Listens to the main window's list events until it closes; the window
    // deletes itself when closed.
    explicit FrmWorkManager(frmMain *mainWindow, QWidget *parent = nullptr);
    ~FrmWorkManager() override;

    // The one manager: the open one is brought forward, otherwise a new one
    // listening to mainWindow is shown. Neither blocks.
    static FrmWorkManager *ShowManager(frmMain *mainWindow);

    // The main window whose events reach the manager; null once closed.
    frmMain *MainWindow() const { return FrmMainX; }

    QWidget *Picture2 = nullptr;         // header bar
    QVector<QLabel *> Label1;            // pane headers 0 to 2
    QPushButton *CmdSearch = nullptr;    // "查找记录"
    QWidget *Picture1 = nullptr;         // left pane: the courseware list
    QVector<QPushButton *> OptWork;      // courseware buttons; only the first exists
    QVector<QTreeWidget *> ListViewX;    // records chosen for the courseware; one member
    QTreeWidget *ListView1 = nullptr;    // records to choose from: a copy of the main list
    QStatusBar *StatusBar1 = nullptr;
    QMenu *menuFile = nullptr;           // "文件", no entries

public slots:
    // The main window's list events.
    void OnListViewLoadSuccess(QTreeWidget *ListViewMain, bool &isCopyList);
    void OnFindListEmpty();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void CreateControls();
    void LayoutControls();
    void CopyList(const QTreeWidget *source);
    void ToggleCheck(QTreeWidgetItem *row);
    void ReleaseMainWindow();

    QPointer<frmMain> FrmMainX;
};
