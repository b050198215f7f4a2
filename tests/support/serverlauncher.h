// ServerLauncher: a real medifolio-server for one test.
//
//   ServerLauncher server;                       // empty archive (init)
//   ServerLauncher demo(ServerLauncher::Demo);   // demo data set loaded
//   QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
//   server.baseUrl();   // "http://127.0.0.1:PORT/medfoldir/"
//   server.token();     // the query token the server expects
//   server.admin({"add-account", "--number", "7", "--name", "X", "--department", "1"});
//
// The constructor creates a temporary data folder, runs "init" (or "demo"),
// starts "serve" on a free 127.0.0.1 port and waits until it answers; the
// destructor stops the server (SIGTERM) and removes the folder. The server's
// request log goes to log() (a file in the data folder).
//
// Back end: SQLite in the data folder, unless the environment says
// MEDIFOLIO_TEST_BACKEND=mariadb; then MEDIFOLIO_TEST_MARIADB_URL
// (mysql://user@host:port/db) and MEDIFOLIO_TEST_MARIADB_PASSWORD name a
// MariaDB server (see scripts/mariadb-test-server.sh), and each launcher
// gets a fresh database named after the URL's with a random suffix. With the
// back end set to mariadb and no URL, the launcher does not start and
// errorString() says why, so that such a run fails instead of skipping.
//
// Session mode: when serveArguments hold "--auth" "sessions", or the
// environment says MEDIFOLIO_TEST_AUTH=sessions (then every launcher whose
// arguments name no "--auth" adds "--auth sessions"), the launcher writes a
// random operator key to a file in the data folder (owner-only) and starts
// the server with "--operator-key-file FILE". token() is then that key: it
// stands where the query token stood, so every fixture statement keeps
// working without the account rules. sessions() says which mode runs.
//
// Settings: the data folder gets a server.ini of its own (an empty [server]
// section) before "init", so that neither the launcher's server nor its
// admin commands nor a copy started on the folder ever read the machine's
// /etc/medifolio/server.ini (an installed, configured package). A test that
// wants settings passes flags, "--config FILE", or rewrites that file.
//
// The binary is MEDIFOLIO_SERVER_BINARY (a compile definition of the test
// support library).
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class ServerLauncher
{
public:
    enum Data { Empty, Demo };

    explicit ServerLauncher(Data data = Empty, const QStringList &serveArguments = {});
    ~ServerLauncher();
    ServerLauncher(const ServerLauncher &) = delete;
    ServerLauncher &operator=(const ServerLauncher &) = delete;

    bool isRunning() const;
    QString errorString() const { return m_error; }

    QString baseUrl() const;
    int port() const { return m_port; }
    // The query token (token mode) or the operator key (session mode).
    QString token() const;
    bool sessions() const { return m_sessions; }
    // The fixed query token of this build (what token mode expects).
    static QString queryToken();
    QString dataDir() const { return m_dir.path(); }
    bool usesMariaDb() const { return m_mariaDb; }
    // The server process (for its memory figures in /proc), 0 when none.
    qint64 processId() const { return m_process.processId(); }

    // Runs "medifolio-server <arguments...> --data DIR" against this
    // server's data and databases; returns the exit code (-1 when it could
    // not run) and the standard output in 'output'.
    //
    // In session mode an account that "add-account" makes gets its
    // password stored again through the operator key, which stores it
    // hashed: as an account a session-mode server keeps, not one left in
    // plain text from the token protocol (which must be changed at its
    // first sign-in). adminAsIs() runs the command alone.
    int admin(const QStringList &arguments, QString *output = nullptr) const;
    int adminAsIs(const QStringList &arguments, QString *output = nullptr) const;

    // The server's request log so far.
    QString log() const;

    // Starts one more "serve" copy on this server's data folder and
    // database, with the same arguments, its standard error to 'logFile';
    // 'process' must outlive it (its owner stops it). The port it listens
    // on, or 0 with the reason in 'error'.
    int startCopy(QProcess &process, const QString &logFile, QString *error) const;

    // Stops the server (SIGTERM, then kill after 10 s); the destructor does it too.
    void stop();

    // True when the environment asks for the MariaDB back end.
    static bool mariaDbRequested();
    // True when the environment asks every launcher for session mode.
    static bool sessionsRequested();

    // Writes DIR/server.ini with an empty [server] section unless DIR holds
    // one already (DIR is created when missing). False with the reason.
    static bool writeOwnConfig(const QString &dir, QString *error);
    // An empty config file of this test process (in a temporary folder that
    // lives as long as the process), for commands on folders that hold no
    // server.ini of their own: pass it as MEDIFOLIO_CONFIG or --config.
    static QString emptyConfigFile();

private:
    bool start(Data data, QStringList serveArguments);
    bool writeOperatorKey(QString *file);

    QTemporaryDir m_dir;
    QProcessEnvironment m_env;
    QProcess m_process;
    QString m_error;
    int m_port = 0;
    bool m_mariaDb = false;
    bool m_sessions = false;
    QString m_operatorKey;
    QStringList m_serveArguments;
};
