/*
 * Redirects the program folder and the settings file into a temporary folder; the destructor
 * restores the folder and clears the settings file.
 */
#include "support/tempprogramfolder.h"

#include "app/appglobals.h"
#include "app/settings.h"

TempProgramFolder::TempProgramFolder() : previousFolder(ProgramFolder())
{
    SetProgramFolder(dir.path());
    SetSettingsFile(SettingsFile());
}

TempProgramFolder::~TempProgramFolder()
{
    SetProgramFolder(previousFolder);
    SetSettingsFile(QString());
}
