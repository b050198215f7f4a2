// The server's data folder and what lives in it:
//   medifolio.db   archive database (SQLite default)
//   forum.db       forum member database (SQLite default)
//   image/YYYYMM/PID/IMGID.jpg   stored images, masked as uploaded
//   update/ver.ini version file
//   server.ini     optional configuration
#pragma once

#include <QString>

class DataFolder
{
public:
    explicit DataFolder(const QString &root = QString());

    QString root() const { return m_root; }
    QString archiveDatabase() const;
    QString forumDatabase() const;
    QString imageRoot() const;
    QString versionFile() const;
    QString configFile() const;

    // Creates the folder, its image folder and its update folder.
    bool create(QString *error) const;

    // Writes update/ver.ini: four fields joined by "*", the first the
    // running version text, then the date written, the web site and the
    // product name (the client reads only the first).
    bool writeVersionFile(QString *error) const;
    static QString versionText();

private:
    QString m_root;
};
