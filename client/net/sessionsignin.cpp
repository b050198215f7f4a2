/*
 * Reads the JSON answers of the session form scripts, posts those forms one at a time over a
 * private link, and ends a held session at shutdown. A SessionRequest sets its pending flag in
 * Post and clears it in either link handler before emitting, so a slot may post again at once. A
 * 404 is reported as NotOffered and any other failure as Failed. Forms are name/value lists built
 * by static helpers and percent-encoded by EncodeForm. EndSession clears the key first, then waits
 * on a local event loop that an answer, a failure or a timer stops.
 */
#include "net/sessionsignin.h"

#include "app/appglobals.h"
#include "app/sharedstate.h"
#include "codec/jsonreader.h"
#include "net/hc.h"
#include "net/rowreader.h"

#include <QEventLoop>
#include <QTimer>
#include <QUrl>

namespace {

// Every request here is posted under this one task number, which LastStatus also passes to
// HttpStatus.
const qint16 kTask = 1;

bool IsHexDigit(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

} // namespace

SessionReply SessionReply::Parse(const QString &text)
{
    SessionReply reply;
    const JsonValue object = ParseJson(text);
    // Anything but an object (an array, a bare word, broken text) returns the default reply, and
    // its empty result differs from every named result.
    if (!object.isObject())
        return reply;
    ReadText(object, QStringLiteral("result"), reply.result);
    ReadText(object, QStringLiteral("session"), reply.session);
    // A missing field reads as 0, and a value that does not convert keeps the 0 default.
    ReadInt(object, QStringLiteral("number"), reply.number);
    ReadInt(object, QStringLiteral("departmentnum"), reply.departmentnum);
    ReadInt(object, QStringLiteral("power"), reply.power);
    ReadText(object, QStringLiteral("docname"), reply.docname);
    ReadInt(object, QStringLiteral("uid"), reply.uid);
    ReadText(object, QStringLiteral("username"), reply.username);
    ReadInt(object, QStringLiteral("seconds"), reply.seconds);
    ReadInt(object, QStringLiteral("id"), reply.id);
    ReadText(object, QStringLiteral("password"), reply.password);
    ReadText(object, QStringLiteral("expires"), reply.expires);
    ReadText(object, QStringLiteral("reason"), reply.reason);
    const JsonValue &departments = object.value(QStringLiteral("departments"));
    if (departments.isArray()) {
        // The array is read one-based. An element that is not an object gives an entry with ID 0,
        // which is dropped below.
        for (int i = 1; i <= departments.size(); ++i) {
            const JsonValue &row = departments.at(i);
            DepartmentEntry entry;
            ReadInt(row, QStringLiteral("ID"), entry.ID);
            ReadText(row, QStringLiteral("departname"), entry.departname);
            ReadText(row, QStringLiteral("code"), entry.code);
            // A row without an ID names no department an account could join.
            if (entry.ID > 0)
                reply.departments << entry;
        }
    }
    return reply;
}

bool SessionReply::HasUsableSession() const
{
    // Length is tested before content, so 31 or 129 digits are refused without a scan and an empty
    // key fails at once.
    if (session.size() < 32 || session.size() > 128)
        return false;
    for (QChar c : session) {
        if (!IsHexDigit(c))
            return false;
    }
    return true;
}

SessionRequest::SessionRequest(QObject *parent)
    : QObject(parent)
    , m_link(new HC(this))
{
    m_link->setObjectName(QStringLiteral("HCSession"));
    // Clearing m_pending before emitting lets an Answered slot call Post again straight away.
    connect(m_link, &HC::ResponseSuccess, this, [this](const QString &text) {
        m_pending = false;
        emit Answered(SessionReply::Parse(text));
    });
    connect(m_link, &HC::ResponseError, this, [this](const QString &text, int TaskId) {
        m_pending = false;
        // Only a 404 for this task means the script is absent. Any other status or a transport
        // failure goes to Failed with the link's text.
        if (m_link->HttpStatus(TaskId) == 404)
            emit NotOffered();
        else
            emit Failed(text);
    });
}

void SessionRequest::Post(const char *script, const Form &form)
{
    // A second Post while one is on its way is dropped without any signal.
    if (m_pending)
        return;
    m_pending = true;
    // The base address is read at each post, so a server address changed since construction
    // applies to the next form.
    m_link->InitializePost(RecordServerBase() + QString::fromLatin1(script));
    m_link->ExecuteForm(EncodeForm(form), kTask);
}

int SessionRequest::LastStatus() const
{
    return m_link->HttpStatus(kTask);
}

SessionRequest::Form SessionRequest::ForumSignInForm(int edition, const QString &user, const QString &password)
{
    return {{QStringLiteral("edition"), QString::number(edition)},
            {QStringLiteral("user"), user},
            {QStringLiteral("password"), password}};
}

SessionRequest::Form SessionRequest::NumberSignInForm(int number, const QString &password)
{
    // The edition is always "2" here, whereas ForumSignInForm sends the caller's edition.
    return {{QStringLiteral("edition"), QStringLiteral("2")},
            {QStringLiteral("number"), QString::number(number)},
            {QStringLiteral("password"), password}};
}

SessionRequest::Form SessionRequest::PasswordChangeForm(int number, const QString &password,
                                                        const QString &newPassword)
{
    return {{QStringLiteral("number"), QString::number(number)},
            {QStringLiteral("password"), password},
            {QStringLiteral("newpassword"), newPassword}};
}

SessionRequest::Form SessionRequest::RegisterForm(const QString &user, const QString &password,
                                                  const QString &docname, int departmentnum, const QString &phone)
{
    return {{QStringLiteral("user"), user},
            {QStringLiteral("password"), password},
            {QStringLiteral("docname"), docname},
            {QStringLiteral("departmentnum"), QString::number(departmentnum)},
            {QStringLiteral("phone"), phone}};
}

SessionRequest::Form SessionRequest::AccountCreateForm(const QString &session, int number, const QString &docname,
                                                       int power)
{
    return {{QStringLiteral("session"), session},
            {QStringLiteral("action"), QStringLiteral("create")},
            {QStringLiteral("number"), QString::number(number)},
            {QStringLiteral("docname"), docname},
            {QStringLiteral("power"), QString::number(power)}};
}

SessionRequest::Form SessionRequest::AccountResetForm(const QString &session, int number)
{
    return {{QStringLiteral("session"), session},
            {QStringLiteral("action"), QStringLiteral("reset")},
            {QStringLiteral("number"), QString::number(number)}};
}

QByteArray SessionRequest::EncodeForm(const Form &form)
{
    QByteArray body;
    for (const auto &[name, value] : form) {
        // The separator goes before every pair but the first. For example, ("user","a
        // b"),("pw","x&y") gives user=a%20b&pw=x%26y.
        if (!body.isEmpty())
            body += '&';
        body += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    return body;
}

void EndSession(int waitMs)
{
    if (!HoldsSession())
        return;
    const QString key = SessionKey();
    // The key is cleared before any network step, so it is forgotten even when no server address
    // is set or no answer comes.
    SetSessionKey(QString());
    if (RecordServerBase().isEmpty())
        return;
    HC link;
    QEventLoop loop;
    QObject::connect(&link, &HC::ResponseSuccess, &loop, &QEventLoop::quit);
    QObject::connect(&link, &HC::ResponseError, &loop, &QEventLoop::quit);
    // The loop quits on whichever comes first: an answer, a failure, or waitMs elapsing. The
    // timer's context is the loop, so it cannot fire after the function returns.
    QTimer::singleShot(waitMs, &loop, &QEventLoop::quit);
    link.InitializePost(RecordServerBase() + QString::fromLatin1(SessionRequest::SignOutScript));
    // The saved copy is sent because the shared key was already cleared.
    link.ExecuteRemoteQuery(key, kTask);
    loop.exec();
    // Leaving the scope aborts a request that is still on its way.
}
