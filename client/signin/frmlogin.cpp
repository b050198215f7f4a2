#include "signin/frmlogin.h"

#include "app/appglobals.h"
#include "app/buttonrow.h"
#include "app/desktop.h"
#include "app/msgbox.h"
#include "app/sharedstate.h"
#include "buildconfig.h"
#include "net/hc.h"
#include "net/queryprotocol.h"
#include "net/recordserverlink.h"
#include "net/rowreader.h"
#include "net/sessionsignin.h"
#include "core/numericvalue.h"
#include "signin/frmsethost.h"
#include "signin/signinsteps.h"
#include "signin/updateme.h"
#include "taxonomy/treetype.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

namespace {

const QString kChangePasswordCaption = QStringLiteral("改密码");

// The rules a server that signs users in applies to a new password.
const int kShortestPassword = 8;
const QString kPasswordRules = QStringLiteral("新密码至少8个字符，不能与账号或姓名相同，不能是常见密码。");

// What a "weak" answer to a password change tells the user.
QString WeakPasswordText(const QString &reason)
{
    if (reason == QLatin1String("short"))
        return QStringLiteral("新密码太短：至少需要8个字符！");
    if (reason == QLatin1String("account"))
        return QStringLiteral("新密码不能与账号相同！");
    if (reason == QLatin1String("name"))
        return QStringLiteral("新密码不能与姓名相同！");
    if (reason == QLatin1String("common"))
        return QStringLiteral("新密码过于常见，容易被猜到，请换一个！");
    if (reason == QLatin1String("same"))
        return QStringLiteral("新密码不能与当前密码相同！");
    return QStringLiteral("新密码不符合要求：") + kPasswordRules;
}

QLineEdit *PasswordBox(const QString &name)
{
    auto *box = new QLineEdit;
    box->setObjectName(name);
    box->setEchoMode(QLineEdit::Password);
    box->setStyleSheet(QStringLiteral("lineedit-password-character: 42;")); // "*"
    return box;
}

} // namespace

frmLogin::frmLogin(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setWindowTitle(AppTitle());

    Combo1 = new QComboBox;
    Combo1->setObjectName(QStringLiteral("Combo1"));
    Combo1->setEditable(true);
    Combo1->setInsertPolicy(QComboBox::NoInsert);
    Combo1->setMinimumWidth(220);
    Text1 = PasswordBox(QStringLiteral("Text1"));
    CmdLog = MakeButton(QStringLiteral("CmdLog"), QStringLiteral("登录(&L)"));
    Command2 = MakeButton(QStringLiteral("Command2"), QStringLiteral("更改密码(&P)"));
    Cmd = MakeButton(QStringLiteral("Cmd"), QStringLiteral("本机交班(&J)"));
    // Handing over on this computer does nothing yet: the button says so
    // instead of taking clicks without effect.
    Cmd->setEnabled(false);
    Cmd->setToolTip(QStringLiteral("本机交班功能尚未提供"));
    CmdSet = MakeButton(QStringLiteral("CmdSet"), QStringLiteral("网络设置(&N)"));
    Picture1 = new QGroupBox(QStringLiteral("更改密码"));
    Picture1->setObjectName(QStringLiteral("Picture1"));
    TxtNew = {PasswordBox(QStringLiteral("TxtNew(0)")), PasswordBox(QStringLiteral("TxtNew(1)"))};
    CmdChangePW = MakeButton(QStringLiteral("CmdChangePW"), QStringLiteral("确定(&O)"));
    LblPwRule = new QLabel(kPasswordRules);
    LblPwRule->setObjectName(QStringLiteral("LblPwRule"));
    LblPwRule->setWordWrap(true);
    LblPwRule->hide();
    UpDateMe1 = new UpDateMe(this);
    UpDateMe1->setObjectName(QStringLiteral("UpDateMe1"));
    HC1 = MakeRecordServerLink(this, &frmLogin::OnReply, &frmLogin::OnError);
    Session = new SessionRequest(this);
    chain = std::make_unique<SignInChain>(
        HC1, SignInEdition{false, QStringLiteral("类型列表为空，请维护！"), [this] { RequestDepartments(); }});

    auto *fields = new QGridLayout;
    fields->addWidget(new QLabel(QStringLiteral("账号：")), 0, 0);
    fields->addWidget(Combo1, 0, 1);
    fields->addWidget(new QLabel(QStringLiteral("密码：")), 1, 0);
    fields->addWidget(Text1, 1, 1);
    QHBoxLayout *buttons = ButtonRow({CmdLog}, {Command2, Cmd, CmdSet});
    auto *pane = new QGridLayout(Picture1);
    pane->addWidget(new QLabel(QStringLiteral("输入新密码：")), 0, 0);
    pane->addWidget(TxtNew[0], 0, 1);
    pane->addWidget(new QLabel(QStringLiteral("确认新密码：")), 1, 0);
    pane->addWidget(TxtNew[1], 1, 1);
    pane->addWidget(CmdChangePW, 1, 2);
    pane->addWidget(LblPwRule, 2, 0, 1, 3);
    Picture1->hide();
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addLayout(buttons);
    layout->addWidget(Picture1);
    // The window takes the size of its contents: showing the pane makes it
    // taller, hiding it gives the first height back.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // Tab follows the layout: the two boxes, the buttons from left to right,
    // then the password-change pane while it is shown.
    const QList<QWidget *> tabOrder{Combo1, Text1, Command2, Cmd, CmdSet, CmdLog, TxtNew[0], TxtNew[1], CmdChangePW};
    for (qsizetype i = 1; i < tabOrder.size(); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);
    Combo1->setFocus();

    connect(CmdLog, &QPushButton::clicked, this, &frmLogin::CmdLog_Click);
    connect(Command2, &QPushButton::clicked, this, &frmLogin::Command2_Click);
    connect(CmdChangePW, &QPushButton::clicked, this, &frmLogin::CmdChangePW_Click);
    connect(CmdSet, &QPushButton::clicked, this, &frmLogin::CmdSet_Click);
    connect(Combo1->lineEdit(), &QLineEdit::returnPressed, Text1, qOverload<>(&QWidget::setFocus));
    connect(Text1, &QLineEdit::returnPressed, this, &frmLogin::CmdLog_Click);
    connect(UpDateMe1, &UpDateMe::GetUpdate, this, [] { OpenWithShell(WebSite()); });
    connect(Session, &SessionRequest::Answered, this, &frmLogin::OnSessionAnswered);
    connect(Session, &SessionRequest::NotOffered, this, &frmLogin::OnSessionNotOffered);
    connect(Session, &SessionRequest::Failed, this,
            [this](const QString &text) { StopSignIn(text, MsgIcon::Critical, QStringLiteral("网络错误！")); });

    adjustSize();
    if (QScreen *screen = this->screen())
        setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), screen->availableGeometry()));

    // Load.
    PointAtRecordServer(HC1);
    UpDateMe1->StartSearch(RecordServerBase(), MEDIFOLIO_CFG_VERSION_MAJOR, MEDIFOLIO_CFG_VERSION_MINOR,
                           MEDIFOLIO_CFG_VERSION_REVISION);
}

void frmLogin::CmdLog_Click()
{
    if (running)
        return;
    changingPassword = false;
    forcedChangeNumber = 0;
    if (!BeginAttempt())
        return;
    Session->Post(SessionRequest::SignInScript,
                  SessionRequest::NumberSignInForm(typedNumber, Text1->text()));
}

void frmLogin::SetRunning(bool value)
{
    running = value;
    for (QPushButton *button : {CmdLog, CmdChangePW, CmdSet})
        button->setEnabled(!running);
}

void frmLogin::StopSignIn(const QString &text, MsgIcon icon, const QString &caption)
{
    SetRunning(false);
    MsgBox(text, icon, caption);
}

int frmLogin::TypedAccountNumber() const
{
    // The number the text starts with (0 for none, and no account has 0).
    return NumericInt(Combo1->currentText());
}

bool frmLogin::BeginAttempt()
{
    if (Combo1->currentText().trimmed().isEmpty()) {
        MsgBox(QStringLiteral("请输入账号！"), MsgIcon::Information);
        return false;
    }
    // Every attempt starts afresh: nothing an earlier attempt loaded (another
    // account, its session, another department's types) may carry into this one.
    CurrentAccount() = SignedInAccount{};
    SetSessionKey(QString());
    ResetTreeRows();
    SetRunning(true);
    typedNumber = TypedAccountNumber();
    return true;
}

void frmLogin::RunAccountQuery()
{
    HC1->ExecuteRemoteQuery(
        QueryText(QStringLiteral("SELECT number,pw,departmentnum,power,stopuse FROM doctor WHERE number=")
                  + QString::number(typedNumber)),
        TaskAccount);
}

void frmLogin::SetServerChecksPasswords(bool checks)
{
    serverKind = checks ? ServerKind::Sessions : ServerKind::Token;
    LblPwRule->setVisible(checks);
}

void frmLogin::OnSessionNotOffered()
{
    // The server speaks the query-token protocol: the window checks the
    // password itself, for a sign-in and for a password change alike.
    SetServerChecksPasswords(false);
    RunAccountQuery();
}

void frmLogin::OnSessionAnswered(const SessionReply &reply)
{
    SetServerChecksPasswords(true);
    const QString refusal = SessionRefusalText(reply);
    if (!refusal.isEmpty()) {
        StopSignIn(refusal, MsgIcon::Information);
        return;
    }
    if (changingPassword) {
        PasswordChangeAnswered(reply);
        return;
    }
    if (reply.result == QLatin1String("mustchange")) {
        StartForcedChange();
        return;
    }
    if (!TakeSession(reply)) {
        StopSignIn(UnexpectedReplyText(), MsgIcon::Critical, QStringLiteral("错误"));
        return;
    }
    chain->Start();
}

void frmLogin::StartForcedChange()
{
    SetRunning(false);
    forcedChangeNumber = typedNumber;
    MsgBox(QStringLiteral("首次登录或密码重置后必须修改密码！\n请输入新密码并确定，修改成功后将自动登录。\n\n")
               + kPasswordRules,
           MsgIcon::Information, kChangePasswordCaption);
    // The password box keeps the one-time password: it is the current one
    // the change needs.
    if (!paneShown)
        Command2_Click();
    TxtNew[0]->setFocus();
}

void frmLogin::PasswordChangeAnswered(const SessionReply &reply)
{
    if (reply.result == QLatin1String("ok")) {
        SetRunning(false);
        ShowPasswordChanged();
        // Told to change first: the sign-in goes on with the new password.
        if (forcedChangeNumber != 0 && forcedChangeNumber == typedNumber)
            CmdLog_Click();
    } else if (reply.result == QLatin1String("weak")) {
        StopSignIn(WeakPasswordText(reply.reason), MsgIcon::Information, kChangePasswordCaption);
        TxtNew[0]->setFocus();
        TxtNew[0]->selectAll();
    } else if (reply.result == QLatin1String("error")) {
        StopSignIn(QStringLiteral("服务器中修改数据失败!"), MsgIcon::Critical, QStringLiteral("服务器错误"));
    } else {
        StopSignIn(UnexpectedReplyText(), MsgIcon::Critical, QStringLiteral("错误"));
    }
}

void frmLogin::Command2_Click()
{
    paneShown = !paneShown;
    Picture1->setVisible(paneShown);
    if (paneShown) {
        TxtNew[0]->setFocus();
    } else {
        TxtNew[0]->clear();
        TxtNew[1]->clear();
    }
}

void frmLogin::CmdChangePW_Click()
{
    if (running)
        return;
    if (TxtNew[0]->text() != TxtNew[1]->text()) {
        MsgBox(QStringLiteral("输入的两个新密码不一致"), MsgIcon::Information, kChangePasswordCaption);
        TxtNew[1]->setFocus();
        return;
    }
    // A server that checks passwords refuses a short one anyway; the window
    // says so without asking. (A server of the query-token protocol takes
    // any password, the empty one included.)
    if (serverKind == ServerKind::Sessions && TxtNew[0]->text().toUcs4().size() < kShortestPassword) {
        MsgBox(WeakPasswordText(QStringLiteral("short")), MsgIcon::Information, kChangePasswordCaption);
        TxtNew[0]->setFocus();
        TxtNew[0]->selectAll();
        return;
    }
    changingPassword = true;
    if (!BeginAttempt())
        return;
    // A server that checks passwords itself changes it in one request; the
    // current password must be right.
    newPassword = TxtNew[0]->text();
    Session->Post(SessionRequest::PasswordScript,
                  SessionRequest::PasswordChangeForm(typedNumber, Text1->text(), newPassword));
}

void frmLogin::CmdSet_Click()
{
    if (running)
        return;
    const auto answer = MsgBox(QStringLiteral("如果该软件运行正常，不需要重新设置网络!\n\n是否继续设置网络？"),
                               MsgIcon::Information, QStringLiteral("注意"),
                               QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel, this);
    if (answer != QMessageBox::Ok)
        return;
    FrmSetHost host(this);
    host.exec();
    // The address may have changed.
    PointAtRecordServer(HC1);
}

void frmLogin::OnReply(const QString &text, int TaskId, int extId)
{
    Q_UNUSED(extId);
    if (chain->OnReply(TaskId, text))
        return;
    switch (TaskId) {
    case TaskAccount: AccountArrived(text); break;
    case TaskChangePassword: PasswordChanged(text); break;
    case TaskDepartments: DepartmentsArrived(text); break;
    default: break;
    }
}

void frmLogin::OnError(const QString &text, int TaskId, int extId)
{
    Q_UNUSED(TaskId);
    Q_UNUSED(extId);
    // The chain stops here; the next attempt starts again from the account.
    StopSignIn(text, MsgIcon::Critical, QStringLiteral("网络错误！"));
}

void frmLogin::AccountArrived(const QString &reply)
{
    const RowSet rows(reply);
    // "noresult", and equally a reply without an account row: nobody to check
    // the password against.
    if (ReplyWordOf(reply) == ReplyWord::NoResult || rows.count() < 1) {
        StopSignIn(WrongAccountText(), MsgIcon::Information);
        return;
    }
    const JsonValue &row = rows.row(1);
    QString storedPassword;
    ReadText(row, QStringLiteral("pw"), storedPassword);
    if (Text1->text() != storedPassword) {
        StopSignIn(WrongAccountText(), MsgIcon::Information);
        return;
    }
    // A disabled account neither signs in nor changes its password. Told
    // only after the password check, so the state of an account is shown to
    // no one who does not know its password.
    int stopuse = 0;
    ReadInt(row, QStringLiteral("stopuse"), stopuse);
    if (stopuse != 0) {
        StopSignIn(DisabledAccountText(), MsgIcon::Information);
        return;
    }
    ReadSignedInAccount(row);

    if (changingPassword) {
        newPassword = TxtNew[0]->text();
        HC1->ExecuteRemoteQuery(QueryText(QStringLiteral("UPDATE doctor SET pw='") + SqlTextEscape(newPassword)
                                          + QStringLiteral("' WHERE number=")
                                          + QString::number(CurrentAccount().number)),
                                TaskChangePassword);
        return;
    }
    chain->Start();
}

void frmLogin::PasswordChanged(const QString &reply)
{
    SetRunning(false);
    switch (ReplyWordOf(reply)) {
    case ReplyWord::UpdateOk:
        ShowPasswordChanged();
        break;
    case ReplyWord::UpdateError:
        MsgBox(QStringLiteral("服务器中修改数据失败!"), MsgIcon::Critical, QStringLiteral("服务器错误"));
        break;
    default:
        break;
    }
}

void frmLogin::ShowPasswordChanged()
{
    MsgBox(QStringLiteral("密码修改成功！"), MsgIcon::Information, kChangePasswordCaption);
    Text1->setText(newPassword);
    Command2_Click(); // hides the pane and empties it
}

void frmLogin::RequestDepartments()
{
    HC1->ExecuteRemoteQuery(QueryText(QStringLiteral("SELECT ID,departname,code FROM department")),
                            TaskDepartments);
}

void frmLogin::DepartmentsArrived(const QString &reply)
{
    if (ReplyWordOf(reply) != ReplyWord::NoResult)
        FillDepartmentList(DepartmentRowsOf(reply));
    FinishSignIn();
}

void frmLogin::FinishSignIn()
{
    SetRunning(false);
    OpenWindowForSignedInAccount();
    // The next window is open before this one closes, so the program never
    // sees its last window closing.
    close();
}
