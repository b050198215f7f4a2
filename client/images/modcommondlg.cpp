#include "images/modcommondlg.h"

#include "app/msgbox.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QImageReader>
#include <QStandardPaths>

namespace ModCommonDlg {

namespace {

FileDialogHook &Hook()
{
    static FileDialogHook hook;
    return hook;
}

FilesDialogHook &FilesHook()
{
    static FilesDialogHook hook;
    return hook;
}

// The folder the last chosen file was in, for this run of the program.
QString &LastFolder()
{
    static QString folder;
    return folder;
}

QString Failed()
{
    MsgBox(QStringLiteral("操作失败！"), MsgIcon::Critical,
           QFileInfo(QCoreApplication::applicationFilePath()).fileName());
    return QString();
}

} // namespace

void SetFileDialogHook(FileDialogHook hook)
{
    Hook() = std::move(hook);
}

void SetFilesDialogHook(FilesDialogHook hook)
{
    FilesHook() = std::move(hook);
}

QString StartFolder()
{
    // Where the user went last time in this run; otherwise where pictures
    // are usually kept, then home. Never the program's own folder.
    const QString last = LastFolder();
    if (!last.isEmpty() && QFileInfo(last).isDir())
        return last;
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (!pictures.isEmpty() && QFileInfo(pictures).isDir())
        return pictures;
    return QDir::homePath();
}

void ForgetLastFolder()
{
    LastFolder().clear();
}

namespace {

// The open dialog in either file mode; the chosen paths, empty on cancel.
QStringList RunDialog(QWidget *owner, const QString &title, const QString &fileName, const QString &filter,
                      QFileDialog::FileMode mode)
{
    // Qt's own dialog: it reads Chinese with the program's translations
    // whatever the desktop is, and shows the same everywhere.
    QFileDialog dialog(owner, title, StartFolder(), filter);
    dialog.setObjectName(QStringLiteral("ModCommonDlg"));
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(mode);
    dialog.setOption(QFileDialog::ReadOnly, false);
    if (!fileName.isEmpty())
        dialog.selectFile(fileName);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    QStringList paths;
    for (const QString &chosen : dialog.selectedFiles())
        paths << QFileInfo(chosen).absoluteFilePath();
    if (!paths.isEmpty())
        LastFolder() = QFileInfo(paths.first()).absolutePath();
    return paths;
}

bool CanShow(const QString &mode)
{
    // Only the open dialog exists, and only a widget application can show it.
    return mode.compare(QLatin1String("open"), Qt::CaseInsensitive) == 0
        && qobject_cast<QApplication *>(QCoreApplication::instance());
}

} // namespace

QString ShowFileDialog(QWidget *owner, const QString &mode, const QString &title, const QString &fileName,
                       const QString &filter)
{
    if (!CanShow(mode))
        return Failed();
    if (Hook())
        return Hook()(FileDialogRequest{owner, mode, title, fileName, filter});
    return RunDialog(owner, title, fileName, filter, QFileDialog::ExistingFile).value(0);
}

QStringList ShowFilesDialog(QWidget *owner, const QString &mode, const QString &title, const QString &fileName,
                            const QString &filter)
{
    if (!CanShow(mode)) {
        Failed();
        return {};
    }
    const FileDialogRequest request{owner, mode, title, fileName, filter};
    if (FilesHook())
        return FilesHook()(request);
    if (Hook()) {
        const QString path = Hook()(request);
        return path.isEmpty() ? QStringList() : QStringList{path};
    }
    return RunDialog(owner, title, fileName, filter, QFileDialog::ExistingFiles);
}

QString PictureFileFilter(const QString &description)
{
    QStringList patterns;
    // Both spellings: the file chooser compares names with case on this platform.
    for (const QByteArray &format : QImageReader::supportedImageFormats()) {
        const QString suffix = QString::fromLatin1(format);
        patterns << QStringLiteral("*.") + suffix.toLower() << QStringLiteral("*.") + suffix.toUpper();
    }
    return description + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
}

} // namespace ModCommonDlg
