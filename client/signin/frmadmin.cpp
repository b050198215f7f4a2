/*
 * Builds a fixed-size administrator window with two buttons. One opens account administration as a
 * modal dialog, the other opens tree administration through FrmTreeManager::ShowManager. The
 * window is centred on its screen once its size is known.
 */
#include "signin/frmadmin.h"

#include "app/sharedstate.h"
#include "signin/frmnummanager.h"
#include "taxonomy/frmtreemanager.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

frmAdmin::frmAdmin(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setWindowTitle(QStringLiteral("科室管理员 - ") + DepartmentName(CurrentAccount().departmentNum));

    CmdNumber = new QPushButton(QStringLiteral("账号管理(&A)"));
    CmdNumber->setObjectName(QStringLiteral("CmdNumber"));
    CmdType = new QPushButton(QStringLiteral("类型管理(&T)"));
    CmdType->setObjectName(QStringLiteral("CmdType"));
    for (QPushButton *button : {CmdNumber, CmdType}) {
        button->setAutoDefault(false);
        button->setMinimumSize(140, 60);
    }
    auto *layout = new QHBoxLayout(this);
    layout->addWidget(CmdNumber);
    layout->addWidget(CmdType);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(CmdNumber, &QPushButton::clicked, this, &frmAdmin::CmdNumber_Click);
    connect(CmdType, &QPushButton::clicked, this, &frmAdmin::CmdType_Click);

    // The size must be final before centring, because alignedRect uses size().
    adjustSize();
    if (QScreen *screen = this->screen())
        setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), screen->availableGeometry()));
}

void frmAdmin::CmdNumber_Click()
{
    // The dialog lives on the stack. exec returns only when it closes, and it is destroyed when
    // this method returns.
    frmNumManager manager(this);
    manager.exec();
}

void frmAdmin::CmdType_Click()
{
    // Window-modal: this window stays blocked until tree administration closes.
    FrmTreeManager::ShowManager(this);
}
