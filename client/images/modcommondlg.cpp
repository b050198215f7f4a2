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

QString ShowFileDialog(QWidget *owner, const QString &mode, const QString &title, const QString &fileName,
                       const QString &filter)
{
    // Only the open dialog exists, and only a widget application can show it.
    if (mode.compare(QLatin1String("open"), Qt::CaseInsensitive) != 0
        || !qobject_cast<QApplication *>(QCoreApplication::instance()))
        return Failed();
    if (Hook())
        return Hook()(FileDialogRequest{owner, mode, title, fileName, filter});

    // Qt's own dialog: it reads Chinese with the program's translations
    // whatever the desktop is, and shows the same everywhere.
    QFileDialog dialog(owner, title, StartFolder(), filter);
    dialog.setObjectName(QStringLiteral("ModCommonDlg"));
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setOption(QFileDialog::ReadOnly, false);
    if (!fileName.isEmpty())
        dialog.selectFile(fileName);
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty())
        return QString();
    const QFileInfo file(chosen.first());
    LastFolder() = file.absolutePath();
    return file.absoluteFilePath();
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
