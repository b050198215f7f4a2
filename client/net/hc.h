// The task multiplexer through which every window talks to a server. It keeps
// one request channel per task number, so requests under different task
// numbers run side by side, and reports each outcome as an event carrying the
// task number. Text replies are screened for the shapes in which a web server
// shows that its script did not run properly.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <vector>

class Inet;

class HC : public QObject
{
    Q_OBJECT

public:
    explicit HC(QObject *parent = nullptr);

    // The endpoint URL used by every later request; may be changed at any time.
    void InitializePost(const QString &hostHttpAddr);
    QString HostHttpAddr() const { return m_hostHttpAddr; }

    // Sends Query as a text body under task TaskId. extId comes back with every
    // event of the task; resType 0 asks for a text reply, any other value for
    // a byte reply, which comes back with OwnerID.
    void ExecuteRemoteQuery(const QString &Query, qint16 TaskId, int extId = 0, int resType = 0,
                            int OwnerID = 0);
    // The same with a byte body.
    void ExecuteRemoteQuery2(const QByteArray &QueryCC, qint16 TaskId, int extId = 0,
                             int resType = 0, int OwnerID = 0);
    // A form body (application/x-www-form-urlencoded), text reply.
    void ExecuteForm(const QByteArray &form, qint16 TaskId, int extId = 0);

    // The HTTP status of the task's last completed request, 0 when there was
    // none (see Inet::LastStatus). Lets a ResponseError handler tell a
    // script the server does not have (404) from other failures.
    int HttpStatus(int TaskId) const;

signals:
    void ResponseSuccess(const QString &text, int TaskId, int extId);
    void ResponseError(const QString &text, int TaskId, int extId);
    void ResponseSuccess2(const QByteArray &bytes, int TaskId, int extId, int OwnerID);
    void HCBusy(int TaskId);

private:
    struct Channel
    {
        Inet *inet = nullptr;
        QString extId; // extId of the latest call for this task, as decimal text
    };

    // Checks the endpoint and task number, prepares the task's channel and
    // stores extId; null when a check refused the call.
    Inet *PrepareChannel(qint16 TaskId, int extId);
    Inet *CreateChannel(int task);
    int StoredExtId(int task) const;
    void OnText(int task, const QString &text);
    // Screens a text reply: an empty result means it passed and *passed holds
    // the reply freed of CR LF pairs; otherwise the failure text.
    static QString ScreenReply(const QString &text, QString *passed);

    QString m_hostHttpAddr;
    std::vector<Channel> Inet1; // indexed by task number
};
