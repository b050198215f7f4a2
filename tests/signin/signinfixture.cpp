/*
 * Helpers for sign-in tests that point the client's global query token and server bases at a
 * launched test server, run statements and inserts through that server, seed accounts with the
 * server's admin command, and inspect or tear down the widgets a test opened. RunStatement and
 * InsertRow read the port and token that PointClientAt stored, so PointClientAt must run first.
 */
#include "signinfixture.h"

#include "app/appglobals.h"
#include "app/sharedstate.h"
#include "net/queryprotocol.h"
#include "support/realdata.h"
#include "support/teststatements.h"

#include <QApplication>
#include <QDesktopServices>
#include <QPointer>
#include <QtTest>

void PointClientAt(const ServerLauncher &server)
{
    SetQueryToken(server.token());
    SetRecordServerBase(server.baseUrl());
    SetForumServerBase(server.baseUrl());
}

QString RunStatement(const QString &statement)
{
    return TestArchive::Statement(QUrl(RecordServerBase()).port(), QueryToken(), statement);
}

// Any reply whose word is not New gives -1.
int InsertRow(const QString &statement)
{
    const QString reply = RunStatement(statement);
    return ReplyWordOf(reply) == ReplyWord::New ? NewIdOf(reply) : -1;
}

// An empty string when the admin command exits with a nonzero code.
QString Output(const ServerLauncher &server, const QStringList &arguments)
{
    QString out;
    return server.admin(arguments, &out) == 0 ? out.trimmed() : QString();
}

// One department, then one account per hostile name numbered from 700; it stops at the first
// failure, so if the third account fails, 700 and 701 remain.
bool SeedHostileAccounts(const ServerLauncher &server)
{
    const QString department = Output(server, {"add-department", "--name", "骨科", "--type", "1"});
    if (department.toInt() <= 0)
        return false;
    const QStringList names = RealData::HostileTexts();
    for (int i = 0; i < names.size(); ++i) {
        if (server.admin({"add-account", "--number", QString::number(700 + i), "--name", names.at(i),
                          "--department", department})
            != 0)
            return false;
    }
    return true;
}

QVector<int> TreeRowIds()
{
    QVector<int> ids;
    // Starts at 1, so the first entry of TreeRows is left out.
    for (int i = 1; i < TreeRows().size(); ++i)
        ids << TreeRows().at(i).ID;
    return ids;
}

void DeleteTopLevelWindows()
{
    // Child dialogs go with their parents; only free windows are deleted here.
    QList<QPointer<QWidget>> windows;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (!widget->parentWidget())
            windows << widget;
    }
    // A window destroyed while an earlier one was deleted leaves a null pointer here, and deleting
    // null does nothing.
    for (const QPointer<QWidget> &window : windows)
        delete window.data();
}

UrlRecorder::UrlRecorder()
{
    // Opened http and https links go to this object's Open slot instead of a browser, until the
    // destructor removes both handlers.
    QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "Open");
    QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "Open");
}

UrlRecorder::~UrlRecorder()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

QStringList TabChain(QWidget *first, int limit)
{
    const auto nameOf = [](QWidget *widget) {
        while (widget && widget->objectName().isEmpty())
            widget = widget->parentWidget();
        return widget ? widget->objectName() : QStringLiteral("<none>");
    };
    first->setFocus(Qt::TabFocusReason);
    // Lets the focus change take effect before the focus widget is read.
    QCoreApplication::processEvents();
    QStringList chain{nameOf(QApplication::focusWidget())};
    for (int i = 0; i < limit; ++i) {
        QWidget *focused = QApplication::focusWidget();
        if (!focused)
            break;
        QTest::keyClick(focused, Qt::Key_Tab);
        const QString name = nameOf(QApplication::focusWidget());
        if (name == chain.first())
            break;
        chain << name;
    }
    return chain;
}
