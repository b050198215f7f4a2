/*
 * Turns record-server replies into department and account lists, turns a sign-in session reply
 * into either a message or the shared signed-in account, and runs the requests that follow a
 * checked account. State is shared through CurrentAccount(): TakeSession and ReadSignedInAccount
 * write it, while SignInChain and OpenWindowForSignedInAccount read it, so the account must be
 * taken before Start is called. SignInChain sends its queries on the window's HC link under task
 * ids 3 and 4. The window hands each reply to OnReply, which moves the chain from the account list
 * to the classification rows and then to the edition's next step.
 */
#include "signin/signinsteps.h"

#include "app/msgbox.h"
#include "net/hc.h"
#include "net/queryprotocol.h"
#include "net/sessionsignin.h"
#include "net/rowreader.h"
#include "records/frmmain.h"
#include "signin/frmadmin.h"
#include "taxonomy/treetype.h"

#include <utility>

QVector<DepartmentEntry> DepartmentRowsOf(const QString &reply)
{
    const RowSet rows(reply);
    QVector<DepartmentEntry> departments;
    departments.reserve(rows.count());
    // RowSet rows are read from 1 through count inclusive; a reply with no rows gives an empty
    // list.
    for (int i = 1; i <= rows.count(); ++i) {
        DepartmentEntry entry;
        ReadInt(rows.row(i), QStringLiteral("ID"), entry.ID);
        ReadText(rows.row(i), QStringLiteral("departname"), entry.departname);
        ReadText(rows.row(i), QStringLiteral("code"), entry.code);
        departments << entry;
    }
    return departments;
}

QVector<AccountEntry> AccountRowsOf(const QString &reply)
{
    const RowSet rows(reply);
    QVector<AccountEntry> accounts;
    accounts.reserve(rows.count());
    // Read the same way as the department rows: index 1 through count.
    for (int i = 1; i <= rows.count(); ++i) {
        AccountEntry entry;
        ReadInt(rows.row(i), QStringLiteral("ID"), entry.ID);
        ReadText(rows.row(i), QStringLiteral("docname"), entry.docname);
        ReadInt(rows.row(i), QStringLiteral("departmentnum"), entry.departmentnum);
        ReadInt(rows.row(i), QStringLiteral("number"), entry.number);
        ReadInt(rows.row(i), QStringLiteral("power"), entry.power);
        accounts << entry;
    }
    return accounts;
}

void OpenWindowForSignedInAccount()
{
    const int power = CurrentAccount().power;
    // Power 2 opens only the administrator window. Power 0 opens an editable main window, and
    // every other value opens a read-only one.
    if (power == 2) {
        (new frmAdmin)->show();
        return;
    }
    auto *main = new frmMain;
    if (power != 0)
        main->SetReadOnly(true);
    main->showMaximized();
}

QString WrongAccountText()
{
    return QStringLiteral("账号或密码错误！");
}

QString DisabledAccountText()
{
    return QStringLiteral("该账号已被禁用，请与管理员联系！");
}

void ReadSignedInAccount(const JsonValue &accountRow)
{
    SignedInAccount &account = CurrentAccount();
    ReadInt(accountRow, QStringLiteral("number"), account.number);
    ReadInt(accountRow, QStringLiteral("departmentnum"), account.departmentNum);
    ReadInt(accountRow, QStringLiteral("power"), account.power);
}

QString SessionRefusalText(const SessionReply &reply)
{
    if (reply.result == QLatin1String("denied"))
        return WrongAccountText();
    if (reply.result == QLatin1String("disabled"))
        return DisabledAccountText();
    // The server's wait is shown in seconds; for example, seconds 30 gives "…请 30 秒后再试！".
    if (reply.result == QLatin1String("wait"))
        return QStringLiteral("登录失败次数过多，请 %1 秒后再试！").arg(reply.seconds);
    if (reply.result == QLatin1String("expired"))
        return QStringLiteral("一次性密码已过期（72小时内有效），请联系科室管理员重置密码！");
    return {};
}

QString UnexpectedReplyText()
{
    return QStringLiteral("出现不可预料的错误！请与开发者联系！");
}

bool TakeSession(const SessionReply &reply)
{
    // Both checks pass before anything is written, so an "ok" reply without a usable key leaves
    // the previous account and session key untouched.
    if (reply.result != QLatin1String("ok") || !reply.HasUsableSession())
        return false;
    SignedInAccount &account = CurrentAccount();
    account.number = reply.number;
    account.departmentNum = reply.departmentnum;
    account.power = reply.power;
    SetSessionKey(reply.session);
    return true;
}

SignInChain::SignInChain(HC *link, SignInEdition edition)
    : m_link(link)
    , m_edition(std::move(edition))
{}

void SignInChain::Start()
{
    const SignedInAccount &account = CurrentAccount();
    // Administrators skip the account list and go straight to the classification rows.
    if (account.power == 2) {
        RequestTreeRows();
        return;
    }
    QString statement = QStringLiteral("SELECT ID,docname,departmentnum,number,power FROM doctor WHERE power<>2");
    // For example, account number 17 gives "… WHERE power<>2 AND number=17". Administrators never
    // appear in the list either way.
    if (m_edition.ownAccountOnly)
        statement += QStringLiteral(" AND number=") + QString::number(account.number);
    m_link->ExecuteRemoteQuery(QueryText(statement), TaskAccountList);
}

bool SignInChain::OnReply(int task, const QString &reply)
{
    switch (task) {
    case TaskAccountList:
        // An empty reply leaves the account list unfilled, but the chain still goes on.
        if (ReplyWordOf(reply) != ReplyWord::NoResult)
            FillAccountList(AccountRowsOf(reply));
        RequestTreeRows();
        return true;
    case TaskTreeRows:
        // An empty department shows the edition's text, and the next step still runs after it.
        if (ReplyWordOf(reply) == ReplyWord::NoResult)
            MsgBox(m_edition.emptyTypeListText, MsgIcon::Information);
        else
            LoadTreeRows(reply);
        m_edition.next();
        return true;
    default:
        // False lets the window route the reply to its own tasks.
        return false;
    }
}

void SignInChain::RequestTreeRows()
{
    // Always the signed-in account's own rows: the attempt began with none.
    ResetTreeRows();
    const SignedInAccount &account = CurrentAccount();
    // The second argument is true only for administrators.
    m_link->ExecuteRemoteQuery(QueryText(TreeRowsStatement(account.departmentNum, account.power == 2)), TaskTreeRows);
}
