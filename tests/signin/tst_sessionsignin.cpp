// The sign-in windows against a record server that signs users in itself
// (serve --auth sessions): the session sign-in of both editions, the
// refusals, the first-time account form through the server, the password
// change, images fetched and uploaded under the session, the sign-out, and
// the same windows against a server of the query-token protocol.
#include "signinfixture.h"

#include "app/appglobals.h"
#include "app/sharedstate.h"
#include "buildconfig.h"
#include "images/imagecache.h"
#include "images/imagelistview.h"
#include "images/modcommondlg.h"
#include "images/modjpg.h"
#include "net/queryprotocol.h"
#include "net/rowreader.h"
#include "net/sessionsignin.h"
#include "core/recordlist.h"
#include "records/frmmain.h"
#include "signin/frmlogin.h"
#include "signin/frmlogin_person.h"
#include "signin/frmsetmyinfo.h"
#include "support/msgboxrecorder.h"
#include "support/realdata.h"
#include "support/teststatements.h"
#include "support/tempprogramfolder.h"

#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

const int kWait = 20000; // generous: two cores are shared with other builds

// Answers the first account information form that opens under 'window'.
class FormDriver : public QObject
{
public:
    FormDriver(QWidget *window, std::function<void(FrmSetMyInfo *)> fill)
    {
        connect(&timer, &QTimer::timeout, this, [this, window, fill] {
            auto *form = qobject_cast<FrmSetMyInfo *>(QApplication::activeModalWidget());
            if (!form || !form->isVisible() || (window && form->parentWidget() != window))
                return;
            timer.stop();
            ++opened;
            fill(form);
            // A form the test could not get through is closed, so the
            // sign-in that waits for it goes on and the test fails instead
            // of hanging.
            QTimer::singleShot(kWait, form, &QDialog::reject);
        });
        timer.start(20);
    }
    int opened = 0;

private:
    QTimer timer;
};

} // namespace

class TstSessionSignIn : public QObject
{
    Q_OBJECT

private:
    MsgBoxRecorder boxes;
    std::unique_ptr<TempProgramFolder> folder;
    QString operatorKey;
    std::unique_ptr<ServerLauncher> server;
    int department = 0;
    int emptyDepartment = 0; // of type 1 too, without records or accounts
    int treeRoot = 0;
    int imageRecord = 0; // a record of 401 dated today with one stored photo
    int imageId = 0;
    QByteArray photo;

    // A statement run with the operator key, past the account rules.
    QString Op(const QString &sql) const { return TestArchive::Statement(server->port(), operatorKey, sql); }
    int OpInsert(const QString &sql) const
    {
        const QString reply = Op(sql);
        return ReplyWordOf(reply) == ReplyWord::New ? NewIdOf(reply) : -1;
    }

    QString StoredPath(const QString &month, int recordId, int id) const
    {
        return QStringLiteral("%1/image/%2/%3/%4.jpg").arg(server->dataDir(), month).arg(recordId).arg(id);
    }

    frmLogin *OpenHospitalSignIn()
    {
        SetEdition(2);
        auto *window = new frmLogin;
        window->show();
        return window;
    }

    frmLogin_person *OpenPersonalSignIn(int edition = 0)
    {
        SetEdition(edition);
        auto *window = new frmLogin_person;
        window->show();
        return window;
    }

    static void SignIn(QWidget *window, QComboBox *account, QLineEdit *password, QPushButton *button,
                       const QString &who, const QString &pw)
    {
        Q_UNUSED(window);
        account->setEditText(who);
        password->setText(pw);
        QTest::mouseClick(button, Qt::LeftButton);
    }

    void HospitalSignIn(frmLogin *window, const QString &number, const QString &pw)
    {
        SignIn(window, window->Combo1, window->Text1, window->CmdLog, number, pw);
    }

    void PersonalSignIn(frmLogin_person *window, const QString &user, const QString &pw)
    {
        SignIn(window, window->Combo1, window->Text1, window->CmdLog, user, pw);
    }

    // The window, its boxes and the account after a refused attempt.
    void VerifyNothingSignedIn(QWidget *window, QPushButton *button)
    {
        QVERIFY(window && window->isVisible());
        QVERIFY(button->isEnabled());
        QVERIFY(!FindTopLevel<frmMain>());
        QCOMPARE(CurrentAccount().number, 0);
        QVERIFY(!HoldsSession());
    }

private slots:
    void initTestCase()
    {
        folder = std::make_unique<TempProgramFolder>();
        SetCacheRoot(folder->FilePath(QStringLiteral("caches")));
        MakeFolder(CacheRoot());
        // The launcher gives a session-mode server an operator key, which
        // these fixtures use for their set-up; the client keeps the query
        // token of its build, which such a server refuses.
        server = std::make_unique<ServerLauncher>(ServerLauncher::Empty, QStringList{"--auth", "sessions"});
        operatorKey = server->token();
        QVERIFY2(server->isRunning(), qPrintable(server->errorString()));
        department = Output(*server, {"add-department", "--name", "骨科", "--code", "GK", "--type", "1"}).toInt();
        QVERIFY(department > 0);
        emptyDepartment = Output(*server, {"add-department", "--name", "空科", "--type", "1"}).toInt();
        QVERIFY(emptyDepartment > 0);
        // Of type 0: not offered to a first-time account.
        QVERIFY(Output(*server, {"add-department", "--name", "行政", "--type", "0"}).toInt() > 0);
        const QString d = QString::number(department);

        // Hospital accounts: 401 normal, 402 disabled, 403 administrator,
        // 404 for the password change; forum members: alice with an
        // account, newbie without one, stopped with a disabled one.
        struct Account { int number; int power; const char *password; };
        const Account accounts[] = {{401, 0, "pw-401"}, {402, 0, "pw-402"}, {403, 2, "pw-403"}, {404, 0, "旧 密码"}};
        for (const Account &a : accounts) {
            QCOMPARE(server->admin({"add-account", "--number", QString::number(a.number), "--name",
                                    QStringLiteral("人%1").arg(a.number), "--department", d, "--power",
                                    QString::number(a.power), "--password", QString::fromUtf8(a.password)}),
                     0);
        }
        struct Member { const char *name; int uid; const char *password; bool account; };
        const Member members[] = {{"alice", 501, "alice pw+&=", true},
                                  {"newbie", 502, "新手 pw%20+", false},
                                  {"stopped", 503, "stopped-pw", true}};
        for (const Member &m : members) {
            QCOMPARE(server->admin({"add-forum-member", "--username", QString::fromUtf8(m.name), "--uid",
                                    QString::number(m.uid), "--password", QString::fromUtf8(m.password)}),
                     0);
            if (m.account) {
                QCOMPARE(server->admin({"add-account", "--number", QString::number(m.uid), "--name",
                                        QString::fromUtf8(m.name), "--department", d}),
                         0);
            }
        }
        QCOMPARE(Op("UPDATE doctor SET stopuse=1 WHERE number=402"), QStringLiteral("updateok"));
        QCOMPARE(Op("UPDATE doctor SET stopuse=1 WHERE number=503"), QStringLiteral("updateok"));
        treeRoot = OpInsert(QStringLiteral("INSERT INTO bone SET parentID=0,typename='脊柱',departmentnum=%1").arg(d));
        QVERIFY(treeRoot > 0);

        // A thousand and more records of 401 over the last year, with
        // long Chinese details and hostile names and diagnoses.
        const QStringList hostile = RealData::HostileTexts();
        const QDate today = QDate::currentDate();
        for (int i = 1; i <= 1010; ++i) {
            const QString sql =
                QStringLiteral("INSERT INTO info SET name='%1',sex=%2,age=%3,type=%4,number='ZY%5',zhenduan='%6',"
                               "docname='主治医生',departmentnum=%7,addperson=401,secret=1,changenum=changenum+1,"
                               "date='%8',tag='%9'")
                    .arg(SqlTextEscape(QStringLiteral("病例%1 ").arg(i, 4, 10, QLatin1Char('0')) + hostile.at(i % hostile.size())))
                    .arg(i % 2)
                    .arg(18 + i % 70)
                    .arg(i % 3)
                    .arg(200000 + i)
                    .arg(SqlTextEscape(hostile.at((i + 3) % hostile.size())))
                    .arg(d)
                    .arg(today.addDays(-(1 + i % 365)).toString(QStringLiteral("yyyy-MM-dd")))
                    .arg(SqlTextEscape(RealData::LongChineseText(200 + i % 400, i)));
            QVERIFY2(OpInsert(sql) > 0, qPrintable(QStringLiteral("record %1").arg(i)));
        }
        imageRecord = OpInsert(QStringLiteral("INSERT INTO info SET name='带图病例',sex=1,age=40,type=1,departmentnum=%1,"
                                              "addperson=401,secret=1,date='%2',tag='%3'")
                                   .arg(d, today.toString(QStringLiteral("yyyy-MM-dd")),
                                        SqlTextEscape(RealData::LongChineseText(RealData::kDetailsLimit))));
        QVERIFY(imageRecord > 0);
        photo = RealData::CameraPhotoJpeg(1920, 1080, 7);
        imageId = OpInsert(QStringLiteral("INSERT INTO saveimg SET personID=%1,imgname='片',imgdate='%2',filelen=%3,"
                                          "imgorder=1,addperson=401")
                               .arg(imageRecord)
                               .arg(today.toString(QStringLiteral("yyyy-MM-dd")))
                               .arg(photo.size()));
        QVERIFY(imageId > 0);
        const QString stored = StoredPath(today.toString(QStringLiteral("yyyyMM")), imageRecord, imageId);
        QVERIFY(QDir().mkpath(QFileInfo(stored).path()));
        QFile file(stored);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(MaskStoredImage(photo, 0x5A));
    }

    void init()
    {
        ResetSharedState();
        PointClientAt(*server);
        SetQueryToken(BuildQueryToken(QStringLiteral(MEDIFOLIO_CFG_TOKEN_TEXT1), QStringLiteral(MEDIFOLIO_CFG_TOKEN_TEXT2),
                                      QStringLiteral(MEDIFOLIO_CFG_TOKEN_TEXT3)));
        boxes.Clear();
    }

    void cleanup()
    {
        ModCommonDlg::SetFileDialogHook(nullptr);
        DeleteTopLevelWindows();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The hospital sign-in gets a session, loads the lists with it and
    // opens the main window, which lists the account's records.
    void hospitalSignInListsRecordsUnderTheSession()
    {
        QPointer<frmLogin> window = OpenHospitalSignIn();
        HospitalSignIn(window, QStringLiteral("401"), QStringLiteral("pw-401"));
        QVERIFY(!window->CmdLog->isEnabled()); // no second attempt while this one runs
        QTRY_VERIFY_WITH_TIMEOUT(FindTopLevel<frmMain>(), kWait);
        QVERIFY(!window);
        QCOMPARE(boxes.Texts(), QStringList());
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(SessionKey()).hasMatch());
        QCOMPARE(RequestKey(), SessionKey());
        QCOMPARE(CurrentAccount().number, 401);
        QCOMPARE(CurrentAccount().departmentNum, department);
        QCOMPARE(CurrentAccount().power, 0);
        QCOMPARE(TreeRowIds(), QVector<int>{treeRoot});
        QCOMPARE(DepartmentName(department), QStringLiteral("骨科"));
        QVERIFY(AccountName(404) == QStringLiteral("人404"));

        frmMain *main = FindTopLevel<frmMain>();
        // The window's own first list (the recent records) comes first.
        QTRY_VERIFY_WITH_TIMEOUT(main->ListView1->topLevelItemCount() > 0, kWait);
        main->OnStartFind(QStringLiteral(" LIMIT 0,1000"));
        QTRY_COMPARE_WITH_TIMEOUT(main->ListView1->topLevelItemCount(), 1000, kWait);
        QVERIFY(!server->log().contains(QStringLiteral("discuz.php")));
    }

    void hospitalRefusals_data()
    {
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("text");
        QTest::newRow("wrong password") << "401" << "PW-401" << "账号或密码错误！";
        QTest::newRow("unknown account") << "499" << "pw-401" << "账号或密码错误！";
        QTest::newRow("disabled") << "402" << "pw-402" << "该账号已被禁用，请与管理员联系！";
    }
    void hospitalRefusals()
    {
        QFETCH(QString, number);
        QFETCH(QString, password);
        QFETCH(QString, text);
        QPointer<frmLogin> window = OpenHospitalSignIn();
        HospitalSignIn(window, number, password);
        QTRY_COMPARE_WITH_TIMEOUT(boxes.Texts(), QStringList{text}, kWait);
        QCOMPARE(boxes.Records().first().icon, MsgIcon::Information);
        VerifyNothingSignedIn(window, window->CmdLog);
        QCOMPARE(window->Combo1->currentText(), number);
        QCOMPARE(window->Text1->text(), password);
    }

    // The pane's "确定" changes the password on the server: a wrong current
    // password changes nothing, the right one stores the new password
    // (blanks, "+", "&", "=" and "%" included), which then signs in.
    void passwordChangeGoesThroughTheServer()
    {
        const QString newPassword = QStringLiteral("新 密码+&=%20");
        QPointer<frmLogin> window = OpenHospitalSignIn();
        QTest::mouseClick(window->Command2, Qt::LeftButton);
        QVERIFY(window->Picture1->isVisible());
        window->Combo1->setEditText(QStringLiteral("404"));
        window->Text1->setText(QStringLiteral("旧密码"));
        window->TxtNew[0]->setText(newPassword);
        window->TxtNew[1]->setText(newPassword);
        QTest::mouseClick(window->CmdChangePW, Qt::LeftButton);
        QVERIFY(!window->CmdChangePW->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(boxes.Texts(), QStringList{"账号或密码错误！"}, kWait);
        QVERIFY(window->CmdChangePW->isEnabled());
        QVERIFY(window->Picture1->isVisible());
        QCOMPARE(window->TxtNew[0]->text(), newPassword); // nothing typed is lost

        boxes.Clear();
        window->Text1->setText(QStringLiteral("旧 密码"));
        QTest::mouseClick(window->CmdChangePW, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(boxes.Texts(), QStringList{"密码修改成功！"}, kWait);
        QCOMPARE(boxes.Records().first().icon, MsgIcon::Information);
        QCOMPARE(boxes.Records().first().caption, QStringLiteral("改密码"));
        QCOMPARE(window->Text1->text(), newPassword);
        QVERIFY(!window->Picture1->isVisible());
        QVERIFY(window->TxtNew[0]->text().isEmpty());
        QVERIFY(!FindTopLevel<frmMain>());
        QVERIFY(!HoldsSession());

        // The old password no longer signs in; the new one does.
        boxes.Clear();
        HospitalSignIn(window, QStringLiteral("404"), QStringLiteral("旧 密码"));
        QTRY_COMPARE_WITH_TIMEOUT(boxes.Texts(), QStringList{"账号或密码错误！"}, kWait);
        boxes.Clear();
        HospitalSignIn(window, QStringLiteral("404"), newPassword);
        QTRY_VERIFY_WITH_TIMEOUT(FindTopLevel<frmMain>(), kWait);
        QCOMPARE(CurrentAccount().number, 404);
        QCOMPARE(boxes.Texts(), QStringList());
    }

    // The personal sign-in asks the server, never the forum script: the
    // department list the window asked for before the sign-in is refused
    // without a session, silently, and comes with the session instead.
    void personalSignInThroughTheServer()
    {
        const qsizetype logStart = server->log().size();
        QPointer<frmLogin_person> window = OpenPersonalSignIn();
        PersonalSignIn(window, QStringLiteral("alice"), QStringLiteral("alice pw+&="));
        QVERIFY(!window->CmdLog->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(FindTopLevel<frmMain>(), kWait);
        QCOMPARE(boxes.Texts(), QStringList());
        QVERIFY(HoldsSession());
        QCOMPARE(CurrentAccount().number, 501);
        QCOMPARE(CurrentAccount().departmentNum, department);
        QCOMPARE(DepartmentName(department), QStringLiteral("骨科"));
        QCOMPARE(TreeRowIds(), QVector<int>{treeRoot});
        QCOMPARE(AccountList().size(), 2); // the personal edition lists the own account alone
        QCOMPARE(AccountList().at(1).number, 501);
        QVERIFY(!server->log().mid(logStart).contains(QStringLiteral("discuz.php")));
    }

    void personalRefusals_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("text");
        QTest::newRow("wrong password") << "alice" << "alice pw+&" << "账号或密码错误！";
        QTest::newRow("unknown member") << "nobody" << "x" << "账号或密码错误！";
        QTest::newRow("disabled") << "stopped" << "stopped-pw" << "该账号已被禁用，请与管理员联系！";
    }
    void personalRefusals()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, text);
        QPointer<frmLogin_person> window = OpenPersonalSignIn(1);
        PersonalSignIn(window, user, password);
        QTRY_COMPARE_WITH_TIMEOUT(boxes.Texts(), QStringList{text}, kWait);
        VerifyNothingSignedIn(window, window->CmdLog);
        QCOMPARE(window->Combo1->currentText(), user);
    }

    // A forum member without an archive account: the form, which offers the
    // departments of the server's answer (the list asked for when the window
    // opened is refused without a session) and registers through the server
    // with the name and password typed at sign-in and the chosen department;
    // the next sign-in opens the main window in that department.
    void firstSignInRegistersThroughTheServer()
    {
        const QString name = QStringLiteral("王'\\\"%_<b>W</b>");
        QPointer<frmLogin_person> window = OpenPersonalSignIn();
        QString formUser;
        QStringList formDepartments;
        FormDriver driver(window, [&](FrmSetMyInfo *form) {
            formUser = form->Label2->text();
            for (int i = 0; i < form->Combo1->count(); ++i)
                formDepartments << form->Combo1->itemText(i);
            form->Combo1->setCurrentIndex(int(formDepartments.indexOf(QStringLiteral("空科"))));
            form->TxtName->setText(QStringLiteral(" ") + name + QStringLiteral(" "));
            form->TxtPhone->setText(QStringLiteral("13800138000"));
            QTest::mouseClick(form->CmdOK, Qt::LeftButton);
            QTest::mouseClick(form->CmdOK, Qt::LeftButton); // a second click while the first is on its way
        });
        PersonalSignIn(window, QStringLiteral("newbie"), QStringLiteral("新手 pw%20+"));
        QTRY_VERIFY_WITH_TIMEOUT(boxes.Texts().contains(QStringLiteral("已创建软件账号信息，你可以用论坛账号正常登录了！")),
                                 kWait);
        QCOMPARE(driver.opened, 1);
        QCOMPARE(formUser, QStringLiteral("newbie"));
        QCOMPARE(formDepartments, (QStringList{QString(), "骨科", "空科"}));
        QCOMPARE(boxes.Texts(), (QStringList{"您的Medifolio账号信息还没有设置，将添加账号信息！",
                                             "已创建软件账号信息，你可以用论坛账号正常登录了！"}));
        QCOMPARE(boxes.Records().last().caption, QStringLiteral("成功"));
        QTRY_VERIFY(!window->findChild<FrmSetMyInfo *>());
        QVERIFY(!FindTopLevel<frmMain>());
        QVERIFY(!HoldsSession());

        const RowSet rows(Op(QStringLiteral("SELECT docname,phone,power,departmentnum FROM doctor WHERE number=502")));
        QCOMPARE(rows.count(), 1);
        QCOMPARE(rows.row(1).value("departmentnum").toInt(), emptyDepartment);
        QCOMPARE(rows.row(1).value("docname").toText(), name);
        QCOMPARE(rows.row(1).value("phone").toText(), QStringLiteral("13800138000"));
        QCOMPARE(rows.row(1).value("power").toInt(), 0);

        boxes.Clear();
        QTest::mouseClick(window->CmdLog, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(FindTopLevel<frmMain>(), kWait);
        QCOMPARE(CurrentAccount().number, 502);
        QCOMPARE(CurrentAccount().departmentNum, emptyDepartment);
        QCOMPARE(DepartmentName(emptyDepartment), QStringLiteral("空科"));
        QVERIFY(HoldsSession());
    }

    // The server refuses a second registration of the same member.
    void registeringAnExistingAccountFails()
    {
        FrmSetMyInfo form;
        form.RegisterThroughServer(QStringLiteral("alice"), QStringLiteral("alice pw+&="));
        FormDriver driver(nullptr, [](FrmSetMyInfo *shown) {
            shown->TxtName->setText(QStringLiteral("重复"));
            shown->TxtPhone->setText(QStringLiteral("13800138001"));
            QTest::mouseClick(shown->CmdOK, Qt::LeftButton);
        });
        form.AddNewDoc(QStringLiteral("alice"), 501);
        QCOMPARE(driver.opened, 1);
        QCOMPARE(boxes.Texts(), QStringList{"创建软件账号信息失败！"});
        QCOMPARE(boxes.Records().first().icon, MsgIcon::Critical);
        const RowSet rows(Op(QStringLiteral("SELECT docname FROM doctor WHERE number=501")));
        QCOMPARE(rows.count(), 1);
        QCOMPARE(rows.row(1).value("docname").toText(), QStringLiteral("alice"));
    }

    // Under a session the image strip fetches with the session as the body
    // and uploads a camera photo with it; once the session has ended, an
    // upload is refused, and the user is told and asked whether to retry.
    void imagesTravelUnderTheSession()
    {
        QPointer<frmLogin> window = OpenHospitalSignIn();
        HospitalSignIn(window, QStringLiteral("401"), QStringLiteral("pw-401"));
        QTRY_VERIFY_WITH_TIMEOUT(FindTopLevel<frmMain>(), kWait);
        frmMain *main = FindTopLevel<frmMain>();
        QTRY_VERIFY_WITH_TIMEOUT(main->ListView1->topLevelItemCount() > 0, kWait);
        // A list of one record selects it, and the strip loads its images.
        QFile::remove(CacheFilePath(imageRecord, imageId));
        ImageListView *strip = main->ImageListView1;
        strip->ReSetImageList();
        QSignalSpy loaded(strip, &ImageListView::LoadImageComplete);
        main->OnStartFind(QStringLiteral(" AND ID=%1").arg(imageRecord));
        QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 1, kWait);
        QCOMPARE(main->ListView1->topLevelItemCount(), 1);
        QCOMPARE(loaded.first().at(0).toInt(), 1); // one cell
        QCOMPARE(loaded.first().at(1).toInt(), 0); // no error cell
        QFile cached(CacheFilePath(imageRecord, imageId));
        QVERIFY(cached.open(QIODevice::ReadOnly));
        QCOMPARE(cached.readAll(), photo);

        QTemporaryDir files;
        const QString path = RealData::WriteFile(files.path(), QStringLiteral("photo.jpg"),
                                                 RealData::CameraPhotoJpeg(4000, 3000, 3));
        ModCommonDlg::SetFileDialogHook([path](const ModCommonDlg::FileDialogRequest &) { return path; });
        QSignalSpy added(strip, &ImageListView::AddImg);
        QTest::mouseClick(strip->CmdGetFilePic, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(added.size(), 2, kWait);
        QCOMPARE(added.last().at(0).toInt(), 1);
        QCOMPARE(boxes.Texts(), QStringList());
        const QByteArray expected = modJpg::EncodeJpeg(QImage(path), 80);
        const int newId = strip->CellTag(2).toInt();
        QVERIFY(newId > 0);
        QFile stored(StoredPath(QDate::currentDate().toString(QStringLiteral("yyyyMM")), imageRecord, newId));
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QCOMPARE(RestoreStoredImage(stored.readAll()), expected); // the key is not part of the image

        // The session ends (as at sign-out): the next upload is refused, the
        // user is told and asked whether to send it again.
        const QString key = SessionKey();
        EndSession();
        SetSessionKey(key); // the client still believes it holds it
        boxes.Clear();
        QTest::mouseClick(strip->CmdGetFilePic, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!boxes.Records().isEmpty(), kWait);
        QCOMPARE(boxes.Records().first().text,
                 QStringLiteral("服务器返回错误（HTTP 403）！\n图片未保存，是否重新上传？"));
        QCOMPARE(RowSet(Op(QStringLiteral("SELECT ID FROM saveimg WHERE del=0 AND personID=%1").arg(imageRecord))).count(),
                 2);
    }

    // At the end of the program the session is given back: the server no
    // longer takes its key.
    void endingTheSessionSignsOut()
    {
        QPointer<frmLogin> window = OpenHospitalSignIn();
        HospitalSignIn(window, QStringLiteral("403"), QStringLiteral("pw-403"));
        QTRY_VERIFY_WITH_TIMEOUT(HoldsSession() && !window, kWait);
        const QString key = SessionKey();
        const QString sql = QStringLiteral("SELECT ID,departname FROM department");
        QCOMPARE(RowSet(TestArchive::Statement(server->port(), key, sql)).count(), 3);
        EndSession();
        QVERIFY(!HoldsSession());
        QCOMPARE(RequestKey(), QueryToken());
        QCOMPARE(RowSet(TestArchive::Statement(server->port(), key, sql)).count(), 0);
        QVERIFY(server->log().contains(QStringLiteral("signout.php")));
    }

    // A server of the query-token protocol answers the session scripts with
    // 404: both windows sign in as they always have, with no session.
    void tokenServerSignsInAsBefore()
    {
        // Named, so that a run that puts every server in session mode keeps this one as it is.
        ServerLauncher plain(ServerLauncher::Empty, {"--auth", "token"});
        QVERIFY2(plain.isRunning(), qPrintable(plain.errorString()));
        QVERIFY(!plain.sessions());
        const QString d = Output(plain, {"add-department", "--name", "骨科", "--type", "1"});
        QCOMPARE(plain.admin({"add-account", "--number", "7", "--name", "七", "--department", d, "--password", "p 7"}), 0);
        QCOMPARE(plain.admin({"add-forum-member", "--username", "zed", "--uid", "8", "--password", "z 8"}), 0);
        QCOMPARE(plain.admin({"add-account", "--number", "8", "--name", "八", "--department", d}), 0);
        PointClientAt(plain);

        QPointer<frmLogin> hospital = OpenHospitalSignIn();
        HospitalSignIn(hospital, QStringLiteral("7"), QStringLiteral("p 7"));
        QTRY_VERIFY_WITH_TIMEOUT(FindTopLevel<frmMain>(), kWait);
        QCOMPARE(CurrentAccount().number, 7);
        QVERIFY(!HoldsSession());
        QCOMPARE(RequestKey(), plain.token());
        QCOMPARE(boxes.Texts(), QStringList{"类型列表为空，请维护！"});
        DeleteTopLevelWindows();
        boxes.Clear();

        ResetSharedState();
        QPointer<frmLogin_person> personal = OpenPersonalSignIn();
        PersonalSignIn(personal, QStringLiteral("zed"), QStringLiteral("z 8"));
        QTRY_VERIFY_WITH_TIMEOUT(FindTopLevel<frmMain>(), kWait);
        QCOMPARE(CurrentAccount().number, 8);
        QVERIFY(!HoldsSession());
        QCOMPARE(boxes.Texts(), QStringList{"类型列表为空，请联系版主维护！"});
        QVERIFY(plain.log().contains(QStringLiteral("discuz.php")));
        EndSession(); // nothing held: nothing sent
        QVERIFY(!plain.log().contains(QStringLiteral("signout.php")));
    }

    // Repeated failures are slowed down: the window says how long to wait.
    // Last, since the server may hold this address back for a while.
    void repeatedFailuresAskToWait()
    {
        QPointer<frmLogin> window = OpenHospitalSignIn();
        for (int attempt = 0; attempt < 30; ++attempt) {
            boxes.Clear();
            HospitalSignIn(window, QStringLiteral("401"), QStringLiteral("wrong"));
            QTRY_VERIFY_WITH_TIMEOUT(!boxes.Records().isEmpty(), kWait);
            if (boxes.LastText() != QStringLiteral("账号或密码错误！"))
                break;
        }
        QVERIFY2(QRegularExpression(QStringLiteral("^登录失败次数过多，请 [1-9][0-9]* 秒后再试！$"))
                     .match(boxes.LastText())
                     .hasMatch(),
                 qPrintable(boxes.LastText()));
        QCOMPARE(boxes.Records().last().icon, MsgIcon::Information);
        VerifyNothingSignedIn(window, window->CmdLog);
    }
};

QTEST_MAIN(TstSessionSignIn)
#include "tst_sessionsignin.moc"
