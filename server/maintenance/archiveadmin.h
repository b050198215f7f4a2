// Set-up operations that no client window does: departments, accounts
// (administrators included), forum members, and the pieces the demo data
// set is made of (types, records, images). Shared by the admin subcommands
// and the demo loader; every value is bound, never spliced into SQL.
#pragma once

#include <QByteArray>
#include <QDate>
#include <QString>

#include "service/imagestore.h"
#include "storage/storage.h"

class ArchiveAdmin
{
public:
    ArchiveAdmin(Storage &archive, Storage *forum, const QString &forumTable,
                 const QString &imageRoot);

    // Each returns the new row's ID, or -1 with a reason in lastError().
    qint64 addDepartment(const QString &name, const QString &code, int type);
    qint64 addAccount(int number, const QString &name, int department, int power,
                      const QString &password, const QString &phone = QString());
    // uid 0 lets the database choose it.
    qint64 addForumMember(int uid, const QString &username, const QString &password);
    qint64 addType(int department, qint64 parentId, const QString &name, bool deleted = false);

    struct Record
    {
        QString name;
        int sex = 0;
        int age = 0;
        int type = 0;
        QString number;
        QString diagnosis;
        QString details;
        QString doctor;
        int department = 0;
        int adder = 0;
        int secret = 0;
        QDate date;
        QString treetype;
    };
    qint64 addRecord(const Record &record);

    // Registers an image row for 'recordId' (dated 'recordDate') and stores
    // 'jpeg' masked with 'mask' under the record's month. Returns the image ID.
    qint64 addImage(qint64 recordId, const QDate &recordDate, const QByteArray &jpeg, int order,
                    int adder, const QDate &uploadDate, quint8 mask);

    // The stored (masked) form of a JPEG: byte 0 the mask, byte i = plain[i] ^ mask.
    static QByteArray mask(const QByteArray &jpeg, quint8 mask);

    QString lastError() const { return m_error; }

private:
    qint64 insert(Storage &storage, const QString &sql, const QVariantList &binds);

    Storage &m_archive;
    Storage *m_forum;
    QString m_forumTable;
    ImageStore m_images;
    QString m_error;
};
