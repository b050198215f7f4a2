/*
 * Routes every server request by task number: PrepareChannel checks the endpoint and number, grows
 * the channel table and stores the caller's extId, then that task's Inet sends the body. Each
 * channel's events are relayed by lambdas bound to its task number, with text replies first
 * passing ScreenReply, so every emitted signal carries the task and the latest extId stored for
 * it.
 */
#include "net/hc.h"

#include "app/msgbox.h"
#include "net/inet.h"

HC::HC(QObject *parent)
    : QObject(parent)
{
    // Task 0's channel exists from construction; the other slots get a channel on first use.
    Inet1.resize(1);
    Inet1[0].inet = CreateChannel(0);
}

void HC::InitializePost(const QString &hostHttpAddr)
{
    m_hostHttpAddr = hostHttpAddr;
}

void HC::ExecuteRemoteQuery(const QString &Query, qint16 TaskId, int extId, int resType,
                            int OwnerID)
{
    if (Inet *inet = PrepareChannel(TaskId, extId))
        inet->Execute(m_hostHttpAddr, Query, resType, OwnerID);
}

void HC::ExecuteRemoteQuery2(const QByteArray &QueryCC, qint16 TaskId, int extId, int resType,
                             int OwnerID)
{
    if (Inet *inet = PrepareChannel(TaskId, extId))
        inet->Execute2(m_hostHttpAddr, QueryCC, resType, OwnerID);
}

void HC::ExecuteForm(const QByteArray &form, qint16 TaskId, int extId)
{
    if (Inet *inet = PrepareChannel(TaskId, extId))
        inet->ExecuteForm(m_hostHttpAddr, form);
}

int HC::HttpStatus(int TaskId) const
{
    // Negative, out-of-range or never-used tasks read as 0 without indexing past the vector, for
    // example task 9 on a five-slot table.
    if (TaskId < 0 || std::size_t(TaskId) >= Inet1.size() || !Inet1[std::size_t(TaskId)].inet)
        return 0;
    return Inet1[std::size_t(TaskId)].inet->LastStatus();
}

Inet *HC::PrepareChannel(qint16 TaskId, int extId)
{
    // Each refusal shows a critical message and returns null, so the calling Execute method sends
    // nothing.
    if (m_hostHttpAddr.isEmpty()) {
        MsgBox(QStringLiteral("服务器地址未设置！"), MsgIcon::Critical, QStringLiteral("错误"));
        return nullptr;
    }
    if (TaskId < 0) {
        MsgBox(QStringLiteral("TaskID 不能为负！"), MsgIcon::Critical, QStringLiteral("错误"));
        return nullptr;
    }
    const auto task = static_cast<std::size_t>(TaskId);
    // New slots start with null inets; for example, task 7 on a one-slot table adds slots 1 to 7,
    // and only slot 7 gets a channel below.
    if (task >= Inet1.size())
        Inet1.resize(task + 1);
    Channel &channel = Inet1[task];
    if (!channel.inet)
        channel.inet = CreateChannel(TaskId);
    // Stored before the channel's busy test: a call refused as busy still
    // replaces the number that the request in flight is reported with.
    channel.extId = QString::number(extId);
    return channel.inet;
}

Inet *HC::CreateChannel(int task)
{
    auto *inet = new Inet(this);
    // The lambdas capture the task index, not a reference to the slot, so later growth of the
    // vector cannot leave them pointing at moved storage.
    connect(inet, &Inet::GetRes, this, [this, task](const QString &text) { OnText(task, text); });
    connect(inet, &Inet::GetResByteA, this, [this, task](const QByteArray &bytes, int ownerId) {
        emit ResponseSuccess2(bytes, task, StoredExtId(task), ownerId);
    });
    connect(inet, &Inet::InetError, this, [this, task](const QString &text) {
        emit ResponseError(text, task, StoredExtId(task));
    });
    connect(inet, &Inet::InetBusy, this, [this, task] { emit HCBusy(task); });
    return inet;
}

int HC::StoredExtId(int task) const
{
    // For example, a stored "42" gives 42.
    return Inet1[static_cast<std::size_t>(task)].extId.toInt(); // not a number reads as 0
}

QString HC::ScreenReply(const QString &text, QString *passed)
{
    if (text.startsWith(QLatin1String("<!DOCTYPE")))
        return QStringLiteral("未连接到服务器！请检查服务器设置");
    if (text.contains(QLatin1String("<b>Warning</b>")))
        return QStringLiteral("服务器操作异常！");
    *passed = text;
    // For example, "ok\r\n" passes as "ok", while a lone line feed is kept.
    passed->remove(QLatin1String("\r\n"));
    return {};
}

void HC::OnText(int task, const QString &text)
{
    QString passed;
    const QString failure = ScreenReply(text, &passed);
    if (failure.isEmpty())
        emit ResponseSuccess(passed, task, StoredExtId(task));
    else
        emit ResponseError(failure, task, StoredExtId(task));
}
