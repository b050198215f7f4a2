// Shared pieces of the record-window tests: a real record server with two
// departments and three accounts, statements sent straight to it, refusals
// made by the database itself, and a main window signed in as one account.
#pragma once

#include "app/appglobals.h"
#include "app/sharedstate.h"
#include "net/rowreader.h"
#include "records/frmmain.h"
#include "core/recordlist.h"
#include "support/msgboxrecorder.h"
#include "support/realdata.h"
#include "support/serverlauncher.h"
#include "support/tempprogramfolder.h"
#include "support/teststatements.h"

#include <QComboBox>
#include <QDate>
#include <QDeadlineTimer>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

namespace records_fixture {

inline constexpr int kWait = 20000;

inline QString DaysAgo(int days)
{
    return QDate::currentDate().addDays(-days).toString(QStringLiteral("yyyy-MM-dd"));
}

// The server and the client's shared state for one test executable:
// departments 1 "骨科" and 2 "外科" (type 1, as the personal sign-in lists
// them); accounts 101 "张医生" and 102 "李医生" of department 1, 201
// "王医生" of department 2.
class RecordsServer
{
public:
    RecordsServer() : server(std::make_unique<ServerLauncher>()) {}
    ~RecordsServer() { StopRestarted(); }

    // Fails the calling test when the set-up does not work.
    bool Start(QString *error)
    {
        if (!server->isRunning()) {
            *error = server->errorString();
            return false;
        }
        if (!TestArchive::Seed(*server, {{"骨科", "GK", 1}, {"外科", "WK", 1}},
                               {{101, "张医生", 1}, {102, "李医生", 1}, {201, "王医生", 2}}, error))
            return false;
        SetRecordServerBase(server->baseUrl());
        SetQueryToken(server->token());
        // A server that signs users in takes image fetches only with a
        // session in their body; its operator key stands in for one here.
        if (server->sessions())
            SetSessionKey(server->token());
        FillDepartmentList({{1, QStringLiteral("骨科"), QStringLiteral("GK")},
                            {2, QStringLiteral("外科"), QStringLiteral("WK")}});
        FillAccountList({{1, QStringLiteral("张医生"), 1, 101, 0},
                         {2, QStringLiteral("李医生"), 1, 102, 0},
                         {3, QStringLiteral("王医生"), 2, 201, 0}});
        return true;
    }

    // One statement (without token) straight to the query script.
    QString Statement(const QString &sql) const { return TestArchive::Statement(*server, sql); }

    // INSERT INTO <table> SET <assignments>; the new ID or -1.
    int Insert(const QString &table, const QString &assignments) const
    {
        return TestArchive::Insert(*server, QStringLiteral("INSERT INTO ") + table + QStringLiteral(" SET ") + assignments);
    }

    // A record of an account, dated days back; further assignments appended.
    int InsertRecord(const QString &name, int adder, int department, int secret, int days = 0,
                     const QString &more = QString()) const
    {
        QString fields = QStringLiteral("name='%1',departmentnum=%2,addperson=%3,secret=%4,changenum=changenum+1,"
                                        "date='%5'")
                             .arg(name)
                             .arg(department)
                             .arg(adder)
                             .arg(secret)
                             .arg(DaysAgo(days));
        if (!more.isEmpty())
            fields += QLatin1Char(',') + more;
        return Insert(QStringLiteral("info"), fields);
    }

    // One column of one row as text ("" when the row or column is missing).
    QString Value(const QString &table, const QString &column, const QString &where) const
    {
        return TestArchive::Value(*server, table, column, where);
    }
    QString RecordValue(int id, const QString &column) const
    {
        return Value(QStringLiteral("info"), column, QStringLiteral("ID=") + QString::number(id));
    }
    QString Favourites(int account) const
    {
        return Value(QStringLiteral("doctor"), QStringLiteral("favorite"),
                     QStringLiteral("number=") + QString::number(account));
    }

    // Refusals by the database itself: a trigger that aborts the statements
    // of one kind on one table (the server then answers "adderror" or
    // "updateerror"), and its removal. SQLite back end only.
    bool CanRefuse() const { return !server->usesMariaDb(); }
    bool Refuse(const QString &name, const QString &event, const QString &table, const QString &when = QString())
    {
        return RunOnDatabase(QStringLiteral("CREATE TRIGGER %1 BEFORE %2 ON %3 %4 BEGIN SELECT RAISE(ABORT, "
                                            "'refused by test'); END")
                                 .arg(name, event, table, when.isEmpty() ? QString() : QStringLiteral("WHEN ") + when));
    }
    bool StopRefusing(const QString &name) { return RunOnDatabase(QStringLiteral("DROP TRIGGER ") + name); }

    // An outage: Stop() ends the server; Restart() serves the same data on
    // the same port again, so every window's address stays valid. SQLite
    // back end only (the launcher keeps the MariaDB settings to itself).
    bool CanRestart() const { return !server->usesMariaDb(); }
    void Stop()
    {
        server->stop();
        StopRestarted();
    }
    bool IsRunning() const
    {
        return server->isRunning() || (m_restarted && m_restarted->state() == QProcess::Running);
    }
    bool Restart(QString *error)
    {
        if (IsRunning())
            return true;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString &key : env.keys()) {
            if (key.startsWith(QLatin1String("MEDIFOLIO_")))
                env.remove(key);
        }
        QStringList arguments{QStringLiteral("serve"), QStringLiteral("--data"), server->dataDir(),
                              QStringLiteral("--listen"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                              QString::number(server->port())};
        // A server with sessions comes back with sessions and the same
        // operator key, which the fixture statements carry.
        if (server->sessions()) {
            const QString keyFile = server->dataDir() + QStringLiteral("/restart-operator.key");
            QFile key(keyFile);
            if (!key.open(QIODevice::WriteOnly | QIODevice::Truncate)
                || !key.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
                || key.write(server->token().toLatin1()) != server->token().size() || !key.flush()) {
                *error = QStringLiteral("cannot write the operator key file: ") + key.errorString();
                return false;
            }
            arguments << QStringLiteral("--auth") << QStringLiteral("sessions") << QStringLiteral("--operator-key-file")
                      << keyFile;
        }
        static const QRegularExpression listening(QStringLiteral("listening on http://127\\.0\\.0\\.1:(\\d+)/"));
        // The port may stay taken for a moment after the stop.
        QDeadlineTimer deadline(30000);
        while (!deadline.hasExpired()) {
            m_restarted = std::make_unique<QProcess>();
            m_restarted->setProcessEnvironment(env);
            m_restarted->setStandardErrorFile(server->dataDir() + QStringLiteral("/server-restarted.log"));
            m_restarted->start(QString::fromUtf8(MEDIFOLIO_SERVER_BINARY), arguments);
            QByteArray printed;
            while (m_restarted->state() != QProcess::NotRunning && !deadline.hasExpired()) {
                m_restarted->waitForReadyRead(200);
                printed += m_restarted->readAllStandardOutput();
                if (listening.match(QString::fromUtf8(printed)).hasMatch())
                    return true;
            }
            *error = QString::fromUtf8(printed);
            StopRestarted();
            QTest::qWait(200);
        }
        return false;
    }

    std::unique_ptr<ServerLauncher> server;

private:
    void StopRestarted()
    {
        if (!m_restarted)
            return;
        m_restarted->terminate();
        if (!m_restarted->waitForFinished(10000))
            m_restarted->kill();
        m_restarted->waitForFinished(5000);
        m_restarted.reset();
    }

    std::unique_ptr<QProcess> m_restarted;

    bool RunOnDatabase(const QString &sql)
    {
        const QString connection = QStringLiteral("records-fixture");
        bool ok = false;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
            db.setDatabaseName(server->dataDir() + QStringLiteral("/medifolio.db"));
            if (db.open()) {
                QSqlQuery query(db);
                ok = query.exec(sql);
                if (!ok)
                    qWarning() << query.lastError().text();
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(connection);
        return ok;
    }
};

// A main window signed in as one account, with counters for its list events;
// optionally it claims each filled list as copied.
struct MainWatch
{
    int fills = 0;
    int empties = 0;
    bool claimCopy = false;
    QList<bool> copyFlags; // isCopyList as each fill event arrived
};

inline frmMain *OpenMain(int edition, int account, int department, std::shared_ptr<MainWatch> watch)
{
    SetEdition(edition);
    CurrentAccount() = SignedInAccount{account, department, 0};
    auto *window = new frmMain;
    QObject::connect(window, &frmMain::ListViewLoadSuccess, window,
                     [watch](QTreeWidget *, bool &isCopyList) {
                         watch->copyFlags.append(isCopyList);
                         ++watch->fills;
                         if (watch->claimCopy)
                             isCopyList = true;
                     });
    QObject::connect(window, &frmMain::FindListEmpty, window, [watch] { ++watch->empties; });
    window->show();
    return window;
}

inline bool WaitForFill(const std::shared_ptr<MainWatch> &watch, int previous)
{
    return QTest::qWaitFor([watch, previous] { return watch->fills > previous; }, kWait);
}

inline bool WaitForEmpty(const std::shared_ptr<MainWatch> &watch, int previous)
{
    return QTest::qWaitFor([watch, previous] { return watch->empties > previous; }, kWait);
}

inline QStringList ListNames(const QTreeWidget *list)
{
    QStringList names;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        names << list->topLevelItem(i)->text(ColName);
    return names;
}

inline QTreeWidgetItem *RowWithId(const QTreeWidget *list, int id)
{
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        if (RowTag(list->topLevelItem(i)) == QString::number(id))
            return list->topLevelItem(i);
    }
    return nullptr;
}

// Chinese clinical details of exactly 'length' characters as a multi-line
// field holds them: line breaks are single line feeds (the field turns a
// typed or pasted CR LF into one).
inline QString DetailsText(int length, int seed = 1)
{
    QString text = RealData::LongChineseText(length * 2, seed);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.truncate(length);
    if (text.back().isHighSurrogate())
        text[text.size() - 1] = QChar(0x3002);
    return text;
}

// Selects the row of a record as a click would; false when it is not listed.
inline bool SelectRecord(QTreeWidget *list, int id)
{
    QTreeWidgetItem *row = RowWithId(list, id);
    if (!row)
        return false;
    list->clearSelection();
    list->setCurrentItem(row);
    row->setSelected(true);
    return true;
}

// Types text into a widget key by key, as a user would; characters outside
// Latin-1 arrive as key events carrying their text.
inline void TypeText(QWidget *widget, const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x80)
            QTest::keyClick(widget, char(c.unicode()));
        else
            QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

// The controls that Tab visits in a shown window, starting from the one
// with the focus: the object name of each focus widget (a combo's or a date
// picker's line edit counts as the control), one per Tab press, until the walk comes back to the
// first or after 'limit' presses.
inline QStringList TabWalk(QWidget *window, int limit = 40)
{
    const auto named = [window](QWidget *widget) {
        // Up from the inner widgets Qt gives a control (unnamed or "qt_...").
        while (widget && widget != window) {
            if (qobject_cast<QComboBox *>(widget->parentWidget())) {
                widget = widget->parentWidget();
                break;
            }
            if (!widget->objectName().isEmpty() && !widget->objectName().startsWith(QLatin1String("qt_")))
                break;
            widget = widget->parentWidget();
        }
        return widget ? widget->objectName() : QString();
    };
    QStringList visited;
    QWidget *first = window->focusWidget();
    if (!first)
        return visited;
    visited << named(first);
    for (int i = 0; i < limit; ++i) {
        QTest::keyClick(window->focusWidget(), Qt::Key_Tab);
        QWidget *now = window->focusWidget();
        if (now == first)
            break;
        visited << named(now);
    }
    return visited;
}

// Visible windows of a class among the children of a window.
template <typename T>
QList<T *> VisibleChildren(const QObject *parent)
{
    QList<T *> visible;
    for (T *child : parent->findChildren<T *>()) {
        if (child->isVisible())
            visible << child;
    }
    return visible;
}

} // namespace records_fixture
