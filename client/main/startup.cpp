#include "main/startup.h"

#include "app/appglobals.h"
#include "app/msgbox.h"
#include "app/sharedstate.h"
#include "buildconfig.h"
#include "net/sessionsignin.h"
#include "signin/frmlogin.h"
#include "signin/frmlogin_person.h"
#include "signin/frmsethost.h"
#include "signin/gethost.h"

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QWidget>

#include <cstdio>

// Resources of the static client library are registered by hand.
static void InitAppResources()
{
    Q_INIT_RESOURCE(app);
}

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

// The resource name part of an edition's icon files.
QString EditionIconName(int edition)
{
    switch (edition) {
    case 1: return QStringLiteral("department");
    case 2: return QStringLiteral("hospital");
    default: return QStringLiteral("personal");
    }
}

} // namespace

bool LoadChineseTranslations()
{
    static QTranslator *installed = nullptr;
    if (installed)
        return true;
    auto *translator = new QTranslator(QCoreApplication::instance());
    const QString name = QStringLiteral("qtbase_zh_CN");
    const bool loaded = translator->load(name, QLibraryInfo::path(QLibraryInfo::TranslationsPath))
                        || translator->load(name, QDir(ProgramFolder()).filePath(QStringLiteral("translations")));
    // Dates, sizes and month names in standard widgets follow the locale.
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    if (!loaded || !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return false;
    }
    installed = translator;
    return true;
}

QIcon EditionIcon(int edition)
{
    InitAppResources();
    QIcon icon;
    for (int size : {32, 64, 256})
        icon.addFile(QStringLiteral(":/icons/%1-%2.png").arg(EditionIconName(edition)).arg(size), QSize(size, size));
    return icon;
}

void PrepareApplication(int edition)
{
    QApplication::setApplicationName(AppTitle());
    QApplication::setOrganizationName(AppTitle());
    QApplication::setApplicationVersion(VersionText());
    // Shown by the desktop beside the window captions and in its task list;
    // the captions themselves keep the application title.
    QApplication::setApplicationDisplayName(EditionDisplayName(edition));
    QApplication::setDesktopFileName(edition == 0 ? QStringLiteral("medifolio")
                                                  : QStringLiteral("medifolio-") + EditionIconName(edition));
    QApplication::setWindowIcon(EditionIcon(edition));
    ChooseInterfaceFont();
    LoadChineseTranslations();
}

QWidget *StartUp(int edition)
{
    // 1. The toolkit is initialised by the application object.
    // 2. Edition.
    SetEdition(edition);
    // 3. Cache root and the folder of h.ini: beside the executable in a
    // program folder of the user's own, else in the user's folders.
    ChooseFileFolders();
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

std::optional<QString> InformationText(const QStringList &arguments, int edition)
{
    const QString program =
        edition == 0 ? QStringLiteral("medifolio") : QStringLiteral("medifolio-") + EditionIconName(edition);
    for (const QString &argument : arguments.mid(1)) {
        if (argument == QLatin1String("--version") || argument == QLatin1String("-v"))
            return program + QLatin1Char(' ') + VersionText() + QLatin1Char('\n');
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            QString text = QStringLiteral("用法：%1 [--help] [--version]\n\n").arg(program);
            text += EditionDisplayName(edition)
                + QStringLiteral("：医疗病例共享档案的桌面客户端。\n"
                                 "启动后打开登录窗口；");
            text += edition == 2 ? QStringLiteral("首次启动时须输入服务器地址（保存在 h.ini 中）。\n")
                                 : QStringLiteral("用论坛用户名和密码登录。\n");
            text += QStringLiteral("\n"
                                   "  -h, --help       显示本帮助并退出\n"
                                   "  -v, --version    显示版本号并退出\n"
                                   "\n"
                                   "环境变量：\n");
            if (edition != 2)
                text += QStringLiteral("  MEDIFOLIO_RECORD_SERVER  档案服务器地址（默认 %1）\n")
                            .arg(QStringLiteral(MEDIFOLIO_CFG_RECORD_SERVER));
            text +=
                QStringLiteral(
                    "  MEDIFOLIO_FORUM_SERVER   论坛服务器地址（默认 %1）\n"
                    "\n"
                    "程序所在文件夹可写（且不是 /usr/bin 等系统程序文件夹）时，图片缓存 caches/ 和 h.ini 放在程序旁边；"
                    "否则放在用户的缓存和配置文件夹中\n"
                    "（~/.cache/Medifolio/Medifolio/caches、~/.config/Medifolio/Medifolio）。\n")
                    .arg(QStringLiteral(MEDIFOLIO_CFG_FORUM_SERVER));
            return text;
        }
    }
    return std::nullopt;
}

int RunMedifolio(int argc, char **argv, int edition)
{
    // --help and --version are answered before the application object
    // exists, so that they need no display.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    if (const std::optional<QString> text = InformationText(arguments, edition)) {
        const QByteArray bytes = text->toUtf8();
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
        std::fflush(stdout);
        return 0;
    }

    QApplication app(argc, argv);
    PrepareApplication(edition);

    if (!StartUp(edition))
        return 0;
    const int code = app.exec();
    // The last window has closed: a session the server gave this run ends
    // with it (a server out of reach lets it expire instead).
    EndSession();
    return code;
}
