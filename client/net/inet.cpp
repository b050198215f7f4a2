#include "net/inet.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <QTimer>
#include <QUrl>

namespace {

Inet::Timing &SharedTiming()
{
    static Inet::Timing timing;
    return timing;
}

// The charset parameter of a Content-Type value, empty when there is none.
QByteArray CharsetOf(const QByteArray &contentType)
{
    const QList<QByteArray> parts = contentType.split(';');
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray param = parts.at(i).trimmed();
        const qsizetype eq = param.indexOf('=');
        if (eq < 0 || param.left(eq).trimmed().toLower() != "charset")
            continue;
        QByteArray value = param.mid(eq + 1).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        return value;
    }
    return {};
}

// Decodes a text reply by the charset the server names; UTF-8 when it names
// none or names one that cannot be decoded here.
QString DecodeReplyText(const QByteArray &body, const QByteArray &contentType)
{
    const QByteArray charset = CharsetOf(contentType);
    if (!charset.isEmpty()) {
        QStringDecoder decoder(charset.constData());
        if (decoder.isValid())
            return decoder.decode(body);
    }
    return QString::fromUtf8(body);
}

// Failure text for a request that did not complete with status 200 or 404:
// another status, or a transport failure (with no status, or after a 200
// whose body could not be read in full).
QString FailureText(QNetworkReply *reply)
{
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && status.toInt() != 200)
        return QStringLiteral("服务器返回错误（HTTP %1）！").arg(status.toInt());
    switch (reply->error()) {
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("无法连接到服务器！");
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("找不到服务器！");
    case QNetworkReply::TimeoutError:
        return QStringLiteral("连接超时！");
    default:
        return QStringLiteral("网络连接失败！");
    }
}

} // namespace

Inet::Timing Inet::PollTiming()
{
    return SharedTiming();
}

void Inet::SetPollTiming(const Timing &timing)
{
    SharedTiming() = timing;
}

Inet::Inet(QObject *parent)
    : QObject(parent)
    , m_http(new QNetworkAccessManager(this))
    , tmrReader(new QTimer(this))
{
    tmrReader->setInterval(SharedTiming().intervalMs);
    connect(tmrReader, &QTimer::timeout, this, &Inet::Tick);
}

Inet::~Inet()
{
    if (m_reply) {
        m_reply->abort();
        delete m_reply;
    }
}

void Inet::Execute(const QString &httpAddr, const QString &postStr, int resType, int OwnerID)
{
    Send(httpAddr, postStr.toUtf8(), QByteArrayLiteral("text/plain; charset=UTF-8"), resType, OwnerID);
}

void Inet::Execute2(const QString &httpAddr, const QByteArray &postCC, int resType, int OwnerID)
{
    Send(httpAddr, postCC, QByteArrayLiteral("application/octet-stream"), resType, OwnerID);
}

void Inet::ExecuteForm(const QString &httpAddr, const QByteArray &form)
{
    Send(httpAddr, form, QByteArrayLiteral("application/x-www-form-urlencoded"), 0, 0);
}

int Inet::ReadyState() const
{
    if (!m_reply)
        return Uninitialised;
    if (m_reply->isFinished())
        return Complete;
    // The status attribute is set as soon as the reply headers have been read.
    if (m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()
        || m_reply->bytesAvailable() > 0)
        return Receiving;
    return Sent;
}

void Inet::Send(const QString &httpAddr, const QByteArray &body, const QByteArray &contentType, int resType,
                int OwnerID)
{
    const int state = ReadyState();
    if (state != Uninitialised && state != Complete) {
        emit InetBusy();
        return;
    }
    // A request that completed but was not yet seen by a tick is replaced
    // without being reported.
    if (m_reply) {
        tmrReader->stop();
        m_reply->deleteLater();
        m_reply = nullptr;
    }

    m_resType = resType;
    m_ownerId = OwnerID;
    m_lastStatus = 0;
    QNetworkRequest request{QUrl(httpAddr)};
    // Bodies are labelled for what they are: a statement or a picture never
    // as a form, since a server (or a proxy) that parses forms caps them at a
    // few kilobytes; only the small sign-in forms are sent as forms.
    request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    m_reply = m_http->post(request, body);
    if (!m_reply)
        return;

    const Timing timing = SharedTiming();
    m_answerTicks = timing.answerTicks;
    m_totalTicks = timing.totalTicks;
    m_ticks = 0;
    tmrReader->setInterval(timing.intervalMs);
    tmrReader->start();
}

void Inet::Tick()
{
    ++m_ticks;
    switch (ReadyState()) {
    case Complete:
        ReportCompleted();
        break;
    case Opened:
    case Sent:
        if (m_ticks >= m_answerTicks) {
            Finish();
            emit InetError(QStringLiteral("连接超时！"));
        }
        break;
    case Receiving:
        if (m_ticks >= m_totalTicks) {
            Finish();
            emit InetError(QStringLiteral("连接超时！"));
        }
        break;
    default:
        break;
    }
}

void Inet::Finish()
{
    tmrReader->stop();
    m_ticks = 0;
    if (m_reply) {
        QNetworkReply *reply = m_reply;
        m_reply = nullptr;
        reply->abort();
        reply->deleteLater();
    }
}

void Inet::ReportCompleted()
{
    // The channel is idle before any event is raised, so a handler may send
    // the next request on this channel at once.
    tmrReader->stop();
    m_ticks = 0;
    QNetworkReply *reply = m_reply;
    m_reply = nullptr;
    reply->deleteLater();

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    m_lastStatus = status;
    if (status == 200 && reply->error() == QNetworkReply::NoError) {
        const QByteArray body = reply->readAll();
        if (m_resType != 0)
            emit GetResByteA(body, m_ownerId);
        else
            emit GetRes(DecodeReplyText(body, reply->rawHeader("Content-Type")));
    } else if (status == 404) {
        emit InetError(QStringLiteral("无效网络地址！"));
    } else {
        emit InetError(FailureText(reply));
    }
}
