// The version check placed invisibly on the sign-in windows: it reads the
// version file from the forum server and, when the newest version differs
// from the running one, offers to take the user to the maker's web site.
#pragma once

#include <QObject>
#include <QString>

class HC;

class UpDateMe : public QObject
{
    Q_OBJECT

public:
    explicit UpDateMe(QObject *parent = nullptr);

    // Starts the check. hostAddr and the version numbers are those of the
    // running program; the version file always comes from the forum server
    // and is compared with the running program's version text.
    void StartSearch(const QString &hostAddr, int major, int minor, int revision);

signals:
    // The user accepted the offer to get the new version.
    void GetUpdate();

private:
    void OnResponse(const QString &text, int TaskId, int extId);
    void OnError(const QString &text, int TaskId, int extId);

    HC *HC1 = nullptr;
};
