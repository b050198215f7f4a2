#include "signin/frmsethost.h"

#include "app/appglobals.h"
#include "app/buttonrow.h"
#include "app/msgbox.h"
#include "signin/gethost.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

FrmSetHost::FrmSetHost(QWidget *parent) : QDialog(parent)
{
    setModal(true);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setWindowTitle(QStringLiteral("服务器地址设置："));

    TxtHost = new QLineEdit;
    TxtHost->setObjectName(QStringLiteral("TxtHost"));
    TxtHost->setMaxLength(kMaxHostTextLength);
    TxtHost->setMinimumWidth(280);
    // What to type, with an example, since the box starts empty.
    LblHost = new QLabel(QStringLiteral("服务器地址(&H)："));
    LblHost->setObjectName(QStringLiteral("LblHost"));
    LblHost->setBuddy(TxtHost);
    LblExample = new QLabel(QStringLiteral("例如 192.168.1.10:8750"));
    LblExample->setObjectName(QStringLiteral("LblExample"));
    CmdOK = new QPushButton(QStringLiteral("保存(&S)"));
    CmdOK->setObjectName(QStringLiteral("CmdOK"));
    CmdOK->setDefault(true);
    CmdCancel = MakeButton(QStringLiteral("CmdCancel"), QStringLiteral("取消(&C)"));

    QHBoxLayout *buttons = ButtonRow({CmdOK, CmdCancel});
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(LblHost);
    layout->addWidget(TxtHost);
    layout->addWidget(LblExample);
    layout->addLayout(buttons);
    setTabOrder(TxtHost, CmdOK);
    setTabOrder(CmdOK, CmdCancel);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(CmdOK, &QPushButton::clicked, this, &FrmSetHost::CmdOK_Click);
    connect(CmdCancel, &QPushButton::clicked, this, &QDialog::reject);
    // A dialog without a parent opens centred on the screen by itself.
}

void FrmSetHost::CmdOK_Click()
{
    const QString host = NormaliseHostText(TxtHost->text());
    if (host.isEmpty() || host.size() > kMaxHostTextLength) {
        MsgBox(QStringLiteral("输入错误，未保存！"), MsgIcon::None, QStringLiteral("网络设置"));
        TxtHost->clear();
        TxtHost->setFocus();
        return;
    }
    if (!IsStorableHostText(host)) {
        // A blank inside the address, or a character the file cannot hold:
        // saved, it would read back as damaged at the next start. The typed
        // text stays in the box to be corrected.
        MsgBox(QStringLiteral("输入错误，未保存！服务器地址中不能有空格或无法保存的字符，例如：10.0.0.5:8750"),
               MsgIcon::None, QStringLiteral("网络设置"));
        TxtHost->selectAll();
        TxtHost->setFocus();
        return;
    }
    if (!SaveHost(host)) {
        MsgBox(QStringLiteral("保存失败！请确保程序目录可写"), MsgIcon::Critical, QStringLiteral("错误!"));
        return;
    }
    SetRecordServerBase(RecordServerBaseOfHost(host));
    accept();
}
