/*
 * Checks for a newer version using one HC link owned by the object. StartSearch posts an empty
 * request for "update/ver.ini" on the forum server under task 1. OnResponse records the first
 * field as the newest version and, when it differs from VersionText(), offers the download;
 * choosing Ok emits GetUpdate. Any failed request only shows a message.
 */
#include "signin/updateme.h"

#include "app/appglobals.h"
#include "app/msgbox.h"
#include "net/hc.h"

namespace {
const int kTaskVersionFile = 1;
}

UpDateMe::UpDateMe(QObject *parent) : QObject(parent), HC1(new HC(this))
{
    HC1->setObjectName(QStringLiteral("HC1"));
    connect(HC1, &HC::ResponseSuccess, this, &UpDateMe::OnResponse);
    connect(HC1, &HC::ResponseError, this, &UpDateMe::OnError);
}

void UpDateMe::StartSearch(const QString &hostAddr, int major, int minor, int revision)
{
    Q_UNUSED(hostAddr);
    Q_UNUSED(major);
    Q_UNUSED(minor);
    Q_UNUSED(revision);
    HC1->InitializePost(ForumServerBase() + QStringLiteral("update/ver.ini"));
    // The version file is a plain file: the request has an empty body.
    HC1->ExecuteRemoteQuery(QString(), kTaskVersionFile);
}

void UpDateMe::OnResponse(const QString &text, int TaskId, int extId)
{
    Q_UNUSED(extId);
    if (TaskId != kTaskVersionFile)
        return;
    const QStringList fields = text.split(QLatin1Char('*'));
    // A reply that does not split into exactly four fields, for example only three, is dropped
    // silently and records no version.
    if (fields.size() != 4)
        return;
    SetNewestVersion(fields.first());
    // A matching version ends the check without a message.
    if (fields.first() == VersionText())
        return;
    const auto answer = MsgBox(QStringLiteral("检测到有新版本，请到官网下载！"), MsgIcon::Information,
                               QStringLiteral("新版本") + AppTitle(),
                               QMessageBox::Ok | QMessageBox::Cancel);
    if (answer == QMessageBox::Ok)
        emit GetUpdate();
}

void UpDateMe::OnError(const QString &text, int TaskId, int extId)
{
    Q_UNUSED(text);
    Q_UNUSED(TaskId);
    Q_UNUSED(extId);
    MsgBox(QStringLiteral("软件更新服务不可用！"));
}
