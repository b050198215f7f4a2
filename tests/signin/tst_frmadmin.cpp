/*
 * Tests the department administrator's window and its account-management window against a server
 * started for the whole run. initTestCase seeds three departments, their accounts and a forum
 * member once. init resets the shared client state before each test and signs in as administrator
 * 500. Changes made by one test stay on the server for the tests after it: account 38 ends up
 * disabled, and 42 is created, so the next suggested number is 43. Message boxes never block,
 * because MsgBoxRecorder records them and answers them from its queue (Cancel when the queue is
 * empty), and each test reads those records to check what the user was told.
 */
#include "signinfixture.h"

#include "app/appglobals.h"
#include "app/sharedstate.h"
#include "net/hc.h"
#include "net/rowreader.h"
#include "records/frmmain.h"
#include "core/recordlist.h"
#include "signin/frmadmin.h"
#include "signin/frmlogin.h"
#include "signin/frmlogin_person.h"
#include "signin/frmnummanager.h"
#include "support/faultserver.h"
#include "support/msgboxrecorder.h"
#include "support/realdata.h"
#include "support/teststatements.h"
#include "support/tempprogramfolder.h"
#include "taxonomy/frmtreemanager.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

namespace {

const int kWait = 20000; // generous: two cores are shared with other builds

// The stored columns of one account, "docname|power|stopuse|pw|departmentnum"
// (pw as stored: a hash on a server in session mode).
QString StoredAccount(int number)
{
    const RowSet rows(RunStatement(
        QStringLiteral("SELECT docname,power,stopuse,pw,departmentnum FROM doctor WHERE number=%1").arg(number)));
    if (rows.count() != 1)
        return QStringLiteral("<none>");
    QStringList fields;
    for (const char *column : {"docname", "power", "stopuse", "pw", "departmentnum"}) {
        QString value;
        // Rows of a RowSet are read from index 1 here, so the single matching row is row(1).
        ReadText(rows.row(1), QString::fromLatin1(column), value);
        fields << value;
    }
    return fields.join(QLatin1Char('|'));
}

// Lists the items of the combo box in index order, so tests can compare what the user is offered.
QStringList ComboItems(const QComboBox *combo)
{
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    return items;
}

// Each list row as "number|name|power|state", in list order.
QStringList ListRows(const frmNumManager &window)
{
    QStringList rows;
    // Column 0 is left out: it holds the row ID and has zero width. Columns 1 to 4 hold the
    // number, name, power and state as shown.
    for (int i = 0; i < window.ListView1->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *item = window.ListView1->topLevelItem(i);
        rows << QStringList{item->text(1), item->text(2), item->text(3), item->text(4)}.join(QLatin1Char('|'));
    }
    return rows;
}

QTreeWidgetItem *ItemOf(const frmNumManager &window, int number)
{
    // Searches column 1, the account number, for an exact text match. It returns the first hit, or
    // nullptr, which Choose turns into a failed check.
    const auto found = window.ListView1->findItems(QString::number(number), Qt::MatchExactly, 1);
    return found.isEmpty() ? nullptr : found.first();
}

} // namespace

// Each slot runs against the one server from initTestCase. Slots run in the order they are
// declared, and later ones rely on the accounts earlier ones changed or created.
class TstFrmAdmin : public QObject
{
    Q_OBJECT

private:
    TempProgramFolder folder;
    MsgBoxRecorder boxes;
    // Created in initTestCase; every other member and test reaches the server through it.
    std::unique_ptr<ServerLauncher> server;
    int department = 0;      // accounts 38, 39, 40, 41 and administrator 500
    int emptyDepartment = 0; // administrator 501 alone
    int otherDepartment = 0; // account 30

    void SignInAsAdministrator(int dept)
    {
        // Only department picks administrator 500. Any other value gets 501 with that department,
        // always with power 2.
        CurrentAccount() = SignedInAccount{dept == department ? 500 : 501, dept, 2};
    }

    std::unique_ptr<frmNumManager> OpenManager()
    {
        // The window starts loading its list as it opens, so callers wait with ListArrived or a
        // QTRY check before reading rows.
        auto window = std::make_unique<frmNumManager>();
        window->show();
        return window;
    }

    static bool ListArrived(const frmNumManager &window, int rows)
    {
        // Uses ">=" so extra rows do not fail the wait. It returns false after kWait, and the
        // caller's QVERIFY then fails the test.
        return QTest::qWaitFor([&] { return window.ListView1->topLevelItemCount() >= rows; }, kWait);
    }

    void Choose(frmNumManager &window, int number)
    {
        QTreeWidgetItem *item = ItemOf(window, number);
        QVERIFY(item);
        // Clicks the centre of the item's visual rectangle inside the viewport, as a user would.
        // Setting the current item directly would not exercise the click path.
        QTest::mouseClick(window.ListView1->viewport(), Qt::LeftButton, {},
                          window.ListView1->visualItemRect(item).center());
        // The number field shows the clicked account only if the click reached the window's own
        // selection handling.
        QCOMPARE(window.TxtNumber->text(), QString::number(number));
    }

    // The account's password is 'plain': stored as typed by a server of the
    // query-token protocol; a server in session mode stores a hash, which
    // the sign-in checks (a disabled account is told so only after a right
    // password).
    bool PasswordIs(int number, const QString &plain)
    {
        // Field 3 is pw.
        const QString stored = StoredAccount(number).section(QLatin1Char('|'), 3, 3);
        // A query-token server keeps the typed text, so a plain comparison is enough.
        if (!server->sessions())
            return stored == plain;
        // A session server keeps only a hash, so the password is checked by signing in. A disabled
        // account answers "disabled", which still shows that the password was right.
        const QString result = TestArchive::SignIn(*server, 2, QString::number(number), plain).result();
        return stored.startsWith(QLatin1String("$argon2id$"))
            && (result == QLatin1String("ok") || result == QLatin1String("disabled"));
    }

    bool SignsIn(const QString &account, const QString &password)
    {
        // Either the main window opens or the refusal is shown.
        const auto refused = [this] {
            return boxes.Texts().contains(QStringLiteral("账号或密码错误！"))
                || boxes.Texts().contains(QStringLiteral("该账号已被禁用，请与管理员联系！"));
        };
        // QPointer, because a successful sign-in closes and deletes the login window itself. The
        // later delete of window.data() is then a delete of null.
        QPointer<frmLogin> window = new frmLogin;
        window->show();
        window->Combo1->setEditText(account);
        window->Text1->setText(password);
        QTest::mouseClick(window->CmdLog, Qt::LeftButton);
        // The outcome is read below.
        static_cast<void>(QTest::qWaitFor([&] { return FindTopLevel<frmMain>() != nullptr || refused(); }, kWait));
        frmMain *main = FindTopLevel<frmMain>();
        const bool signedIn = main != nullptr;
        // Both windows are removed here so that the next FindTopLevel in the calling test starts
        // from nothing.
        delete main;
        delete window.data();
        return signedIn;
    }

private slots:
    void initTestCase()
    {
        server = std::make_unique<ServerLauncher>();
        QVERIFY2(server->isRunning(), qPrintable(server->errorString()));
        // Output prints the new department's ID; toInt gives 0 on anything else, which the check
        // below rejects.
        department = Output(*server, {"add-department", "--name", "骨科", "--type", "1"}).toInt();
        emptyDepartment = Output(*server, {"add-department", "--name", "空科", "--type", "1"}).toInt();
        otherDepartment = Output(*server, {"add-department", "--name", "放射科", "--type", "1"}).toInt();
        QVERIFY(department > 0 && emptyDepartment > 0 && otherDepartment > 0);
        struct Account { int number; const char *name; int dept; int power; };
        // Accounts 38 to 41 are the department's ordinary ones, with 40 at power 1; 30 belongs
        // elsewhere; 500 and 501 are administrators with power 2. Each seeded account's password
        // is its own number, as PasswordIs shows.
        const Account accounts[] = {
            {41, "张三", department, 0}, {40, "李四", department, 1},     {39, "王二", department, 0},
            {38, "孙七", department, 0}, {30, "赵六", otherDepartment, 0}, {500, "主任", department, 2},
            {501, "空主任", emptyDepartment, 2},
        };
        for (const Account &a : accounts) {
            QCOMPARE(server->admin({"add-account", "--number", QString::number(a.number), "--name",
                                    QString::fromUtf8(a.name), "--department", QString::number(a.dept),
                                    "--power", QString::number(a.power)}),
                     0);
        }
        // The forum member boss is tied to uid 500, so a forum sign-in as boss becomes the
        // department's administrator.
        QCOMPARE(server->admin({"add-forum-member", "--username", "boss", "--uid", "500", "--password", "boss-pw"}),
                 0);
        PointClientAt(*server);
        // RunStatement goes through the client, so it needs PointClientAt first. It disables
        // account 39 only after the accounts exist.
        QCOMPARE(RunStatement("UPDATE doctor SET stopuse=1 WHERE number=39"), QStringLiteral("updateok"));
    }

    void init()
    {
        // Each test starts with clean shared state, then gets edition 2, the server address and a
        // department list. The department list lets window titles name the department without
        // loading anything.
        ResetSharedState();
        SetEdition(2);
        PointClientAt(*server);
        FillDepartmentList({{department, QStringLiteral("骨科"), {}},
                            {emptyDepartment, QStringLiteral("空科"), {}},
                            {otherDepartment, QStringLiteral("放射科"), {}}});
        SignInAsAdministrator(department);
        // Cleared last so a test sees only the boxes it caused.
        boxes.Clear();
    }

    void cleanup()
    {
        DeleteTopLevelWindows();
        // Windows removed with deleteLater are really destroyed before the next test, which could
        // otherwise find them with FindTopLevel.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void administratorWindowOpensAccountAdministration()
    {
        QPointer<frmAdmin> admin = new frmAdmin;
        admin->show();
        QCOMPARE(admin->windowTitle(), QStringLiteral("科室管理员 - 骨科"));
        QCOMPARE(admin->CmdNumber->text(), QStringLiteral("账号管理(&A)"));
        QCOMPARE(admin->CmdType->text(), QStringLiteral("类型管理(&T)"));
        QString managerTitle;
        QStringList managerRows;
        QTimer driver;
        // The click on CmdNumber does not return until the modal manager closes, so this timer,
        // firing every 20 ms, reads the window and closes it.
        connect(&driver, &QTimer::timeout, this, [&] {
            auto *manager = qobject_cast<frmNumManager *>(QApplication::activeModalWidget());
            // Waits until all four ordinary accounts have loaded before reading the title and
            // rows.
            if (!manager || manager->ListView1->topLevelItemCount() < 4)
                return;
            driver.stop();
            managerTitle = manager->windowTitle();
            managerRows = ListRows(*manager);
            manager->close();
        });
        driver.start(20);
        QTest::mouseClick(admin->CmdNumber, Qt::LeftButton); // returns when the window has closed
        QCOMPARE(managerTitle, QStringLiteral("账号管理 - 骨科"));
        QCOMPARE(managerRows.size(), 4);
        QVERIFY(admin->isVisible());

        // Tree administration blocks this window until it closes.
        QTest::mouseClick(admin->CmdType, Qt::LeftButton);
        // The tree manager is created as a child of the administrator window, so findChild finds
        // it right after the click.
        auto *trees = admin->findChild<FrmTreeManager *>();
        QVERIFY(trees);
        QVERIFY(trees->isVisible());
        QCOMPARE(trees->windowModality(), Qt::WindowModal);
        QVERIFY(trees->windowTitle().startsWith(QStringLiteral("分型分类系统管理")));
    }

    void forumSignInOfAnAdministratorOpensTheAdministratorWindow()
    {
        // Edition 1 together with an empty account makes the person sign-in window take the forum
        // route.
        SetEdition(1);
        CurrentAccount() = SignedInAccount{};
        QPointer<frmLogin_person> window = new frmLogin_person;
        window->show();
        // The login is typed only after the department list holds more than one entry. The
        // administrator window's title needs the department name from that list.
        QVERIFY(QTest::qWaitFor([] { return DepartmentList().size() > 1; }, kWait));
        window->Combo1->setEditText(QStringLiteral("boss"));
        window->Text1->setText(QStringLiteral("boss-pw"));
        QTest::mouseClick(window->CmdLog, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(FindTopLevel<frmAdmin>(), kWait);
        // The sign-in window closes itself once the administrator window is open.
        QTRY_VERIFY(window.isNull());
        QVERIFY(!FindTopLevel<frmMain>());
        QCOMPARE(FindTopLevel<frmAdmin>()->windowTitle(), QStringLiteral("科室管理员 - 骨科"));
    }

    void listsTheOrdinaryAccountsOfTheDepartment()
    {
        auto window = OpenManager();
        QVERIFY(ListArrived(*window, 4));
        QCOMPARE(window->windowTitle(), QStringLiteral("账号管理 - 骨科"));
        QTreeWidget *list = window->ListView1;
        QCOMPARE(list->columnCount(), 5);
        QCOMPARE(list->headerItem()->text(0), QStringLiteral("编号"));
        QCOMPARE(list->headerItem()->text(4), QStringLiteral("账号状态"));
        // The ID column is kept but has zero width.
        QCOMPARE(list->header()->sectionSize(0), 0);
        QStringList rows = ListRows(*window);
        // Sorted because only the set of rows is checked here, not their order. Account 30 and
        // both administrators are absent.
        rows.sort();
        QCOMPARE(rows, (QStringList{"38|孙七|普通|生效", "39|王二|普通|禁用", "40|李四|访客|生效",
                                    "41|张三|普通|生效"}));
        // Item text: the row's ID; tag: the account number.
        const QTreeWidgetItem *item = ItemOf(*window, 41);
        // RowTag holds the account number, while column 0 holds the database ID. The two differ,
        // so each is checked against its own source.
        QCOMPARE(RowTag(item), QStringLiteral("41"));
        const RowSet stored(RunStatement("SELECT ID FROM doctor WHERE number=41"));
        QCOMPARE(item->text(0), stored.row(1).value("ID").toText());
        QCOMPARE(boxes.Texts(), QStringList());
        QVERIFY(!window->Picture2->isVisible());
    }

    void departmentWithoutOrdinaryAccounts()
    {
        // Administrator 501 is the only account of emptyDepartment, so there is nothing ordinary
        // to list.
        SignInAsAdministrator(emptyDepartment);
        auto window = OpenManager();
        QTRY_COMPARE_WITH_TIMEOUT(boxes.Texts(), QStringList{"账号列表为空，请维护！"}, kWait);
        QCOMPARE(boxes.Records().first().icon, MsgIcon::Information);
        QCOMPARE(window->ListView1->topLevelItemCount(), 0);
        QCOMPARE(window->windowTitle(), QStringLiteral("账号管理 - 空科"));
    }

    void choosingFillsTheFieldsAndNothingChosenDoesNothing()
    {
        auto window = OpenManager();
        QVERIFY(ListArrived(*window, 4));
        // With nothing chosen, Save and Clear password neither send anything nor ask anything.
        QTest::mouseClick(window->CmdSave, Qt::LeftButton);
        QTest::mouseClick(window->CmdClearPW, Qt::LeftButton);
        QCOMPARE(boxes.Count(), 0); // no question either

        QVERIFY(window->TxtNumber->isReadOnly());
        Choose(*window, 40);
        QCOMPARE(window->TxtName->text(), QStringLiteral("李四"));
        QCOMPARE(window->Combo1->currentText(), QStringLiteral("访客"));
        QCOMPARE(window->Combo2->currentText(), QStringLiteral("生效"));
        Choose(*window, 39);
        QCOMPARE(window->TxtName->text(), QStringLiteral("王二"));
        // Index 0 of Combo1 is power 0 (普通) and index 1 of Combo2 is the disabled state, as
        // account 39 shows.
        QCOMPARE(window->Combo1->currentIndex(), 0);
        QCOMPARE(window->Combo2->currentIndex(), 1);
        QCOMPARE(window->Combo1->toolTip(), QStringLiteral("普通权限可以操作记录。访客权限只能查看记录。"));
        QCOMPARE(ComboItems(window->Combo1), (QStringList{"普通", "访客"}));

        // Tab goes from the list down the fields and buttons, and into the
        // new-account pane once it is shown.
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QCOMPARE(TabChain(window->ListView1), (QStringList{"ListView1", "TxtNumber", "TxtName", "Combo1", "Combo2",
                                                           "CmdSave", "CmdClearPW", "CmdAddNew"}));

        // An account reached with the arrow keys is chosen too.
        window->ListView1->setFocus();
        // The current item is set without a click. The Down key then moves the selection, and the
        // fields must follow that move too.
        window->ListView1->setCurrentItem(ItemOf(*window, 40));
        QTest::keyClick(window->ListView1, Qt::Key_Down);
        const QTreeWidgetItem *next = window->ListView1->currentItem();
        QVERIFY(next && next != ItemOf(*window, 40));
        QCOMPARE(window->TxtNumber->text(), next->text(1));
        QCOMPARE(window->TxtName->text(), next->text(2));
    }

    void savingNamePowerAndState()
    {
        auto window = OpenManager();
        QVERIFY(ListArrived(*window, 4));
        Choose(*window, 38);
        // The quote and backslash make sure the stored name is escaped and kept exactly as typed.
        const QString name = QStringLiteral("O'Brien \\ 孙");
        window->TxtName->setText(name);
        window->Combo1->setCurrentIndex(1);
        window->Combo2->setCurrentIndex(1);
        QTest::mouseClick(window->CmdSave, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(boxes.Texts(), QStringList{"已修改！"}, kWait);
        QCOMPARE(boxes.Records().first().icon, MsgIcon::None);
        QCOMPARE(boxes.Records().first().buttons, QMessageBox::Ok);
        // Index 1 in both combos is stored as power 1 and stopuse 1. The department and the
        // password stay as they were.
        QCOMPARE(StoredAccount(38).section('|', 0, 2), name + QStringLiteral("|1|1"));
        QCOMPARE(StoredAccount(38).section('|', 4, 4), QString::number(department));
        QVERIFY(PasswordIs(38, QStringLiteral("38")));
        // The list is reloaded.
        QTRY_VERIFY_WITH_TIMEOUT(ListRows(*window).contains(QStringLiteral("38|") + name + QStringLiteral("|访客|禁用")),
                                 kWait);
        // A disabled account no longer signs in, and is told why.
        QVERIFY(!SignsIn(QStringLiteral("38"), QStringLiteral("38")));
        // Account 38 stays disabled for all later tests.
        QCOMPARE(boxes.LastText(), QStringLiteral("该账号已被禁用，请与管理员联系！"));
    }

    void clearingThePassword()
    {
        auto window = OpenManager();
        QVERIFY(ListArrived(*window, 4));
        Choose(*window, 41);
        // The recorder's queue is empty here, so the question is answered Cancel and the password
        // must stay 41.
        QTest::mouseClick(window->CmdClearPW, Qt::LeftButton); // the question is answered Cancel
        QCOMPARE(boxes.Count(), 1);
        const MessageRecord question = boxes.Records().first();
        QCOMPARE(question.text, QStringLiteral("确定要清空账户 41 的密码吗？"));
        QCOMPARE(question.icon, MsgIcon::Information);
        QCOMPARE(question.caption, QStringLiteral("重置密码"));
        QCOMPARE(question.buttons, QMessageBox::Ok | QMessageBox::Cancel);
        QCOMPARE(question.defaultButton, QMessageBox::Cancel);
        QVERIFY(PasswordIs(41, QStringLiteral("41")));

        boxes.Clear();
        // Queued before the click, so the question is answered OK and the clear goes ahead.
        boxes.QueueAnswer(QMessageBox::Ok);
        QTest::mouseClick(window->CmdClearPW, Qt::LeftButton);
        // Two records: the question, then the confirmation.
        QTRY_COMPARE_WITH_TIMEOUT(boxes.Count(), 2, kWait);
        QCOMPARE(boxes.Records().at(1).text, QStringLiteral("已清空 41 的密码！"));
        QCOMPARE(boxes.Records().at(1).icon, MsgIcon::None);
        QVERIFY(PasswordIs(41, QString()));
        QVERIFY(SignsIn(QStringLiteral("41"), QString()));
    }

    void creatingAnAccount()
    {
        auto window = OpenManager();
        QVERIFY(ListArrived(*window, 4));
        QTest::mouseClick(window->CmdAddNew, Qt::LeftButton);
        QVERIFY(window->Picture2->isVisible());
        // The highest ordinary number anywhere, administrators left out.
        QTRY_COMPARE_WITH_TIMEOUT(window->TxtNewNum->text(), QStringLiteral("42"), kWait);
        window->TxtNewName->setText(QStringLiteral("  王五  "));
        QTest::mouseClick(window->CmdOK, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(boxes.Texts(), QStringList{"已添加账号42"}, kWait);
        QCOMPARE(boxes.Records().first().icon, MsgIcon::None);
        // The blanks around the name are trimmed before storing. The new account gets power 0,
        // stopuse 0 and the administrator's department.
        QCOMPARE(StoredAccount(42).section('|', 0, 2), QStringLiteral("王五|0|0"));
        QCOMPARE(StoredAccount(42).section('|', 4, 4), QString::number(department));
        QVERIFY(PasswordIs(42, QStringLiteral("42")));
        QTRY_VERIFY_WITH_TIMEOUT(ListRows(*window).contains(QStringLiteral("42|王五|普通|生效")), kWait);
        // After a successful add, the pane is hidden and both of its fields are emptied.
        QVERIFY(!window->Picture2->isVisible());
        QVERIFY(window->TxtNewNum->text().isEmpty());
        QVERIFY(window->TxtNewName->text().isEmpty());

        // A number that exists already is refused; the pane keeps what was typed.
        boxes.Clear();
        QTest::mouseClick(window->CmdAddNew, Qt::LeftButton);
        // 42 now exists, so the next suggestion is 43.
        QTRY_COMPARE_WITH_TIMEOUT(window->TxtNewNum->text(), QStringLiteral("43"), kWait);
        window->TxtNewNum->setText(QStringLiteral("41"));
        window->TxtNewName->setText(QStringLiteral("O'Neil"));
        QTest::mouseClick(window->CmdOK, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(boxes.Texts(),
                                  QStringList{"添加账号失败，请确认账号无重复！如果无法确定，请用默认值"}, kWait);
        QCOMPARE(boxes.Records().first().icon, MsgIcon::Critical);
        QCOMPARE(boxes.Records().first().caption, QStringLiteral("失败"));
        QVERIFY(window->Picture2->isVisible());
        QCOMPARE(window->TxtNewNum->text(), QStringLiteral("41"));
        QCOMPARE(window->TxtNewName->text(), QStringLiteral("O'Neil"));
        // The refused duplicate left the existing account 41 untouched.
        QCOMPARE(StoredAccount(41).section('|', 0, 0), QStringLiteral("张三"));

        // The new account signs in with its number as the password.
        QVERIFY(SignsIn(QStringLiteral("42"), QStringLiteral("42")));
    }

    void refusedNewAccounts_data()
    {
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("icon");
        const QString range = QStringLiteral("账号是一个1-9999999的数字");
        const int info = int(MsgIcon::Information);
        QTest::newRow("zero") << "0" << "甲" << range << info;
        QTest::newRow("ten million") << "10000000" << "甲" << range << info;
        QTest::newRow("not a number") << "abc" << "甲" << range << info;
        QTest::newRow("number with text after it") << "43a" << "甲" << range << info;
        QTest::newRow("fraction") << "43.5" << "甲" << range << info;
        QTest::newRow("negative") << "-43" << "甲" << range << info;
        QTest::newRow("empty") << "" << "甲" << range << info;
        QTest::newRow("blank name") << "43" << "   " << QStringLiteral("请输入名字！") << int(MsgIcon::None);
    }
    void refusedNewAccounts()
    {
        QFETCH(QString, number);
        QFETCH(QString, name);
        QFETCH(QString, message);
        QFETCH(int, icon);
        auto window = OpenManager();
        QVERIFY(ListArrived(*window, 4));
        QTest::mouseClick(window->CmdAddNew, Qt::LeftButton);
        // Waits for the suggestion to arrive first, so that it cannot overwrite the number typed
        // below.
        QTRY_VERIFY_WITH_TIMEOUT(!window->TxtNewNum->text().isEmpty(), kWait);
        window->TxtNewNum->setText(number);
        window->TxtNewName->setText(name);
        QTest::mouseClick(window->CmdOK, Qt::LeftButton);
        // Every row is refused at once, without a request, so the box is already there right after
        // the click.
        QCOMPARE(boxes.Texts(), QStringList{message});
        QCOMPARE(int(boxes.Records().first().icon), icon);
        // The name check shows the Medifolio caption with no icon, while the number check shows
        // 创建失败！ with the information icon.
        QCOMPARE(boxes.Records().first().caption,
                 icon == int(MsgIcon::None) ? QStringLiteral("Medifolio") : QStringLiteral("创建失败！"));
        // A blank name is cleared from its field; any other name is kept.
        QCOMPARE(window->TxtNewName->text(), name.trimmed().isEmpty() ? QString() : name);
        QVERIFY(window->Picture2->isVisible());
        // 43 is the number suggested at this point, and it must still not exist after any of the
        // refusals.
        QCOMPARE(StoredAccount(43), QStringLiteral("<none>"));
    }

    void suggestionWithoutOrdinaryAccountsIsOne()
    {
        // A separate server whose only account is administrator 7, so it has no ordinary numbers
        // at all. The next init points the client back at the main server.
        ServerLauncher bare;
        QVERIFY2(bare.isRunning(), qPrintable(bare.errorString()));
        QCOMPARE(bare.admin({"add-account", "--number", "7", "--name", "管理", "--department", "1", "--power", "2"}),
                 0);
        PointClientAt(bare);
        CurrentAccount() = SignedInAccount{7, 1, 2};
        auto window = OpenManager();
        QTRY_COMPARE_WITH_TIMEOUT(boxes.Texts(), QStringList{"账号列表为空，请维护！"}, kWait);
        QTest::mouseClick(window->CmdAddNew, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(window->TxtNewNum->text(), QStringLiteral("1"), kWait);
    }

    void networkFailureIsShown()
    {
        // Only the list request is pointed at a closed port, so loading fails with the connection
        // message appended.
        SetRecordServerBase(QStringLiteral("http://127.0.0.1:%1/medfoldir/").arg(FaultServer::ClosedPort()));
        auto window = OpenManager();
        QTRY_VERIFY_WITH_TIMEOUT(!boxes.Records().isEmpty(), kWait);
        QCOMPARE(boxes.Records().first().text, QStringLiteral("账号列表未能加载！\n无法连接到服务器！"));
        QCOMPARE(boxes.Records().first().icon, MsgIcon::Critical);
        QCOMPARE(boxes.Records().first().caption, QStringLiteral("Medifolio"));
        QCOMPARE(window->ListView1->topLevelItemCount(), 0);
    }

    // Each change with the server gone: the buttons that send changes wait
    // for the answer, the message names the change that did not happen, what
    // was typed stays, and the same click works once the server is back.
    void changesWithTheServerGone_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("success");
        QTest::newRow("save") << "save" << "账号 40 的修改未能保存！" << "已修改！";
        QTest::newRow("clear password") << "clear" << "账号 40 的密码未能清空！" << "已清空 40 的密码！";
        QTest::newRow("create") << "create" << "账号 60 未能添加！" << "已添加账号60";
    }
    void changesWithTheServerGone()
    {
        QFETCH(QString, change);
        QFETCH(QString, failure);
        QFETCH(QString, success);
        auto window = OpenManager();
        QVERIFY(ListArrived(*window, 4));
        const QString before = StoredAccount(40);
        const QString name = RealData::HostileTexts().at(0); // quotes
        QPushButton *button = window->CmdSave;
        if (change == QLatin1String("create")) {
            QTest::mouseClick(window->CmdAddNew, Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(!window->TxtNewNum->text().isEmpty(), kWait);
            window->TxtNewNum->setText(QStringLiteral("60"));
            window->TxtNewName->setText(name);
            button = window->CmdOK;
        } else {
            Choose(*window, 40);
            window->TxtName->setText(name);
            window->Combo2->setCurrentIndex(1);
            if (change == QLatin1String("clear"))
                button = window->CmdClearPW;
        }
        // The list has already loaded from the live server. Only the window's request object is
        // re-pointed at the closed port, so the change itself is the request that fails.
        const QString live = window->HC1->HostHttpAddr();
        window->HC1->InitializePost(
            QStringLiteral("http://127.0.0.1:%1/medfoldir/medifolio.php").arg(FaultServer::ClosedPort()));
        boxes.Clear();
        // Only the clear-password row asks a question; this queued OK answers it.
        boxes.QueueAnswer(QMessageBox::Ok); // the question before clearing
        QTest::mouseClick(button, Qt::LeftButton);
        // The change is still pending right after the click, so the request runs asynchronously
        // while every sending button is disabled.
        QVERIFY(window->IsChangePending());
        for (QPushButton *sender : {window->CmdSave, window->CmdClearPW, window->CmdOK})
            QVERIFY2(!sender->isEnabled(), qPrintable(sender->objectName()));
        QTRY_VERIFY_WITH_TIMEOUT(!window->IsChangePending(), kWait);
        QCOMPARE(boxes.LastText(), failure + QStringLiteral("\n无法连接到服务器！"));
        QCOMPARE(boxes.Records().last().icon, MsgIcon::Critical);
        QVERIFY(button->isEnabled());
        // Nothing reached the server: account 40 is unchanged and 60 does not exist.
        QCOMPARE(StoredAccount(40), before);
        QCOMPARE(StoredAccount(60), QStringLiteral("<none>"));
        if (change == QLatin1String("create")) {
            QVERIFY(window->Picture2->isVisible());
            QCOMPARE(window->TxtNewNum->text(), QStringLiteral("60"));
            QCOMPARE(window->TxtNewName->text(), name);
        } else {
            QCOMPARE(window->TxtName->text(), name);
            QCOMPARE(window->Combo2->currentIndex(), 1);
        }

        // The same click is repeated against the live address and must now go through with what is
        // still typed.
        window->HC1->InitializePost(live);
        boxes.Clear();
        boxes.QueueAnswer(QMessageBox::Ok);
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(boxes.Texts().contains(success), kWait);
        if (change == QLatin1String("save"))
            QCOMPARE(StoredAccount(40).section('|', 0, 2), name + QStringLiteral("|1|1"));
        else if (change == QLatin1String("clear"))
            QVERIFY(PasswordIs(40, QString()));
        else
            QCOMPARE(StoredAccount(60).section('|', 0, 0), name);
    }

    // Names that break naive code, the script-warning markup among them,
    // must not break the account list.
    void hostileAccountNamesStillList()
    {
        // A fresh department holds only the accounts added here, numbered 800 upward in the order
        // of HostileTexts.
        const int dept = Output(*server, {"add-department", "--name", "怪名科", "--type", "1"}).toInt();
        QVERIFY(dept > 0);
        const QStringList names = RealData::HostileTexts();
        for (int i = 0; i < names.size(); ++i) {
            QCOMPARE(server->admin({"add-account", "--number", QString::number(800 + i), "--name", names.at(i),
                                    "--department", QString::number(dept)}),
                     0);
        }
        // The manager lists the signed-in account's department, so only that department is
        // switched here.
        CurrentAccount() = SignedInAccount{500, dept, 2};
        auto window = OpenManager();
        // Waits for rows or for a box, so a load failure shows up as an unexpected box rather than
        // a timeout.
        QTRY_VERIFY_WITH_TIMEOUT(window->ListView1->topLevelItemCount() > 0 || !boxes.Records().isEmpty(), kWait);
        QCOMPARE(boxes.Texts(), QStringList());
        QStringList listed;
        for (int i = 0; i < window->ListView1->topLevelItemCount(); ++i)
            listed << window->ListView1->topLevelItem(i)->text(2);
        // Compared in order: every name must come back unchanged, and the rows must follow the
        // order of their numbers.
        QCOMPARE(listed, names);
    }
};

// Provides main() for this test. The .moc include is needed because the Q_OBJECT class is declared
// in this .cpp file.
QTEST_MAIN(TstFrmAdmin)
#include "tst_frmadmin.moc"
