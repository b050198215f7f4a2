/*
 * Reads a whole password file, or standard input for "-", and strips its trailing line ends.
 */
#include "common/passwordfile.h"

#include <QFile>

#include <cstdio>

bool ReadPasswordFile(const QString &path, DashMeans dash, QString *password)
{
    QFile file;
    const bool opened = dash == DashMeans::StandardInput && path == QLatin1String("-")
                            ? file.open(stdin, QIODevice::ReadOnly)
                            : (file.setFileName(path), file.open(QIODevice::ReadOnly));
    if (!opened)
        return false;
    QByteArray bytes = file.readAll();
    // Strips every trailing \n and \r, so "pw\r\n\n" yields "pw"; other trailing whitespace stays
    // part of the password.
    while (bytes.endsWith('\n') || bytes.endsWith('\r'))
        bytes.chop(1);
    *password = QString::fromUtf8(bytes);
    return true;
}
