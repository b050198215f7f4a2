// A hermetic program folder and settings store for one test: the program
// folder (caches/, h.ini) points at a temporary folder and the settings go to
// a file inside it. Restores the previous values when it goes away.
#pragma once

#include <QString>
#include <QTemporaryDir>

class TempProgramFolder
{
public:
    TempProgramFolder();
    ~TempProgramFolder();

    bool IsValid() const { return dir.isValid(); }
    QString Path() const { return dir.path(); }
    QString FilePath(const QString &name) const { return dir.filePath(name); }
    QString SettingsFile() const { return dir.filePath(QStringLiteral("settings.ini")); }

private:
    QTemporaryDir dir;
    QString previousFolder;
};
