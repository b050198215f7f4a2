// Reading a password from a file: the serve settings' database passwords
// and the administration commands' account passwords are kept this way so
// that they never stand on a command line.
#pragma once

#include <QString>

enum class DashMeans { FileName, StandardInput };

// The content of the file at 'path' as UTF-8, without its trailing line
// ends; with DashMeans::StandardInput a path of "-" reads standard input.
// False when the file cannot be opened.
bool ReadPasswordFile(const QString &path, DashMeans dash, QString *password);
