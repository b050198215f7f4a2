#include "signin/frmlogin_person.h"

#include "app/appglobals.h"
#include "app/buttonrow.h"
#include "app/desktop.h"
#include "app/msgbox.h"
#include "app/sharedstate.h"
#include "buildconfig.h"
#include "codec/md5.h"
#include "net/hc.h"
#include "net/queryprotocol.h"
#include "net/recordserverlink.h"
#include "net/rowreader.h"
#include "net/sessionsignin.h"
#include "signin/frmsetmyinfo.h"
#include "signin/signinsteps.h"
#include "signin/updateme.h"
#include "taxonomy/treetype.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace {

const QString kUnexpected = UnexpectedReplyText();

// The forum's password hash: md5(md5(password) + salt), as lower-case hex.
QString ForumPasswordHash(const QString &password, const QString &salt)
{
    return Md5Hex(Md5Hex(password) + salt);
}

} // namespace

frmLogin_person::frmLogin_person(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    // The personal edition's caption; the department edition signs in through
    // the same window and names its own edition.
    // The edition's own name: the window system then adds nothing to it.
    setWindowTitle(EditionDisplayName(Edition()));

    Combo1 = new QComboBox;
    Combo1->setObjectName(QStringLiteral("Combo1"));
    Combo1->setEditable(true);
    Combo1->setInsertPolicy(QComboBox::NoInsert);
    Text1 = new QLineEdit;
    Text1->setObjectName(QStringLiteral("Text1"));
    Text1->setEchoMode(QLineEdit::Password);
    Text1->setStyleSheet(QStringLiteral("lineedit-password-character: 42;")); // "*"
    CmdLog = MakeButton(QStringLiteral("CmdLog"), QStringLiteral("登录(&L)"));
    CmdReg = MakeButton(QStringLiteral("CmdReg"), QStringLiteral("注册账号(&R)"));
    LblHttp = new QLabel(WebSite());
    LblHttp->setObjectName(QStringLiteral("LblHttp"));
    LblHttp->setStyleSheet(QStringLiteral("color: #0000ee; text-decoration: underline;"));
    LblHttp->setCursor(Qt::PointingHandCursor);
    // Reached with Tab too, and opened with Enter or the space bar.
    LblHttp->setFocusPolicy(Qt::StrongFocus);
    LblHttp->setToolTip(QStringLiteral("打开官方网站"));
    LblHttp->installEventFilter(this);
    UpDateMe1 = new UpDateMe(this);
    UpDateMe1->setObjectName(QStringLiteral("UpDateMe1"));
    HC1 = MakeRecordServerLink(this, &frmLogin_person::OnRecordServerReply, &frmLogin_person::OnRecordServerError);
    // Only the department edition lists every account; the others list the
    // signed-in account alone.
    chain = std::make_unique<SignInChain>(HC1, SignInEdition{Edition() != 1,
                                                             QStringLiteral("类型列表为空，请联系版主维护！"),
                                                             [this] { FinishSignIn(); }});
    HC2 = new HC(this);
    HC2->setObjectName(QStringLiteral("HC2"));
    Session = new SessionRequest(this);

    auto *fields = new QGridLayout;
    fields->addWidget(new QLabel(QStringLiteral("账号：")), 0, 0);
    fields->addWidget(Combo1, 0, 1);
    fields->addWidget(new QLabel(QStringLiteral("密码：")), 1, 0);
    fields->addWidget(Text1, 1, 1);
    QHBoxLayout *buttons = ButtonRow({CmdLog}, {CmdReg});
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addLayout(buttons);
    layout->addWidget(LblHttp, 0, Qt::AlignRight);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    Combo1->setMinimumWidth(220);

    // Tab follows the layout: the two boxes, the buttons from left to right,
    // then the web site.
    setTabOrder(Combo1, Text1);
    setTabOrder(Text1, CmdReg);
    setTabOrder(CmdReg, CmdLog);
    setTabOrder(CmdLog, LblHttp);
    Combo1->setFocus();

    connect(CmdLog, &QPushButton::clicked, this, &frmLogin_person::CmdLog_Click);
    connect(CmdReg, &QPushButton::clicked, this, &frmLogin_person::CmdReg_Click);
    connect(Combo1->lineEdit(), &QLineEdit::returnPressed, Text1, qOverload<>(&QWidget::setFocus));
    connect(Text1, &QLineEdit::returnPressed, this, &frmLogin_person::CmdLog_Click);
    connect(UpDateMe1, &UpDateMe::GetUpdate, this, &frmLogin_person::OpenWebSite);
    connect(HC2, &HC::ResponseSuccess, this, &frmLogin_person::OnForumReply);
    connect(HC2, &HC::ResponseError, this, &frmLogin_person::OnForumError);
    connect(Session, &SessionRequest::Answered, this, &frmLogin_person::OnSessionAnswered);
    connect(Session, &SessionRequest::NotOffered, this, &frmLogin_person::SendForumQuery);
    connect(Session, &SessionRequest::Failed, this,
            [this](const QString &text) { StopSignIn(text, MsgIcon::Critical, QStringLiteral("网络错误！")); });

    // Load.
    PointAtRecordServer(HC1);
    HC2->InitializePost(ForumServerBase() + QStringLiteral("discuz.php"));
    UpDateMe1->StartSearch(RecordServerBase(), MEDIFOLIO_CFG_VERSION_MAJOR, MEDIFOLIO_CFG_VERSION_MINOR,
                           MEDIFOLIO_CFG_VERSION_REVISION);
    RequestDepartments();
}

void frmLogin_person::RequestDepartments()
{
    departmentsPending = true;
    departmentsAskedWithSession = HoldsSession();
    HC1->ExecuteRemoteQuery(QueryText(QStringLiteral("SELECT ID,departname,code FROM department WHERE type=1")),
                            TaskDepartments);
}

bool frmLogin_person::DepartmentsLoaded() const
{
    return DepartmentList().size() > 1;
}

void frmLogin_person::SetRunning(bool value)
{
    running = value;
    CmdLog->setEnabled(!running);
}

void frmLogin_person::StopSignIn(const QString &text, MsgIcon icon, const QString &caption)
{
    SetRunning(false);
    MsgBox(text, icon, caption);
}

void frmLogin_person::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (centred)
        return;
    centred = true;
    if (QScreen *screen = this->screen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

bool frmLogin_person::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == LblHttp && event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        OpenWebSite();
        return true;
    }
    if (watched == LblHttp && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
            OpenWebSite();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void frmLogin_person::CmdLog_Click()
{
    if (running)
        return;
    const QString userName = Combo1->currentText();
    if (userName.trimmed().isEmpty()) {
        MsgBox(QStringLiteral("请输入账号！"), MsgIcon::Information);
        return;
    }
    // Every attempt starts afresh: nothing an earlier attempt loaded (another
    // account, another department's types) may carry into this one.
    CurrentAccount() = SignedInAccount{};
    SetSessionKey(QString());
    ResetTreeRows();
    finishAfterDepartments = false;
    SetRunning(true);
    // The user name exactly as typed, as the forum query has it.
    typedUser = userName;
    typedPassword = Text1->text();
    Session->Post(SessionRequest::SignInScript, SessionRequest::ForumSignInForm(Edition(), typedUser, typedPassword));
}

void frmLogin_person::SendForumQuery()
{
    HC2->ExecuteRemoteQuery(
        QueryText(QStringLiteral("SELECT uid,username,password,salt FROM me_ucenter_members WHERE username='")
                  + SqlTextEscape(typedUser) + QLatin1Char('\'')),
        TaskForumMember);
}

void frmLogin_person::OnSessionAnswered(const SessionReply &reply)
{
    const QString refusal = SessionRefusalText(reply);
    if (!refusal.isEmpty()) {
        StopSignIn(refusal, MsgIcon::Information);
        return;
    }
    if (reply.result == QLatin1String("noaccount")) {
        // The form lists the departments to choose from. A server that signs
        // users in refuses the list the window asked for when it opened (no
        // session yet) and sends it with this answer instead.
        if (!reply.departments.isEmpty())
            FillDepartmentList(reply.departments);
        forumUserName = reply.username;
        forumUserId = reply.uid;
        OfferAccountForm(true);
        return;
    }
    if (!TakeSession(reply)) {
        StopSignIn(kUnexpected, MsgIcon::Critical, QStringLiteral("错误"));
        return;
    }
    forumUserName = reply.username;
    forumUserId = reply.uid;
    chain->Start();
}

void frmLogin_person::CmdReg_Click()
{
    MsgBox(QStringLiteral("该软件需要论坛账号登录！将转到官方网站： ") + WebSite() + QStringLiteral(" 注册论坛账号！"),
           MsgIcon::Information, QStringLiteral("注册"));
    OpenWebSite();
}

void frmLogin_person::OpenWebSite()
{
    OpenWithShell(LblHttp->text());
}

void frmLogin_person::OnRecordServerReply(const QString &text, int TaskId, int extId)
{
    Q_UNUSED(extId);
    if (chain->OnReply(TaskId, text))
        return;
    switch (TaskId) {
    case TaskDepartments: DepartmentsArrived(text); break;
    case TaskAccount: AccountArrived(text); break;
    default: break;
    }
}

void frmLogin_person::OnForumReply(const QString &text, int TaskId, int extId)
{
    Q_UNUSED(extId);
    if (TaskId == TaskForumMember)
        ForumMemberArrived(text);
}

void frmLogin_person::OnRecordServerError(const QString &text, int TaskId, int extId)
{
    Q_UNUSED(extId);
    if (TaskId == TaskDepartments) {
        departmentsPending = false;
        // A server that signs users in refuses statements without a session
        // (HTTP 403): the list asked for when the window opened comes after
        // the sign-in instead, with the session.
        if (HC1->HttpStatus(TaskId) == 403 && !departmentsAskedWithSession) {
            if (finishAfterDepartments && HoldsSession())
                RequestDepartments();
            else if (finishAfterDepartments)
                StopSignIn(QStringLiteral("科室列表未能加载，登录未完成！\n") + text, MsgIcon::Critical,
                           QStringLiteral("网络错误！"));
            return;
        }
        if (finishAfterDepartments) {
            // The sign-in cannot finish without the department list.
            finishAfterDepartments = false;
            StopSignIn(QStringLiteral("科室列表未能加载，登录未完成！\n") + text, MsgIcon::Critical,
                       QStringLiteral("网络错误！"));
            return;
        }
    } else {
        SetRunning(false);
    }
    MsgBox(text, MsgIcon::Critical, QStringLiteral("网络错误！"));
}

void frmLogin_person::OnForumError(const QString &text, int TaskId, int extId)
{
    Q_UNUSED(TaskId);
    Q_UNUSED(extId);
    StopSignIn(text);
}

void frmLogin_person::DepartmentsArrived(const QString &reply)
{
    departmentsPending = false;
    if (ReplyWordOf(reply) == ReplyWord::NoResult) {
        MsgBox(QStringLiteral("未找到科室！软件不能正常运行，请管理员添加科室"), MsgIcon::Critical,
               QStringLiteral("失败！"));
        EndProgram();
        return;
    }
    FillDepartmentList(DepartmentRowsOf(reply));
    if (!finishAfterDepartments)
        return;
    finishAfterDepartments = false;
    if (DepartmentsLoaded()) {
        OpenNextWindow();
        return;
    }
    StopSignIn(QStringLiteral("科室列表未能加载，登录未完成！"), MsgIcon::Critical, QStringLiteral("网络错误！"));
}

void frmLogin_person::ForumMemberArrived(const QString &reply)
{
    if (ReplyWordOf(reply) == ReplyWord::NoResult) {
        StopSignIn(WrongAccountText(), MsgIcon::Information);
        return;
    }
    const RowSet rows(reply);
    if (rows.count() < 1) {
        StopSignIn(kUnexpected, MsgIcon::Critical, QStringLiteral("错误"));
        return;
    }
    const JsonValue &member = rows.row(1);
    QString storedHash;
    QString salt;
    ReadText(member, QStringLiteral("password"), storedHash);
    ReadText(member, QStringLiteral("salt"), salt);
    // The password exactly as typed: leading and trailing spaces belong to it.
    if (ForumPasswordHash(Text1->text(), salt) != storedHash) {
        StopSignIn(WrongAccountText(), MsgIcon::Information);
        return;
    }
    ReadText(member, QStringLiteral("username"), forumUserName);
    ReadInt(member, QStringLiteral("uid"), forumUserId);
    HC1->ExecuteRemoteQuery(
        QueryText(QStringLiteral("SELECT * FROM doctor WHERE number=") + QString::number(forumUserId)),
        TaskAccount);
}

void frmLogin_person::AccountArrived(const QString &reply)
{
    if (ReplyWordOf(reply) == ReplyWord::NoResult) {
        OfferAccountForm(false);
        return;
    }
    const RowSet rows(reply);
    if (rows.count() < 1) {
        // Not an account row: signing in as nobody would be wrong.
        StopSignIn(kUnexpected, MsgIcon::Critical, QStringLiteral("错误"));
        return;
    }
    // A disabled account does not sign in (its forum password was right).
    int stopuse = 0;
    ReadInt(rows.row(1), QStringLiteral("stopuse"), stopuse);
    if (stopuse != 0) {
        StopSignIn(DisabledAccountText(), MsgIcon::Information);
        return;
    }
    ReadSignedInAccount(rows.row(1));
    chain->Start();
}

void frmLogin_person::OfferAccountForm(bool throughServer)
{
    // This sign-in ends here; the user signs in again once the account
    // information has been saved.
    StopSignIn(QStringLiteral("您的") + AppTitle() + QStringLiteral("账号信息还没有设置，将添加账号信息！"),
               MsgIcon::Information);
    QPointer<FrmSetMyInfo> form = new FrmSetMyInfo(this);
    if (throughServer)
        form->RegisterThroughServer(typedUser, typedPassword);
    form->AddNewDoc(forumUserName, forumUserId);
    delete form; // null when the form went away with this window
}

void frmLogin_person::FinishSignIn()
{
    // The department list is asked for when the window opens; a sign-in that
    // gets here before it has arrived waits for it, and one after a failed
    // request asks again, so nobody signs in without department names.
    if (DepartmentsLoaded()) {
        OpenNextWindow();
        return;
    }
    finishAfterDepartments = true;
    if (!departmentsPending)
        RequestDepartments();
}

void frmLogin_person::OpenNextWindow()
{
    SetRunning(false);
    OpenWindowForSignedInAccount();
    // The next window is open before this one closes, so the program never
    // sees its last window closing.
    close();
}

void frmLogin_person::EndProgram()
{
    emit ProgramEnding();
    QApplication::closeAllWindows();
    QCoreApplication::quit();
}
