// The handover browser: the listed records in large type, one line per
// patient (name, age, sex, diagnosis, details), for shift-handover teaching.
// The presenter can go full screen and change the font and the colours; the
// settings last while the window is open. There is one browser: every
// BigShow appends rows to those already shown, and a closed browser starts
// again empty with the defaults.
#pragma once

#include <QColor>
#include <QFont>
#include <QMainWindow>

#include <functional>

class QAction;
class QMenu;
class QTreeWidget;

// Columns of the browser; column 0 is the row's text, column k sub-item k.
enum ShowColumn : int {
    ShowColName = 0,      // "姓名"
    ShowColAge = 1,       // "年龄"
    ShowColSex = 2,       // "性别"
    ShowColDiagnosis = 3, // "诊断"
    ShowColDetails = 4,   // "手术": the record's details
    ShowColumnCount = 5
};

// The colour and font dialogs of the browser. Each returns the value chosen,
// or the starting value when the user leaves without choosing. Tests replace
// them with answers of their own.
struct ShowDialogs
{
    std::function<QColor(QWidget *owner, const QColor &start)> ChooseColor;
    std::function<QFont(QWidget *owner, const QFont &start)> ChooseFont;

    ShowDialogs(); // the standard dialogs
};

class FrmShow : public QMainWindow
{
    Q_OBJECT

public:
    // The window deletes itself when closed.
    explicit FrmShow(QWidget *parent = nullptr);
    ~FrmShow() override;

    // The one browser: the open one, or a new empty one (not yet shown).
    static FrmShow *Shared(QWidget *parent = nullptr);

    // Appends one row for every row of a record list (the main window's
    // columns) and shows the window without blocking.
    void BigShow(const QTreeWidget *ListViewX);

    // Presentation settings of the list.
    QFont ListFont() const;
    QColor ForeColor() const;
    QColor BackColor() const;
    void SetForeColor(const QColor &color);
    void SetBackColor(const QColor &color);
    bool IsFullScreen() const { return m_fullScreen; }

    // The menu actions.
    void ChooseForeColor();  // "字体颜色"
    void ChooseBackColor();  // "背景颜色"
    void ChooseFont();       // "字体"
    void ExchangeColors();   // "反色"
    void LoadDefaults();     // "载入默认值"
    void ToggleFullScreen(); // "全屏 (F11)"
    void LeaveFullScreen();  // Esc: always ends maximised with menus

    QTreeWidget *ListView1 = nullptr;
    ShowDialogs CDG;

    QMenu *menuMain = nullptr; // "选择课件"
    QAction *menuSelect = nullptr;
    QMenu *menuSet = nullptr; // "设置"
    QAction *menuForeColor = nullptr;
    QAction *menuBackColor = nullptr;
    QAction *menuFont = nullptr;
    QAction *menuL = nullptr;
    QAction *menuChColor = nullptr;
    QAction *menuL2 = nullptr;
    QAction *menuDefault = nullptr;
    QMenu *menuShow = nullptr; // "显示"
    QAction *menuFullScr = nullptr;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void CreateMenus();
    // F11 and Esc; true when the key was handled.
    bool HandleKey(int key);
    void ApplyFullScreen();

    bool m_fullScreen = false;
};
