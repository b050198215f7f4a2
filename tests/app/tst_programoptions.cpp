// --help and --version of every executable: printed and ended without a
// display and without opening a window.
#include <QProcess>
#include <QtTest>

#include "buildconfig.h"
#include "support/serverlauncher.h"

class TstProgramOptions : public QObject
{
    Q_OBJECT

    // Runs a program with no display at all; its exit code, output and errors.
    struct Run
    {
        // Stays -1 when the program times out or does not exit normally, so any check for 0 fails.
        int exitCode = -1;
        QString out, err;
    };
    static Run run(const QString &program, const QStringList &arguments)
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // With every display variable removed, passing these tests shows the options are answered
        // without a display.
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
        // The server's settings never come from the machine's config file.
        env.insert(QStringLiteral("MEDIFOLIO_CONFIG"), ServerLauncher::emptyConfigFile());
        process.setProcessEnvironment(env);
        process.start(program, arguments);
        Run result;
        // A program still running after 20 seconds is killed and waited for; the result then keeps
        // exitCode -1 and empty output.
        if (!process.waitForFinished(20000)) {
            process.kill();
            process.waitForFinished();
            return result;
        }
        // After a crash the exit code means nothing, so it is left at -1.
        if (process.exitStatus() == QProcess::NormalExit)
            result.exitCode = process.exitCode();
        result.out = QString::fromUtf8(process.readAllStandardOutput());
        result.err = QString::fromUtf8(process.readAllStandardError());
        return result;
    }

    static QString version()
    {
        return QStringLiteral("%1.%2.%3")
            .arg(MEDIFOLIO_CFG_VERSION_MAJOR)
            .arg(MEDIFOLIO_CFG_VERSION_MINOR)
            .arg(MEDIFOLIO_CFG_VERSION_REVISION);
    }

private slots:
    void clientEditions_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("option");
        // The build gives the three client paths joined by '|'; the count check catches a build
        // that lists a different number.
        const QStringList programs = QStringLiteral(MEDIFOLIO_CLIENT_BINARIES).split(QLatin1Char('|'));
        QCOMPARE(programs.size(), 3);
        for (const QString &program : programs) {
            for (const char *option : {"--help", "-h", "--version", "-v"}) {
                // The row name is the program's file name and the option, e.g. "name --help", so a
                // failing row shows which pair failed.
                const QString name = QFileInfo(program).fileName() + QLatin1Char(' ') + QLatin1String(option);
                QTest::newRow(qPrintable(name)) << program << QString::fromLatin1(option);
            }
        }
    }
    void clientEditions()
    {
        QFETCH(QString, program);
        QFETCH(QString, option);
        const QString name = QFileInfo(program).fileName();
        // A Qt option before it is left to the toolkit and does not hide it.
        const Run result = run(program, {QStringLiteral("-style"), QStringLiteral("fusion"), option});
        QCOMPARE(result.exitCode, 0);
        QVERIFY2(result.err.isEmpty(), qPrintable(result.err));
        // "--version" and "-v" contain 'v'; "--help" and "-h" do not.
        if (option.contains(QLatin1Char('v'))) {
            // The version output must be exactly the name, a space, major.minor.revision and a
            // newline, e.g. "name 1.2.3\n".
            QCOMPARE(result.out, name + QLatin1Char(' ') + version() + QLatin1Char('\n'));
        } else {
            // Help starts with the Chinese "usage" word followed directly by the program's file
            // name.
            QVERIFY2(result.out.startsWith(QStringLiteral("用法：") + name), qPrintable(result.out));
            QVERIFY(result.out.contains(QStringLiteral("--version")));
            QVERIFY(result.out.contains(QStringLiteral("h.ini")));
            // Only the personal and department editions take the record
            // server from the environment.
            QCOMPARE(result.out.contains(QStringLiteral("MEDIFOLIO_RECORD_SERVER")),
                     !name.endsWith(QStringLiteral("hospital")));
        }
    }

    void server()
    {
        const Run version = run(QStringLiteral(MEDIFOLIO_SERVER_BINARY), {QStringLiteral("--version")});
        QCOMPARE(version.exitCode, 0);
        QCOMPARE(version.out, QStringLiteral("medifolio-server ") + TstProgramOptions::version() + QLatin1Char('\n'));
        const Run help = run(QStringLiteral(MEDIFOLIO_SERVER_BINARY), {QStringLiteral("--help")});
        QCOMPARE(help.exitCode, 0);
        // The server's help is read from standard error, unlike the clients', which go to standard
        // output.
        QVERIFY(help.err.contains(QStringLiteral("serve --data DIR")));
    }
};

QTEST_GUILESS_MAIN(TstProgramOptions)
#include "tst_programoptions.moc"
