// Record classification: attaches one record to any number of places in the
// department's type tree and saves them as the record's classification text.
// One window per record, found again by its window key; none blocks the main
// window. Guests (power 1) see the classification but cannot change or save it.
#pragma once

#include <QMainWindow>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QStringList>

class HC;
class QAction;
class QLineEdit;
class QMenu;
class QPushButton;
class QStatusBar;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;

class FrmGetType : public QMainWindow
{
    Q_OBJECT

public:
    // The window deletes itself when closed.
    explicit FrmGetType(QWidget *parent = nullptr);
    ~FrmGetType() override;

    // Opens the window for the record selected in ListViewX (the main
    // window's record list): window key fKey + the row's tag, caption, tree
    // and the chosen types from the row's classification text. Returns false,
    // showing nothing, when no row is selected or its record ID is 0.
    bool EditType(QTreeWidget *ListViewX, const QString &fKey);

    int RecordId() const { return m_recordId; }
    QString WindowKey() const { return m_windowKey; }
    bool IsChanged() const { return m_changed; }
    bool IsReadOnly() const { return m_readOnly; }
    // A save has been sent and its reply has not arrived; the commands that
    // change or save the list wait until it has.
    bool IsSaving() const { return m_saving; }
    // The type paths of the chosen-types list, in list order.
    QStringList EntryKeys() const;
    // The type path an entry of the list stands for.
    static QString EntryKey(const QTreeWidgetItem *entry);

    // The commands.
    void AddHere();        // "添加到这里": the tree's selected node
    void DeleteHere();     // "从这里删除": the tree's selected node
    void DeleteFromList(); // "从列表删除": the list's selected entry
    void Save();

    QToolBar *Toolbar1 = nullptr;
    QAction *CloseNodes = nullptr;
    QAction *OpenNodeRoot = nullptr;
    QAction *OpenNodes = nullptr;
    QLineEdit *TxtPath = nullptr; // full path of the last clicked node
    QTreeWidget *TreeView1 = nullptr;
    QTreeWidget *ListView1 = nullptr; // the chosen types
    QPushButton *CmdCancel = nullptr;
    QPushButton *CmdSave = nullptr;
    QStatusBar *StatusBar1 = nullptr;
    HC *HC1 = nullptr;

    // Menus; each also pops up over the tree or the list.
    QMenu *menuNode = nullptr; // "开始分类"
    QAction *menuAdd = nullptr;
    QAction *menuDel = nullptr;
    QAction *menuSave = nullptr;
    QAction *menuQuit = nullptr;
    QMenu *menuViewNode = nullptr; // "查看节点"
    QAction *menuCloseAll = nullptr;
    QAction *menuOpenRoot = nullptr;
    QAction *menuOpenAll = nullptr;
    QMenu *menuList = nullptr; // "列表"
    QAction *menuDelList = nullptr;
    QAction *menuFindTree = nullptr;

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void CreateMenus();
    void CreateControls();
    void FillList(const QString &classification);
    QTreeWidgetItem *AddEntry(const QString &key, const QString &text);
    void SetChanged();
    void NodeClick(QTreeWidgetItem *node);
    void OnResponseSuccess(const QString &text, int TaskId, int extId);
    void OnResponseError(const QString &text, int TaskId, int extId);
    // Enables the commands that change or save the list unless the window is
    // read-only or a save is pending.
    void UpdateCommands();
    // The caller's list row of the record now holds the saved classification.
    void UpdateRecordRow(const QString &classification);

    QPointer<QTreeWidget> m_recordList; // the caller's record list
    int m_recordId = 0;
    QString m_windowKey;
    bool m_changed = false;
    bool m_readOnly = false;
    bool m_saving = false;
    QString m_sentText; // the classification text of the pending save
    bool m_nodeClicked = false;
    Qt::MouseButton m_lastButton = Qt::NoButton;
    QPoint m_lastPressPos;
};
