#include "signinfixture.h"

#include "app/appglobals.h"
#include "net/hc.h"
#include "net/queryprotocol.h"

#include <QApplication>
#include <QDesktopServices>
#include <QPointer>
#include <QSignalSpy>

void PointClientAt(const ServerLauncher &server)
{
    SetQueryToken(server.token());
    SetRecordServerBase(server.baseUrl());
    SetForumServerBase(server.baseUrl());
}

QString RunStatement(const QString &statement)
{
    HC hc;
    hc.InitializePost(RecordServerBase() + QStringLiteral("medifolio.php"));
    QSignalSpy replies(&hc, &HC::ResponseSuccess);
    hc.ExecuteRemoteQuery(QueryText(statement), 1);
    if (!replies.wait(15000))
        return QString();
    return replies.first().first().toString();
}

int InsertRow(const QString &statement)
{
    const QString reply = RunStatement(statement);
    return ReplyWordOf(reply) == ReplyWord::New ? NewIdOf(reply) : -1;
}

void DeleteTopLevelWindows()
{
    // Child dialogs go with their parents; only free windows are deleted here.
    QList<QPointer<QWidget>> windows;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (!widget->parentWidget())
            windows << widget;
    }
    for (const QPointer<QWidget> &window : windows)
        delete window.data();
}

UrlRecorder::UrlRecorder()
{
    QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "Open");
    QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "Open");
}

UrlRecorder::~UrlRecorder()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}
