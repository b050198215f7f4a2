/*
 * Starts a real server binary for one test and talks to it. The constructor's start() does the
 * setup in order: a temporary data folder with its own server.ini, the environment with
 * MEDIFOLIO_* variables removed, an optional MariaDB database and operator key, and the setup
 * command run through admin(). startCopy() then launches "serve" on port 0 and reads the bound
 * port from its standard output. m_env, m_dir and m_serveArguments are filled by start() and
 * shared by every later admin(), adminAsIs() and startCopy() call. stop() ends the process, and
 * the destructor calls it.
 */
#include "serverlauncher.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <httplib.h>

#include "buildconfig.h"

#ifndef MEDIFOLIO_SERVER_BINARY
// An empty binary path makes start() fail with a message instead of running anything.
#define MEDIFOLIO_SERVER_BINARY ""
#endif

namespace {

// The token of the default build, cut from the three token texts as the
// client and the server both cut it.
QString defaultToken()
{
    // Three characters from the start of the first text, four from the end of the second and five
    // from the end of the third are joined, so the token has twelve characters when each text is
    // long enough.
    return QStringLiteral(MEDIFOLIO_CFG_TOKEN_TEXT1).left(3) + QStringLiteral(MEDIFOLIO_CFG_TOKEN_TEXT2).right(4)
           + QStringLiteral(MEDIFOLIO_CFG_TOKEN_TEXT3).right(5);
}

// The mode the arguments name ("--auth MODE" or "--auth=MODE"; the last
// one given counts), or "" when they name none.
QString authMode(const QStringList &arguments)
{
    QString mode;
    // Every argument is checked, so a later "--auth" overrides an earlier one; a final "--auth"
    // with no value after it is ignored.
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (arguments.at(i) == QLatin1String("--auth") && i + 1 < arguments.size())
            mode = arguments.at(i + 1);
        else if (arguments.at(i).startsWith(QLatin1String("--auth=")))
            mode = arguments.at(i).mid(7);
    }
    return mode;
}

} // namespace

// Always the build's fixed token, whatever mode a launcher runs in; token() gives what a running
// launcher expects.
QString ServerLauncher::queryToken()
{
    return defaultToken();
}

bool ServerLauncher::writeOwnConfig(const QString &dir, QString *error)
{
    const QString path = QDir(dir).filePath(QStringLiteral("server.ini"));
    // An existing file is kept as is, so a test that rewrote it, or a copy on the same folder,
    // keeps its settings.
    if (QFileInfo::exists(path))
        return true;
    QFile file(path);
    // mkpath creates 'dir' when it is missing, and NewOnly makes the open fail rather than
    // overwrite a file that appeared after the check; a failed write or flush is reported with the
    // file's error text.
    if (!QDir().mkpath(dir) || !file.open(QIODevice::WriteOnly | QIODevice::NewOnly)
        || file.write("# The test's own settings: flags and MEDIFOLIO_* variables only.\n[server]\n") < 0
        || !file.flush()) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

QString ServerLauncher::emptyConfigFile()
{
    // Made once, on first use, and removed with the process.
    static const QString file = [] {
        // Static inside the lambda, so the folder and the file in it last until the process ends;
        // qFatal ends the process when either cannot be made.
        static QTemporaryDir dir;
        QString error;
        if (!dir.isValid() || !writeOwnConfig(dir.path(), &error))
            qFatal("cannot make an empty server config file: %s", qPrintable(error));
        return dir.filePath(QStringLiteral("server.ini"));
    }();
    return file;
}

bool ServerLauncher::sessionsRequested()
{
    // The match ignores case, so "Sessions" counts too; an unset variable reads as empty and gives
    // false.
    return qEnvironmentVariable("MEDIFOLIO_TEST_AUTH").compare(QLatin1String("sessions"), Qt::CaseInsensitive) == 0;
}

bool ServerLauncher::mariaDbRequested()
{
    return qEnvironmentVariable("MEDIFOLIO_TEST_BACKEND").compare(QLatin1String("mariadb"), Qt::CaseInsensitive) == 0;
}

ServerLauncher::ServerLauncher(Data data, const QStringList &serveArguments)
{
    // A failed start leaves m_port at 0 and the reason in m_error; stop() ends a process that may
    // already have started, so isRunning() reports false.
    if (!start(data, serveArguments))
        stop();
}

ServerLauncher::~ServerLauncher()
{
    stop();
}

bool ServerLauncher::writeOperatorKey(QString *file)
{
    // 32 random bytes as 64 lowercase hex digits: the length of a session
    // token, well past the server's minimum.
    QByteArray bytes(32, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    // The key is stored before the file is written, so token() returns it even when the write then
    // fails.
    m_operatorKey = QString::fromLatin1(bytes.toHex());
    *file = m_dir.filePath(QStringLiteral("operator.key"));
    QFile out(*file);
    // Readable by the owner only, before the key is in it.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || !out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || out.write(m_operatorKey.toLatin1()) != m_operatorKey.size() || !out.flush()) {
        // A short write, like a failed open, permission change or flush, ends here; start() then
        // stops before the setup command.
        m_error = QStringLiteral("cannot write the operator key file: ") + out.errorString();
        return false;
    }
    return true;
}

bool ServerLauncher::start(Data data, QStringList serveArguments)
{
    if (QString::fromUtf8(MEDIFOLIO_SERVER_BINARY).isEmpty()) {
        m_error = QStringLiteral("MEDIFOLIO_SERVER_BINARY is not defined");
        return false;
    }
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("cannot create a temporary data folder");
        return false;
    }
    // server.ini is written before the setup command, so init or demo already reads this folder's
    // settings rather than the machine's.
    if (!writeOwnConfig(m_dir.path(), &m_error))
        return false;

    // The server reads its settings from MEDIFOLIO_* variables: start from
    // a clean slate so that a developer's settings cannot leak in.
    m_env = QProcessEnvironment::systemEnvironment();
    // keys() returns a separate list, so removing entries inside the loop does not disturb it.
    for (const QString &key : m_env.keys()) {
        if (key.startsWith(QLatin1String("MEDIFOLIO_")))
            m_env.remove(key);
    }
    m_mariaDb = mariaDbRequested();
    if (m_mariaDb) {
        const QString url = qEnvironmentVariable("MEDIFOLIO_TEST_MARIADB_URL");
        if (url.isEmpty()) {
            m_error = QStringLiteral("MEDIFOLIO_TEST_BACKEND=mariadb but MEDIFOLIO_TEST_MARIADB_URL is not set "
                                     "(start one with scripts/mariadb-test-server.sh)");
            return false;
        }
        // A random 64-bit number reduced modulo 0xFFFFFFFF and written in hex (for example 1a2b3c)
        // is added after "_" to the URL's database name, so each launcher gets its own database.
        const QString suffix = QString::number(QRandomGenerator::global()->generate64() % 0xFFFFFFFFull, 16);
        m_env.insert(QStringLiteral("MEDIFOLIO_DB_URL"), url + QStringLiteral("_") + suffix);
        // An unset password variable is passed on as an empty value.
        m_env.insert(QStringLiteral("MEDIFOLIO_DB_PASSWORD"), qEnvironmentVariable("MEDIFOLIO_TEST_MARIADB_PASSWORD"));
    }

    // A test that names a mode keeps it; the others follow the environment.
    if (sessionsRequested() && authMode(serveArguments).isEmpty())
        serveArguments << QStringLiteral("--auth") << QStringLiteral("sessions");
    // The mode is read from the final arguments, so session mode holds whether the test named it
    // or the environment added it.
    m_sessions = authMode(serveArguments) == QLatin1String("sessions");
    if (m_sessions) {
        QString keyFile;
        if (!writeOperatorKey(&keyFile))
            return false;
        // The key file goes to the serve arguments only; the setup command below does not get it.
        serveArguments << QStringLiteral("--operator-key-file") << keyFile;
    }

    QString output;
    // Demo loads the demo data set and Empty runs init. admin() adds its password step only for
    // add-account, so here it runs the command as it is.
    const int setup = admin({data == Demo ? QStringLiteral("demo") : QStringLiteral("init")}, &output);
    if (setup != 0) {
        m_error = QStringLiteral("medifolio-server %1 failed (%2): %3")
                      .arg(data == Demo ? QStringLiteral("demo") : QStringLiteral("init"))
                      .arg(setup)
                      .arg(output);
        return false;
    }

    // Stored before startCopy(), which appends m_serveArguments to its command line, so the first
    // server and any later copy get the same arguments.
    m_serveArguments = serveArguments;
    // startCopy() returns 0 on every failure, which is how start() tells success from failure.
    m_port = startCopy(m_process, m_dir.filePath(QStringLiteral("server.log")), &m_error);
    return m_port != 0;
}

int ServerLauncher::startCopy(QProcess &process, const QString &logFile, QString *error) const
{
    // Standard error goes to the log file while standard output stays piped, because the port is
    // read from standard output.
    process.setProcessEnvironment(m_env);
    process.setStandardErrorFile(logFile);
    // Port 0 lets the system pick a free port; the caller's arguments follow the fixed ones.
    process.start(QString::fromUtf8(MEDIFOLIO_SERVER_BINARY),
                  QStringList{QStringLiteral("serve"), QStringLiteral("--data"), m_dir.path(),
                              QStringLiteral("--listen"), QStringLiteral("127.0.0.1"),
                              QStringLiteral("--port"), QStringLiteral("0")}
                      + m_serveArguments);
    if (!process.waitForStarted(10000)) {
        *error = QStringLiteral("cannot start medifolio-server: ") + process.errorString();
        return 0;
    }

    // The server prints its address once the port is bound and listening.
    static const QRegularExpression listening(QStringLiteral("listening on http://127\\.0\\.0\\.1:(\\d+)/"));
    // Output can arrive in pieces, so everything read is kept and the whole text is matched again
    // on each pass.
    QByteArray printed;
    QDeadlineTimer deadline(30000);
    int port = 0;
    while (port == 0 && !deadline.hasExpired()) {
        // A server that exited before printing its address is reported with its log, which holds
        // its standard error.
        if (process.state() != QProcess::Running) {
            QFile file(logFile);
            *error = QStringLiteral("medifolio-server ended: ")
                + (file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString());
            return 0;
        }
        // Each pass waits at most 500 ms, so an exit is noticed quickly, and never past the
        // 30-second deadline.
        process.waitForReadyRead(int(qMin<qint64>(deadline.remainingTime(), 500)));
        printed += process.readAllStandardOutput();
        const auto match = listening.match(QString::fromUtf8(printed));
        if (match.hasMatch())
            port = match.captured(1).toInt();
    }
    if (port == 0) {
        *error = QStringLiteral("medifolio-server did not report its port: ") + QString::fromUtf8(printed);
        return 0;
    }
    // The printed port is not taken as proof: any HTTP answer to this request, whatever its
    // status, shows the server is serving, and no answer fails the start.
    httplib::Client probe("127.0.0.1", port);
    probe.set_tcp_nodelay(true);
    probe.set_connection_timeout(5);
    if (!probe.Get("/medfoldir/update/ver.ini")) {
        *error = QStringLiteral("medifolio-server does not answer on port %1").arg(port);
        return 0;
    }
    return port;
}

bool ServerLauncher::isRunning() const
{
    // m_port is 0 after any failed start, so a process that outlived a failed start still counts
    // as not running.
    return m_port != 0 && m_process.state() == QProcess::Running;
}

QString ServerLauncher::baseUrl() const
{
    // Before a start, or after a failed one, m_port is 0 and the URL names port 0.
    return QStringLiteral("http://127.0.0.1:%1/medfoldir/").arg(m_port);
}

QString ServerLauncher::token() const
{
    // In session mode the operator key takes the query token's place in every statement.
    return m_sessions ? m_operatorKey : defaultToken();
}

int ServerLauncher::admin(const QStringList &arguments, QString *output) const
{
    const int status = adminAsIs(arguments, output);
    // The password step runs only for a successful add-account in session mode against a running
    // server; every other command returns its own status.
    if (status != 0 || !m_sessions || arguments.value(0) != u"add-account" || !isRunning())
        return status;
    const QString number = arguments.value(arguments.indexOf(QStringLiteral("--number")) + 1);
    const qsizetype passwordAt = arguments.indexOf(QStringLiteral("--password"));
    // Without "--password", the account's number is its password, as the admin command gives it.
    QString password = passwordAt >= 0 ? arguments.value(passwordAt + 1) : number;
    if (arguments.contains(QStringLiteral("--password-file")))
        return status; // a test that reads its password from a file keeps it as stored
    // Backslashes are doubled before quotes get one, so the backslash added for a quote is not
    // doubled again: a'b becomes a\'b inside the quoted value.
    password.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('\''), QLatin1String("\\'"));
    httplib::Client client("127.0.0.1", m_port);
    client.set_tcp_nodelay(true);
    // The body is the operator key followed by the statement, as the token protocol sends it; the
    // number goes through toLongLong, so only its numeric value is written.
    const QByteArray body = (m_operatorKey + QStringLiteral("UPDATE doctor SET pw='") + password
                             + QStringLiteral("' WHERE number=") + QString::number(number.toLongLong()))
                                .toUtf8();
    const auto reply = client.Post("/medfoldir/medifolio.php", body.constData(), size_t(body.size()),
                                   "text/plain; charset=UTF-8");
    // Only the reply "updateok" keeps the command's status; anything else gives -1, although the
    // account was already added.
    return reply && reply->status == 200 && reply->body == "updateok" ? status : -1;
}

int ServerLauncher::adminAsIs(const QStringList &arguments, QString *output) const
{
    QProcess process;
    process.setProcessEnvironment(m_env);
    // Merged channels put the command's standard error into 'output' too.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QString::fromUtf8(MEDIFOLIO_SERVER_BINARY),
                  arguments + QStringList{QStringLiteral("--data"), m_dir.path()});
    // After 120 seconds the command is killed and -1 is returned with 'output' untouched.
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    if (output)
        *output = QString::fromUtf8(process.readAll());
    // A crash gives -1 rather than an exit code.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

QString ServerLauncher::log() const
{
    // The whole file is read on each call; a missing or unreadable file gives an empty string.
    QFile file(m_dir.filePath(QStringLiteral("server.log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void ServerLauncher::stop()
{
    // Nothing is done when the server never started or has already stopped, so stop() can run
    // twice: after a failed start and again in the destructor.
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    // terminate() asks the server to end; a server still running after 10 seconds is killed and
    // given 5 more seconds to go.
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}
