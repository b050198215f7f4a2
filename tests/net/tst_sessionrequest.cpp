// The session request: the form bodies as they leave the client, and how
// each kind of answer comes back (a missing script, another status, a page
// that is not the script's, a reply the client cannot use), against a
// loopback server that answers as told. The answers of a real server are
// tested with the sign-in windows (tests/signin/tst_sessionsignin.cpp).
#include "app/appglobals.h"
#include "app/sharedstate.h"
#include "net/sessionsignin.h"
#include "support/faultserver.h"
#include "support/msgboxrecorder.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <memory>

// QSignalSpy stores the arguments as QVariants, so SessionReply must be a declared metatype for
// value<SessionReply>() to work below.
Q_DECLARE_METATYPE(SessionReply)

class TestSessionRequest : public QObject
{
    Q_OBJECT

private:
    // Created fresh in init() and destroyed in cleanup(), so canned replies and recorded message
    // boxes never carry over from one test to the next.
    std::unique_ptr<FaultServer> server;
    std::unique_ptr<MsgBoxRecorder> boxes;

private slots:
    void init()
    {
        server = std::make_unique<FaultServer>();
        boxes = std::make_unique<MsgBoxRecorder>();
        // Every script path below, such as "/medfoldir/signin.php", resolves under this base on
        // the loopback server.
        SetRecordServerBase(server->Url(QStringLiteral("/medfoldir/")));
        ResetSharedState();
    }
    void cleanup()
    {
        boxes.reset();
        server.reset();
    }

    // Blanks, "+", "&", "=", "%" and Chinese travel percent-encoded, so a
    // form reader gets back exactly what was typed.
    void formBodiesAreEncodedWhole()
    {
        // A canned "denied" answer gives the Answered signal a result that can be checked after
        // the wait.
        server->SetText(QStringLiteral("/medfoldir/signin.php"), "{\"result\":\"denied\"}", "application/json");
        SessionRequest request;
        QSignalSpy answered(&request, &SessionRequest::Answered);
        request.Post(SessionRequest::SignInScript,
                     SessionRequest::ForumSignInForm(1, QStringLiteral(" 张 三+&=x "), QStringLiteral("密 %20+")));
        // Post returns before any answer arrives, and the request reports itself pending until
        // then; the second Post below depends on this.
        QVERIFY(request.Pending());
        // This form is posted while the first request is still pending; the request count of 1
        // shows it is dropped, not queued.
        request.Post(SessionRequest::SignInScript, SessionRequest::NumberSignInForm(9, QStringLiteral("second")));
        QVERIFY(answered.wait(10000));
        QCOMPARE(server->RequestCount(), 1); // the second request while the first was pending: nothing sent
        const FaultServer::Request sent = server->Requests().front();
        QCOMPARE(sent.method, QByteArray("POST"));
        QCOMPARE(sent.path, QByteArray("/medfoldir/signin.php"));
        QCOMPARE(sent.header("content-type"), QByteArray("application/x-www-form-urlencoded"));
        // Worked example: "+" becomes %2B, "&" %26, "=" %3D and each blank %20. The typed "%20"
        // becomes %2520 because its "%" is encoded. Leading and trailing blanks are kept, and
        // Chinese characters leave as percent-encoded UTF-8 bytes.
        QCOMPARE(sent.body, QByteArray("edition=1&user=%20%E5%BC%A0%20%E4%B8%89%2B%26%3Dx%20"
                                       "&password=%E5%AF%86%20%2520%2B"));
        QCOMPARE(answered.first().at(0).value<SessionReply>().result, QStringLiteral("denied"));

        // EncodeForm is static, so form bodies can be checked without sending them. An empty
        // password still appears as "password=", and "'" is sent as %27.
        QCOMPARE(SessionRequest::EncodeForm(SessionRequest::PasswordChangeForm(7, QString(), QStringLiteral("a'b"))),
                 QByteArray("number=7&password=&newpassword=a%27b"));
        QCOMPARE(SessionRequest::EncodeForm(SessionRequest::RegisterForm(
                     QStringLiteral("u"), QStringLiteral("p"), QStringLiteral("王五"), 3, QStringLiteral("13800138000"))),
                 QByteArray("user=u&password=p&docname=%E7%8E%8B%E4%BA%94&departmentnum=3&phone=13800138000"));
    }

    void answers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("outcome");
        // The outcome names the signal that fired: NotOffered, Failed with its text, or Answered
        // with the result and whether the session is usable (1 or 0). Only 404 maps to NotOffered;
        // other error statuses fail with the status number in the text.
        QTest::newRow("no such script") << 404 << QByteArray("not found") << "not offered";
        QTest::newRow("refused") << 403 << QByteArray("forbidden") << "failed:服务器返回错误（HTTP 403）！";
        QTest::newRow("server error") << 500 << QByteArray("{}") << "failed:服务器返回错误（HTTP 500）！";
        // A 200 answer that is an HTML page is reported as not connected, not as a missing script.
        QTest::newRow("a web page") << 200 << QByteArray("<!DOCTYPE html><html>404</html>")
                                    << "failed:未连接到服务器！请检查服务器设置";
        // Bodies that are not a JSON object still count as answered, with an empty result and no
        // usable session.
        QTest::newRow("not JSON") << 200 << QByteArray("noresult") << "answered::0";
        QTest::newRow("an array") << 200 << QByteArray("[{\"result\":\"ok\"}]") << "answered::0";
        QTest::newRow("ok with a usable session")
            << 200 << QByteArray("{\"result\":\"ok\",\"session\":\"" + QByteArray(64, 'a') + "\",\"number\":12}")
            << "answered:ok:1";
        // Only the 64-character session above counts as usable; this session, with its quote and
        // blanks, does not, and neither does a missing one.
        QTest::newRow("ok with a session that is no key")
            << 200 << QByteArray("{\"result\":\"ok\",\"session\":\"abc' OR 1=1 -- 0123456789abcdef0123456789\"}")
            << "answered:ok:0";
        QTest::newRow("ok without a session") << 200 << QByteArray("{\"result\":\"ok\",\"number\":12}") << "answered:ok:0";
    }
    void answers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, outcome);
        FaultServer::Reply reply;
        reply.status = status;
        reply.body = body;
        server->SetReply(QStringLiteral("/medfoldir/password.php"), reply);
        SessionRequest request;
        QStringList seen;
        connect(&request, &SessionRequest::NotOffered, this, [&] { seen << QStringLiteral("not offered"); });
        connect(&request, &SessionRequest::Failed, this, [&](const QString &text) { seen << "failed:" + text; });
        connect(&request, &SessionRequest::Answered, this, [&](const SessionReply &r) {
            seen << QStringLiteral("answered:%1:%2").arg(r.result).arg(int(r.HasUsableSession()));
        });
        request.Post(SessionRequest::PasswordScript, SessionRequest::PasswordChangeForm(1, "a", "b"));
        // The wait ends at the first entry, and its text must match the outcome of the row.
        QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 1, 10000);
        QCOMPARE(seen.first(), outcome);
        // Whatever the outcome, the request is no longer pending and no message box appeared;
        // results reach the caller only through the three signals.
        QVERIFY(!request.Pending());
        QCOMPARE(boxes->Count(), 0);
    }

    // The sign-out at the program's end: the key as the body, then
    // forgotten; a server that does not answer holds the end back no longer
    // than the wait given.
    void endingASession()
    {
        const QString key(64, QLatin1Char('b'));
        server->SetText(QStringLiteral("/medfoldir/signout.php"), "{\"result\":\"ok\"}");
        SetSessionKey(key);
        // EndSession waits up to 5000 ms; afterwards the session key is forgotten, and the key
        // alone was the body of the single request sent.
        EndSession(5000);
        QVERIFY(!HoldsSession());
        QCOMPARE(server->RequestCount(), 1);
        QCOMPARE(server->Requests().front().body, key.toLatin1());

        FaultServer::Reply stall;
        // The server holds back its headers for 60 s, so EndSession(300) can only return by giving
        // up after its own wait; the 5 s bound is loose on purpose, and the key is still
        // forgotten.
        stall.stallBeforeHeadersMs = 60000;
        server->SetReply(QStringLiteral("/medfoldir/signout.php"), stall);
        SetSessionKey(key);
        QElapsedTimer clock;
        clock.start();
        EndSession(300);
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!HoldsSession());
        // Lets the stalled reply finish before cleanup() destroys the server.
        server->ReleaseStalls();
    }
};

QTEST_MAIN(TestSessionRequest)
#include "tst_sessionrequest.moc"
