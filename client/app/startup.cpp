#include "app/startup.h"

#include "app/appglobals.h"
#include "app/msgbox.h"
#include "app/sharedstate.h"
#include "buildconfig.h"
#include "signin/frmlogin.h"
#include "signin/frmlogin_person.h"
#include "signin/frmsethost.h"
#include "signin/gethost.h"

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QWidget>

namespace {

// Chinese text needs a CJK font; prefer one that is installed.
void ChooseInterfaceFont()
{
    const QStringList families = QFontDatabase::families();
    for (const QString &candidate : {QStringLiteral("Noto Sans CJK SC"), QStringLiteral("WenQuanYi Micro Hei"),
                                     QStringLiteral("Source Han Sans SC")}) {
        if (families.contains(candidate)) {
            QFont font = QApplication::font();
            font.setFamily(candidate);
            QApplication::setFont(font);
            return;
        }
    }
}

// Opens the sign-in window of the edition: the account-number sign-in for the
// hospital edition, the forum-account sign-in for the personal and department
// editions.
QWidget *OpenSignInWindow(int edition)
{
    QWidget *window = nullptr;
    if (edition == 2)
        window = new frmLogin;
    else
        window = new frmLogin_person;
    window->show();
    return window;
}

} // namespace

QWidget *StartUp(int edition)
{
    // 1. The toolkit is initialised by the application object.
    // 2. Edition.
    SetEdition(edition);
    // 3. Cache root beside the executable.
    SetCacheRoot(QDir(ProgramFolder()).filePath(QStringLiteral("caches")));
    MakeFolder(CacheRoot());
    // 4. Query token, cut from the three configured texts.
    SetQueryToken(BuildQueryToken(QStringLiteral(MEDIFOLIO_CFG_TOKEN_TEXT1),
                                  QStringLiteral(MEDIFOLIO_CFG_TOKEN_TEXT2),
                                  QStringLiteral(MEDIFOLIO_CFG_TOKEN_TEXT3)));
    // 5. The code tables are constant tables (sharedstate.cpp).
    // 6. Forum server.
    SetForumServerBase(BuiltInForumServerBase());
    // 7. Tree rows: not loaded.
    ResetTreeRows();
    // 8. Default image name.
    SetDefaultImageName(QStringLiteral("New Image"));
    // 9. Record server and sign-in window of the edition. The hospital
    // edition keeps the address in h.ini; without one it is asked for first
    // (the window blocks until it is closed, saved or not).
    if (edition == 2) {
        SetRecordServerBase(GetHost());
        if (RecordServerBase().isEmpty()) {
            MsgBox(QStringLiteral("服务器地址未设置！"));
            FrmSetHost host;
            host.exec();
        }
    } else {
        SetRecordServerBase(BuiltInRecordServerBase());
    }
    return OpenSignInWindow(edition);
}

int RunMedifolio(int argc, char **argv, int edition)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(AppTitle());
    QApplication::setOrganizationName(AppTitle());
    QApplication::setApplicationVersion(VersionText());
    ChooseInterfaceFont();

    if (!StartUp(edition))
        return 0;
    return app.exec();
}
