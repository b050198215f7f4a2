// The request channel against a loopback server that misbehaves on request.
#include "net/inet.h"
#include "support/faultserver.h"
#include "support/realdata.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <set>

// This registers Reply with the meta-type system, so it can be a QTest data column.
Q_DECLARE_METATYPE(FaultServer::Reply)

namespace {

// Every event of one channel in arrival order, as readable text.
class EventLog
{
public:
    // Every signal of the channel becomes one text line. Bytes are hex-encoded with the owner
    // appended, and InetBusy carries no arguments.
    explicit EventLog(Inet &inet)
    {
        QObject::connect(&inet, &Inet::GetRes, [this](const QString &t) { events << "GetRes:" + t; });
        QObject::connect(&inet, &Inet::GetResByteA, [this](const QByteArray &b, int owner) {
            events << QStringLiteral("GetResByteA:%1:%2").arg(QString::fromLatin1(b.toHex())).arg(owner);
        });
        QObject::connect(&inet, &Inet::InetError, [this](const QString &t) { events << "InetError:" + t; });
        QObject::connect(&inet, &Inet::InetBusy, [this] { events << QStringLiteral("InetBusy"); });
    }
    QStringList events;
};

} // namespace

// Poll timing is set through a static call and is shared by every Inet. Resetting it to the
// defaults with {} in both init and cleanup keeps one case's timing from leaking into the next.
class TestInet : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        server = std::make_unique<FaultServer>();
        Inet::SetPollTiming({});
    }
    void cleanup()
    {
        server.reset();
        Inet::SetPollTiming({});
    }

    void successfulReplyYieldsExactlyOneEvent_data();
    void successfulReplyYieldsExactlyOneEvent();
    void failuresEndInOneInetError_data();
    void failuresEndInOneInetError();
    void timeOutsCountTicksPerReadyState_data();
    void timeOutsCountTicksPerReadyState();
    void busyLeavesRunningRequestAlone();
    void completedButUnseenRequestIsReplaced();
    void handlerMaySendAgainOnSameChannel();
    void bodiesAreSentAsGivenWithoutOwnHeaders();
    void textIsDecodedByNamedCharset_data();
    void textIsDecodedByNamedCharset();

private:
    std::unique_ptr<FaultServer> server;
};

// A resType of 0 gives a GetRes text event. Both 1 and 5 give GetResByteA carrying the caller's
// owner of 77.
void TestInet::successfulReplyYieldsExactlyOneEvent_data()
{
    QTest::addColumn<int>("resType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("expected");

    const QByteArray json = R"([{"name":"张三"}])";
    QTest::newRow("text") << 0 << json << QStringLiteral("GetRes:[{\"name\":\"张三\"}]");
    // Byte replies come back untouched, whatever they hold.
    const QByteArray raw("\x00\xff\r\n<!DOCTYPE", 13);
    QTest::newRow("bytes") << 1 << raw
                           << QStringLiteral("GetResByteA:%1:77").arg(QString::fromLatin1(raw.toHex()));
    // The same JSON that decodes as text in the first row arrives here as raw bytes.
    QTest::newRow("bytes, other kind") << 5 << json
                                       << QStringLiteral("GetResByteA:%1:77").arg(QString::fromLatin1(json.toHex()));
}

void TestInet::successfulReplyYieldsExactlyOneEvent()
{
    QFETCH(int, resType);
    QFETCH(QByteArray, body);
    QFETCH(QString, expected);
    // Each row is served as octet-stream, so the text row shows that text is decoded as UTF-8 when
    // the Content-Type names no charset.
    server->SetText("/ok", body, "application/octet-stream");

    Inet inet;
    EventLog log(inet);
    inet.Execute(server->Url("/ok"), QStringLiteral("q"), resType, 77);
    QTRY_COMPARE(log.events.size(), 1);
    QCOMPARE(log.events.first(), expected);
    // Once the result is reported, the channel is back at Uninitialised and ready for a new
    // request.
    QCOMPARE(inet.ReadyState(), int(Inet::Uninitialised));
    // Further ticks report nothing more.
    QSignalSpy any(&inet, &Inet::InetError);
    QVERIFY(!any.wait(100));
    QCOMPARE(log.events.size(), 1);
}

// Every failure, whatever its cause, ends in exactly one InetError with its own message. A 404 has
// a message of its own, while other failing statuses include their number.
void TestInet::failuresEndInOneInetError_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<FaultServer::Reply>("reply");
    QTest::addColumn<QString>("expected");

    FaultServer::Reply reply;
    QTest::newRow("404") << "/missing" << FaultServer::Reply{} << QStringLiteral("无效网络地址！");
    reply.status = 500;
    reply.body = "oops";
    QTest::newRow("500") << "/p" << reply << QStringLiteral("服务器返回错误（HTTP 500）！");
    reply.status = 403;
    QTest::newRow("403") << "/p" << reply << QStringLiteral("服务器返回错误（HTTP 403）！");
    // Status 200 but a body that cannot be read: a failure, not an empty reply.
    reply = {};
    reply.body = "not gzip at all";
    reply.contentType = "application/octet-stream";
    reply.headers = {{"Content-Encoding", "gzip"}};
    QTest::newRow("200, unreadable body") << "/p" << reply << QStringLiteral("网络连接失败！");
    // "closed" and "nowhere" are markers that the test function turns into URLs, not server paths.
    QTest::newRow("refused") << "closed" << FaultServer::Reply{} << QStringLiteral("无法连接到服务器！");
    QTest::newRow("not an address") << "nowhere" << FaultServer::Reply{} << QStringLiteral("网络连接失败！");
}

void TestInet::failuresEndInOneInetError()
{
    QFETCH(QString, path);
    QFETCH(FaultServer::Reply, reply);
    QFETCH(QString, expected);

    // A path starting with '/' becomes a server URL, "closed" becomes a port with nothing
    // listening, and anything else, such as "nowhere", is used as the URL itself.
    QString url = path;
    if (path == "closed") {
        url = QStringLiteral("http://127.0.0.1:%1/x").arg(FaultServer::ClosedPort());
    } else if (path.startsWith('/')) {
        // "/missing" is left unset, so the server has no reply for it.
        if (path != "/missing")
            server->SetReply(path, reply);
        url = server->Url(path);
    }
    Inet inet;
    EventLog log(inet);
    inet.Execute(url, QStringLiteral("q"), 0, 0);
    QTRY_COMPARE(log.events.size(), 1);
    QCOMPARE(log.events.first(), "InetError:" + expected);
    // Waiting 100 ms shows that no success arrives after the error.
    QSignalSpy any(&inet, &Inet::GetRes);
    QVERIFY(!any.wait(100));
    QCOMPARE(log.events.size(), 1);
}

// Time-outs are counted in ticks, with a separate allowance for each ready state. With the timing
// set in the test function (5 ms ticks, limits of 20 and 120), each row names the state that the
// request stalls in and the number of ticks it may wait there.
void TestInet::timeOutsCountTicksPerReadyState_data()
{
    QTest::addColumn<FaultServer::Reply>("reply");
    QTest::addColumn<int>("stalledState");
    QTest::addColumn<int>("ticksAllowed");

    // Few ticks before an answer starts, many once the headers are in.
    FaultServer::Reply beforeHeaders;
    beforeHeaders.stallBeforeHeadersMs = 60000;
    QTest::newRow("no answer") << beforeHeaders << int(Inet::Sent) << 20;
    FaultServer::Reply duringBody;
    duringBody.body = "[{\"a\":\"1\"}]";
    // The headers and the first 3 body bytes are sent before the stall, so the channel reaches
    // Receiving.
    duringBody.bodyHeadBytes = 3;
    duringBody.bodyStallMs = 60000;
    QTest::newRow("body held") << duringBody << int(Inet::Receiving) << 120;
}

void TestInet::timeOutsCountTicksPerReadyState()
{
    QFETCH(FaultServer::Reply, reply);
    QFETCH(int, stalledState);
    QFETCH(int, ticksAllowed);
    const int interval = 5;
    // For example, "no answer" times out after 20 × 5 = 100 ms, checked as at least 80 ms. "Body
    // held" times out after 120 × 5 = 600 ms, checked as at least 480 ms.
    Inet::SetPollTiming({interval, 20, 120});
    server->SetReply("/slow", reply);

    Inet inet;
    EventLog log(inet);
    QElapsedTimer clock;
    clock.start();
    inet.Execute(server->Url("/slow"), QStringLiteral("q"), 0, 0);
    // Confirming the stalled state first ties the time-out to that state's allowance.
    QTRY_COMPARE(inet.ReadyState(), stalledState);
    QTRY_COMPARE_WITH_TIMEOUT(log.events.size(), 1, 20000);
    QCOMPARE(log.events.first(), QStringLiteral("InetError:连接超时！"));
    // A tick never comes early by more than a few percent, so the time-out
    // cannot have fired before most of its ticks were counted.
    QVERIFY2(clock.elapsed() >= ticksAllowed * interval * 8 / 10, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(inet.ReadyState(), int(Inet::Uninitialised));
}

// While one request runs, both Execute and Execute2 report InetBusy and send nothing, and the
// running request finishes as usual.
void TestInet::busyLeavesRunningRequestAlone()
{
    FaultServer::Reply held;
    held.body = "first";
    held.stallBeforeHeadersMs = 60000;
    server->SetReply("/held", held);
    server->SetText("/other", "second");

    Inet inet;
    EventLog log(inet);
    inet.Execute(server->Url("/held"), QStringLiteral("1"), 0, 0);
    QTRY_COMPARE(server->RequestCount(), 1);
    inet.Execute(server->Url("/other"), QStringLiteral("2"), 0, 0);
    inet.Execute2(server->Url("/other"), QByteArray("3"), 1, 9);
    // This is compared without waiting, so both InetBusy events come during the calls.
    QCOMPARE(log.events, QStringList({"InetBusy", "InetBusy"}));

    server->ReleaseStalls();
    QTRY_COMPARE(log.events.size(), 3);
    QCOMPARE(log.events.last(), QStringLiteral("GetRes:first"));
    QCOMPARE(server->RequestCount(), 1);
}

// With a one-hour tick, the first request reaches Complete without being reported. The next
// Execute replaces it, so only the second reply is ever reported.
void TestInet::completedButUnseenRequestIsReplaced()
{
    server->SetText("/first", "first");
    server->SetText("/second", "second");
    Inet inet;
    EventLog log(inet);

    // No tick comes while the first request completes.
    Inet::SetPollTiming({3600 * 1000, 1000, 6000});
    inet.Execute(server->Url("/first"), QStringLiteral("1"), 0, 0);
    QTRY_COMPARE(inet.ReadyState(), int(Inet::Complete));

    // The defaults are restored before the second Execute, so that request is polled at the normal
    // rate.
    Inet::SetPollTiming({});
    inet.Execute(server->Url("/second"), QStringLiteral("2"), 0, 0);
    QTRY_COMPARE(log.events.size(), 1);
    QCOMPARE(log.events.first(), QStringLiteral("GetRes:second"));
    QSignalSpy more(&inet, &Inet::GetRes);
    // The first request's reply never shows up later.
    QVERIFY(!more.wait(100));
}

void TestInet::handlerMaySendAgainOnSameChannel()
{
    server->SetText("/ok", "done");
    Inet::SetPollTiming({5, 20, 120});
    FaultServer::Reply silent;
    silent.stallBeforeHeadersMs = 60000;
    server->SetReply("/silent", silent);

    Inet inet;
    EventLog log(inet);
    // The next request is sent from inside each failure event.
    connect(&inet, &Inet::InetError, &inet, [&] {
        if (log.events.size() == 1)
            inet.Execute(server->Url("/missing"), "b", 0, 0);
        else if (log.events.size() == 2)
            inet.Execute(server->Url("/ok"), "c", 0, 0);
    });
    inet.Execute(server->Url("/silent"), "a", 0, 0);
    // The first error needs 20 ticks of 5 ms before the two later requests run.
    QTRY_COMPARE_WITH_TIMEOUT(log.events.size(), 3, 20000);
    QCOMPARE(log.events, QStringList({"InetError:连接超时！", "InetError:无效网络地址！", "GetRes:done"}));
}

void TestInet::bodiesAreSentAsGivenWithoutOwnHeaders()
{
    server->SetText("/echo", "ok");
    Inet inet;
    EventLog log(inet);
    // A statement with details at the column's limit (60 KB of UTF-8) and a
    // camera photo: far beyond the 8 KB that form parsers accept.
    const QString text = QStringLiteral("ABCSELECT * FROM t WHERE name='张三'\r\n")
                         + RealData::LongChineseText(RealData::kDetailsLimit);
    inet.Execute(server->Url("/echo"), text, 0, 0);
    QTRY_COMPARE(log.events.size(), 1);
    const QByteArray bytes = QByteArray("\x00\x01\xfe\xff", 4) + RealData::CameraPhotoJpeg(1920, 1080);
    inet.Execute2(server->Url("/echo"), bytes, 1, 0);
    QTRY_COMPARE_WITH_TIMEOUT(log.events.size(), 2, 20000);

    const auto requests = server->Requests();
    QCOMPARE(requests.size(), std::size_t(2));
    QCOMPARE(requests[0].method, QByteArray("POST"));
    // Bytes are compared exactly, CR LF included, so the text is sent as UTF-8 with no form
    // encoding or line-ending change.
    QCOMPARE(requests[0].body, text.toUtf8());
    QCOMPARE(requests[1].body, bytes);
    // Text goes as UTF-8 text and bytes as bytes, never labelled as a form.
    QCOMPARE(requests[0].header("content-type"), QByteArray("text/plain; charset=UTF-8"));
    // The byte body starts with NUL, 0xfe and 0xff (length given as 4) and is sent unchanged.
    QCOMPARE(requests[1].header("content-type"), QByteArray("application/octet-stream"));
    // Only what the HTTP client itself puts on every request (the server
    // adds the REMOTE_/LOCAL_ address entries).
    const std::set<QByteArray> transport{"host", "content-type", "content-length", "connection",
                                         "accept-encoding", "accept-language", "user-agent",
                                         "remote_addr", "remote_port", "local_addr", "local_port"};
    for (const auto &request : requests)
        for (const auto &[name, value] : request.headers)
            QVERIFY2(transport.count(name), name.constData());
}

void TestInet::textIsDecodedByNamedCharset_data()
{
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");

    // Each row's bytes differ, but every row must decode to the same two characters.
    const QByteArray gbk("\xd5\xc5\xc8\xfd", 4); // 张三 in GBK
    const QByteArray utf8 = QStringLiteral("张三").toUtf8();
    QTest::newRow("GBK") << QByteArray("text/plain; charset=GBK") << gbk;
    // The gb2312 label, even with no space after the semicolon, selects the same decoding as GBK.
    QTest::newRow("gb2312, no space") << QByteArray("text/html;charset=gb2312") << gbk;
    QTest::newRow("quoted UTF-8") << QByteArray("text/plain; charset=\"utf-8\"") << utf8;
    QTest::newRow("no charset") << QByteArray("text/plain") << utf8;
    QTest::newRow("no Content-Type") << QByteArray() << utf8;
    // An unknown charset name falls back to UTF-8 instead of failing.
    QTest::newRow("unknown charset") << QByteArray("text/plain; charset=x-nothing") << utf8;
}

void TestInet::textIsDecodedByNamedCharset()
{
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    server->SetText("/t", body, contentType);
    Inet inet;
    EventLog log(inet);
    inet.Execute(server->Url("/t"), "q", 0, 0);
    QTRY_COMPARE(log.events.size(), 1);
    QCOMPARE(log.events.first(), QStringLiteral("GetRes:张三"));
}

QTEST_GUILESS_MAIN(TestInet)
#include "tst_inet.moc"
