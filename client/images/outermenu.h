// The carrier of the capture overlay's pop-up menu: "确定", "取消", "退出".
// ShowMenu pops the menu up without waiting; the choice arrives as an event.
#pragma once

#include <QObject>

class QAction;
class QMenu;
class QWidget;

class OuterMenu : public QObject
{
    Q_OBJECT

public:
    // The menu belongs to 'owner', the window it pops up over.
    explicit OuterMenu(QWidget *owner);
    ~OuterMenu() override;

    // Pops menuP up at the mouse position and returns at once.
    void ShowMenu();

    QMenu *menuP = nullptr;
    QAction *menuOK = nullptr;
    QAction *menuL = nullptr;
    QAction *menuCancel = nullptr;
    QAction *menuQuit = nullptr;

signals:
    void MenuClickOK();
    void MenuClickCancel();
    void MenuClickQuit();
};
