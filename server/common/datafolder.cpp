/*
 * Builds every path of the server's data folder from one absolute root, creates the folders the
 * server writes into, and writes the version file. The root is resolved once in the constructor,
 * so each path getter only appends a fixed name, and create() refuses an empty root rather than
 * making folders.
 */
#include "common/datafolder.h"

#include <QDate>
#include <QDir>
#include <QSaveFile>

#include "buildconfig.h"

DataFolder::DataFolder(const QString &root)
    : m_root(root.isEmpty() ? QString() : QDir(root).absolutePath())
{
}

QString DataFolder::archiveDatabase() const { return m_root + QStringLiteral("/medifolio.db"); }
QString DataFolder::forumDatabase() const { return m_root + QStringLiteral("/forum.db"); }
QString DataFolder::imageRoot() const { return m_root + QStringLiteral("/image"); }
QString DataFolder::versionFile() const { return m_root + QStringLiteral("/update/ver.ini"); }
QString DataFolder::configFile() const { return m_root + QStringLiteral("/server.ini"); }

bool DataFolder::create(QString *error) const
{
    if (m_root.isEmpty()) {
        *error = QStringLiteral("no data folder given (--data DIR)");
        return false;
    }
    QDir dir;
    // mkpath also makes missing parents and succeeds on a folder that already exists, so create()
    // can run again over an existing data folder.
    for (const QString &path : {m_root, imageRoot(), m_root + QStringLiteral("/update")}) {
        if (!dir.mkpath(path)) {
            *error = QStringLiteral("cannot create folder %1").arg(path);
            return false;
        }
    }
    return true;
}

QString DataFolder::versionText()
{
    return QStringLiteral("%1.%2.%3")
        .arg(MEDIFOLIO_CFG_VERSION_MAJOR)
        .arg(MEDIFOLIO_CFG_VERSION_MINOR)
        .arg(MEDIFOLIO_CFG_VERSION_REVISION);
}

bool DataFolder::writeVersionFile(QString *error) const
{
    const QString text = QStringList{versionText(),
                                     QDate::currentDate().toString(Qt::ISODate),
                                     QStringLiteral(MEDIFOLIO_CFG_WEBSITE),
                                     QStringLiteral("Medifolio")}
                             .join(QLatin1Char('*'));
    QSaveFile file(versionFile());
    // QSaveFile writes a temporary file and replaces ver.ini only on commit(), so a failed open,
    // write or commit leaves the previous file in place.
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit()) {
        *error = QStringLiteral("cannot write %1").arg(versionFile());
        return false;
    }
    return true;
}
