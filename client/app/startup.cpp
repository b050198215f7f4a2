#include "app/startup.h"

#include "app/appglobals.h"
#include "app/sharedstate.h"
#include "buildconfig.h"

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

// Opens the sign-in window of the edition. The sign-in windows register
// themselves here as they are built; until then start-up ends at this point.
QWidget *OpenSignInWindow(int edition)
{
    Q_UNUSED(edition);
    return nullptr;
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
    // 9. Record server and sign-in window of the edition.
    if (edition != 2)
        SetRecordServerBase(BuiltInRecordServerBase());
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
