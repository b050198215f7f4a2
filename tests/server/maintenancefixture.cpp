/*
 * Runs the medifolio-server binary as a child process for maintenance tests. Run handles one-shot
 * commands, and ServedFolder keeps "serve" running on a data folder. Both start from
 * cleanEnvironment, so MEDIFOLIO_ variables and the machine's config from the host do not leak in.
 * ServedFolder reads the port the server chose from its stdout, and statement and image then talk
 * to it over loopback. RecordInsert and ImageInsert only build SQL text for tests to send.
 */
#include "maintenancefixture.h"

#include <QDeadlineTimer>
#include <QRegularExpression>

#include "net/queryprotocol.h"
#include "support/realdata.h"
#include "support/serverlauncher.h"
#include "support/teststatements.h"

#include <httplib.h>

#ifndef MEDIFOLIO_SERVER_BINARY
// With no binary path the process fails to start, so Run keeps exit code -1 and ServedFolder
// records the start error.
#define MEDIFOLIO_SERVER_BINARY ""
#endif

namespace MaintenanceFixture {

namespace {

// Without MEDIFOLIO_* settings; the config file an empty one of the test's
// own (restored and migrated folders hold none, and the machine's
// /etc/medifolio/server.ini must not count), unless 'env' names one.
QProcessEnvironment cleanEnvironment(const QMap<QString, QString> &env)
{
    QProcessEnvironment clean = QProcessEnvironment::systemEnvironment();
    // Every inherited MEDIFOLIO_ key is removed first, then the empty config is set, and 'env' is
    // inserted last, so a test can still override MEDIFOLIO_CONFIG.
    for (const QString &key : clean.keys()) {
        if (key.startsWith(QLatin1String("MEDIFOLIO_")))
            clean.remove(key);
    }
    clean.insert(QStringLiteral("MEDIFOLIO_CONFIG"), ServerLauncher::emptyConfigFile());
    for (auto it = env.constBegin(); it != env.constEnd(); ++it)
        clean.insert(it.key(), it.value());
    return clean;
}

} // namespace

CommandResult Run(const QStringList &arguments, const QMap<QString, QString> &env, int timeoutMs)
{
    CommandResult result;
    QProcess process;
    process.setProcessEnvironment(cleanEnvironment(env));
    process.start(QString::fromUtf8(MEDIFOLIO_SERVER_BINARY), arguments);
    if (!process.waitForFinished(timeoutMs)) {
        // A timed-out command is killed and waited for again, and the result keeps exitCode -1
        // with empty out and err.
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    // A crash also maps to -1, the same value as a timeout.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

ServedFolder::ServedFolder(const QString &dataDir, const QStringList &extraArguments,
                           const QMap<QString, QString> &env)
{
    m_process.setProcessEnvironment(cleanEnvironment(env));
    m_process.setStandardErrorFile(QProcess::nullDevice());
    // Port 0 makes the server pick a free port, which the loop below reads back from its output.
    QStringList arguments{QStringLiteral("serve"), QStringLiteral("--data"), dataDir, QStringLiteral("--listen"),
                          QStringLiteral("127.0.0.1"), QStringLiteral("--port"), QStringLiteral("0")};
    // Token auth is the default, and any --auth in extraArguments replaces it, since those
    // arguments are appended after.
    if (!extraArguments.contains(QLatin1String("--auth")))
        arguments << QStringLiteral("--auth") << QStringLiteral("token");
    m_process.start(QString::fromUtf8(MEDIFOLIO_SERVER_BINARY), arguments + extraArguments);
    if (!m_process.waitForStarted(10000)) {
        m_error = m_process.errorString();
        return;
    }
    static const QRegularExpression listening(QStringLiteral("listening on http://127\\.0\\.0\\.1:(\\d+)/"));
    QByteArray printed;
    QDeadlineTimer deadline(30000);
    while (m_port == 0 && !deadline.hasExpired() && m_process.state() == QProcess::Running) {
        m_process.waitForReadyRead(200);
        printed += m_process.readAllStandardOutput();
        const auto match = listening.match(QString::fromUtf8(printed));
        if (match.hasMatch())
            m_port = match.captured(1).toInt();
    }
    // If the port is still 0 (deadline passed or the process exited), isRunning is false and the
    // error carries everything printed.
    if (m_port == 0)
        m_error = QStringLiteral("serve did not start: ") + QString::fromUtf8(printed);
}

ServedFolder::~ServedFolder()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // The server is asked to terminate first and is killed only if it is still running after 10
    // seconds.
    m_process.terminate();
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QString ServedFolder::statement(const QString &sql) const
{
    return TestArchive::Statement(m_port, ServerLauncher::queryToken(), sql);
}

QByteArray ServedFolder::image(const QString &path) const
{
    httplib::Client http("127.0.0.1", m_port);
    http.set_tcp_nodelay(true);
    const auto reply = http.Post(("/medfoldir/" + path).toStdString(), "", 0, "application/octet-stream");
    // No reply or any status other than 200 gives an empty QByteArray.
    if (!reply || reply->status != 200)
        return QByteArray();
    return QByteArray::fromStdString(reply->body);
}

QString RecordInsert(int serial, int adder, const QString &date)
{
    const QStringList hostile = RealData::HostileTexts();
    // Names cycle through the hostile texts, cut to 20 characters, with the serial appended.
    const QString name = hostile.at(serial % hostile.size()).left(20) + QString::number(serial);
    // Every seventh serial gets details of kDetailsLimit length and the rest get 300 characters;
    // the final left() caps the tag at kDetailsLimit after the hostile line is appended.
    const QString details = RealData::LongChineseText(serial % 7 == 0 ? RealData::kDetailsLimit : 300, serial)
                            + RealData::HostileLine();
    // Text values go through SqlTextEscape while numbers go in unquoted; serial 7 gives sex=1,
    // age=27 and number ZY100007.
    return QStringLiteral("INSERT INTO info SET name='%1',sex=%2,age=%3,type=1,number='ZY%4',zhenduan='%5',"
                          "docname='%6',departmentnum=1,addperson=%7,secret=1,changenum=changenum+1,date='%8',"
                          "tag='%9'")
        .arg(SqlTextEscape(name))
        .arg(serial % 2)
        .arg(20 + serial % 60)
        .arg(100000 + serial)
        .arg(SqlTextEscape(hostile.at((serial + 1) % hostile.size()).left(16)))
        .arg(SqlTextEscape(QStringLiteral("主治医生")))
        .arg(adder)
        .arg(date)
        .arg(SqlTextEscape(details.left(RealData::kDetailsLimit)));
}

QString ImageInsert(qint64 record, qint64 length, int order, int adder, const QString &date)
{
    // The image name is fixed, and only the date is quoted.
    return QStringLiteral("INSERT INTO saveimg SET personID=%1,imgname='New Image',imgdate='%2',filelen=%3,"
                          "imgorder=%4,addperson=%5")
        .arg(record)
        .arg(date)
        .arg(length)
        .arg(order)
        .arg(adder);
}

} // namespace MaintenanceFixture
