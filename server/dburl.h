// Where a database lives: an SQLite file or a MariaDB server, parsed
// from a URL such as "sqlite:/srv/medifolio/medifolio.db" or
// "mysql://user@host:3306/dbname". The password never travels in the URL;
// it comes from the environment or a file and is set on the value afterwards.
#pragma once

#include <QString>

struct DatabaseUrl
{
    enum class Kind { SQLite, MySQL };

    Kind kind = Kind::SQLite;
    QString path;     // SQLite: the database file
    QString user;     // MySQL
    QString password; // MySQL; never printed
    QString host;     // MySQL
    int port = 3306;  // MySQL
    QString database; // MySQL: letters, digits and '_' only

    // Parses 'url'. A plain path (no scheme) means an SQLite file. Returns
    // false with a short reason in 'error' when the URL is not usable; a
    // URL carrying a password is refused so that it cannot end up in a
    // process list or a log.
    static bool parse(const QString &url, DatabaseUrl *out, QString *error);

    static DatabaseUrl sqliteFile(const QString &path);

    // Text for messages: the URL without any password.
    QString describe() const;

    // A database name is spliced into "CREATE DATABASE" and into table
    // prefixes, so it is limited to a safe identifier form.
    static bool isSafeIdentifier(const QString &name);
};
