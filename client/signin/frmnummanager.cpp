/*
 * A modal dialog for managing the accounts of the signed-in account's department: it lists them,
 * edits the chosen account's name, power and state, resets or clears its password, and creates new
 * accounts. Edits and the list go to the record server as statements through HC1. Creating and
 * resetting go through the same statements unless a session was held when the dialog opened, in
 * which case they go to the account script through Account. Only one change runs at a time:
 * changePending and the three disabled buttons block a second one until its answer or failure.
 * List reloads are likewise serialised through listPending and listAgain.
 */
#include "signin/frmnummanager.h"

#include "app/appglobals.h"
#include "app/buttonrow.h"
#include "app/msgbox.h"
#include "app/sharedstate.h"
#include "net/hc.h"
#include "net/queryprotocol.h"
#include "net/recordserverlink.h"
#include "net/rowreader.h"
#include "net/sessionsignin.h"
#include "core/numericvalue.h"
#include "core/recordlist.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

const QString kUnknownError = QStringLiteral("发生未知错误！");
const QString kFailed = QStringLiteral("失败");

// The column order matches the header labels set in the constructor; AcID holds the row's ID, and
// the account number also rides on that column as the row tag.
enum AccountColumn { AcID, AcNumber, AcName, AcPower, AcState };

// Account numbers are 1 to 9999999.
bool IsAccountNumber(qint64 number)
{
    // For example, 9999999 passes, while 0, negative numbers and 10000000 fail.
    return number > 0 && number < 10000000;
}

// A new account's number as typed: a whole decimal number in range, blanks
// around it allowed; anything else gives 0, which is no account number.
int NewAccountNumber(const QString &text)
{
    bool ok = false;
    // Reading as a 64-bit number lets a long entry such as "10000000000" be refused by the range
    // check rather than by an int overflow; " 42 " gives 42, while "4.2" or "12a" set ok false and
    // give 0.
    const qint64 value = text.trimmed().toLongLong(&ok);
    return ok && IsAccountNumber(value) ? int(value) : 0;
}

// How the window names the powers it stores: 0 an ordinary account, which
// may change records, anything else a guest, which may only look.
const QString kPowerNormal = QStringLiteral("普通");
const QString kPowerGuest = QStringLiteral("访客");

QString PowerText(int power)
{
    // Only 0 reads as ordinary, so any other stored power is shown as guest; picking a row turns
    // that text back into combo index 1.
    return power == 0 ? kPowerNormal : kPowerGuest;
}

QString StateText(int stopuse)
{
    return stopuse == 0 ? QStringLiteral("生效") : QStringLiteral("禁用");
}

// What account.php's refusals of a new account or a reset tell the
// administrator; empty for a result that is no known refusal.
QString CreateRefusalText(const QString &result, int number)
{
    const QString n = QString::number(number);
    if (result == QLatin1String("denied"))
        return QStringLiteral("服务器拒绝添加账号%1：只有本科室的管理员可以添加本科室的账号。"
                              "如果登录已过期，请重新登录后再试。").arg(n);
    if (result == QLatin1String("exists"))
        return QStringLiteral("添加账号失败：账号%1已被使用（已有此账号，或已留给同号的论坛用户），请换一个账号！"
                              "如果无法确定，请用默认值").arg(n);
    if (result == QLatin1String("invalid"))
        return QStringLiteral("添加账号失败：服务器不接受账号%1或其名字（账号是1-9999999的数字，名字不能为空），"
                              "请检查后再试！").arg(n);
    if (result == QLatin1String("error"))
        return QStringLiteral("服务器数据库出错，账号%1未能添加，请稍后再试！").arg(n);
    return {};
}

QString ResetRefusalText(const QString &result, int number)
{
    const QString n = QString::number(number);
    if (result == QLatin1String("denied"))
        return QStringLiteral("服务器拒绝重置账号%1的密码：只能重置本科室普通和访客账号的密码。"
                              "如果登录已过期，请重新登录后再试。").arg(n);
    if (result == QLatin1String("invalid"))
        return QStringLiteral("重置密码失败：服务器不接受账号%1，请重新打开账号管理后再试！").arg(n);
    if (result == QLatin1String("error"))
        return QStringLiteral("服务器数据库出错，账号%1的密码未能重置，请稍后再试！").arg(n);
    return {};
}

QString OneTimePasswordNote()
{
    return QStringLiteral("（72小时内有效，首次登录时须修改）");
}

QLineEdit *LineEdit(const QString &name)
{
    auto *edit = new QLineEdit;
    edit->setObjectName(name);
    return edit;
}

} // namespace

frmNumManager::frmNumManager(QWidget *parent) : QDialog(parent)
{
    setModal(true);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);

    ListView1 = new QTreeWidget;
    ListView1->setObjectName(QStringLiteral("ListView1"));
    ListView1->setHeaderLabels({QStringLiteral("编号"), QStringLiteral("账号"), QStringLiteral("人员名字"),
                                QStringLiteral("账号权限"), QStringLiteral("账号状态")});
    ListView1->setRootIsDecorated(false);
    ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Without a zero minimum section size, the header would widen the ID column back to its
    // default minimum; width 0 keeps the row IDs out of sight.
    ListView1->header()->setMinimumSectionSize(0);
    ListView1->setColumnWidth(AcID, 0);
    ListView1->setColumnWidth(AcNumber, 90);
    ListView1->setColumnWidth(AcName, 120);
    ListView1->setColumnWidth(AcPower, 80);
    ListView1->setMinimumSize(400, 260);

    TxtNumber = LineEdit(QStringLiteral("TxtNumber"));
    TxtNumber->setReadOnly(true);
    TxtName = LineEdit(QStringLiteral("TxtName"));
    Combo1 = new QComboBox;
    Combo1->setObjectName(QStringLiteral("Combo1"));
    // The two items are in the order of the stored powers, so currentIndex() is written straight
    // into the power column when saving.
    Combo1->addItems({kPowerNormal, kPowerGuest}); // index = stored power
    Combo1->setToolTip(kPowerNormal + QStringLiteral("权限可以操作记录。") + kPowerGuest
                       + QStringLiteral("权限只能查看记录。"));
    Combo2 = new QComboBox;
    Combo2->setObjectName(QStringLiteral("Combo2"));
    // Same rule for the state: index 0 is stopuse 0 (in force), index 1 is stopuse 1 (disabled).
    Combo2->addItems({QStringLiteral("生效"), QStringLiteral("禁用")});
    CmdSave = MakeButton(QStringLiteral("CmdSave"), QStringLiteral("保存修改(&S)"));
    CmdClearPW = MakeButton(QStringLiteral("CmdClearPW"), QStringLiteral("清空密码(&P)"));
    CmdAddNew = MakeButton(QStringLiteral("CmdAddNew"), QStringLiteral("创建新账号(&N)"));
    Picture2 = new QGroupBox;
    Picture2->setObjectName(QStringLiteral("Picture2"));
    TxtNewNum = LineEdit(QStringLiteral("TxtNewNum"));
    TxtNewName = LineEdit(QStringLiteral("TxtNewName"));
    CmdOK = MakeButton(QStringLiteral("CmdOK"), QStringLiteral("确定(&O)"));
    HC1 = MakeRecordServerLink(this, &frmNumManager::OnReply, &frmNumManager::OnError);
    // Whether a session is held is decided once, when the dialog opens. Account stays null without
    // one, and CmdClearPW_Click and CmdOK_Click test Account to choose between the account script
    // and a direct statement.
    if (HoldsSession()) {
        // The server chooses passwords: a reset gives a one-time password.
        Account = new SessionRequest(this);
        CmdClearPW->setText(QStringLiteral("重置密码(&P)"));
        connect(Account, &SessionRequest::Answered, this, &frmNumManager::AccountAnswered);
        connect(Account, &SessionRequest::Failed, this,
                [this](const QString &text) { AccountFailed(text, false); });
        // A server without the account script sends NotOffered, which AccountFailed reports
        // differently from a failed request.
        connect(Account, &SessionRequest::NotOffered, this, [this] { AccountFailed(QString(), true); });
    }

    auto *fields = new QFormLayout;
    fields->addRow(QStringLiteral("账号："), TxtNumber);
    fields->addRow(QStringLiteral("姓名："), TxtName);
    fields->addRow(QStringLiteral("权限："), Combo1);
    fields->addRow(QStringLiteral("状态："), Combo2);
    auto *pane = new QFormLayout(Picture2);
    pane->addRow(QStringLiteral("新账号"), TxtNewNum);
    pane->addRow(QStringLiteral("名字"), TxtNewName);
    pane->addRow(QString(), CmdOK);
    Picture2->hide();
    auto *side = new QVBoxLayout;
    side->addLayout(fields);
    side->addWidget(CmdSave);
    side->addWidget(CmdClearPW);
    side->addSpacing(12);
    side->addWidget(CmdAddNew);
    side->addWidget(Picture2);
    side->addStretch();
    auto *layout = new QHBoxLayout(this);
    layout->addWidget(ListView1);
    layout->addLayout(side);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // Tab follows the layout: the list, the fields of the chosen account and
    // its buttons, then the new-account pane.
    const QList<QWidget *> tabOrder{ListView1, TxtNumber, TxtName, Combo1, Combo2, CmdSave,
                                    CmdClearPW, CmdAddNew, TxtNewNum, TxtNewName, CmdOK};
    // Each widget is chained to the one before it, so Tab walks the list from first to last.
    for (qsizetype i = 1; i < tabOrder.size(); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);

    connect(ListView1, &QTreeWidget::itemClicked, this, &frmNumManager::ListView1_ItemClick);
    // An account reached with the arrow keys is chosen as a clicked one is.
    connect(ListView1, &QTreeWidget::itemSelectionChanged, this, [this] {
        const QList<QTreeWidgetItem *> selected = ListView1->selectedItems();
        if (!selected.isEmpty())
            ListView1_ItemClick(selected.first());
    });
    connect(CmdSave, &QPushButton::clicked, this, &frmNumManager::CmdSave_Click);
    connect(CmdClearPW, &QPushButton::clicked, this, &frmNumManager::CmdClearPW_Click);
    connect(CmdAddNew, &QPushButton::clicked, this, &frmNumManager::CmdAddNew_Click);
    connect(CmdOK, &QPushButton::clicked, this, &frmNumManager::CmdOK_Click);

    // Load.
    setWindowTitle(QStringLiteral("账号管理 - ") + DepartmentName(CurrentAccount().departmentNum));
    PointAtRecordServer(HC1);
    accounts.clear();
    // The query runs asynchronously; ListArrived fills the view when TaskList is answered.
    RequestList();
}

void frmNumManager::RequestList()
{
    // One list query at a time; a reload asked for while one is under way
    // follows it, so the list ends up showing the latest changes.
    if (listPending) {
        listAgain = true;
        return;
    }
    listPending = true;
    HC1->ExecuteRemoteQuery(
        QueryText(QStringLiteral("SELECT ID,docname,departmentnum,number,power,stopuse FROM doctor "
                                 "WHERE power<>2 AND departmentnum=")
                  + QString::number(CurrentAccount().departmentNum)),
        TaskList);
}

int frmNumManager::ChosenNumber() const
{
    // TxtNumber is read-only and filled only from a picked row, so anything out of range yields 0,
    // which every caller treats as no account chosen.
    const int number = NumericInt(TxtNumber->text());
    return IsAccountNumber(number) ? number : 0;
}

void frmNumManager::ListView1_ItemClick(QTreeWidgetItem *item)
{
    // Rows whose tag does not give a positive number are ignored and leave the fields as they
    // were.
    if (!item || NumericInt(RowTag(item)) <= 0)
        return;
    TxtNumber->setText(item->text(AcNumber));
    TxtName->setText(item->text(AcName));
    Combo1->setCurrentIndex(item->text(AcPower) == kPowerNormal ? 0 : 1);
    Combo2->setCurrentIndex(item->text(AcState) == QStringLiteral("生效") ? 0 : 1);
}

void frmNumManager::CmdSave_Click()
{
    const int number = ChosenNumber();
    // Nothing happens until a row has been picked, or while an earlier change is unanswered.
    if (number == 0 || changePending)
        return;
    // The name is escaped into the SQL text, and the two combo indexes go in as the stored power
    // and stopuse; the number also travels as extId so the error text can name the account.
    SendChange(QStringLiteral("UPDATE doctor SET docname='") + SqlTextEscape(TxtName->text())
                   + QStringLiteral("',power=") + QString::number(Combo1->currentIndex())
                   + QStringLiteral(",stopuse=") + QString::number(Combo2->currentIndex())
                   + QStringLiteral(" WHERE number=") + QString::number(number),
               TaskSave, number);
}

void frmNumManager::BeginChange()
{
    changePending = true;
    // CmdAddNew stays enabled because it only asks for the highest number and changes nothing.
    for (QPushButton *button : {CmdSave, CmdClearPW, CmdOK})
        button->setEnabled(false);
}

void frmNumManager::SendChange(const QString &statement, Task task, int number)
{
    BeginChange();
    HC1->ExecuteRemoteQuery(QueryText(statement), task, number);
}

void frmNumManager::SendAccountRequest(const QList<QPair<QString, QString>> &form, Task task, int number)
{
    BeginChange();
    // A session reply does not say which request it answers, so AccountAnswered and AccountFailed
    // read the task and number stored here; changePending keeps a second request from overwriting
    // them.
    accountTask = task;
    accountNumber = number;
    Account->Post(SessionRequest::AccountScript, form);
}

void frmNumManager::ChangeAnswered()
{
    changePending = false;
    for (QPushButton *button : {CmdSave, CmdClearPW, CmdOK})
        button->setEnabled(true);
}

void frmNumManager::CmdClearPW_Click()
{
    const int number = ChosenNumber();
    if (number == 0 || changePending)
        return;
    if (Account) {
        const auto answer = MsgBox(QStringLiteral("确定要重置账号 %1 的密码吗？\n\n服务器将生成一次性密码，"
                                                  "该账号已有的登录将全部结束。").arg(number),
                                   MsgIcon::Information, QStringLiteral("重置密码"),
                                   QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel, this);
        // changePending is tested again once the box has closed, since events are still processed
        // while the box waits for an answer.
        if (answer != QMessageBox::Ok || changePending)
            return;
        SendAccountRequest(SessionRequest::AccountResetForm(SessionKey(), number), TaskClearPassword, number);
        return;
    }
    const auto answer = MsgBox(QStringLiteral("确定要清空账户 ") + QString::number(number)
                                   + QStringLiteral(" 的密码吗？"),
                               MsgIcon::Information, QStringLiteral("重置密码"),
                               QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel, this);
    if (answer != QMessageBox::Ok || changePending)
        return;
    // Without a session, the password column is simply emptied rather than replaced.
    SendChange(QStringLiteral("UPDATE doctor SET pw='' WHERE number=") + QString::number(number), TaskClearPassword,
               number);
}

void frmNumManager::CmdAddNew_Click()
{
    // Account numbers are shared by all departments: the suggestion is the
    // highest ordinary number anywhere plus one.
    HC1->ExecuteRemoteQuery(QueryText(QStringLiteral("SELECT MAX(number) FROM doctor WHERE power<>2")),
                            TaskHighestNumber);
    Picture2->show();
}

void frmNumManager::CmdOK_Click()
{
    if (changePending)
        return;
    // A name of blanks only counts as empty, and the box is cleared so nothing misleading is left
    // in it.
    const QString name = TxtNewName->text().trimmed();
    if (name.isEmpty()) {
        MsgBox(QStringLiteral("请输入名字！"));
        TxtNewName->clear();
        TxtNewName->setFocus();
        return;
    }
    // The suggested number can still be edited, so it is checked again here.
    const int number = NewAccountNumber(TxtNewNum->text());
    if (number == 0) {
        MsgBox(QStringLiteral("账号是一个1-9999999的数字"), MsgIcon::Information, QStringLiteral("创建失败！"));
        return;
    }
    // A new account is an ordinary one (power 0). With a session the server
    // gives it a one-time password; otherwise its password is its number.
    if (Account) {
        SendAccountRequest(SessionRequest::AccountCreateForm(SessionKey(), number, name, 0), TaskCreate, number);
        return;
    }
    const QString n = QString::number(number);
    // For example, number 1234 gives pw '1234' in the administrator's own department, with power 0
    // and the escaped name.
    SendChange(QStringLiteral("INSERT INTO doctor SET number=") + n + QStringLiteral(",departmentnum=")
                   + QString::number(CurrentAccount().departmentNum) + QStringLiteral(",pw='") + n
                   + QStringLiteral("', power=0,docname='") + SqlTextEscape(name) + QLatin1Char('\''),
               TaskCreate, number);
}

void frmNumManager::OnReply(const QString &text, int TaskId, int extId)
{
    switch (TaskId) {
    // ListAnswered runs first, so a queued reload is sent before this answer is drawn.
    case TaskList: ListAnswered(); ListArrived(text); break;
    // Buttons are enabled again before the answer is shown, so the administrator can retry
    // straight after a refusal.
    case TaskCreate: ChangeAnswered(); Created(text, extId); break;
    // The highest-number query is not a change, so it neither sets nor clears changePending.
    case TaskHighestNumber: HighestNumberArrived(text); break;
    case TaskSave: ChangeAnswered(); Saved(text); break;
    case TaskClearPassword: ChangeAnswered(); PasswordCleared(text, extId); break;
    default: break;
    }
}

void frmNumManager::OnError(const QString &text, int TaskId, int extId)
{
    // A failed change says which change did not happen; what was typed stays
    // in its boxes for another try.
    QString what;
    switch (TaskId) {
    case TaskCreate:
        ChangeAnswered();
        what = QStringLiteral("账号 ") + QString::number(extId) + QStringLiteral(" 未能添加！\n");
        break;
    case TaskSave:
        ChangeAnswered();
        what = QStringLiteral("账号 ") + QString::number(extId) + QStringLiteral(" 的修改未能保存！\n");
        break;
    case TaskClearPassword:
        ChangeAnswered();
        what = QStringLiteral("账号 ") + QString::number(extId) + QStringLiteral(" 的密码未能清空！\n");
        break;
    case TaskList:
        ListAnswered();
        what = QStringLiteral("账号列表未能加载！\n");
        break;
    // A failed highest-number query leaves what empty, so only the server's text is shown.
    default:
        break;
    }
    MsgBox(what + text, MsgIcon::Critical);
}

void frmNumManager::AccountAnswered(const SessionReply &reply)
{
    ChangeAnswered();
    // Read from the fields stored by SendAccountRequest, not from the reply.
    const int number = accountNumber;
    const QString n = QString::number(number);
    const bool creating = accountTask == TaskCreate;
    if (reply.result == QLatin1String("ok")) {
        if (creating) {
            // The pane is cleared and hidden only after a successful create; a reset leaves it
            // alone.
            RequestList();
            TxtNewNum->clear();
            TxtNewName->clear();
            Picture2->hide();
        }
        // Shown this once and kept nowhere: the administrator passes it on.
        if (reply.password.isEmpty()) {
            MsgBox((creating ? QStringLiteral("已添加账号%1，").arg(n) : QStringLiteral("账号%1的密码已重置，").arg(n))
                       + QStringLiteral("但服务器没有给出一次性密码，请再重置一次该账号的密码！"),
                   MsgIcon::Exclamation, QString(), QMessageBox::Ok, QMessageBox::NoButton, this);
            return;
        }
        const QString text = creating ? QStringLiteral("已添加账号%1。一次性初始密码：%2").arg(n, reply.password)
                                      : QStringLiteral("账号%1的密码已重置。一次性密码：%2").arg(n, reply.password);
        MsgBox(text + OneTimePasswordNote(), MsgIcon::None, QString(), QMessageBox::Ok, QMessageBox::NoButton, this,
               MsgText::Selectable);
        return;
    }
    // What was typed stays for another try.
    const QString refusal = creating ? CreateRefusalText(reply.result, number) : ResetRefusalText(reply.result, number);
    // The typed number and name stay in their boxes, so the same request can be sent again after
    // correcting them.
    MsgBox(refusal.isEmpty() ? kUnknownError : refusal, MsgIcon::Critical, kFailed);
}

void frmNumManager::AccountFailed(const QString &text, bool notOffered)
{
    ChangeAnswered();
    // accountTask tells the two requests apart; it is either TaskCreate or TaskClearPassword.
    const QString what = accountTask == TaskCreate
                             ? QStringLiteral("账号 %1 未能添加！\n").arg(accountNumber)
                             : QStringLiteral("账号 %1 的密码未能重置！\n").arg(accountNumber);
    if (notOffered) {
        MsgBox(what + QStringLiteral("服务器不提供账号管理（account.php），请升级服务器后再试。"), MsgIcon::Critical,
               kFailed);
        return;
    }
    if (Account->LastStatus() == 0) {
        // No answer came: nothing can have happened.
        MsgBox(what + text, MsgIcon::Critical);
        return;
    }
    // The server failed after the request reached it (its audit trail, say):
    // the change may have been made without its password being shown.
    if (accountTask == TaskCreate) {
        // The list is reloaded so that an account which may have been created shows up for a
        // reset.
        RequestList();
        MsgBox(what + text + QStringLiteral("\n服务器可能已添加该账号：如果刷新后的列表中有该账号，请对其重置密码，"
                                            "以获得一次性密码。"),
               MsgIcon::Critical);
    } else {
        MsgBox(what + text + QStringLiteral("\n该账号的密码可能已被重置：请再重置一次，以获得一次性密码。"),
               MsgIcon::Critical);
    }
}

void frmNumManager::ListAnswered()
{
    listPending = false;
    if (listAgain) {
        listAgain = false;
        // Only one extra query is queued however many reloads were asked for during the last one,
        // since listAgain is a single flag.
        RequestList();
    }
}

void frmNumManager::ListArrived(const QString &reply)
{
    if (ReplyWordOf(reply) == ReplyWord::NoResult) {
        // On an empty answer the earlier rows stay in accounts and in the view, untouched.
        MsgBox(QStringLiteral("账号列表为空，请维护！"), MsgIcon::Information);
        return;
    }
    const RowSet rows(reply);
    accounts.clear();
    // RowSet rows are numbered from 1, so the loop runs from 1 to count() inclusive.
    for (int i = 1; i <= rows.count(); ++i) {
        AccountRow account;
        ReadInt(rows.row(i), QStringLiteral("ID"), account.ID);
        ReadText(rows.row(i), QStringLiteral("docname"), account.docname);
        ReadInt(rows.row(i), QStringLiteral("departmentnum"), account.departmentnum);
        ReadInt(rows.row(i), QStringLiteral("number"), account.number);
        ReadInt(rows.row(i), QStringLiteral("power"), account.power);
        ReadInt(rows.row(i), QStringLiteral("stopuse"), account.stopuse);
        accounts << account;
    }
    // The view is rebuilt from scratch, so the edit fields keep whatever row was picked before
    // until another one is picked.
    ListView1->clear();
    for (const AccountRow &account : accounts) {
        auto *item = new QTreeWidgetItem(ListView1);
        item->setText(AcID, QString::number(account.ID));
        // The number is stored as the row tag that ListView1_ItemClick checks before filling the
        // fields.
        item->setData(AcID, RowTagRole, QString::number(account.number));
        item->setText(AcNumber, QString::number(account.number));
        item->setText(AcName, account.docname);
        item->setText(AcPower, PowerText(account.power));
        item->setText(AcState, StateText(account.stopuse));
    }
}

void frmNumManager::HighestNumberArrived(const QString &reply)
{
    int highest = 0;
    if (ReplyWordOf(reply) != ReplyWord::NoResult) {
        const RowSet rows(reply);
        // The value is read under the column name the server gives the aggregate; with no rows,
        // highest stays 0 and the suggestion is 1.
        ReadInt(rows.row(1), QStringLiteral("MAX(number)"), highest);
    }
    // Widening to 64 bits keeps the sum from overflowing. For example, a highest number of 41
    // suggests 42; a suggestion above 9999999 is refused later by NewAccountNumber.
    TxtNewNum->setText(QString::number(qint64(highest) + 1));
}

void frmNumManager::Created(const QString &reply, int number)
{
    switch (ReplyWordOf(reply)) {
    case ReplyWord::New:
        // The number comes from extId, because the reply itself does not name the account.
        MsgBox(QStringLiteral("已添加账号") + QString::number(number));
        RequestList();
        TxtNewNum->clear();
        TxtNewName->clear();
        Picture2->hide();
        break;
    case ReplyWord::AddError:
        // AddError is shown as a possible duplicate number, in line with the hint to use the
        // suggested number.
        MsgBox(QStringLiteral("添加账号失败，请确认账号无重复！如果无法确定，请用默认值"), MsgIcon::Critical, kFailed);
        break;
    default:
        // Anything but "new..." created nothing.
        MsgBox(kUnknownError, MsgIcon::Critical, kFailed);
        break;
    }
}

void frmNumManager::Saved(const QString &reply)
{
    // The list is reloaded only after a confirmed update, so it shows the saved name, power and
    // state.
    if (ReplyWordOf(reply) == ReplyWord::UpdateOk) {
        MsgBox(QStringLiteral("已修改！"));
        RequestList();
    } else {
        MsgBox(kUnknownError, MsgIcon::Critical, kFailed);
    }
}

void frmNumManager::PasswordCleared(const QString &reply, int number)
{
    // Nothing else needs refreshing, since the list does not show passwords.
    if (ReplyWordOf(reply) == ReplyWord::UpdateOk)
        MsgBox(QStringLiteral("已清空 ") + QString::number(number) + QStringLiteral(" 的密码！"));
    else
        MsgBox(kUnknownError, MsgIcon::Critical, kFailed);
}
