// Shared pieces of the sign-in tests: pointing the client at a test server,
// running a statement on the server it points at, admin command output, the
// loaded tree rows, catching what the program asks the desktop to open, and
// clearing away the windows a test left.
#pragma once

#include "support/serverlauncher.h"

#include <QApplication>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVector>
#include <QWidget>

// Query token and both base addresses of the client set to the server's.
void PointClientAt(const ServerLauncher &server);

// Runs one statement on the record server the client is pointed at and
// returns the reply text ("new12", "updateok", JSON rows ...); empty when
// nothing came back.
QString RunStatement(const QString &statement);

// The ID of the row an INSERT made, or -1.
int InsertRow(const QString &statement);

// The trimmed output of an admin command ("add-department" prints the new
// ID); empty when the command failed.
QString Output(const ServerLauncher &server, const QStringList &arguments);

// A department (of type 1) with one account per hostile text, numbered from
// 700 in the order of RealData::HostileTexts(); false when a command failed.
bool SeedHostileAccounts(const ServerLauncher &server);

// The IDs of the loaded tree rows, in their order (the marker row left out).
QVector<int> TreeRowIds();

// Deletes every top-level window that is still there (without the closing
// questions a close would ask).
void DeleteTopLevelWindows();

// The controls Tab visits in a shown, active window, starting from 'first'
// (focused first) until the focus comes back to it; each named by the
// nearest object name from the focused widget up (a combo box for its line
// edit). Stops after 'limit' presses, so a chain that never returns ends.
QStringList TabChain(QWidget *first, int limit = 40);

// The first top-level widget of that class, or nullptr.
template <typename T>
T *FindTopLevel()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *found = qobject_cast<T *>(widget))
            return found;
    }
    return nullptr;
}

// Takes the place of the desktop's handler for http addresses and records
// every address the program asks it to open.
class UrlRecorder : public QObject
{
    Q_OBJECT

public:
    UrlRecorder();
    ~UrlRecorder() override;

    QList<QUrl> opened;

public slots:
    void Open(const QUrl &url) { opened << url; }
};
