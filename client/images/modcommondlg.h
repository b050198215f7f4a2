// Asking the user for a file to open.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace ModCommonDlg {

struct FileDialogRequest
{
    QWidget *owner = nullptr;
    QString mode;     // "open" (any case)
    QString title;
    QString fileName; // initial file name
    QString filter;   // "description (*.a *.b)"
};

// Shows the open-file dialog (mode "open", compared without regard to case)
// owned by 'owner', opening in StartFolder(): the file must exist. Returns
// the full path of the chosen file, or empty text when the user cancels.
// When the dialog cannot be shown "操作失败！" is reported and the result
// is empty.
QString ShowFileDialog(QWidget *owner, const QString &mode, const QString &title, const QString &fileName,
                       const QString &filter);

// The same dialog choosing one or more existing files: their full paths in
// the order the dialog gives them, or an empty list when the user cancels.
QStringList ShowFilesDialog(QWidget *owner, const QString &mode, const QString &title, const QString &fileName,
                            const QString &filter);

// The folder the dialog opens in: the folder of the file chosen last in
// this run if it still exists, else the user's pictures folder if it
// exists, else the home folder.
QString StartFolder();
// Forgets the folder of the last chosen file (for tests).
void ForgetLastFolder();

// Tests answer the dialog with a path of their choosing; an empty hook
// restores the real dialog.
using FileDialogHook = std::function<QString(const FileDialogRequest &)>;
void SetFileDialogHook(FileDialogHook hook);
// The same for the dialog choosing several files. Without it, a hook set
// with SetFileDialogHook answers that dialog too, with its one path.
using FilesDialogHook = std::function<QStringList(const FileDialogRequest &)>;
void SetFilesDialogHook(FilesDialogHook hook);

// A filter entry with the given description and the patterns of every
// picture format the picture loader reads (JPEG and BMP among them).
QString PictureFileFilter(const QString &description);

} // namespace ModCommonDlg
