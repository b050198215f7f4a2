#include "images/modcommondlg.h"

#include "app/msgbox.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QImageReader>

namespace ModCommonDlg {

namespace {

FileDialogHook &Hook()
{
    static FileDialogHook hook;
    return hook;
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

QString ShowFileDialog(QWidget *owner, const QString &mode, const QString &title, const QString &fileName,
                       const QString &filter)
{
    // Only the open dialog exists, and only a widget application can show it.
    if (mode.compare(QLatin1String("open"), Qt::CaseInsensitive) != 0
        || !qobject_cast<QApplication *>(QCoreApplication::instance()))
        return Failed();
    if (Hook())
        return Hook()(FileDialogRequest{owner, mode, title, fileName, filter});

    QFileDialog dialog(owner, title, QString(), filter);
    dialog.setObjectName(QStringLiteral("ModCommonDlg"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setOption(QFileDialog::ReadOnly, false);
    if (!fileName.isEmpty())
        dialog.selectFile(fileName);
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    const QStringList chosen = dialog.selectedFiles();
    return chosen.isEmpty() ? QString() : QFileInfo(chosen.first()).absoluteFilePath();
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
