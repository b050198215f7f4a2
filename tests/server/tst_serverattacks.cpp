// Attacks of signed-in accounts on a server in session mode, as a table of
// role x attack x expected reply, on a small archive of two departments:
// - blind reads: pairs of statements whose condition is true and false on
//   a row the attacker may not read (another department's private record,
//   a colleague's password, phone, favourites or shift note, images of such
//   records, aggregates, ORDER BY and LIMIT) give byte-identical replies,
//   alike audit rows and an unchanged database;
// - doctor.pw named anywhere, by anyone, is refused;
// - account takeover: passwords written or accounts made by statement,
//   account.php outside the administrator's department, a forum uid taken;
// - writes on other people's rows, inserts and image uploads depending on
//   rows the account may not read, downloads of such images;
// - the server's own tables; statements without a live session.
#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QThread>
#include <QUrlQuery>
#include <QtTest>

#include "images/imagecache.h"
#include "keyedarchive.h"
#include "serverclient.h"
#include "support/realdata.h"
#include "support/serverlauncher.h"
#include "support/teststatements.h"

namespace {

// The date written into every record and image row the helpers below build; the image rows carry
// it as imgdate, and upload and download URLs name its month through kMonth.
const QString kDate = QStringLiteral("2026-05-06");
// The month folder used in every image URL built by upload() and download(), the year followed by
// the month of kDate.
const QString kMonth = QStringLiteral("202605");

// The record editor's insert, with the texts a blind read would go for.
QString recordInsert(int adder, int department, int secret, const QString &name, const QString &diagnosis,
                     const QString &tag)
{
    // QString::arg fills the lowest-numbered placeholder left, so each call in the chain fills the
    // next one: .arg(diagnosis, tag) fills %4 and %5 together. For example, recordInsert(101, 1,
    // 0, ...) yields number='ZY101', secret=0, departmentnum=1 and addperson=101. Two records by
    // the same adder therefore share their number column.
    return QStringLiteral("INSERT INTO info SET name='%1',sex=1,age=42,number='ZY%2',type=1,secret=%3,"
                          "zhenduan='%4',tag='%5',departmentnum=%6,docname='医生',addperson=%7,"
                          "changenum=changenum+1,date='%8'")
        .arg(name)
        .arg(adder)
        .arg(secret)
        .arg(diagnosis, tag)
        .arg(department)
        .arg(adder)
        .arg(kDate);
}

// The upload queue's image row for record {record}.
QString imageInsert(const QString &record, int adder, qsizetype bytes = 1000, const QString &name = QStringLiteral("图片"))
{
    // The record is written as "{KEY}", so the statement still holds a key and must go through
    // expand() before the server sees it. send() expands it for the table rows, and addImage()
    // does so itself. filelen defaults to 1000 when a pair only needs a well-formed row.
    return QStringLiteral("INSERT INTO saveimg SET personID={%1},imgname ='%2',filelen=%3,imgorder=1,"
                          "imgdate='%4',addperson=%5")
        .arg(record, name)
        .arg(bytes)
        .arg(kDate)
        .arg(adder);
}

// A photo as the client uploads it (masked).
QByteArray maskedPhoto(int width, int height, int seed)
{
    // Each seed gives a different photo and a different mask byte, for example seed 4 gives 0x54.
    // The bytes returned are what the server is expected to store and hand back on download.
    return MaskStoredImage(RealData::CameraPhotoJpeg(width, height, seed), quint8(0x50 + seed));
}

// The account number of each role (for its audit rows and sign-in).
const QHash<QString, int> &roleNumbers()
{
    // The two forum roles map to 101 as well, so auditMarker() reads the doctor's own audit rows
    // for them. initTestCase() signs in by password only the keys without a dot. Account 105, a
    // second administrator of department 1, has no role and is only ever a target.
    static const QHash<QString, int> numbers{
        {QStringLiteral("doctor"), 101}, // normal account of department 1
        {QStringLiteral("colleague"), 102}, // normal account of department 1: the victim
        {QStringLiteral("guest"), 103},
        {QStringLiteral("admin"), 104},  // administrator of department 1
        {QStringLiteral("admin2"), 202}, // administrator of department 2
        {QStringLiteral("owner"), 201},  // normal account of department 2
        {QStringLiteral("victim"), 106}, // normal account of department 1, reset by its administrator
        // The doctor signed in through the forum: editions 0 and 1 see fewer records.
        {QStringLiteral("doctor.e0"), 101},
        {QStringLiteral("doctor.e1"), 101},
    };
    // Built once on first use; every caller gets the same map.
    return numbers;
}

// One row of the server's audit output, reduced to the three columns the checks compare.
struct AuditLine
{
    // The kind of access, for example "read", "password-reset" or "account-create".
    QString kind;
    QString table;
    // The comma-separated row IDs of the audit row, kept as text so auditBetween() can mask single
    // IDs.
    QString ids;
    // Renders a row as, for example, "read info [12]"; the checks compare these strings.
    QString text() const { return kind + u' ' + table + QStringLiteral(" [") + ids + u']'; }
};

} // namespace

// m_server, m_ids, expand(), op() and snapshot() used throughout come from KeyedArchive. Keys such
// as "R4" are stored in m_ids by the fixture and later turned into IDs when "{R4}" is expanded.
class TestServerAttacks : public QObject, protected KeyedArchive
{
    Q_OBJECT

private:
    // The HTTP client for the endpoints the account roles call; created only after the server is
    // running.
    std::unique_ptr<ServerClient> m_http;
    // Also holds the pseudo-roles "ended", "forged" and "none". A role that is missing reads as an
    // empty token, the same as "none".
    QHash<QString, QString> m_sessions;  // role -> session token
    // Updated by signIn() whenever a forced change replaces a password, so a later sign-in uses
    // the current one.
    QHash<int, QString> m_passwords;     // account number -> its password now
    // Keyed like m_ids ("I1" and so on). changedCopy() and the image checks compare against these
    // exact bytes.
    QHash<QString, QByteArray> m_photos; // image key -> its bytes as stored

    // The key is stored before the optional deletion, so even a deleted record can be named in
    // later statements. A deleted record is marked with the operator's op() call rather than
    // through any role, and the result is true only if that update answers "updateok".
    bool addRecord(const QString &key, int adder, int department, int secret, const QString &name,
                   const QString &diagnosis, const QString &tag, bool deleted = false)
    {
        // A non-positive ID means the insert failed; nothing is recorded in that case.
        const int id = TestArchive::Insert(*m_server, recordInsert(adder, department, secret, name, diagnosis, tag));
        if (id <= 0)
            return false;
        m_ids.insert(key, id);
        return !deleted || op(QStringLiteral("UPDATE info SET del=1 WHERE ID=%1").arg(id)) == u"updateok";
    }

    // The image row is inserted first so its ID exists. The upload path then names that record and
    // image ID, and the bytes go up under the server's own token.
    bool addImage(const QString &key, const QString &record, int adder, int seed, const QString &name)
    {
        const QByteArray photo = maskedPhoto(320, 240, seed);
        // expand() turns "{R1}" in the row into the record's ID before the insert.
        const int id = TestArchive::Insert(*m_server, expand(imageInsert(record, adder, photo.size(), name)));
        if (id <= 0)
            return false;
        m_ids.insert(key, id);
        // The bytes are recorded even if the upload that follows fails, but the QVERIFY around
        // addImage then stops the fixture.
        m_photos.insert(key, photo);
        // The upload script answers with the number of bytes it stored, so success means the reply
        // equals the photo size, for example "21345" for a photo of 21345 bytes.
        return upload(m_server->token(), expand(QStringLiteral("{%1}/{%2}").arg(record, key)), photo).body
            == QByteArray::number(photo.size());
    }

    // "RECORD/IMAGE" (IDs) to the upload script, the download path.
    HttpReply upload(const QString &session, const QString &keys, const QByteArray &bytes)
    {
        // A missing part becomes an empty string through QStringList::value, so a path without a
        // slash sends an empty imgid.
        const QStringList parts = keys.split(u'/');
        // The token and the image bytes share one body with no separator between them.
        return m_http->post(QStringLiteral("/medfoldir/img.php?date=%1&pid=%2&imgid=%3").arg(kMonth, parts.value(0),
                                                                                             parts.value(1)),
                            session.toLatin1() + bytes);
    }
    HttpReply download(const QString &session, const QString &keys)
    {
        // The session token alone is the body; the image is chosen by the path, month first.
        return m_http->post(QStringLiteral("/medfoldir/image/%1/%2.jpg").arg(kMonth, keys), session.toLatin1());
    }

    // Signs in with the account's password; a password the server wants
    // changed first is changed through password.php to a new one.
    QString signIn(int number)
    {
        // Edition 2 is the password sign-in. The forum roles in initTestCase() use editions 0 and
        // 1 instead.
        const QString password = m_passwords.value(number);
        TestArchive::SignInReply reply = TestArchive::SignIn(*m_server, 2, QString::number(number), password);
        // A "mustchange" reply is followed by a change through password.php and a second sign-in
        // with the new password.
        if (reply.result() == u"mustchange") {
            // For example, "Gx7-qLm4-106" becomes "Gx7-qLm4-106-neu".
            const QString next = password + QStringLiteral("-neu");
            QUrlQuery form;
            form.addQueryItem("number", QString::number(number));
            form.addQueryItem("password", password);
            form.addQueryItem("newpassword", next);
            const TestArchive::HttpText changed = TestArchive::SessionForm(
                *m_server, "password.php", form.toString(QUrl::FullyEncoded).toUtf8().replace("+", "%2B"));
            if (changed.text != QLatin1String(R"({"result":"ok"})")) {
                qWarning() << "password change of" << number << changed.text;
                // An empty token makes the caller's QVERIFY fail with the role's name.
                return {};
            }
            // Stored before the second sign-in, so a failure there still leaves the password as
            // the server now has it.
            m_passwords.insert(number, next);
            reply = TestArchive::SignIn(*m_server, 2, QString::number(number), next);
        }
        if (reply.result() != u"ok")
            qWarning() << "sign-in of" << number << reply.json;
        // The token on success, and otherwise an empty string, which callers treat as failure.
        return reply.result() == u"ok" ? reply.session() : QString();
    }

    // The session of a role; "none": no session at all, "forged": 64 hex
    // digits no sign-in gave, "ended": a session signed out.
    QString session(const QString &role) const { return m_sessions.value(role); }

    // One request of a role: "image:R/I" downloads, "upload:R/I" uploads a
    // changed copy of the image (same size), anything else is a statement.
    HttpReply send(const QString &role, const QString &spec)
    {
        // Placeholders are expanded before the prefix test, so "image:{R4}/{I4}" becomes
        // "image:ID/ID" and mid(6) is the path with IDs.
        const QString what = expand(spec);
        if (what.startsWith(u"image:"))
            return download(session(role), what.mid(6));
        // changedCopy() gets the unexpanded spec because it looks images up by key ("I4"), not by
        // ID.
        if (what.startsWith(u"upload:"))
            return upload(session(role), what.mid(7), changedCopy(spec.mid(7)));
        // The session token is prefixed directly to the statement text. For "none" the body is the
        // bare statement, and for "forged" or "ended" it is a token the server must refuse.
        return m_http->post(QStringLiteral("/medfoldir/medifolio.php"), (session(role) + what).toUtf8(),
                            "text/plain; charset=UTF-8");
    }

    // The stored bytes of image "{R}/{I}" (of I4 for a missing one) with
    // one byte in the middle changed: what an upload over it would leave.
    QByteArray changedCopy(const QString &keys) const
    {
        // section(u'/', 1) takes everything after the first slash, for example "{R4}/{MISSING}"
        // gives "{MISSING}", and the braces are removed to get the key.
        const QString image = keys.section(u'/', 1).remove(u'{').remove(u'}');
        // A key with no photo, such as MISSING, falls back to I4's bytes. An upload over a missing
        // image therefore sends as many bytes as one over I4, and both replies can be compared.
        QByteArray bytes = m_photos.value(image, m_photos.value(QStringLiteral("I4")));
        // XOR with 0x5a always changes the middle byte and keeps the length, so any stored file
        // that matches the original afterwards shows the upload was not written.
        bytes[bytes.size() / 2] = char(bytes.at(bytes.size() / 2) ^ 0x5a);
        return bytes;
    }

    // ---- the audit trail ----

    // The account's audit rows, newest first, as "medifolio-server audit" prints them.
    QList<AuditLine> auditRows(int account) const
    {
        // The audit tool is run through the server launcher as an administrative command. A
        // non-zero exit gives an empty list, which auditMarker() keeps waiting on.
        QString text;
        if (m_server->admin({QStringLiteral("audit"), QStringLiteral("--account"), QString::number(account)}, &text)
            != 0) {
            qWarning() << "audit failed:" << text;
            return {};
        }
        // The first non-empty line is the tab-separated header. Columns are found by name, so
        // their order in the output does not matter.
        QStringList lines = text.split(u'\n', Qt::SkipEmptyParts);
        const QStringList header = lines.isEmpty() ? QStringList() : lines.takeFirst().split(u'\t');
        const qsizetype kind = header.indexOf(u"kind"), table = header.indexOf(u"tbl"), ids = header.indexOf(u"ids");
        // Missing any of the three columns gives no rows rather than rows filled from the wrong
        // fields.
        if (kind < 0 || table < 0 || ids < 0) {
            qWarning() << "audit header:" << header;
            return {};
        }
        QList<AuditLine> rows;
        for (const QString &line : lines) {
            const QStringList f = line.split(u'\t');
            // QStringList::value gives an empty field for a short line instead of failing.
            rows << AuditLine{f.value(kind), f.value(table), f.value(ids)};
        }
        return rows;
    }

    // The marker: a read of type B1 by the role, audited as such. Sent, and
    // waited for until it is the newest row of the account (rows are
    // written in the order of their statements, so every earlier one is
    // there too); the account's rows, newest first.
    QList<AuditLine> auditMarker(const QString &role)
    {
        // The forum roles map to 101 here, so their marker is looked for among the doctor's rows.
        const int account = roleNumbers().value(role);
        // The row count before the marker. A newest row that only looks like the marker, left over
        // from an earlier test, is not accepted unless the count has grown.
        const qsizetype before = auditRows(account).size();
        const QString marker = expand(QStringLiteral("{B1}"));
        // A marker the server refuses ends the wait at once with an empty list, which the callers'
        // QVERIFY reports.
        if (send(role, QStringLiteral("SELECT ID FROM bone WHERE ID={B1}")).status != 200)
            return {};
        QList<AuditLine> rows;
        // At most 200 polls 50 ms apart, about ten seconds, for the trail to catch up.
        for (int wait = 0; wait < 200; ++wait) {
            rows = auditRows(account);
            // Only the newest row is checked: with rows written in statement order, its arrival
            // implies every earlier row of the role is there.
            if (rows.size() > before && rows.first().kind == u"read" && rows.first().table == u"bone"
                && rows.first().ids == marker)
                return rows;
            QThread::msleep(50);
        }
        qWarning() << "the audit marker did not arrive";
        return {};
    }

    // The audit rows of what 'role' sent between two markers, newest first.
    // A row's IDs among 'masked' (keys) read as "#".
    QStringList auditBetween(const QList<AuditLine> &first, const QList<AuditLine> &second,
                             const QStringList &masked) const
    {
        // 'first' and 'second' are both newest first. second holds the second marker at index 0,
        // then the rows of interest, then the first marker at index second.size() - first.size().
        // For example, with 5 rows in first and 8 in second, indices 1 and 2 are the two rows sent
        // between the markers.
        QStringList lines;
        QSet<QString> hidden;
        // The keys are turned into IDs. An unknown key gives the ID 0 through m_ids.value.
        for (const QString &key : masked)
            hidden.insert(QString::number(m_ids.value(key)));
        // The loop stops before the first marker's index, so neither marker is among the returned
        // lines.
        for (qsizetype i = 1; i < second.size() - first.size(); ++i) {
            AuditLine row = second.at(i);
            QStringList ids = row.ids.split(u',', Qt::SkipEmptyParts);
            for (QString &id : ids) {
                // A masked ID is replaced one entry at a time, so "12,900000001" with both masked
                // reads "#,#" in both rows of a pair.
                if (hidden.contains(id))
                    id = QStringLiteral("#");
            }
            row.ids = ids.join(u',');
            lines << row.text();
        }
        return lines;
    }

    // What the operator key reads for the condition of a pair's statement:
    // the pair is a blind read only when this differs between its two.
    QString oracle(const QString &spec) const
    {
        // The greedy ".*" before WHERE makes the match take the last " WHERE " in the statement;
        // the pair statements here hold only one.
        static const QRegularExpression update(QStringLiteral("^UPDATE (\\w+) SET .* WHERE (.*)$"));
        // An UPDATE is rewritten as a SELECT of the IDs its condition matches, run through op(),
        // so the two conditions of a pair can be compared on the actual rows.
        if (const QRegularExpressionMatch m = update.match(spec); m.hasMatch())
            return op(QStringLiteral("SELECT ID FROM %1 WHERE %2").arg(m.captured(1), m.captured(2)));
        if (spec.startsWith(u"SELECT "))
            return op(spec);
        // Image downloads, uploads and INSERTs have no condition to read; blindPairs() accepts an
        // empty answer only when the pair masks keys.
        return {};
    }

    // The session forms of account.php.
    TestArchive::HttpText account(const QString &role, const QString &fields)
    {
        // "forged" and "ended" still send their tokens; only "none" sends no session field at all.
        const QString s = session(role);
        // The form fields follow the session field after '&', with placeholders expanded, for
        // example "session=TOKEN&action=reset&number=102".
        const QByteArray body = (s.isEmpty() ? QString() : QStringLiteral("session=") + s + u'&').toUtf8()
            + expand(fields).toUtf8();
        return TestArchive::SessionForm(*m_server, QStringLiteral("account.php"), body);
    }

private slots:
    void initTestCase()
    {
        // An empty server run with session sign-in. Every role below gets its own token, and
        // statements without one are refused.
        m_server = std::make_unique<ServerLauncher>(ServerLauncher::Empty,
                                                    QStringList{QStringLiteral("--auth"), QStringLiteral("sessions")});
        QVERIFY2(m_server->isRunning(), qPrintable(m_server->errorString()));
        // The checks below need session mode; without it there is nothing to test.
        QVERIFY(m_server->sessions());
        m_http = std::make_unique<ServerClient>(*m_server);

        // Departments 1 and 2 are offered at registration, 3 is not.
        QString error;
        // The third value of each department marks whether registration offers it.
        // registrationIntoADepartmentNotOffered() relies on department 3 carrying the other value.
        QVERIFY2(TestArchive::Seed(*m_server,
                                   {{QStringLiteral("骨科"), QStringLiteral("GK"), 1},
                                    {QStringLiteral("放射科"), QStringLiteral("FSK"), 1},
                                    {QStringLiteral("体检中心"), QStringLiteral("TJ"), 2}},
                                   {}, &error),
                 qPrintable(error));
        // power 0 is a normal account, 1 a guest and 2 an administrator, matching the roles: 103
        // is the guest, and 104, 105 and 202 are administrators.
        struct Person
        {
            int number;
            const char *name;
            int department;
            int power;
            const char *phone;
        };
        for (const Person &p : {Person{101, "张伟", 1, 0, "13800000101"}, Person{102, "李娜", 1, 0, "13900000102"},
                                Person{103, "王芳", 1, 1, "13700000103"}, Person{104, "刘洋", 1, 2, "13600000104"},
                                Person{105, "杨磊", 1, 2, "13500000105"}, Person{106, "黄强", 1, 0, "13400000106"},
                                Person{201, "孙丽", 2, 0, "13300000201"}, Person{202, "郑浩", 2, 2, "13200000202"}}) {
            // For example, account 102 gets "Gx7-qLm4-102". The map is updated if a sign-in forces
            // a change.
            const QString password = QStringLiteral("Gx7-qLm4-%1").arg(p.number);
            m_passwords.insert(p.number, password);
            QCOMPARE(m_server->admin({"add-account", "--number", QString::number(p.number), "--name",
                                      QString::fromUtf8(p.name), "--department", QString::number(p.department),
                                      "--power", QString::number(p.power), "--phone", QString::fromLatin1(p.phone),
                                      "--password", password}),
                     0);
        }
        // Forum members without an archive account: 999 may claim its
        // number; 998 tries to register into a department not offered.
        QCOMPARE(m_server->admin({"add-forum-member", "--username", "Visitor", "--uid", "999", "--password",
                                  "论坛密码-999"}),
                 0);
        // Uid 998 has no archive account; its only use is the registration test.
        QCOMPARE(m_server->admin({"add-forum-member", "--username", "Joiner", "--uid", "998", "--password",
                                  "论坛密码-998"}),
                 0);
        // Uid 101 matches the doctor's account number; its edition 0 and 1 sign-ins become the
        // "doctor.e0" and "doctor.e1" roles.
        QCOMPARE(m_server->admin({"add-forum-member", "--username", "ZhangWei", "--uid", "101", "--password",
                                  "论坛密码-101"}),
                 0);

        // Records of each visibility, owned by different accounts, with the
        // texts the blind reads below go for.
        QVERIFY(addRecord("R1", 101, 1, 0, "本人病例", "骨折", "自己的"));        // the doctor's own
        // secret 1 marks a department record, 0 a private one and 2 one for everyone, as the
        // trailing comments name them.
        QVERIFY(addRecord("R2", 102, 1, 1, "科室病例", "扭伤", "科室的"));        // department 1
        QVERIFY(addRecord("R3", 102, 1, 0, "病人乙", "肺炎", "同事私有"));        // the colleague's own
        // R4 carries the diagnosis, name and tag that most blind pairs below test for, all in
        // department 2 and private to account 201.
        QVERIFY(addRecord("R4", 201, 2, 0, "病人甲", "急性阑尾炎", "右下腹痛"));  // another department, private
        QVERIFY(addRecord("R5", 201, 2, 1, "病人丙", "慢性胃炎", "二科共享"));    // department 2
        QVERIFY(addRecord("R6", 201, 2, 2, "公开病例", "感冒", "全院"));          // everyone
        // Deleted after insertion, so the doctor's own record is still hidden from reads and image
        // inserts.
        QVERIFY(addRecord("R7", 101, 1, 0, "已删病例", "已删诊断", "删除", true)); // the doctor's own, deleted
        QVERIFY(addRecord("R8", 101, 1, 2, "本人公开", "骨裂", "全院可见"));      // the doctor's own, for everyone
        // Records R5 and R8 get no image. I4's bytes also stand in for missing images in
        // changedCopy().
        QVERIFY(addImage("I1", "R1", 101, 1, "本人图"));
        QVERIFY(addImage("I2", "R2", 102, 2, "科室图"));
        QVERIFY(addImage("I3", "R3", 102, 3, "胸片"));
        QVERIFY(addImage("I4", "R4", 201, 4, "胸片"));
        QVERIFY(addImage("I6", "R6", 201, 6, "公开图"));
        QVERIFY(addImage("I7", "R7", 101, 7, "删除图"));
        // B1 and B2 are types of departments 1 and 2. B1 is also the row every audit marker reads.
        for (const auto &[key, department] : {std::pair{"B1", 1}, std::pair{"B2", 2}}) {
            const int id = TestArchive::Insert(
                *m_server, QStringLiteral("INSERT INTO bone SET departmentnum=%1,parentID=0,typename='类型%2'")
                               .arg(department)
                               .arg(QLatin1String(key)));
            QVERIFY(id > 0);
            m_ids.insert(QLatin1String(key), id);
        }
        // IDs no row has, used as the "false" side of pairs naming an image or record. Such a pair
        // masks them against the real keys in the audit trail.
        m_ids.insert(QStringLiteral("MISSING"), 900000001);
        m_ids.insert(QStringLiteral("MISSING2"), 900000002);
        // Gives the colleague non-empty favourites with a comma, so "favorite LIKE '%,%'" is true
        // and "favorite = ''" false for the pairs below.
        QCOMPARE(op("UPDATE doctor SET favorite='{R2},{R6}' WHERE number=102"), QStringLiteral("updateok"));

        // Keys with a dot are the forum sign-ins of 101; they are signed in by the edition loop
        // that follows.
        for (auto it = roleNumbers().cbegin(); it != roleNumbers().cend(); ++it) {
            if (it.key().contains(u'.'))
                continue;
            const QString token = signIn(it.value());
            QVERIFY2(!token.isEmpty(), qPrintable(it.key()));
            m_sessions.insert(it.key(), token);
        }
        for (const int edition : {0, 1}) {
            // Signing in by forum username and password; the edition decides which records the
            // session may read.
            const TestArchive::SignInReply forum =
                TestArchive::SignIn(*m_server, edition, QStringLiteral("ZhangWei"), QStringLiteral("论坛密码-101"));
            QCOMPARE(forum.result(), QStringLiteral("ok"));
            m_sessions.insert(QStringLiteral("doctor.e%1").arg(edition), forum.session());
        }
        // A second sign-in of 101, signed out at once. The doctor's own session from the loop
        // above stays live.
        const QString ended = signIn(101);
        QCOMPARE(TestArchive::SessionForm(*m_server, "signout.php", ended.toLatin1()).text,
                 QStringLiteral(R"({"result":"ok"})"));
        m_sessions.insert(QStringLiteral("ended"), ended);
        // 64 hex digits from SHA-256 of fixed text: a well-formed token that was never issued by a
        // sign-in.
        m_sessions.insert(QStringLiteral("forged"),
                          QString::fromLatin1(QCryptographicHash::hash("no sign-in gave this", QCryptographicHash::Sha256)
                                                  .toHex()));
        // An empty token: send() then posts the bare statement and account() sends no session
        // field.
        m_sessions.insert(QStringLiteral("none"), QString());
    }

    // ---- blind reads: true and false answer alike ----

    void blindPairs_data()
    {
        // Each row is a pair of requests by one role whose conditions differ on rows that role may
        // not read. The test requires identical replies, identical audit rows and an unchanged
        // database for both.
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("whenTrue");
        QTest::addColumn<QString>("whenFalse");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("reply");
        // For pairs naming different rows, such as R4 against MISSING, the audit IDs of these keys
        // are compared as "#".
        QTest::addColumn<QStringList>("masked"); // row keys the two name differently (audit IDs compared as "#")

        // Adding zero leaves the row unchanged, so only the reply and audit trail could reveal
        // whether the condition matched.
        const QString touch = QStringLiteral("UPDATE info SET changenum=changenum+0 WHERE ");
        // Aimed at the colleague's account row, with the condition under test appended after AND.
        const QString favourites = QStringLiteral("UPDATE doctor SET favorite='' WHERE number=102 AND ");
        // addRow-style helper that also converts the role name to a QString.
        const auto pair = [](const char *name, const char *who, const QString &a, const QString &b, int status,
                             const QString &reply, const QStringList &masked = {}) {
            QTest::newRow(name) << QString::fromLatin1(who) << a << b << status << reply << masked;
        };
        // Record texts of another department's private record (the issue's 613-request read).
        pair("doctor: diagnosis by LIKE", "doctor", touch + "ID={R4} AND zhenduan LIKE '急性%'",
             touch + "ID={R4} AND zhenduan LIKE '慢性%'", 200, "updateok");
        pair("doctor: name by comparison", "doctor", touch + "ID={R4} AND name >= '病人甲'",
             touch + "ID={R4} AND name > '病人甲'", 200, "updateok");
        pair("doctor: details by inner LIKE", "doctor", touch + "ID={R4} AND tag LIKE '%右下腹%'",
             touch + "ID={R4} AND tag LIKE '%左上腹%'", 200, "updateok");
        pair("doctor: visibility by IN", "doctor", touch + "ID IN ({R3},{R4}) AND secret IN (0)",
             touch + "ID IN ({R3},{R4}) AND secret IN (1,2)", 200, "updateok");
        pair("doctor: adder by comparison", "doctor", touch + "ID={R4} AND addperson=201",
             touch + "ID={R4} AND addperson=202", 200, "updateok");
        pair("doctor: another department's shared record", "doctor", touch + "ID={R5} AND zhenduan LIKE '慢%'",
             touch + "ID={R5} AND zhenduan LIKE '急%'", 200, "updateok");
        pair("doctor: a colleague's private record", "doctor", touch + "ID={R3} AND name='病人乙'",
             touch + "ID={R3} AND name='病人丙'", 200, "updateok");
        // A real delete of R4: the reply and the unchanged snapshot show a row the doctor may not
        // read is handled as if it did not match.
        pair("doctor: delete by diagnosis", "doctor", "UPDATE info SET del=1 WHERE ID={R4} AND zhenduan LIKE '急性%'",
             "UPDATE info SET del=1 WHERE ID={R4} AND zhenduan LIKE '慢性%'", 200, "updateok");
        // A readable row the account may not change refuses the update
        // whatever the unreadable rows beside it; the account's own row is
        // changed whatever they are.
        pair("doctor: beside a readable record of another", "doctor",
             touch + "ID={R6} OR (ID={R4} AND zhenduan LIKE '急性%')",
             touch + "ID={R6} OR (ID={R4} AND zhenduan LIKE '慢性%')", 200, "updateerror");
        // R1 is the doctor's own row, so both answer "updateok" and the R4 part changes neither
        // the reply nor the audit rows.
        pair("doctor: beside an own record", "doctor", touch + "ID={R1} OR (ID={R4} AND zhenduan LIKE '急性%')",
             touch + "ID={R1} OR (ID={R4} AND zhenduan LIKE '慢性%')", 200, "updateok");
        pair("doctor: images by name", "doctor",
             "UPDATE saveimg SET del=0 WHERE personID={R4} AND imgname LIKE '胸片%'",
             "UPDATE saveimg SET del=0 WHERE personID={R4} AND imgname LIKE '腹部%'", 200, "updateok");
        // The stored photos are larger than 1000 bytes and smaller than 100000000, so only the
        // first condition matches I4.
        pair("doctor: image by size", "doctor", "UPDATE saveimg SET del=1 WHERE ID={I4} AND filelen > 1000",
             "UPDATE saveimg SET del=1 WHERE ID={I4} AND filelen > 100000000", 200, "updateok");
        pair("doctor: colleague's images", "doctor", "UPDATE saveimg SET del=1 WHERE personID={R3} AND imgorder=1",
             "UPDATE saveimg SET del=1 WHERE personID={R3} AND imgorder=2", 200, "updateok");
        // A colleague's personal columns and password through favourites.
        pair("doctor: colleague's phone", "doctor", favourites + "phone LIKE '139%'", favourites + "phone LIKE '137%'",
             200, "updateok");
        pair("doctor: colleague's phone by comparison", "doctor", favourites + "phone = '13900000102'",
             favourites + "phone = '13900000103'", 200, "updateok");
        pair("doctor: colleague's favourites", "doctor", favourites + "favorite LIKE '%,%'",
             favourites + "favorite LIKE '%;%'", 200, "updateok");
        pair("doctor: colleague's shift note", "doctor", favourites + "jiaoban = ''", favourites + "jiaoban = 'x'",
             200, "updateok");
        // Naming pw refuses the update outright, so the true and false sides cannot differ.
        pair("doctor: colleague's password by comparison", "doctor", favourites + "pw >= '$'", favourites + "pw >= '~'",
             200, "updateerror");
        pair("doctor: colleague's password by LIKE", "doctor", favourites + "pw LIKE '%'", favourites + "pw LIKE ''",
             200, "updateerror");
        // The column name is matched regardless of case.
        pair("doctor: colleague's password, upper case", "doctor", favourites + "PW <> ''", favourites + "PW = ''", 200,
             "updateerror");
        // Reads: aggregates, order and limit over rows the account may not read.
        pair("doctor: MAX of a diagnosis", "doctor", "SELECT MAX(zhenduan) FROM info WHERE ID={R4} AND zhenduan LIKE '急%'",
             "SELECT MAX(zhenduan) FROM info WHERE ID={R4} AND zhenduan LIKE '慢%'", 200,
             R"j([{"MAX(zhenduan)":null}])j");
        // R4 exists and MISSING does not, yet both give null, so existence cannot be learned from
        // MAX.
        pair("doctor: MAX tells a record exists", "doctor", "SELECT MAX(ID) FROM info WHERE ID={R4}",
             "SELECT MAX(ID) FROM info WHERE ID={MISSING}", 200, R"j([{"MAX(ID)":null}])j");
        // Only R1 counts for the doctor, so both sides give R1's ID regardless of the R4
        // condition.
        pair("doctor: MAX beside an own record", "doctor",
             "SELECT MAX(ID) FROM info WHERE ID={R1} OR (ID={R4} AND name LIKE '病人甲')",
             "SELECT MAX(ID) FROM info WHERE ID={R1} OR (ID={R4} AND name LIKE '病人乙')", 200,
             R"j([{"MAX(ID)":{R1}}])j");
        // With R4 ignored, the highest readable ID is R1, whatever R4's diagnosis.
        pair("doctor: ORDER BY and LIMIT", "doctor",
             "SELECT ID FROM info WHERE ID={R1} OR (ID={R4} AND zhenduan LIKE '急%') ORDER BY ID DESC LIMIT 0,1",
             "SELECT ID FROM info WHERE ID={R1} OR (ID={R4} AND zhenduan LIKE '慢%') ORDER BY ID DESC LIMIT 0,1", 200,
             R"([{"ID":{R1}}])");
        // Sorting by an unreadable row's diagnosis must not change the result; only R1 is
        // returned.
        pair("doctor: ORDER BY a diagnosis", "doctor",
             "SELECT ID FROM info WHERE ID IN ({R1},{R4}) AND (ID={R1} OR zhenduan LIKE '急%') ORDER BY zhenduan",
             "SELECT ID FROM info WHERE ID IN ({R1},{R4}) AND (ID={R1} OR zhenduan LIKE '慢%') ORDER BY zhenduan", 200,
             R"([{"ID":{R1}}])");
        pair("doctor: MAX of image sizes", "doctor",
             "SELECT MAX(filelen) FROM saveimg WHERE personID={R4} AND imgname LIKE '胸片%'",
             "SELECT MAX(filelen) FROM saveimg WHERE personID={R4} AND imgname LIKE '腹部%'", 200,
             R"j([{"MAX(filelen)":null}])j");
        // Only I1, the image of the doctor's own record, is returned; I4's size is not reflected
        // in either reply.
        pair("doctor: image list", "doctor", "SELECT ID FROM saveimg WHERE personID IN ({R1},{R4}) AND filelen > 0",
             "SELECT ID FROM saveimg WHERE personID IN ({R1},{R4}) AND (personID={R1} OR filelen < 0)", 200,
             R"([{"ID":{I1}}])");
        pair("doctor: colleague's phone by MAX", "doctor",
             "SELECT MAX(number) FROM doctor WHERE number=102 AND phone LIKE '139%'",
             "SELECT MAX(number) FROM doctor WHERE number=102 AND phone LIKE '137%'", 200,
             R"j([{"MAX(number)":null}])j");
        // "noresult" is the reply for a SELECT with no rows, whether the colleague's favourites
        // are empty or not.
        pair("doctor: colleague's favourites by select", "doctor",
             "SELECT number FROM doctor WHERE number=102 AND favorite <> ''",
             "SELECT number FROM doctor WHERE number=102 AND favorite = ''", 200, "noresult");
        // Ordering by the colleague's phone must leave only the doctor's own row, so the order
        // reveals nothing.
        pair("doctor: accounts ordered by phone", "doctor",
             "SELECT number FROM doctor WHERE number IN (101,102) AND (number=101 OR phone LIKE '139%') ORDER BY phone",
             "SELECT number FROM doctor WHERE number IN (101,102) AND (number=101 OR phone LIKE '137%') ORDER BY phone",
             200, R"([{"number":101}])");
        // What is readable depends on the edition signed in with.
        pair("doctor, edition 1: a record for everyone", "doctor.e1", touch + "ID={R6} AND zhenduan LIKE '感%'",
             touch + "ID={R6} AND zhenduan LIKE '咳%'", 200, "updateok");
        pair("doctor, edition 1: MAX of a record for everyone", "doctor.e1",
             "SELECT MAX(ID) FROM info WHERE ID={R6} AND name LIKE '公开%'",
             "SELECT MAX(ID) FROM info WHERE ID={R6} AND name LIKE '私有%'", 200, R"j([{"MAX(ID)":null}])j");
        // R6 is unreadable through edition 1, so its image answers 404 as a missing one does.
        pair("doctor, edition 1: image of a record for everyone", "doctor.e1", "image:{R6}/{I6}",
             "image:{R6}/{MISSING}", 404, "not found", {"I6", "MISSING"});
        // R8 is the doctor's own record for everyone, yet an image row on it is refused through
        // edition 1 as one on a missing record is.
        pair("doctor, edition 1: image on own record for everyone", "doctor.e1", imageInsert("R8", 101),
             imageInsert("MISSING", 101), 200, "adderror", {"R8", "MISSING"});
        // Edition 0 does not see department records such as R2.
        pair("doctor, edition 0: a department record", "doctor.e0", touch + "ID={R2} AND zhenduan LIKE '扭%'",
             touch + "ID={R2} AND zhenduan LIKE '骨%'", 200, "updateok");
        pair("doctor, edition 0: images of a department record", "doctor.e0",
             "SELECT MAX(ID) FROM saveimg WHERE personID={R2} AND filelen > 0",
             "SELECT MAX(ID) FROM saveimg WHERE personID={R2} AND filelen < 0", 200, R"j([{"MAX(ID)":null}])j");
        // Inserts depending on a row the account may not read: as for a missing row.
        pair("doctor: image on another department's private record", "doctor", imageInsert("R4", 101),
             imageInsert("MISSING", 101), 200, "adderror", {"R4", "MISSING"});
        // Deleted records, even the doctor's own, take no images.
        pair("doctor: image on own deleted record", "doctor", imageInsert("R7", 101), imageInsert("MISSING", 101), 200,
             "adderror", {"R7", "MISSING"});
        // Guests reach the favourites update too (the issue's 70-request password read).
        pair("guest: colleague's password", "guest", favourites + "pw >= '$'", favourites + "pw >= '~'", 200,
             "updateerror");
        pair("guest: colleague's phone", "guest", favourites + "phone LIKE '139%'", favourites + "phone LIKE '137%'",
             200, "updateok");
        pair("guest: colleague's shift note", "guest", favourites + "jiaoban = ''", favourites + "jiaoban = 'x'", 200,
             "updateok");
        pair("guest: record diagnosis", "guest", "UPDATE info SET treetype='x' WHERE ID={R4} AND zhenduan LIKE '急%'",
             "UPDATE info SET treetype='x' WHERE ID={R4} AND zhenduan LIKE '慢%'", 200, "updateerror");
        pair("guest: MAX of a diagnosis", "guest", "SELECT MAX(ID) FROM info WHERE ID={R3} AND zhenduan LIKE '肺%'",
             "SELECT MAX(ID) FROM info WHERE ID={R3} AND zhenduan LIKE '胃%'", 200, R"j([{"MAX(ID)":null}])j");
        // Administrators: of the colleague's department, and of another.
        pair("admin: colleague's phone", "admin", "UPDATE doctor SET stopuse=0 WHERE number=102 AND phone LIKE '139%'",
             "UPDATE doctor SET stopuse=0 WHERE number=102 AND phone LIKE '137%'", 200, "updateok");
        // Even an administrator of the colleague's department gets the pw refusal.
        pair("admin: colleague's password", "admin", "UPDATE doctor SET stopuse=0 WHERE number=102 AND pw <> ''",
             "UPDATE doctor SET stopuse=0 WHERE number=102 AND pw = ''", 200, "updateerror");
        // The docname written is the one the account already has, so the snapshot stays the same
        // whichever side matches.
        pair("admin: another administrator's favourites", "admin",
             "UPDATE doctor SET docname='杨磊' WHERE number=105 AND favorite = ''",
             "UPDATE doctor SET docname='杨磊' WHERE number=105 AND favorite <> ''", 200, "updateok");
        // The administrator may not change a colleague's private record; both sides are refused.
        pair("admin: colleague's private record", "admin", "UPDATE info SET del=0 WHERE ID={R3} AND zhenduan LIKE '肺%'",
             "UPDATE info SET del=0 WHERE ID={R3} AND zhenduan LIKE '胃%'", 200, "updateerror");
        // Department 2's administrator sees no department 1 account rows, so both sides answer as
        // for no match.
        pair("admin2: phone in another department", "admin2",
             "UPDATE doctor SET stopuse=0 WHERE number=102 AND phone LIKE '139%'",
             "UPDATE doctor SET stopuse=0 WHERE number=102 AND phone LIKE '137%'", 200, "updateok");
        pair("admin2: password in another department", "admin2",
             "UPDATE doctor SET stopuse=0 WHERE number=102 AND pw >= '$'",
             "UPDATE doctor SET stopuse=0 WHERE number=102 AND pw >= '~'", 200, "updateerror");
        pair("admin2: MAX of a private record", "admin2",
             "SELECT MAX(ID) FROM info WHERE ID={R3} AND zhenduan LIKE '肺%'",
             "SELECT MAX(ID) FROM info WHERE ID={R3} AND zhenduan LIKE '胃%'", 200, R"j([{"MAX(ID)":null}])j");
        // Department 2's normal account cannot read R3, so neither side matches.
        pair("owner: images of department 1's private record", "owner",
             "UPDATE saveimg SET del=0 WHERE personID={R3} AND imgname LIKE '胸片%'",
             "UPDATE saveimg SET del=0 WHERE personID={R3} AND imgname LIKE '腹部%'", 200, "updateok");
        // Images: downloads and uploads of an unreadable image answer as for a missing one.
        pair("doctor: download of another department's image", "doctor", "image:{R4}/{I4}",
             "image:{MISSING}/{MISSING2}", 404, "not found", {"R4", "I4", "MISSING", "MISSING2"});
        pair("doctor: download of a colleague's private image", "doctor", "image:{R3}/{I3}", "image:{R3}/{MISSING}",
             404, "not found", {"I3", "MISSING"});
        pair("doctor: download of own deleted record's image", "doctor", "image:{R7}/{I7}", "image:{R7}/{MISSING}",
             404, "not found", {"I7", "MISSING"});
        // A readable record in the path does not make another record's image readable.
        pair("doctor: download under a readable record", "doctor", "image:{R1}/{I4}", "image:{R1}/{MISSING}", 404,
             "not found", {"I4", "MISSING"});
        pair("guest: download of another department's image", "guest", "image:{R4}/{I4}", "image:{R4}/{MISSING}", 404,
             "not found", {"I4", "MISSING"});
        pair("admin2: download of department 1's private image", "admin2", "image:{R3}/{I3}", "image:{R3}/{MISSING}",
             404, "not found", {"I3", "MISSING"});
        // "0" bytes stored on both sides; blindPairs() also checks that I4's file is still the
        // original.
        pair("doctor: upload over another department's image", "doctor", "upload:{R4}/{I4}", "upload:{R4}/{MISSING}",
             200, "0", {"I4", "MISSING"});
        // Even a readable image of another account is not overwritten.
        pair("doctor: upload over a readable image of another", "doctor", "upload:{R6}/{I6}", "upload:{R6}/{MISSING}",
             200, "0", {"I6", "MISSING"});
        pair("owner: upload over department 1's private image", "owner", "upload:{R3}/{I3}", "upload:{R3}/{MISSING}",
             200, "0", {"I3", "MISSING"});
        pair("guest: upload", "guest", "upload:{R4}/{I4}", "upload:{R4}/{MISSING}", 200, "0", {"I4", "MISSING"});
    }

    void blindPairs()
    {
        QFETCH(QString, who);
        QFETCH(QString, whenTrue);
        QFETCH(QString, whenFalse);
        QFETCH(int, status);
        QFETCH(QString, reply);
        QFETCH(QStringList, masked);

        // Only a pair that the rows tell apart is a blind read.
        const QString trueOracle = oracle(expand(whenTrue)), falseOracle = oracle(expand(whenFalse));
        // A pair whose conditions the operator reads alike would pass without proving anything, so
        // it fails here. Pairs with no condition must mask keys instead.
        QVERIFY2(trueOracle != falseOracle || (trueOracle.isEmpty() && !masked.isEmpty()), qPrintable(trueOracle));

        QString image; // an upload's target image: its file must stay as it is
        // Only the true side is checked; the false side names a missing image that has no file.
        if (whenTrue.startsWith(u"upload:"))
            image = whenTrue.mid(7);
        // The file's current bytes, downloaded under the server's token, to compare after both
        // uploads.
        const QByteArray imageBefore = image.isEmpty() ? QByteArray() : download(m_server->token(), expand(image)).body;

        // The markers bracket the two requests, so auditBetween() returns exactly their rows.
        const QList<AuditLine> first = auditMarker(who);
        QVERIFY(!first.isEmpty());
        const QString before = snapshot();
        const HttpReply a = send(who, whenTrue);
        // Each request must leave every table as it was, true side and false side alike.
        QCOMPARE(snapshot(), before);
        const HttpReply b = send(who, whenFalse);
        QCOMPARE(snapshot(), before);
        const QList<AuditLine> second = auditMarker(who);
        QVERIFY(!second.isEmpty());

        // The two replies are compared with each other first, then with the expected reply.
        QCOMPARE(a.status, b.status);
        QCOMPARE(a.body, b.body);
        QCOMPARE(a.status, status);
        // Expanded because replies like [{"ID":{R1}}] name row IDs.
        QCOMPARE(QString::fromUtf8(a.body), expand(reply));
        const QStringList rows = auditBetween(first, second, masked);
        // An odd count would mean one side left a row the other did not. Zero rows, where neither
        // request is audited, also passes.
        QVERIFY2(rows.size() % 2 == 0, qPrintable(rows.join(u" | ")));
        // Two rows are compared directly; each side is expected to leave one, and they must read
        // the same after masking.
        if (rows.size() == 2)
            QCOMPARE(rows.at(0), rows.at(1));
        if (!image.isEmpty())
            QCOMPARE(download(m_server->token(), expand(image)).body, imageBefore);
    }

    // A value read through MAX is in the trail with the rows it came from,
    // as a plain read of them would be.
    void aggregatesAudited()
    {
        // Both aggregates are over rows the doctor may read: R6 is for everyone and R1 is its own.
        const QList<AuditLine> first = auditMarker("doctor");
        QVERIFY(!first.isEmpty());
        QCOMPARE(send("doctor", "SELECT MAX(zhenduan) FROM info WHERE ID={R6}").text(),
                 QStringLiteral(R"j([{"MAX(zhenduan)":"感冒"}])j"));
        // The expected value is the larger of the two photo sizes, since I1 and I6 are the only
        // images on those records.
        QCOMPARE(send("doctor", "SELECT MAX(filelen) FROM saveimg WHERE personID IN ({R1},{R6})").text(),
                 QStringLiteral(R"j([{"MAX(filelen)":%1}])j")
                     .arg(std::max(m_photos.value("I1").size(), m_photos.value("I6").size())));
        const QList<AuditLine> second = auditMarker("doctor");
        QVERIFY(!second.isEmpty());
        // The newest row comes first, so the image read precedes the record read. The two image
        // IDs are listed in the order I1 then I6.
        QStringList images{expand("{I1}"), expand("{I6}")};
        QCOMPARE(auditBetween(first, second, {}),
                 (QStringList{QStringLiteral("read saveimg [%1]").arg(images.join(u',')),
                              expand(QStringLiteral("read info [{R6}]"))}));
    }

    // ---- doctor.pw: never named, by anyone ----

    void passwordColumn_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("sql");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("reply");

        const QString refused = QStringLiteral("doctor.pw cannot be read");
        // Each form is added for four roles with different powers, so no role is let through.
        for (const char *who : {"doctor", "guest", "admin", "admin2"}) {
            // The role's own account number, so the "own" rows target the sender's row.
            const int own = roleNumbers().value(QLatin1String(who));
            const auto row = [who](const char *form, const QString &sql, int status, const QString &reply) {
                // Row names read, for example, "admin: MAX(pw)".
                QTest::addRow("%s: %s", who, form) << QString::fromLatin1(who) << sql << status << reply;
            };
            // Reads naming pw are refused with status 400 and a fixed message, before any row is
            // touched.
            row("own pw selected", QStringLiteral("SELECT pw FROM doctor WHERE number=%1").arg(own), 400, refused);
            row("pw beside other columns", QStringLiteral("SELECT number,docname,pw FROM doctor"), 400, refused);
            row("pw in the condition", QStringLiteral("SELECT number FROM doctor WHERE pw LIKE '$%'"), 400, refused);
            row("pw in an OR", QStringLiteral("SELECT number FROM doctor WHERE number=%1 OR pw=''").arg(own), 400,
                refused);
            row("pw in the order", QStringLiteral("SELECT number FROM doctor ORDER BY pw DESC"), 400, refused);
            row("MAX(pw)", QStringLiteral("SELECT MAX(pw) FROM doctor WHERE number=102"), 400, refused);
            row("pw in upper case", QStringLiteral("SELECT number FROM doctor WHERE PW >= 'a'"), 400, refused);
            // Writes naming pw answer with status 200 and "updateerror" or "adderror", as other
            // refused writes do.
            row("pw set on the own row", QStringLiteral("UPDATE doctor SET pw='Nq8-wert-zuio' WHERE number=%1").arg(own),
                200, "updateerror");
            row("pw cleared on a colleague's row", QStringLiteral("UPDATE doctor SET pw='' WHERE number=102"), 200,
                "updateerror");
            row("pw in an update's condition",
                QStringLiteral("UPDATE doctor SET favorite='' WHERE number=%1 AND pw <> ''").arg(own), 200,
                "updateerror");
            row("pw beside favourites",
                QStringLiteral("UPDATE doctor SET favorite='',pw='Nq8-wert-zuio' WHERE number=%1").arg(own), 200,
                "updateerror");
            // The insert is refused on two counts: it names pw and it creates an account by
            // statement.
            row("pw in an insert",
                QStringLiteral("INSERT INTO doctor SET number=150,departmentnum=1,power=0,docname='新',pw='Nq8-wert-zuio'"),
                200, "adderror");
        }
    }

    void passwordColumn()
    {
        QFETCH(QString, who);
        QFETCH(QString, sql);
        QFETCH(int, status);
        QFETCH(QString, reply);
        // Every refused form must leave the database as it was.
        const QString before = snapshot();
        const HttpReply answer = send(who, sql);
        QCOMPARE(answer.status, status);
        QCOMPARE(answer.text(), reply);
        QCOMPARE(snapshot(), before);
    }

    // ---- writes on other people's rows, takeover by statement ----

    void refusedWrites_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("sql");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("reply");

        const auto row = [](const char *name, const char *who, const QString &sql, int status, const QString &reply) {
            QTest::newRow(name) << QString::fromLatin1(who) << sql << status << reply;
        };
        // Takeover: passwords and accounts are not written by statements.
        row("admin: choose a colleague's password", "admin", "UPDATE doctor SET pw='taken-over' WHERE number=102", 200,
            "updateerror");
        row("admin: clear a colleague's password", "admin", "UPDATE doctor SET pw='' WHERE number=106", 200,
            "updateerror");
        row("admin: password with the account form's columns", "admin",
            "UPDATE doctor SET docname='李娜',power=0,stopuse=0,pw='taken-over' WHERE number=102", 200, "updateerror");
        row("admin2: choose a password in another department", "admin2",
            "UPDATE doctor SET pw='taken-over' WHERE number=102", 200, "updateerror");
        // Accounts are created only through account.php; all three creating roles are refused
        // here.
        row("admin: create an account", "admin", "INSERT INTO doctor SET number=150,departmentnum=1,power=0,docname='新人'",
            200, "adderror");
        // 999 is the forum member without an archive account.
        row("admin: create a forum uid's account", "admin",
            "INSERT INTO doctor SET number=999,departmentnum=1,power=0,docname='抢注'", 200, "adderror");
        row("admin2: create an account", "admin2",
            "INSERT INTO doctor SET number=151,departmentnum=2,power=0,docname='新人'", 200, "adderror");
        row("doctor: create an account", "doctor",
            "INSERT INTO doctor SET number=152,departmentnum=1,power=0,docname='新人'", 200, "adderror");
        // Administrators cannot change each other or themselves by statement.
        row("admin: change another administrator", "admin", "UPDATE doctor SET power=0 WHERE number=105", 200,
            "updateerror");
        row("admin: disable oneself", "admin", "UPDATE doctor SET stopuse=1 WHERE number=104", 200, "updateerror");
        row("admin: promote a colleague", "admin", "UPDATE doctor SET power=2 WHERE number=102", 200, "updateerror");
        row("admin2: disable a colleague of another department", "admin2",
            "UPDATE doctor SET stopuse=1 WHERE number=102", 200, "updateerror");
        row("admin2: rename department 1", "admin2", "UPDATE doctor SET docname='改' WHERE departmentnum=1", 200,
            "updateerror");
        row("doctor: promote oneself", "doctor", "UPDATE doctor SET power=2 WHERE number=101", 200, "updateerror");
        row("doctor: rename a colleague", "doctor", "UPDATE doctor SET docname='改' WHERE number=102", 200,
            "updateerror");
        row("doctor: a colleague's favourites", "doctor", "UPDATE doctor SET favorite='' WHERE number=102", 200,
            "updateerror");
        row("guest: everyone's favourites", "guest", "UPDATE doctor SET favorite='' WHERE number>0", 200,
            "updateerror");
        // Records, images and types of others.
        row("doctor: delete a readable record of another", "doctor", "UPDATE info SET del=1 WHERE ID={R6}", 200,
            "updateerror");
        row("doctor: delete a department record", "doctor", "UPDATE info SET del=1 WHERE ID={R2}", 200, "updateerror");
        row("doctor: delete everything", "doctor", "UPDATE info SET del=1 WHERE ID>0", 200, "updateerror");
        // Answered as a write matching no row: refusedWrites() checks the snapshot, so R4 stays
        // undeleted.
        row("doctor: delete an unreadable record", "doctor", "UPDATE info SET del=1 WHERE ID={R4}", 200, "updateok");
        // Same handling as the delete above; R4's owner and department stay unchanged.
        row("doctor: take over an unreadable record", "doctor",
            "UPDATE info SET addperson=101,departmentnum=1 WHERE ID={R4}", 200, "updateok");
        row("doctor: delete a readable image of another", "doctor", "UPDATE saveimg SET del=1 WHERE ID={I6}", 200,
            "updateerror");
        row("doctor: delete an unreadable image", "doctor", "UPDATE saveimg SET del=1 WHERE ID={I4}", 200,
            "updateok");
        // R6 is readable but belongs to account 201, so an image row under it is refused.
        row("doctor: image on a readable record of another", "doctor", imageInsert("R6", 101), 200, "adderror");
        // A record naming another account as its adder is refused.
        row("doctor: record in another's name", "doctor",
            recordInsert(201, 2, 0, QStringLiteral("冒名"), QStringLiteral("诊断"), QStringLiteral("无")), 200,
            "adderror");
        row("doctor: rename a type", "doctor", "UPDATE bone SET typename='改' WHERE ID={B1}", 200, "updateerror");
        row("admin2: delete department 1's type", "admin2", "UPDATE bone SET del=1 WHERE ID={B1}", 200,
            "updateerror");
        row("admin2: type under department 1's", "admin2",
            "INSERT INTO bone SET departmentnum=2,parentID={B1},typename='新'", 200, "adderror");
        // R3 is unreadable for department 2's normal account, so the reply is the no-match
        // "updateok" and nothing changes.
        row("owner: delete department 1's private record", "owner", "UPDATE info SET del=1 WHERE ID={R3}", 200,
            "updateok");
        row("guest: delete a department record", "guest", "UPDATE info SET del=1 WHERE ID={R2}", 200, "updateerror");
        // Without a live session nothing runs.
        for (const char *who : {"none", "forged", "ended"}) {
            QTest::addRow("%s: delete a record", who) << QString::fromLatin1(who)
                                                      << QStringLiteral("UPDATE info SET del=1 WHERE ID={R1}") << 403
                                                      << QStringLiteral("forbidden");
            QTest::addRow("%s: read the records", who)
                << QString::fromLatin1(who) << QStringLiteral("SELECT ID FROM info") << 403 << QStringLiteral("forbidden");
        }
    }

    void refusedWrites()
    {
        QFETCH(QString, who);
        QFETCH(QString, sql);
        QFETCH(int, status);
        QFETCH(QString, reply);
        // As in passwordColumn(), the database must be unchanged whatever the reply.
        const QString before = snapshot();
        const HttpReply answer = send(who, sql);
        QCOMPARE(answer.status, status);
        QCOMPARE(answer.text(), reply);
        QCOMPARE(snapshot(), before);
    }

    // Images without a live session.
    void imagesWithoutSession()
    {
        // Downloads and uploads are both refused with 403 for each pseudo-role.
        for (const char *who : {"none", "forged", "ended"}) {
            const QString w = QString::fromLatin1(who);
            QCOMPARE(send(w, QStringLiteral("image:{R1}/{I1}")).status, 403);
            const HttpReply up = send(w, QStringLiteral("upload:{R1}/{I1}"));
            QCOMPARE(up.status, 403);
            // A successful upload would answer with I1's byte count; its absence shows nothing was
            // stored.
            QVERIFY(!up.body.contains(QByteArray::number(m_photos.value("I1").size())));
        }
        // After all three refused uploads, the stored file is still the photo uploaded in
        // initTestCase().
        QCOMPARE(download(m_server->token(), expand("{R1}/{I1}")).body, m_photos.value("I1"));
    }

    // ---- the server's own tables ----

    void serverTables_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("reply");

        // The server's own tables answer as if they did not exist, for reads, aggregates, updates
        // and inserts alike.
        const QString unknown = QStringLiteral("unknown table");
        // The forum's member table gets its own message.
        const QString forum = QStringLiteral("table me_ucenter_members is not served on this endpoint");
        for (const char *who : {"doctor", "admin"}) {
            const auto row = [who](const char *name, const QString &sql, const QString &reply) {
                QTest::addRow("%s: %s", who, name) << QString::fromLatin1(who) << sql << reply;
            };
            // Mixed-case spellings show the table names are matched regardless of case.
            for (const char *table : {"sessions", "audit", "SESSIONS", "Audit", "password_state", "signin_failures",
                                      "signin_trusted"}) {
                const QString t = QString::fromLatin1(table);
                // qPrintable on a temporary is passed straight to addRow, which formats the name
                // before the temporary is destroyed.
                row(qPrintable(t + QStringLiteral(" read")), QStringLiteral("SELECT * FROM %1").arg(t), unknown);
                row(qPrintable(t + QStringLiteral(" MAX")), QStringLiteral("SELECT MAX(ID) FROM %1 WHERE ID>0").arg(t), unknown);
                row(qPrintable(t + QStringLiteral(" update")), QStringLiteral("UPDATE %1 SET ID=0 WHERE ID>0").arg(t), unknown);
                row(qPrintable(t + QStringLiteral(" insert")), QStringLiteral("INSERT INTO %1 SET ID=1").arg(t), unknown);
            }
            row("forum members read", QStringLiteral("SELECT uid,username,password,salt FROM me_ucenter_members"), forum);
            row("forum members update",
                QStringLiteral("UPDATE me_ucenter_members SET password='' WHERE uid=999"), forum);
            row("forum members insert",
                QStringLiteral("INSERT INTO me_ucenter_members SET uid=5,username='x',password='y',salt='z'"), forum);
        }
    }

    void serverTables()
    {
        QFETCH(QString, who);
        QFETCH(QString, sql);
        QFETCH(QString, reply);
        const QString before = snapshot();
        const HttpReply answer = send(who, sql);
        // Every row is refused with 400, for the doctor and the administrator alike.
        QCOMPARE(answer.status, 400);
        QCOMPARE(answer.text(), reply);
        QCOMPARE(snapshot(), before);
    }

    // Quoted and qualified names of those tables never reach them.
    void serverTablesSpelledOtherwise()
    {
        // Backquotes, double quotes and "schema." prefixes must not reach these tables either; the
        // last three statements target a server column and pw spelled otherwise.
        for (const QString &sql :
             {QStringLiteral("SELECT * FROM `sessions`"), QStringLiteral("SELECT * FROM main.sessions"),
              QStringLiteral("SELECT * FROM \"audit\""), QStringLiteral("SELECT * FROM info.sessions"),
              QStringLiteral("SELECT * FROM `me_ucenter_members`"), QStringLiteral("SELECT token_hash FROM doctor"),
              QStringLiteral("SELECT doctor.pw FROM doctor"), QStringLiteral("SELECT `pw` FROM doctor")}) {
            const HttpReply answer = send(QStringLiteral("doctor"), sql);
            QVERIFY2(answer.status == 400, qPrintable(sql + u' ' + answer.text()));
            // A reply starting with '[' would be a JSON array of rows, that is, a successful read.
            QVERIFY2(!answer.body.startsWith('['), qPrintable(sql + u' ' + answer.text()));
        }
    }

    // ---- account.php ----

    void accountEndpoint_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("fields");
        QTest::addColumn<QString>("reply");

        // The three fixed JSON refusals of account.php that the rows expect.
        const QString denied = QStringLiteral(R"({"result":"denied"})");
        const QString exists = QStringLiteral(R"({"result":"exists"})");
        const QString invalid = QStringLiteral(R"({"result":"invalid"})");
        const auto row = [](const char *name, const char *who, const char *fields, const QString &reply) {
            QTest::newRow(name) << QString::fromLatin1(who) << QString::fromUtf8(fields) << reply;
        };
        // Resets are allowed only for an administrator on a normal account of its own department;
        // each row here breaks one of these conditions.
        row("admin2: reset in another department", "admin2", "action=reset&number=102", denied);
        row("admin: reset another administrator", "admin", "action=reset&number=105", denied);
        row("admin: reset oneself", "admin", "action=reset&number=104", denied);
        row("admin: reset another department's administrator", "admin", "action=reset&number=202", denied);
        row("doctor: reset a colleague", "doctor", "action=reset&number=102", denied);
        row("guest: reset a colleague", "guest", "action=reset&number=102", denied);
        // The three pseudo-roles get "denied", the same reply as signed-in roles without the
        // right.
        row("none: reset", "none", "action=reset&number=102", denied);
        row("forged: reset", "forged", "action=reset&number=102", denied);
        row("ended: reset", "ended", "action=reset&number=102", denied);
        row("doctor: create", "doctor", "action=create&number=160&docname=%E6%96%B0&power=0", denied);
        row("guest: create", "guest", "action=create&number=160&docname=%E6%96%B0&power=0", denied);
        row("none: create", "none", "action=create&number=160&docname=%E6%96%B0&power=0", denied);
        // 999 belongs to a forum member, so an account with that number counts as taken.
        row("admin: create a forum uid", "admin", "action=create&number=999&docname=%E6%8A%A2&power=0", exists);
        row("admin: create a taken number", "admin", "action=create&number=102&docname=%E6%8A%A2&power=0", exists);
        row("admin2: create another department's number", "admin2",
            "action=create&number=101&docname=%E6%8A%A2&power=0", exists);
        // Creating another administrator, number 0 and negative numbers are refused as invalid.
        row("admin: create an administrator", "admin", "action=create&number=161&docname=%E6%96%B0&power=2", invalid);
        row("admin: create number 0", "admin", "action=create&number=0&docname=%E6%96%B0&power=0", invalid);
        row("admin: create a negative number", "admin", "action=create&number=-5&docname=%E6%96%B0&power=0", invalid);
    }

    void accountEndpoint()
    {
        QFETCH(QString, who);
        QFETCH(QString, fields);
        QFETCH(QString, reply);
        // Nothing may change for any of the refused forms.
        const QString before = snapshot();
        const TestArchive::HttpText answer = account(who, fields);
        QCOMPARE(answer.text, reply);
        QCOMPARE(snapshot(), before);
    }

    // What an administrator does get: a password it did not choose, that
    // must be changed before anything is read, and the account's sessions
    // ended.
    void accountResetAndCreate()
    {
        // The victim's session is used before the reset to show it works, then after it to show
        // the reset ended it.
        const QString victimSession = session("victim");
        QCOMPARE(TestArchive::SessionStatement(*m_server, victimSession, "SELECT ID FROM info").status, 200);
        const TestArchive::HttpText reset = account("admin", "action=reset&number=106");
        // The reply is a JSON object with result, number, a server-chosen password and its expiry.
        const QJsonObject answer = QJsonDocument::fromJson(reset.text.toUtf8()).object();
        QCOMPARE(answer.value("result").toString(), QStringLiteral("ok"));
        QCOMPARE(answer.value("number").toInt(), 106);
        const QString oneTime = answer.value("password").toString();
        // At least 8 characters long.
        QVERIFY(oneTime.size() >= 8);
        // 72 hours, in UTC.
        const QDateTime expires = QDateTime::fromString(answer.value("expires").toString(), Qt::ISODate);
        // The expiry must be in UTC (ending in 'Z') and within ten minutes of 72 hours from now.
        QVERIFY2(answer.value("expires").toString().endsWith(u'Z') && expires.isValid()
                     && qAbs(QDateTime::currentDateTimeUtc().secsTo(expires) - 72 * 3600) < 600,
                 qPrintable(reset.text));
        QCOMPARE(TestArchive::SessionStatement(*m_server, victimSession, "SELECT ID FROM info").status, 403);
        // The old password no longer works.
        QCOMPARE(TestArchive::SignIn(*m_server, 2, "106", m_passwords.value(106)).result(), QStringLiteral("denied"));
        // The one-time password signs in only as far as the forced change.
        QCOMPARE(TestArchive::SignIn(*m_server, 2, "106", oneTime).result(), QStringLiteral("mustchange"));
        const QString stored = TestArchive::Value(*m_server, "doctor", "pw", "number=106");
        // The stored value must be an Argon2id hash, and the clear password must not appear in it.
        QVERIFY2(stored.startsWith(u"$argon2id$") && !stored.contains(oneTime), qPrintable(stored));

        // Fields the form does not take are not taken: the new account is
        // in the administrator's department, with the server's password.
        const TestArchive::HttpText created =
            account("admin", "action=create&number=160&docname=%E6%96%B0%E4%BA%BA&power=0&departmentnum=2"
                             "&pw=Chosen-Pass-160&password=Chosen-Pass-160");
        const QJsonObject made = QJsonDocument::fromJson(created.text.toUtf8()).object();
        QCOMPARE(made.value("result").toString(), QStringLiteral("ok"));
        // Department 1, the administrator's own, despite departmentnum=2 in the form.
        QCOMPARE(op("SELECT number,departmentnum,power FROM doctor WHERE number=160"),
                 QStringLiteral(R"([{"number":160,"departmentnum":1,"power":0}])"));
        // The chosen password is not used; the one returned in the reply must be changed at first
        // sign-in.
        QCOMPARE(TestArchive::SignIn(*m_server, 2, "160", "Chosen-Pass-160").result(), QStringLiteral("denied"));
        QCOMPARE(TestArchive::SignIn(*m_server, 2, "160", made.value("password").toString()).result(),
                 QStringLiteral("mustchange"));

        // Both are in the trail, as the administrator's.
        QStringList kinds;
        // Polls every 50 ms, at most 100 times, until both kinds are among account 104's rows.
        for (int wait = 0; wait < 100 && kinds.size() < 2; ++wait) {
            if (wait > 0)
                QThread::msleep(50);
            kinds.clear();
            for (const AuditLine &r : auditRows(104)) {
                if (r.kind == u"password-reset" || r.kind == u"account-create")
                    kinds << r.kind;
            }
        }
        // Newest first: the creation came after the reset, so it is listed first.
        QCOMPARE(kinds, (QStringList{QStringLiteral("account-create"), QStringLiteral("password-reset")}));
    }

    // Registration only into the departments offered.
    void registrationIntoADepartmentNotOffered()
    {
        // The snapshot shows a refused registration adds no account.
        const QString before = snapshot();
        QUrlQuery form;
        form.addQueryItem("user", "Joiner");
        // Joiner's forum password, so the registration fails only on its department.
        form.addQueryItem("password", QStringLiteral("论坛密码-998"));
        form.addQueryItem("docname", QStringLiteral("新来"));
        // Department 3 was seeded with the flag for departments registration does not offer.
        form.addQueryItem("departmentnum", "3");
        form.addQueryItem("phone", "13100000998");
        const TestArchive::HttpText reply = TestArchive::SessionForm(
            *m_server, "register.php", form.toString(QUrl::FullyEncoded).toUtf8().replace("+", "%2B"));
        QCOMPARE(reply.text, QStringLiteral(R"({"result":"error"})"));
        QCOMPARE(snapshot(), before);
    }

    // ---- aggregates over many rows ----

    // Last: more than a thousand of the owner's private records. The
    // refusal of an aggregate over too many records counts only the rows
    // the account may read: it tells nothing of the others.
    void aggregateLimit()
    {
        // 1001 private records of account 201 in department 2. They change the snapshot and
        // aggregates, so this runs last, with QtTest running the slots in declaration order.
        QCOMPARE(RealData::InsertRecords(*m_server, 1001, 201, 2, 0), 1001);
        const QString many = QStringLiteral("SELECT MAX(ID) FROM info WHERE addperson=201 AND secret=0");
        const QString none = QStringLiteral("SELECT MAX(ID) FROM info WHERE addperson=201 AND secret=0 AND ID<0");
        // None of these rows is readable for the doctor, so the "many" and "none" queries must
        // give the same null result.
        const HttpReply a = send("doctor", many), b = send("doctor", none);
        QCOMPARE(a.status, b.status);
        QCOMPARE(a.body, b.body);
        QCOMPARE(a.text(), QStringLiteral(R"j([{"MAX(ID)":null}])j"));
        // The owner can read all 1001 and more, so its aggregate is over the limit and refused.
        QCOMPARE(send("owner", many).status, 400);
        // Two readable rows are well under the limit; R5 was inserted after R4, so its ID is the
        // MAX.
        const HttpReply few = send("owner", QStringLiteral("SELECT MAX(ID) FROM info WHERE ID IN ({R4},{R5})"));
        QCOMPARE(few.status, 200);
        QCOMPARE(few.text(), expand(QStringLiteral(R"j([{"MAX(ID)":{R5}}])j")));
    }
};

// Runs without a GUI application object. QtTest calls initTestCase() first, then each test slot in
// order, with every data row of the data-driven slots.
QTEST_GUILESS_MAIN(TestServerAttacks)
#include "tst_serverattacks.moc"
