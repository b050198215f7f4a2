// The task multiplexer: task numbers, extId, screening and the sending checks,
// against a loopback server that misbehaves on request.
#include "app/msgbox.h"
#include "net/hc.h"
#include "support/faultserver.h"
#include "support/msgboxrecorder.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// Every event of one HC in arrival order, as readable text.
class EventLog
{
public:
    // Each handler turns one signal into a line that puts the task number and extId ahead of the
    // payload, so one string comparison checks which task and which call a result was reported
    // for. The connections have no context object, so they stay in place as long as the HC does.
    explicit EventLog(HC &hc)
    {
        QObject::connect(&hc, &HC::ResponseSuccess, [this](const QString &t, int task, int ext) {
            events << QStringLiteral("ResponseSuccess:%1:%2:%3").arg(task).arg(ext).arg(t);
        });
        QObject::connect(&hc, &HC::ResponseError, [this](const QString &t, int task, int ext) {
            events << QStringLiteral("ResponseError:%1:%2:%3").arg(task).arg(ext).arg(t);
        });
        // Bytes are hex-encoded so that NULs, CR LF and markup compare as plain text; the owner
        // sits between extId and the bytes.
        QObject::connect(&hc, &HC::ResponseSuccess2, [this](const QByteArray &b, int task, int ext, int owner) {
            events << QStringLiteral("ResponseSuccess2:%1:%2:%3:%4")
                          .arg(task).arg(ext).arg(owner).arg(QString::fromLatin1(b.toHex()));
        });
        QObject::connect(&hc, &HC::HCBusy, [this](int task) { events << QStringLiteral("HCBusy:%1").arg(task); });
    }
    QStringList events;
};

} // namespace

// QtTest runs init and cleanup around every test function and every data row, so each case gets
// its own server and its own message-box recorder, with no requests or boxes counted from earlier
// cases.
class TestHC : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        server = std::make_unique<FaultServer>();
        boxes = std::make_unique<MsgBoxRecorder>();
    }
    void cleanup()
    {
        boxes.reset();
        server.reset();
    }

    void repliesCarryTaskExtIdAndOwner();
    void screening_data();
    void screening();
    void channelFailuresBecomeResponseError();
    void busyTaskKeepsNewestExtId();
    void differentTasksRunSideBySide();
    void sendingChecksShowMessageAndSendNothing_data();
    void sendingChecksShowMessageAndSendNothing();

private:
    std::unique_ptr<FaultServer> server;
    std::unique_ptr<MsgBoxRecorder> boxes;
};

// Text replies come back with the caller's task number and extId, and a negative extId is passed
// through as given. For the byte query (bytes, 2, 5, 1, 9) the event shows task 2, extId 5 and
// owner 9.
void TestHC::repliesCarryTaskExtIdAndOwner()
{
    server->SetText("/q", "noresult");
    // Byte replies are never screened, whatever they contain.
    const QByteArray raw = "<!DOCTYPE html>\r\n<b>Warning</b>";
    server->SetText("/img", raw, "image/jpeg");

    HC hc;
    EventLog log(hc);
    hc.InitializePost(server->Url("/q"));
    hc.ExecuteRemoteQuery(QStringLiteral("ABCSELECT 1"), 3, 42);
    // Waiting for the first reply leaves task 3 idle, so the second call is sent rather than
    // answered with HCBusy.
    QTRY_COMPARE(log.events.size(), 1);
    // The same task number again, once idle: the channel is reused.
    hc.ExecuteRemoteQuery(QStringLiteral("ABCSELECT 2"), 3, -7);
    QTRY_COMPARE(log.events.size(), 2);

    // The address is changed between queries; the next send goes to the new path.
    hc.InitializePost(server->Url("/img"));
    hc.ExecuteRemoteQuery2(QByteArray("\x01\x02", 2), 2, 5, 1, 9);
    QTRY_COMPARE(log.events.size(), 3);

    // The byte reply starts with a DOCTYPE and holds a warning, which would turn a text reply into
    // an error, yet its hex comes back unchanged.
    QCOMPARE(log.events, QStringList({"ResponseSuccess:3:42:noresult", "ResponseSuccess:3:-7:noresult",
                                      "ResponseSuccess2:2:5:9:" + QString::fromLatin1(raw.toHex())}));
    const auto requests = server->Requests();
    // Three calls give exactly three requests, with no retries and nothing extra.
    QCOMPARE(requests.size(), std::size_t(3));
    QCOMPARE(requests[0].body, QByteArray("ABCSELECT 1"));
    QCOMPARE(requests[2].body, QByteArray("\x01\x02", 2));
    QCOMPARE(boxes->Count(), 0);
}

// The rows show the screening rules for a text reply. A reply whose very first bytes are
// "<!DOCTYPE" becomes the not-connected error, even when it also holds a warning. Otherwise a
// case-sensitive "<b>Warning</b>" anywhere gives the server-warning error. Anything else succeeds,
// with each CR LF pair removed.
void TestHC::screening_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("expected");

    const QString notConnected = QStringLiteral("ResponseError:1:8:未连接到服务器！请检查服务器设置");
    const QString warning = QStringLiteral("ResponseError:1:8:服务器操作异常！");
    const QString ok = QStringLiteral("ResponseSuccess:1:8:");

    QTest::newRow("HTML page") << QByteArray("<!DOCTYPE html><html></html>") << notConnected;
    QTest::newRow("HTML page with warning") << QByteArray("<!DOCTYPE html><b>Warning</b>") << notConnected;
    QTest::newRow("white space before DOCTYPE") << QByteArray(" <!DOCTYPE html>") << ok + " <!DOCTYPE html>";
    QTest::newRow("lower-case doctype") << QByteArray("<!doctype html>") << ok + "<!doctype html>";
    QTest::newRow("script warning") << QByteArray("[]<br />\r\n<b>Warning</b>: mysql") << warning;
    // The DOCTYPE here follows a newline, so only the warning rule matches.
    QTest::newRow("indented page with warning") << QByteArray("\n<!DOCTYPE x><b>Warning</b>") << warning;
    QTest::newRow("warning in other case") << QByteArray("<B>Warning</B>") << ok + "<B>Warning</B>";
    QTest::newRow("trailing CR LF") << QByteArray("[{\"id\":\"1\"}]\r\n") << ok + "[{\"id\":\"1\"}]";
    QTest::newRow("CR LF inside") << QByteArray("[{\"a\":\"x\r\ny\"},\r\n{}]") << ok + "[{\"a\":\"xy\"},{}]";
    // Only CR directly followed by LF is removed; "\n\r" is not a pair.
    QTest::newRow("lone CR and LF kept") << QByteArray("a\rb\nc\n\rd") << ok + "a\rb\nc\n\rd";
    // Removing the middle CR LF of "\r\r\n\n" leaves "\r\n", which stays because the removal makes
    // a single pass.
    QTest::newRow("pairs removed in one pass") << QByteArray("\r\r\n\n") << ok + "\r\n";
    QTest::newRow("reply word") << QByteArray("updateok") << ok + "updateok";
    // An empty reply is a success with empty text, not an error.
    QTest::newRow("empty") << QByteArray() << ok;
}

void TestHC::screening()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, expected);
    // Every row uses the same Content-Type, so the outcome depends on the body alone.
    server->SetText("/q", reply, "text/html; charset=utf-8");
    HC hc;
    EventLog log(hc);
    hc.InitializePost(server->Url("/q"));
    hc.ExecuteRemoteQuery(QStringLiteral("q"), 1, 8);
    QTRY_COMPARE(log.events.size(), 1);
    QCOMPARE(log.events.first(), expected);
}

// Channel failures reach the caller as ResponseError with the text of the failure. A byte query
// that fails reports through ResponseError as well, so its owner is not part of the event.
void TestHC::channelFailuresBecomeResponseError()
{
    FaultServer::Reply failing;
    failing.status = 500;
    server->SetReply("/fail", failing);

    HC hc;
    EventLog log(hc);
    // Nothing is set for this path, so the server has no reply for it.
    hc.InitializePost(server->Url("/missing"));
    hc.ExecuteRemoteQuery(QStringLiteral("q"), 4, 11);
    QTRY_COMPARE(log.events.size(), 1);
    hc.InitializePost(server->Url("/fail"));
    // Task 0 is accepted; only negative task numbers are refused.
    hc.ExecuteRemoteQuery2(QByteArray("q"), 0, 12, 1, 3);
    QTRY_COMPARE(log.events.size(), 2);
    QCOMPARE(log.events, QStringList({"ResponseError:4:11:无效网络地址！",
                                      "ResponseError:0:12:服务器返回错误（HTTP 500）！"}));
}

// While task 1's request is held, a second call on task 1 sends nothing. Its extId replaces the
// first one, so the first request's reply is reported with extId 200.
void TestHC::busyTaskKeepsNewestExtId()
{
    FaultServer::Reply held;
    held.body = "updateok";
    held.stallBeforeHeadersMs = 60000;
    server->SetReply("/q", held);

    HC hc;
    EventLog log(hc);
    hc.InitializePost(server->Url("/q"));
    hc.ExecuteRemoteQuery(QStringLiteral("first"), 1, 100);
    // Waiting until the server has the request makes sure the channel is really busy before the
    // second call.
    QTRY_COMPARE(server->RequestCount(), 1);
    hc.ExecuteRemoteQuery(QStringLiteral("second"), 1, 200);
    // This is compared without waiting, so HCBusy must be emitted during the second call itself.
    QCOMPARE(log.events, QStringList({"HCBusy:1"}));

    server->ReleaseStalls();
    QTRY_COMPARE(log.events.size(), 2);
    // The reply is the first request's, reported with the second call's extId.
    QCOMPARE(log.events.last(), QStringLiteral("ResponseSuccess:1:200:updateok"));
    QCOMPARE(server->RequestCount(), 1);
    QCOMPARE(server->Requests().front().body, QByteArray("first"));
}

// Separate task numbers use separate requests. Changing the address after task 1 is sent does not
// redirect task 1, which still gets the reply from "/slow".
void TestHC::differentTasksRunSideBySide()
{
    FaultServer::Reply held;
    held.body = "slow";
    held.stallBeforeHeadersMs = 60000;
    server->SetReply("/slow", held);
    server->SetText("/fast", "fast");

    HC hc;
    EventLog log(hc);
    hc.InitializePost(server->Url("/slow"));
    hc.ExecuteRemoteQuery(QStringLiteral("a"), 1, 10);
    hc.InitializePost(server->Url("/fast"));
    hc.ExecuteRemoteQuery(QStringLiteral("b"), 2, 20);
    // Task 2 completes while task 1 is still waiting.
    QTRY_COMPARE(log.events, QStringList({"ResponseSuccess:2:20:fast"}));
    QCOMPARE(server->RequestCount(), 2);
    server->ReleaseStalls();
    QTRY_COMPARE(log.events.size(), 2);
    QCOMPARE(log.events.last(), QStringLiteral("ResponseSuccess:1:10:slow"));
}

// Each row gives one wrong sending condition and the message expected for it. The third row shows
// that the address check runs before the task check.
void TestHC::sendingChecksShowMessageAndSendNothing_data()
{
    QTest::addColumn<bool>("withAddress");
    QTest::addColumn<int>("task");
    QTest::addColumn<bool>("bytes");
    QTest::addColumn<QString>("message");

    const QString noAddress = QStringLiteral("服务器地址未设置！");
    const QString negative = QStringLiteral("TaskID 不能为负！");
    QTest::newRow("no address, text") << false << 1 << false << noAddress;
    QTest::newRow("no address, bytes") << false << 1 << true << noAddress;
    QTest::newRow("no address and negative task") << false << -1 << false << noAddress;
    QTest::newRow("negative task, text") << true << -1 << false << negative;
    // -32768 is the lowest qint16.
    QTest::newRow("negative task, bytes") << true << -32768 << true << negative;
}

void TestHC::sendingChecksShowMessageAndSendNothing()
{
    QFETCH(bool, withAddress);
    QFETCH(int, task);
    QFETCH(bool, bytes);
    QFETCH(QString, message);
    server->SetText("/q", "x");

    HC hc;
    EventLog log(hc);
    if (withAddress)
        hc.InitializePost(server->Url("/q"));
    if (bytes)
        hc.ExecuteRemoteQuery2(QByteArray("q"), qint16(task), 1, 1, 1);
    else
        hc.ExecuteRemoteQuery(QStringLiteral("q"), qint16(task), 1);

    // The message box is counted right after the call, with no wait, so it is shown synchronously.
    QCOMPARE(boxes->Count(), 1);
    const MessageRecord &box = boxes->Records().first();
    QCOMPARE(box.text, message);
    QCOMPARE(box.icon, MsgIcon::Critical);
    QCOMPARE(box.caption, QStringLiteral("错误"));
    // The spy waits 200 ms to show that no late ResponseError follows the refused call.
    QSignalSpy error(&hc, &HC::ResponseError);
    QVERIFY(!error.wait(200));
    QVERIFY(log.events.isEmpty());
    QCOMPARE(server->RequestCount(), 0);
}

QTEST_MAIN(TestHC)
#include "tst_hc.moc"
