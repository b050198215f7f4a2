// What the maintenance tests (backup, restore, check, migrate, schema
// versions) share: running medifolio-server commands on a data folder
// with a clean environment, a server serving an existing folder, and
// writing records and images as the client does.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace MaintenanceFixture {

struct CommandResult
{
    int exitCode = -1; // -1: did not run to its end
    QString out;
    QString err;
};

// Runs "medifolio-server ARGUMENTS" with no MEDIFOLIO_* settings but 'env';
// a command still running after 'timeoutMs' is killed (exit code -1).
CommandResult Run(const QStringList &arguments, const QMap<QString, QString> &env = {}, int timeoutMs = 240000);

// "serve" on an existing data folder, on a free loopback port, in token
// mode with the built-in token unless 'extraArguments' name "--auth".
class ServedFolder
{
public:
    ServedFolder(const QString &dataDir, const QStringList &extraArguments = {},
                 const QMap<QString, QString> &env = {});
    ~ServedFolder();
    ServedFolder(const ServedFolder &) = delete;
    ServedFolder &operator=(const ServedFolder &) = delete;

    bool isRunning() const { return m_port != 0 && m_process.state() == QProcess::Running; }
    QString errorString() const { return m_error; }
    int port() const { return m_port; }
    // One statement behind the token; the reply text.
    QString statement(const QString &sql) const;
    // The stored bytes of an image (POST with an empty body, as the client fetches).
    QByteArray image(const QString &path) const;

private:
    QProcess m_process;
    QString m_error;
    int m_port = 0;
};

// A record insert as the record editor sends it, with the hostile and long
// texts of a real archive; dated 'date' (yyyy-mm-dd).
QString RecordInsert(int serial, int adder, const QString &date);
// The image row insert of an upload.
QString ImageInsert(qint64 record, qint64 length, int order, int adder, const QString &date);

} // namespace MaintenanceFixture
