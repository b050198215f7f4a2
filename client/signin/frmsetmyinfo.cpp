/*
 * Collects a new account's name, department and mobile number and registers it, either by posting
 * a registration form through SessionRequest or by sending an INSERT statement through HC1. The
 * constructor fills the department list once; RegisterThroughServer, when used, must come before
 * AddNewDoc, because AddNewDoc blocks in exec() until the dialog closes. Save validates the input
 * and picks the path. A server that answers NotOffered falls back to the insert path. Replies from
 * either path show a message and close the dialog: accept on any answer, reject on failure.
 */
#include "signin/frmsetmyinfo.h"

#include "app/appglobals.h"
#include "app/buttonrow.h"
#include "app/msgbox.h"
#include "app/sharedstate.h"
#include "net/hc.h"
#include "net/queryprotocol.h"
#include "net/recordserverlink.h"
#include "net/sessionsignin.h"
#include "signin/signinsteps.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Tags the insert query so OnResponse ignores replies to other tasks.
const int kTaskInsert = 1;

// A mobile number: numeric, not negative, and eleven characters once trimmed.
bool IsMobileNumber(const QString &text)
{
    // Trimmed first, so " 13800000000 " passes; "-1234567890" has eleven characters but fails as
    // negative, and "1e10" is numeric but only four characters.
    const QString trimmed = text.trimmed();
    bool numeric = false;
    const double value = trimmed.toDouble(&numeric);
    return numeric && std::isfinite(value) && value >= 0 && trimmed.size() == 11;
}

} // namespace

FrmSetMyInfo::FrmSetMyInfo(QWidget *parent) : QDialog(parent)
{
    setModal(true);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setWindowTitle(QStringLiteral("新账号信息"));

    Label2 = new QLabel;
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setFrameShape(QFrame::Panel);
    Label2->setFrameShadow(QFrame::Sunken);
    TxtName = new QLineEdit;
    TxtName->setObjectName(QStringLiteral("TxtName"));
    TxtName->setMaxLength(20);
    Combo1 = new QComboBox;
    Combo1->setObjectName(QStringLiteral("Combo1"));
    Combo1->setEditable(false);
    TxtPhone = new QLineEdit;
    TxtPhone->setObjectName(QStringLiteral("TxtPhone"));
    // Matches the eleven characters IsMobileNumber requires.
    TxtPhone->setMaxLength(11);
    CmdOK = MakeButton(QStringLiteral("CmdOK"), QStringLiteral("保  存(&S)"));
    Text1 = new QPlainTextEdit;
    Text1->setObjectName(QStringLiteral("Text1"));
    Text1->setReadOnly(true);
    Text1->setTabChangesFocus(true);
    Text1->setPlainText(QStringLiteral(
        "注意：在这里的信息只会在该软件里显示，不会在论坛中显示，您可以放心的填写。\n\n"
        "请选择正确的科室，以便获取适合您用的类型表。如果还没有您需要的科室，可留空。"
        "请联系网站管理员添加您需要的科室！\n\n"
        "手机号码不会在任何公开的地方显示。"));
    Text1->setFixedHeight(150);

    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("登录账号："), Label2);
    form->addRow(QStringLiteral("姓名："), TxtName);
    form->addRow(QStringLiteral("选择科室："), Combo1);
    form->addRow(QStringLiteral("手机号码："), TxtPhone);
    QHBoxLayout *buttons = ButtonRow({CmdOK});
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
    layout->addWidget(Text1);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    setMinimumWidth(360);
    setTabOrder(TxtName, Combo1);
    setTabOrder(Combo1, TxtPhone);
    setTabOrder(TxtPhone, CmdOK);
    setTabOrder(CmdOK, Text1);

    // Replies to HC1's queries arrive in OnResponse, failures in OnError.
    HC1 = MakeRecordServerLink(this, &FrmSetMyInfo::OnResponse, &FrmSetMyInfo::OnError);
    connect(CmdOK, &QPushButton::clicked, this, &FrmSetMyInfo::Save);
    Session = new SessionRequest(this);
    // Each of Answered, NotOffered and Failed ends the pending registration, and each path
    // re-enables CmdOK, which Save disabled on posting.
    connect(Session, &SessionRequest::Answered, this, &FrmSetMyInfo::OnRegistered);
    // A server without the registration speaks the query-token protocol.
    connect(Session, &SessionRequest::NotOffered, this, &FrmSetMyInfo::InsertAccountRow);
    connect(Session, &SessionRequest::NotOffered, this, [this] { CmdOK->setEnabled(true); });
    // A failed registration is reported like a failed insert, so the dialog closes rejected.
    connect(Session, &SessionRequest::Failed, this, [this](const QString &text) {
        CmdOK->setEnabled(true);
        OnError(text, kTaskInsert, 0);
    });

    // Prepared once, before AddNewDoc fills the fields.
    PointAtRecordServer(HC1);
    Combo1->clear();
    for (const DepartmentEntry &department : DepartmentList())
        Combo1->addItem(department.departname);
    // With no departments the index stays -1, and Save refuses with "没有科室" unless registering
    // through the server.
    Combo1->setCurrentIndex(Combo1->count() > 0 ? 0 : -1);
}

void FrmSetMyInfo::AddNewDoc(const QString &dzUserName, int dzUid)
{
    Label2->setText(dzUserName);
    accountNumber = dzUid;
    exec();
}

void FrmSetMyInfo::RegisterThroughServer(const QString &user, const QString &password)
{
    // Kept for the RegisterForm that Save posts.
    throughServer = true;
    forumUser = user;
    forumPassword = password;
    // A server that signs users in sends the departments with its
    // "noaccount" answer; one that sent none leaves the list empty, and the
    // account is then registered without a department ("可留空").
    if (Combo1->count() == 0) {
        // The blank entry sits at index 0 but outside DepartmentList, so Save posts it with
        // department 0.
        Combo1->addItem(QString());
        Combo1->setCurrentIndex(0);
    }
}

void FrmSetMyInfo::Save()
{
    // A second click while the post is pending does nothing.
    if (Session->Pending())
        return; // the first click's registration is on its way
    const QString name = TxtName->text().trimmed();
    if (name.isEmpty()) {
        MsgBox(QStringLiteral("请输入姓名！"), MsgIcon::Information);
        return;
    }
    if (!IsMobileNumber(TxtPhone->text())) {
        MsgBox(QStringLiteral("请输入正确的手机号！"), MsgIcon::Information);
        return;
    }
    const int index = Combo1->currentIndex();
    // Example: the list is empty and the combo holds only the blank entry, so listed is false and
    // index is 0; the form goes out with department ID 0.
    const bool listed = index >= 0 && index < DepartmentList().size();
    if (throughServer && (listed || index == 0)) {
        Session->Post(SessionRequest::RegisterScript,
                      SessionRequest::RegisterForm(forumUser, forumPassword, name,
                                                   listed ? DepartmentList().at(index).ID : 0,
                                                   TxtPhone->text().trimmed()));
        // Disabled until one of the session signals re-enables it.
        CmdOK->setEnabled(false);
        return;
    }
    if (!listed) {
        MsgBox(QStringLiteral("没有科室！"), MsgIcon::Critical);
        return;
    }
    // Without a session the query-token insert is sent directly.
    InsertAccountRow();
}

void FrmSetMyInfo::InsertAccountRow()
{
    const QString name = TxtName->text().trimmed();
    const int index = Combo1->currentIndex();
    // Checked again because NotOffered reaches here without Save's checks; with only the blank
    // entry, index 0 is not below size 0, so nothing is inserted.
    if (index < 0 || index >= DepartmentList().size()) {
        MsgBox(QStringLiteral("没有科室！"), MsgIcon::Critical);
        return;
    }
    // Only the name and phone are text and pass through SqlTextEscape; the number and department
    // ID are written as digits.
    const QString statement = QStringLiteral("INSERT INTO doctor SET number=") + QString::number(accountNumber)
                              + QStringLiteral(",docname ='") + SqlTextEscape(name)
                              + QStringLiteral("',departmentnum=")
                              + QString::number(DepartmentList().at(index).ID)
                              + QStringLiteral(",phone='") + SqlTextEscape(TxtPhone->text().trimmed())
                              + QLatin1Char('\'');
    // The account number rides along as extId, which OnResponse does not use.
    HC1->ExecuteRemoteQuery(QueryText(statement), kTaskInsert, accountNumber);
}

void FrmSetMyInfo::OnResponse(const QString &text, int TaskId, int extId)
{
    Q_UNUSED(extId);
    if (TaskId != kTaskInsert)
        return;
    // Words other than AddError and New show no message, yet the dialog still closes accepted.
    const ReplyWord word = ReplyWordOf(text);
    if (word == ReplyWord::AddError)
        MsgBox(QStringLiteral("创建软件账号信息失败！"), MsgIcon::Critical, QStringLiteral("服务器错误"));
    else if (word == ReplyWord::New)
        MsgBox(QStringLiteral("已创建软件账号信息，你可以用论坛账号正常登录了！"), MsgIcon::None,
               QStringLiteral("成功"));
    accept();
}

void FrmSetMyInfo::OnRegistered(const SessionReply &reply)
{
    // Computed up front and used only when the result is neither "ok" nor "error".
    const QString refusal = SessionRefusalText(reply);
    if (reply.result == QLatin1String("ok"))
        MsgBox(QStringLiteral("已创建软件账号信息，你可以用论坛账号正常登录了！"), MsgIcon::None,
               QStringLiteral("成功"));
    else if (reply.result == QLatin1String("error"))
        MsgBox(QStringLiteral("创建软件账号信息失败！"), MsgIcon::Critical, QStringLiteral("服务器错误"));
    else if (!refusal.isEmpty())
        MsgBox(refusal, MsgIcon::Information);
    else
        MsgBox(UnexpectedReplyText(), MsgIcon::Critical, QStringLiteral("错误"));
    CmdOK->setEnabled(true);
    accept();
}

void FrmSetMyInfo::OnError(const QString &text, int TaskId, int extId)
{
    Q_UNUSED(TaskId);
    Q_UNUSED(extId);
    // The link's own text comes first, then the generic failure message.
    MsgBox(text);
    MsgBox(QStringLiteral("创建软件账号信息失败！"), MsgIcon::Critical, QStringLiteral("错误"));
    // Rejected, so the caller of exec() can tell a failure from a reply.
    reject();
}
