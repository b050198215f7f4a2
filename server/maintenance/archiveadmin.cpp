/*
 * Performs set-up inserts on the archive and forum databases through Storage, always with bound
 * values, and stores demo images on disk. Every add method funnels into insert, which returns the
 * new row's ID or -1 and leaves the failure text in m_error for lastError. addImage works in two
 * steps. It inserts the saveimg row first, because the file path needs the ID that row receives,
 * and then writes the masked bytes through ImageStore.
 */
#include "maintenance/archiveadmin.h"

#include "common/forumpassword.h"

ArchiveAdmin::ArchiveAdmin(Storage &archive, Storage *forum, const QString &forumTable,
                           const QString &imageRoot)
    : m_archive(archive), m_forum(forum), m_forumTable(forumTable), m_images(imageRoot)
{
}

qint64 ArchiveAdmin::insert(Storage &storage, const QString &sql, const QVariantList &binds)
{
    const SqlResult result = storage.run(StatementKind::Insert, sql, binds);
    if (!result.ok) {
        // Only the latest failure is kept; a later success does not clear it.
        m_error = result.error;
        return -1;
    }
    return result.insertId;
}

qint64 ArchiveAdmin::addDepartment(const QString &name, const QString &code, int type)
{
    return insert(m_archive,
                  QStringLiteral("INSERT INTO department (departname, code, type) VALUES (?, ?, ?)"),
                  {name, code, type});
}

qint64 ArchiveAdmin::addAccount(int number, const QString &name, int department, int power,
                                const QString &password, const QString &phone)
{
    if (number <= 0) {
        m_error = QStringLiteral("account number must be positive");
        return -1;
    }
    // Input checks come before any statement, so a bad number or power touches no database.
    if (power < 0 || power > 2) {
        m_error = QStringLiteral("power must be 0 (normal), 1 (guest) or 2 (administrator)");
        return -1;
    }
    // Duplicates are judged by account number, not by row ID. A number already present stops the
    // insert.
    const SqlResult existing = m_archive.run(
        StatementKind::Select, QStringLiteral("SELECT ID FROM doctor WHERE number = ?"), {number});
    if (existing.ok && existing.rowCount() > 0) {
        m_error = QStringLiteral("account number %1 exists already").arg(number);
        return -1;
    }
    return insert(m_archive,
                  QStringLiteral("INSERT INTO doctor (number, pw, docname, departmentnum, power, phone) "
                                 "VALUES (?, ?, ?, ?, ?, ?)"),
                  {number, password, name, department, power, phone});
}

qint64 ArchiveAdmin::addForumMember(int uid, const QString &username, const QString &password)
{
    if (!m_forum) {
        m_error = QStringLiteral("the forum role is off");
        return -1;
    }
    if (username.isEmpty()) {
        m_error = QStringLiteral("user name must not be empty");
        return -1;
    }
    // Each member gets a fresh random salt. Only the hash of password and salt is stored, with the
    // salt in its own column beside it.
    const QString salt = ForumPassword::randomSalt();
    const QString hash = ForumPassword::hash(password, salt);
    // The table name passed the identifier check of the configuration.
    if (uid > 0) {
        return insert(*m_forum,
                      QStringLiteral("INSERT INTO %1 (uid, username, password, salt) VALUES (?, ?, ?, ?)")
                          .arg(m_forumTable),
                      {uid, username, hash, salt});
    }
    return insert(*m_forum,
                  QStringLiteral("INSERT INTO %1 (username, password, salt) VALUES (?, ?, ?)").arg(m_forumTable),
                  {username, hash, salt});
}

qint64 ArchiveAdmin::addType(int department, qint64 parentId, const QString &name, bool deleted)
{
    return insert(m_archive,
                  QStringLiteral("INSERT INTO bone (parentID, typename, departmentnum, del) VALUES (?, ?, ?, ?)"),
                  {parentId, name, department, deleted ? 1 : 0});
}

qint64 ArchiveAdmin::addRecord(const Record &r)
{
    // Every new record starts with changenum 1. The date is stored as ISO text, such as
    // 2024-03-05.
    return insert(m_archive,
                  QStringLiteral("INSERT INTO info (name, sex, age, type, number, zhenduan, tag, docname, "
                                 "departmentnum, addperson, changenum, secret, date, treetype) "
                                 "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1, ?, ?, ?)"),
                  {r.name, r.sex, r.age, r.type, r.number, r.diagnosis, r.details, r.doctor,
                   r.department, r.adder, r.secret, r.date.toString(Qt::ISODate), r.treetype});
}

QByteArray ArchiveAdmin::mask(const QByteArray &jpeg, quint8 m)
{
    QByteArray stored = jpeg;
    // Empty input stays empty, because there is no byte 0 to carry the mask.
    if (stored.isEmpty())
        return stored;
    // Byte 0 is replaced by the mask itself and every later byte is XORed with it, so the length
    // never changes. With mask 0x5a the plain bytes 12 34 are stored as 5a 6e.
    stored[0] = char(m);
    for (qsizetype i = 1; i < stored.size(); ++i)
        stored[i] = char(quint8(stored[i]) ^ m);
    return stored;
}

qint64 ArchiveAdmin::addImage(qint64 recordId, const QDate &recordDate, const QByteArray &jpeg,
                              int order, int adder, const QDate &uploadDate, quint8 m)
{
    const qint64 id = insert(
        m_archive,
        QStringLiteral("INSERT INTO saveimg (personID, imgname, imgdate, filelen, imgorder, addperson) "
                       "VALUES (?, ?, ?, ?, ?, ?)"),
        {recordId, QStringLiteral("New Image"), uploadDate.toString(Qt::ISODate), qint64(jpeg.size()),
         order, adder});
    if (id < 0)
        return -1;
    // The month folder comes from the record's date as yyyyMM. An invalid date, or an ID beyond 32
    // bits, makes parse fail and the call return -1.
    const auto key = ImageKey::parse(recordDate.toString(QStringLiteral("yyyyMM")),
                                     QString::number(recordId), QString::number(id));
    if (!key || !m_images.write(*key, mask(jpeg, m), &m_error))
        return -1;
    return id;
}
