// One asynchronous HTTP POST channel. It sends one request at a time, watches
// it with a poll timer and reports the outcome through exactly one event:
// GetRes (text reply), GetResByteA (byte reply), InetError (failure or
// time-out). A request while another is in flight is refused with InetBusy.
// The channel knows nothing about queries or JSON: it moves a body to an
// address and a reply back.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

class Inet : public QObject
{
    Q_OBJECT

public:
    // Ready states of the request in flight, as the poll tick reads them.
    enum ReadyState {
        Uninitialised = 0, // nothing sent yet
        Opened = 1,
        Sent = 2,          // request on its way, no reply headers yet
        Receiving = 3,     // reply headers or body bytes have arrived
        Complete = 4,      // finished (successfully or not)
    };

    // Poll timing shared by every channel: the timer interval in milliseconds,
    // the ticks allowed before an answer starts, and the ticks allowed in all
    // once the answer is arriving. A channel reads them at each send.
    struct Timing
    {
        int intervalMs = 10;
        int answerTicks = 1000;
        int totalTicks = 6000;
    };
    static Timing PollTiming();
    static void SetPollTiming(const Timing &timing);

    explicit Inet(QObject *parent = nullptr);
    ~Inet() override;

    // Sends postStr (as its UTF-8 bytes) as the body of a POST to httpAddr.
    // resType 0 asks for a text reply, any other value for a byte reply that
    // comes back with OwnerID.
    void Execute(const QString &httpAddr, const QString &postStr, int resType, int OwnerID);
    // The same with a byte body, sent as the raw bytes.
    void Execute2(const QString &httpAddr, const QByteArray &postCC, int resType, int OwnerID);
    // A form (application/x-www-form-urlencoded) body, text reply.
    void ExecuteForm(const QString &httpAddr, const QByteArray &form);

    // The HTTP status of the last request that completed (0 when it failed
    // without one, timed out, or none has completed since the last send).
    // Read from an event handler, it tells a missing script (404) from
    // other failures.
    int LastStatus() const { return m_lastStatus; }

    // 0 or 4 means idle: a new request may be sent.
    int ReadyState() const;

signals:
    void GetRes(const QString &text);
    void GetResByteA(const QByteArray &bytes, int ownerId);
    void InetError(const QString &text);
    void InetBusy();

private:
    void Send(const QString &httpAddr, const QByteArray &body, const QByteArray &contentType, int resType,
              int OwnerID);
    void Tick();
    // Ends the request in flight without reporting it: abort, timer off, counter 0.
    void Finish();
    void ReportCompleted();

    QNetworkAccessManager *m_http = nullptr;
    QNetworkReply *m_reply = nullptr;
    QTimer *tmrReader = nullptr;
    int m_resType = 0;
    int m_ownerId = 0;
    int m_ticks = 0;
    int m_lastStatus = 0;
    int m_answerTicks = 1000;
    int m_totalTicks = 6000;
};
