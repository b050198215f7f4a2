// Which config file the server reads, and the order of its settings: flag,
// environment, config file (the one named, else the data folder's, else the
// machine's), built-in default.
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "service/serverconfig.h"

class TstServerConfig : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

    // Writes the body under a "[server]" header into the shared temporary folder, creating any
    // missing parent folders, and returns the path, or an empty string if the file cannot be
    // opened. Truncate lets rows that reuse a name replace the earlier contents.
    QString writeIni(const QString &name, const QByteArray &body)
    {
        const QString path = dir.filePath(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return QString();
        file.write("[server]\n" + body);
        return path;
    }

private slots:
    // Clears every MEDIFOLIO_ variable so that settings from the shell running the tests cannot
    // change the expected port or threads.
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        qunsetenv("MEDIFOLIO_PORT");
        qunsetenv("MEDIFOLIO_THREADS");
        qunsetenv("MEDIFOLIO_CONFIG");
        qunsetenv("MEDIFOLIO_DATA");
    }

    // Resets the port variable and points the machine's file back to its built-in path, so that a
    // setting one test makes does not reach the next.
    void cleanup()
    {
        qunsetenv("MEDIFOLIO_PORT");
        ServerConfig::setSystemConfigFile(QStringLiteral("/etc/medifolio/server.ini"));
    }

    // Each row switches each source on or off and gives the port and threads that load must
    // produce. The built-in defaults are 8750 and 64.
    void precedence_data()
    {
        QTest::addColumn<bool>("systemFile"); // the machine's file: port 9001, threads 7
        QTest::addColumn<bool>("dataFile");   // DATA/server.ini: port 9002
        QTest::addColumn<bool>("namedFile");  // --config FILE: port 9003
        QTest::addColumn<QByteArray>("env");  // MEDIFOLIO_PORT
        QTest::addColumn<QString>("flag");    // --port
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("threads");
        QTest::newRow("built-in default") << false << false << false << QByteArray() << QString() << 8750 << 64;
        QTest::newRow("machine's file") << true << false << false << QByteArray() << QString() << 9001 << 7;
        // The data folder's file replaces the machine's whole: its threads
        // setting is not read.
        QTest::newRow("data folder's file") << true << true << false << QByteArray() << QString() << 9002 << 64;
        // The named file sets only the port, so threads falls back to 64. The named file replaces
        // both other files rather than merging with them.
        QTest::newRow("named file") << true << true << true << QByteArray() << QString() << 9003 << 64;
        // The environment overrides only the port: threads still comes from the machine's file
        // (7), so files and variables merge setting by setting.
        QTest::newRow("environment over file")
            << true << false << false << QByteArray("9004") << QString() << 9004 << 7;
        // The flag (9005) beats the variable (9004). The data folder's file hides the machine's
        // threads, so threads is 64.
        QTest::newRow("flag over environment")
            << true << true << false << QByteArray("9004") << QStringLiteral("9005") << 9005 << 64;
    }
    // Builds the sources a row asks for, parses a command line the way the server's serve command
    // would, and checks what load resolved.
    void precedence()
    {
        QFETCH(bool, systemFile);
        QFETCH(bool, dataFile);
        QFETCH(bool, namedFile);
        QFETCH(QByteArray, env);
        QFETCH(QString, flag);
        QFETCH(int, port);
        QFETCH(int, threads);

        QTemporaryDir data;
        QVERIFY(data.isValid());
        // If the row has no machine's file, this points at a path under the temporary folder that
        // is never created, so that source is absent.
        ServerConfig::setSystemConfigFile(systemFile
                                              ? writeIni(QStringLiteral("etc/server.ini"), "port=9001\nthreads=7\n")
                                              : dir.filePath(QStringLiteral("absent/server.ini")));
        // Each row gets a fresh data folder, so a data file from an earlier row cannot remain.
        if (dataFile) {
            QFile file(data.filePath(QStringLiteral("server.ini")));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("[server]\nport=9002\n");
        }
        // QCommandLineParser takes the first element as the program name, so "medifolio-server
        // serve" is one element and is not parsed as options.
        QStringList arguments = {QStringLiteral("medifolio-server serve"), QStringLiteral("--data"), data.path()};
        if (namedFile)
            arguments << QStringLiteral("--config") << writeIni(QStringLiteral("named.ini"), "port=9003\n");
        if (!flag.isEmpty())
            arguments << QStringLiteral("--port") << flag;
        if (!env.isEmpty())
            qputenv("MEDIFOLIO_PORT", env);

        QCommandLineParser parser;
        // Both option sets must be registered before parsing, or --data, --config and --port would
        // be unknown and parse would fail.
        ServerConfig::addStorageOptions(parser);
        ServerConfig::addServeOptions(parser);
        QVERIFY(parser.parse(arguments));
        ServerConfig config;
        QString error;
        QVERIFY2(ServerConfig::load(parser, &config, &error), qPrintable(error));
        QCOMPARE(config.port, port);
        QCOMPARE(config.threads, threads);
    }

    // A bad value in the machine's file is reported like one in any other.
    void badValueInTheMachinesFile()
    {
        // The data folder is empty, so no data-folder file hides the machine's one, and the
        // machine's file is the one read.
        QTemporaryDir data;
        ServerConfig::setSystemConfigFile(writeIni(QStringLiteral("bad/server.ini"), "port=99999\n"));
        QCommandLineParser parser;
        ServerConfig::addStorageOptions(parser);
        ServerConfig::addServeOptions(parser);
        QVERIFY(parser.parse({QStringLiteral("medifolio-server serve"), QStringLiteral("--data"), data.path()}));
        ServerConfig config;
        QString error;
        QVERIFY(!ServerConfig::load(parser, &config, &error));
        QCOMPARE(error, QStringLiteral("port must be 0..65535"));
    }
};

QTEST_GUILESS_MAIN(TstServerConfig)
#include "tst_serverconfig.moc"
