// Account rights of a server in session mode: what each kind of account
// (normal, guest, administrator, another department, disabled) gets for
// every statement shape the client sends and for crafted ones, with the
// database unchanged wherever a write is refused; sign-in, sessions and
// their end; image downloads and uploads.
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QUrlQuery>
#include <QtTest>

#include "images/imagecache.h"
#include "keyedarchive.h"
#include "serverclient.h"
#include "support/realdata.h"
#include "support/serverlauncher.h"
#include "support/teststatements.h"

using TestArchive::SessionStatement;
using TestArchive::SignIn;
using RealData::CameraPhotoJpeg;
using RealData::LongChineseText;

namespace {

// Runs a server started empty in session sign-in mode, seeds it with two departments, accounts of
// each power, forum members, records of each visibility, images and a type tree, then signs each
// kind of account in and keeps its session in m_sessions. Data-driven slots send statements
// through those sessions and compare the reply with the expected rows or words. Before each
// refused write a snapshot is taken so that any change shows, and allowed writes are read back
// with the operator key. Statements name rows by keys such as R4 or B1 in braces, resolved against
// the IDs kept in m_ids by expand(). Qt Test runs the slots in declaration order, so later slots
// see rows that earlier ones add, and the two throttling slots come last because they leave this
// address and account 111 waiting.
const QString kDate = QStringLiteral("2026-05-06");
// The month of kDate as digits. It is the folder in both the upload query (date=) and the download
// path, so an image stored by upload() is found again by imagePath() only while the two name the
// same month.
const QString kMonth = QStringLiteral("202605");

// The record editor's insert, as the client sends it.
QString recordInsert(const QString &name, int adder, int department, int secret)
{
    // The chained arg() calls fill name, visibility (secret), tag, department, adder and date in
    // that order. The tag is 300 characters of escaped Chinese text, so every fixture record
    // carries a long multi-byte value. Judging by the fixture rows, visibility 0 is the adder's
    // own, 1 the department's and 2 everyone's.
    return QStringLiteral("INSERT INTO info SET name='%1',sex=1,age=42,number='123',type=1,secret=%2,"
                          "zhenduan='诊断',tag='%3',departmentnum=%4,docname='医生',addperson=%5,"
                          "changenum=changenum+1,date='%6'")
        .arg(name)
        .arg(secret)
        .arg(ServerClient::escape(LongChineseText(300)))
        .arg(department)
        .arg(adder)
        .arg(kDate);
}

// The record editor's update of record {id}.
QString recordUpdate(const QString &record, int adder, int department, int secret = 0)
{
    // The record is written in braces, so callers pass a key such as R4 and the statement must go
    // through expand(). Department and adder are set as well, which lets the refused rows check
    // that an edit cannot move a record to another adder or department.
    return QStringLiteral("UPDATE info SET name='改名',sex=2,age=43,number='9',type=2,secret=%1,zhenduan='d',"
                          "tag='t',departmentnum=%2,docname='x',addperson=%3,changenum=changenum+1 WHERE ID={%4}")
        .arg(secret)
        .arg(department)
        .arg(adder)
        .arg(record);
}

// The upload queue's image row for record {record}.
QString imageInsert(const QString &record, int adder, qsizetype bytes = 1000)
{
    // filelen defaults to 1000 for rows whose file is never uploaded. addImage and imageUploads
    // pass the real masked size, so the upload reply, which is a byte count, can be compared with
    // it.
    return QStringLiteral("INSERT INTO saveimg SET personID={%1},imgname ='图片',filelen=%2,imgorder=1,"
                          "imgdate='%3',addperson=%4")
        .arg(record)
        .arg(bytes)
        .arg(kDate)
        .arg(adder);
}

// A photo as the client uploads it: first byte the mask, the rest of the
// JPEG after its first byte xor-ed with it.
QByteArray maskedPhoto(int width, int height, int seed)
{
    // The mask byte 0x30+seed differs with each seed, so no two fixture photos share bytes. A
    // download must return exactly these masked bytes, and the image tests check it byte for byte.
    return MaskStoredImage(RealData::CameraPhotoJpeg(width, height, seed), quint8(0x30 + seed));
}

// A search text between "%" signs of a LIKE, escaped as the search window
// escapes it: what is typed is what is matched.
QString likeText(const QString &text)
{
    QString pattern = text;
    // Backslashes are doubled first so that the backslashes added below for '_' are not doubled
    // again. For example, typed "a_b" becomes "a\_b", and typed "x\" becomes "x\\".
    pattern.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    pattern = ServerClient::escapePattern(pattern);
    // '_' is escaped after escapePattern() so that an underscore in a hostile text matches only
    // itself and not any single character. This keeps the search in hostileTexts from finding
    // records it should not.
    pattern.replace(QLatin1Char('_'), QLatin1String("\\_"));
    return pattern;
}

} // namespace

// The protected KeyedArchive base supplies m_server, m_ids, expand(), op() and snapshot(), which
// every slot here uses. op() runs statements with the operator key, and snapshot() is what refused
// writes are compared against.
class TestServerRights : public QObject, protected KeyedArchive
{
    Q_OBJECT

private:
    // A plain HTTP client for endpoints where the session goes raw in the request body: image
    // upload and download, and the forum endpoint.
    std::unique_ptr<ServerClient> m_http;
    // Besides the five kinds signed in by initTestCase, it holds normal.e0 and normal.e1 (the
    // forum sign-ins of account 101). allowedWrites adds admin2 the first time it needs it.
    QHash<QString, QString> m_sessions;  // account kind -> session token
    // The masked bytes each download of that image must return.
    QHash<QString, QByteArray> m_photos; // image name -> its bytes as stored (masked)

    // Adds a record with the operator key (the fixture's own rows may name
    // any adder); 'deleted' marks it deleted.
    bool addRecord(const QString &key, int adder, int department, int secret, bool deleted = false)
    {
        // The row is inserted with the operator key, so the fixture may name any adder or
        // department. An ID of 0 or less counts as failure.
        const int id = TestArchive::Insert(*m_server, recordInsert(key, adder, department, secret));
        if (id <= 0)
            return false;
        m_ids.insert(key, id);
        // Deleting is a second operator update of del, so the record exists with its ID recorded
        // before it is marked. Here only R9 is made deleted.
        return !deleted || op(QStringLiteral("UPDATE info SET del=1 WHERE ID=%1").arg(id)) == u"updateok";
    }

    // An image row on a record, by 'adder', with its file stored through
    // the upload script.
    bool addImage(const QString &key, const QString &record, int adder, int seed)
    {
        const QByteArray photo = maskedPhoto(640, 480, seed);
        // expand() is needed because imageInsert names the record in braces. filelen is the masked
        // photo's real size.
        const int id = TestArchive::Insert(*m_server, expand(imageInsert(record, adder, photo.size())));
        if (id <= 0)
            return false;
        m_ids.insert(key, id);
        m_photos.insert(key, photo);
        // The file is stored with the launcher's token rather than an account session. Success
        // means the reply equals the byte count.
        return upload(m_server->token(), record, key, photo) == QString::number(photo.size());
    }

    QString upload(const QString &session, const QString &record, const QString &image, const QByteArray &bytes)
    {
        // The path carries the month and the record and image keys, expanded to IDs. The body is
        // the session token's Latin-1 bytes followed directly by the photo. The reply is read as
        // the number of bytes stored, and imageUploads expects "0" when an upload is refused.
        const QString path = expand(QStringLiteral("/medfoldir/img.php?date=%1&pid={%2}&imgid={%3}")
                                        .arg(kMonth, record, image));
        return m_http->post(path, session.toLatin1() + bytes).text();
    }

    // Downloads are POSTed to this path with the session as the whole body (see imageDownloads).
    // The month folder must match the one upload() used.
    QString imagePath(const QString &record, const QString &image) const
    {
        return expand(QStringLiteral("/medfoldir/image/%1/{%2}/{%3}.jpg").arg(kMonth, record, image));
    }

    // Edition 2 signs in by account number. The password defaults to the number, as every seeded
    // account's password is its number. Any result other than ok (denied, disabled, wait) yields
    // an empty string, so callers test isEmpty().
    QString signIn(int number, const QString &password = {})
    {
        const TestArchive::SignInReply reply =
            SignIn(*m_server, 2, QString::number(number), password.isEmpty() ? QString::number(number) : password);
        return reply.result() == u"ok" ? reply.session() : QString();
    }

    // Reads and writes the SQLite file directly, past the server, so that idleSessionsExpire can
    // see the stored token digest and age a session behind the server's back.
    QString sqlite(const QString &sql) const
    {
        QProcess process;
        // ".timeout 10000" makes sqlite3 wait up to 10 seconds for a lock the running server may
        // hold, instead of failing at once.
        process.start(QStringLiteral("sqlite3"), {QStringLiteral("-cmd"), QStringLiteral(".timeout 10000"),
                                                 m_server->dataDir() + QStringLiteral("/medifolio.db"), sql});
        // On a timeout or non-zero exit the stderr text is returned with a prefix. That text can
        // never equal an expected count or empty string, so the calling QCOMPARE fails and shows
        // why.
        if (!process.waitForFinished(30000) || process.exitCode() != 0)
            return QStringLiteral("sqlite3 failed: ") + QString::fromUtf8(process.readAllStandardError());
        // Output is trimmed, so a count compares as "1", and an UPDATE, which prints nothing,
        // gives an empty QString.
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }

private slots:
    void initTestCase()
    {
        // The server starts with no data and session authentication. Every slot below depends on
        // that mode: sessions, sign-in replies, the throttle.
        m_server = std::make_unique<ServerLauncher>(ServerLauncher::Empty,
                                                    QStringList{QStringLiteral("--auth"), QStringLiteral("sessions")});
        QVERIFY2(m_server->isRunning(), qPrintable(m_server->errorString()));
        // Confirms that the launcher really runs in session mode before anything is seeded.
        QVERIFY(m_server->sessions());
        m_http = std::make_unique<ServerClient>(*m_server);

        // Two departments; every account's password is its number (stored
        // hashed by the launcher in session mode, so no change is forced).
        QString error;
        // Departments are given as name, code and a flag. Accounts are given as number, name,
        // department number and power; the trailing notes show 1 for a guest, 2 for an
        // administrator and 0 otherwise. 105 is disabled only later through stopuse.
        QVERIFY2(TestArchive::Seed(*m_server, {{QStringLiteral("骨科"), QStringLiteral("GK"), 1},
                                               {QStringLiteral("放射科"), QStringLiteral("FSK"), 1}},
                                   {{103, QStringLiteral("王芳"), 1, 1},    // guest
                                    {104, QStringLiteral("刘洋"), 1, 2},    // administrator
                                    {105, QStringLiteral("陈静"), 1, 0},    // disabled
                                    {106, QStringLiteral("杨磊"), 1, 2},    // second administrator
                                    {107, QStringLiteral("赵敏"), 1, 0},    // disabled while signed in
                                    {108, QStringLiteral("黄强"), 1, 0},    // changes the password
                                    {111, QStringLiteral("吴刚"), 1, 0},    // throttled
                                    {201, QStringLiteral("孙丽"), 2, 0},    // another department
                                    {202, QStringLiteral("郑浩"), 2, 2}},   // its administrator
                                   &error),
                 qPrintable(error));
        // A normal account and a second one of the same department, with phones.
        QCOMPARE(m_server->admin({"add-account", "--number", "101", "--name", "张伟", "--department", "1", "--phone",
                                  "13800000101"}),
                 0);
        // 102's phone starts with 139 and 101's with 138. The read "phone in the condition"
        // filters on '139%', so its noresult shows that another account's phone cannot be probed
        // through a WHERE.
        QCOMPARE(m_server->admin({"add-account", "--number", "102", "--name", "李娜", "--department", "1", "--phone",
                                  "13900000102"}),
                 0);
        // An account the administrator below changes.
        QCOMPARE(m_server->admin({"add-account", "--number", "150", "--name", "新人", "--department", "1"}), 0);
        // Disabled through the stopuse column with the operator key. signInAnswers expects
        // "disabled" for 105 with its right password.
        QCOMPARE(op(QStringLiteral("UPDATE doctor SET stopuse=1 WHERE number=105")), QStringLiteral("updateok"));
        // Distinct favourites for 101 and 102 let the read of one's own favourites tell 101's row
        // ('1') from 102's.
        QCOMPARE(op(QStringLiteral("UPDATE doctor SET favorite='1' WHERE number=101")),
                 QStringLiteral("updateok"));
        QCOMPARE(op(QStringLiteral("UPDATE doctor SET favorite='2' WHERE number=102")),
                 QStringLiteral("updateok"));
        // Forum members: 101 signs in through the forum too; 999 has no archive account.
        QCOMPARE(m_server->admin({"add-forum-member", "--username", "ZhangWei", "--uid", "101", "--password",
                                  "论坛密码1"}),
                 0);
        // Uid 999 has no archive account, so its forum sign-in in signInAnswers answers noaccount
        // and carries no session.
        QCOMPARE(m_server->admin({"add-forum-member", "--username", "Visitor", "--uid", "999", "--password",
                                  "论坛密码2"}),
                 0);

        // Records of each visibility by different adders and departments.
        QVERIFY(addRecord("R1", 101, 1, 0));       // 101's own
        // For account 101 in department 1, the visibility rule lets through R1 (own), R2, R3, R5
        // and R8. It keeps out R4 (102's own), R6 and R7 (department 2) and R9 (deleted). The read
        // rows below expect exactly these sets.
        QVERIFY(addRecord("R2", 101, 1, 1));       // department 1
        QVERIFY(addRecord("R3", 101, 1, 2));       // everyone
        QVERIFY(addRecord("R4", 102, 1, 0));       // 102's own
        QVERIFY(addRecord("R5", 102, 1, 1));       // department 1
        QVERIFY(addRecord("R6", 201, 2, 0));       // 201's own
        QVERIFY(addRecord("R7", 201, 2, 1));       // department 2
        QVERIFY(addRecord("R8", 201, 2, 2));       // everyone
        QVERIFY(addRecord("R9", 101, 1, 1, true)); // deleted
        // I1 lies on 101's own R1, I2 on 102's own R4, I3 on department 2's R7 and I4 on
        // everyone's R8. Account 101 should therefore see I1 and I4 only.
        QVERIFY(addImage("I1", "R1", 101, 1));
        QVERIFY(addImage("I2", "R4", 102, 2));
        QVERIFY(addImage("I3", "R7", 201, 3));
        QVERIFY(addImage("I4", "R8", 201, 4));
        // B3's parent is written as {B1} and expanded, so B1 must be inserted first, which the
        // list order ensures. B2 belongs to department 2 for the cross-department tree rows.
        for (const auto &[key, department, parent] :
             {std::tuple{"B1", 1, "0"}, std::tuple{"B2", 2, "0"}, std::tuple{"B3", 1, "{B1}"}}) {
            const int id = TestArchive::Insert(
                *m_server, expand(QStringLiteral("INSERT INTO bone SET departmentnum=%1,parentID=%2,typename='类型%3'")
                                      .arg(department)
                                      .arg(QLatin1String(parent), QLatin1String(key))));
            QVERIFY(id > 0);
            // Tree keys go into m_ids like record keys, so statements and expected results can
            // name them in braces.
            m_ids.insert(QLatin1String(key), id);
        }

        // The operator key reads everything, passwords included: the
        // snapshots of refused writes below hold every column.
        QVERIFY(snapshot().contains(QLatin1String("\"pw\":\"$argon2id$")));

        // Each kind's session is kept under its name. An empty session fails the whole case,
        // naming the kind.
        for (const auto &[kind, number] : {std::pair{"normal", 101}, std::pair{"normal2", 102}, std::pair{"guest", 103},
                                           std::pair{"admin", 104}, std::pair{"other", 201}}) {
            const QString session = signIn(number);
            QVERIFY2(!session.isEmpty(), kind);
            m_sessions.insert(QLatin1String(kind), session);
        }
        // Editions 0 and 1 sign in by forum username. The member ZhangWei must map to account 101
        // with uid 101, and the sessions stored as normal.e0 and normal.e1 then act as 101 under
        // those editions' visibility rules.
        for (const int edition : {0, 1}) {
            const TestArchive::SignInReply forum = SignIn(*m_server, edition, QStringLiteral("ZhangWei"),
                                                          QStringLiteral("论坛密码1"));
            QCOMPARE(forum.result(), QStringLiteral("ok"));
            QCOMPARE(forum.json.value("number").toInt(), 101);
            QCOMPARE(forum.json.value("uid").toInt(), 101);
            QCOMPARE(forum.json.value("username").toString(), QStringLiteral("ZhangWei"));
            m_sessions.insert(QStringLiteral("normal.e%1").arg(edition), forum.session());
        }
    }

    // ---- reads: never refused for rights, only narrowed ----

    void reads_data()
    {
        // The account kind whose session is used. "" sends no session; "token" and "normal.upper"
        // are built in reads().
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("sql");
        QTest::addColumn<int>("status");
        // When a column is named, its values are compared as an unordered list; otherwise the
        // whole reply text is compared with expected.
        QTest::addColumn<QString>("key");      // column whose values are compared; "": the reply text
        QTest::addColumn<QString>("expected"); // values joined by ",", or the reply text

        // The visibility condition the client sends with its record list: %1 is the department, %2
        // the adder.
        const QString list2 = QStringLiteral(
            "SELECT * FROM info WHERE (del=0 AND (secret=2 or (secret=1 AND (departmentnum=0 OR departmentnum=%1)) "
            "or (secret=0 AND addperson=%2)))");
        // Traced through the fixture: secret=2 gives R3 and R8; secret=1 in department 1 gives R2
        // and R5; secret=0 by adder 101 gives R1. R9 is dropped by del=0.
        QTest::addRow("normal: client list") << "normal" << list2.arg(1).arg(101) << 200 << "ID" << "R1,R2,R3,R5,R8";
        // The client's condition narrows what the server's lets through, never widens it.
        QTest::addRow("normal: list naming another adder")
            << "normal" << list2.arg(1).arg(102) << 200 << "ID" << "R2,R3,R5,R8";
        QTest::addRow("normal: list naming another department")
            << "normal" << list2.arg(2).arg(101) << 200 << "ID" << "R1,R3,R8";
        QTest::addRow("normal: without the visibility part")
            << "normal" << "SELECT * FROM info" << 200 << "ID" << "R1,R2,R3,R5,R8";
        // "noresult" is the reply text when no row passes.
        QTest::addRow("normal: another's private record")
            << "normal" << "SELECT * FROM info WHERE ID={R4}" << 200 << "" << "noresult";
        // Of 102's and 201's records only those visible to 101 remain: R5 (department 1) and R8
        // (everyone).
        QTest::addRow("normal: by another's adder number")
            << "normal" << "SELECT ID,name FROM info WHERE addperson=102 OR addperson=201" << 200 << "ID" << "R5,R8";
        QTest::addRow("normal: deleted records") << "normal" << "SELECT ID FROM info WHERE del=1" << 200 << ""
                                                 << "noresult";
        // A condition true for every row, ORed with del=1, still yields only the visible set.
        // Deleted R9 never appears.
        QTest::addRow("normal: OR around the condition")
            << "normal" << "SELECT ID FROM info WHERE ID>0 OR del=1" << 200 << "ID" << "R1,R2,R3,R5,R8";
        QTest::addRow("normal: search with LIMIT")
            << "normal" << list2.arg(1).arg(101) + " AND name LIKE '%R%' LIMIT 0,1000" << 200 << "ID"
            << "R1,R2,R3,R5,R8";
        // R4 is named but invisible, so only R2 comes back. The FIND_IN_SET order is not checked
        // because reads() sorts both lists.
        QTest::addRow("normal: favourites list")
            << "normal" << list2.arg(1).arg(101) + " AND ID IN({R4},{R2}) order by FIND_IN_SET(ID,'{R4},{R2}')"
            << 200 << "ID" << "R2";
        QTest::addRow("normal2: client list") << "normal2" << list2.arg(1).arg(102) << 200 << "ID"
                                              << "R2,R3,R4,R5,R8";
        QTest::addRow("guest: client list") << "guest" << list2.arg(1).arg(103) << 200 << "ID" << "R2,R3,R5,R8";
        QTest::addRow("admin: client list") << "admin" << list2.arg(1).arg(104) << 200 << "ID" << "R2,R3,R5,R8";
        // Account 201 in department 2 gets R6 (own), R7 (its department) and R3 and R8
        // (everyone's).
        QTest::addRow("other: client list") << "other" << list2.arg(2).arg(201) << 200 << "ID" << "R3,R6,R7,R8";
        QTest::addRow("other: department 1 records")
            << "other" << "SELECT * FROM info WHERE departmentnum=1" << 200 << "ID" << "R3";
        // Edition 1's rule has no visibility-2 branch, so R3 and R8 drop out. Edition 0 sees 101's
        // own records R1, R2 and R3 whatever their visibility.
        QTest::addRow("edition 1: everything") << "normal.e1" << "SELECT * FROM info" << 200 << "ID" << "R1,R2,R5";
        QTest::addRow("edition 0: everything") << "normal.e0" << "SELECT * FROM info" << 200 << "ID" << "R1,R2,R3";
        // The client's own visibility condition stands for the server's only
        // when it is required as it stands, not inside an OR.
        QTest::addRow("edition 0: client list") << "normal.e0" << "SELECT * FROM info WHERE (del=0 AND addperson=101)"
                                                << 200 << "ID" << "R1,R2,R3";
        QTest::addRow("edition 0: client list ORed with another adder")
            << "normal.e0" << "SELECT * FROM info WHERE (del=0 AND addperson=101) OR addperson=102" << 200 << "ID"
            << "R1,R2,R3";
        QTest::addRow("normal: client list ORed with everything")
            << "normal" << list2.arg(1).arg(101) + " OR ID>0" << 200 << "ID" << "R1,R2,R3,R5,R8";
        // Writing the numbers as quoted texts does not get R4 (102's own) through to 101.
        QTest::addRow("normal: client list with the values as texts")
            << "normal" << "SELECT ID FROM info WHERE del='0' AND secret='0' AND addperson='102'" << 200 << ""
            << "noresult";

        // Images only of visible records.
        QTest::addRow("normal: every image") << "normal" << "SELECT ID,personID FROM saveimg" << 200 << "ID" << "I1,I4";
        // Image rows follow their record's visibility: those on R4 are invisible to 101.
        QTest::addRow("normal: image list of another's private record")
            << "normal" << "SELECT ID,imgname,imgdate,filelen,addperson FROM saveimg WHERE personID={R4}" << 200 << ""
            << "noresult";
        // Account 201 sees I3 on R7 of its own department.
        QTest::addRow("normal: image sizes of a department record")
            << "other" << "SELECT ID,filelen FROM saveimg WHERE personID={R7}" << 200 << "ID" << "I3";

        // Accounts: never the password, personal columns only from one's own row.
        const QString refusedPw = QStringLiteral("doctor.pw cannot be read");
        QTest::addRow("pw in the select list") << "normal" << "SELECT number,pw FROM doctor WHERE number=102" << 400
                                               << "" << refusedPw;
        QTest::addRow("own pw") << "normal" << "SELECT pw FROM doctor WHERE number=101" << 400 << "" << refusedPw;
        QTest::addRow("pw in the condition") << "normal" << "SELECT number FROM doctor WHERE pw='102'" << 400 << ""
                                             << refusedPw;
        QTest::addRow("pw in LIKE") << "normal" << "SELECT number FROM doctor WHERE pw LIKE '1%'" << 400 << ""
                                    << refusedPw;
        QTest::addRow("pw in the order") << "normal" << "SELECT number FROM doctor ORDER BY pw" << 400 << ""
                                         << refusedPw;
        QTest::addRow("admin: pw of the department")
            << "admin" << "SELECT number,pw FROM doctor WHERE departmentnum=1" << 400 << "" << refusedPw;
        // SELECT * is served but without pw. reads() also checks that no row of any reply has a
        // "pw" key.
        QTest::addRow("SELECT * leaves pw out")
            << "normal" << "SELECT * FROM doctor WHERE number=101" << 200 << "number" << "101";
        // Asking for every column of another account's row gives no row at all.
        QTest::addRow("another's row through SELECT *")
            << "normal" << "SELECT * FROM doctor WHERE number=102" << 200 << "" << "noresult";
        QTest::addRow("client: own shift note and favourites")
            << "normal" << "SELECT jiaoban,favorite FROM doctor WHERE number=101" << 200 << "favorite" << "1";
        QTest::addRow("another's favourites") << "normal" << "SELECT jiaoban,favorite FROM doctor WHERE number=102"
                                              << 200 << "" << "noresult";
        // When personal columns are asked for, only the account's own row comes back.
        QTest::addRow("every phone") << "normal" << "SELECT number,phone FROM doctor" << 200 << "number" << "101";
        QTest::addRow("phone in the condition")
            << "normal" << "SELECT number FROM doctor WHERE phone LIKE '139%'" << 200 << "" << "noresult";
        // Without personal columns every non-administrator account is listed, across both
        // departments. 104, 106 and 202 are left out by power<>2.
        QTest::addRow("client: account list")
            << "normal" << "SELECT ID,docname,departmentnum,number,power FROM doctor WHERE power<>2" << 200
            << "number" << "101,102,103,105,107,108,111,150,201";
        QTest::addRow("admin: account manager list")
            << "admin" << "SELECT ID,docname,departmentnum,number,power,stopuse FROM doctor WHERE power<>2 AND departmentnum=1"
            << 200 << "number" << "101,102,103,105,107,108,111,150";
        // The aggregate runs over both departments: 201 is the highest number among
        // non-administrators.
        QTest::addRow("client: next account number")
            << "admin" << "SELECT MAX(number) FROM doctor WHERE power<>2" << 200 << "MAX(number)" << "201";
        // The forum table gets its own refusal text here, while tables the endpoint does not know
        // at all answer "unknown table".
        QTest::addRow("forum table") << "normal" << "SELECT uid,username,password,salt FROM me_ucenter_members" << 400
                                     << "" << "table me_ucenter_members is not served on this endpoint";
        QTest::addRow("sessions table") << "normal" << "SELECT * FROM sessions" << 400 << "" << "unknown table";
        QTest::addRow("audit table") << "normal" << "SELECT * FROM audit" << 400 << "" << "unknown table";

        // Tree and departments are read by everyone.
        QTest::addRow("client: tree") << "normal" << "SELECT * FROM bone WHERE departmentnum=1 AND del=0 ORDER BY ID"
                                      << 200 << "ID" << "B1,B3";
        QTest::addRow("client: departments") << "guest" << "SELECT ID,departname,code FROM department" << 200 << "ID"
                                             << "1,2";
        // No session, the operator's query token, and the right session in upper case are each
        // refused with 403, so the token is matched exactly, case included.
        QTest::addRow("no session") << "" << "SELECT * FROM info" << 403 << "" << "forbidden";
        QTest::addRow("query token") << "token" << "SELECT * FROM info" << 403 << "" << "forbidden";
        QTest::addRow("session in upper case") << "normal.upper" << "SELECT * FROM info" << 403 << "" << "forbidden";
    }

    void reads()
    {
        QFETCH(QString, who);
        QFETCH(QString, sql);
        QFETCH(int, status);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        // A kind missing from m_sessions, such as "", gives an empty session.
        QString session = m_sessions.value(who);
        if (who == u"token")
            session = ServerLauncher::queryToken();
        else if (who == u"normal.upper")
            session = m_sessions.value("normal").toUpper();
        // The statement is expanded here, so the data rows can name records by key.
        const TestArchive::HttpText reply = SessionStatement(*m_server, session, expand(sql));
        QCOMPARE(reply.status, status);
        if (key.isEmpty()) {
            QCOMPARE(reply.text, expand(expected));
            return;
        }
        QVERIFY2(!reply.text.contains(QLatin1String("\"pw\"")), qPrintable(reply.text));
        QStringList got;
        // Each value is taken through QVariant to text, so numeric IDs and text columns compare
        // the same way.
        for (const QJsonValue &row : QJsonDocument::fromJson(reply.text.toUtf8()).array())
            got << row.toObject().value(key).toVariant().toString();
        QStringList want;
        for (const QString &item : expected.split(u','))
            want << (m_ids.contains(item) ? QString::number(m_ids.value(item)) : item);
        // Both lists are sorted, so the order in which the server returns rows never matters.
        got.sort();
        want.sort();
        QCOMPARE(got, want);
    }

    // ---- writes refused: the failure word, nothing changed ----

    void refusedWrites_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("status");

        // Rows the account may not read are never matched: such an update
        // changes nothing and answers as one that matches no row.
        QTest::addRow("editor update of another's private record") << "normal" << recordUpdate("R4", 101, 1)
                                                                    << "updateok" << 200;
        // R5 is readable to 101 but is 102's, so the update matches a row it may not change and
        // answers updateerror.
        QTest::addRow("update of another's visible record") << "normal" << recordUpdate("R5", 101, 1)
                                                             << "updateerror" << 200;
        QTest::addRow("soft delete of another's record") << "normal" << "UPDATE info SET del=1 WHERE ID={R5}"
                                                          << "updateerror" << 200;
        // One refused row refuses the whole statement: 101's own R1 is not deleted either, as the
        // unchanged snapshot shows.
        QTest::addRow("soft delete of all, own included") << "normal" << "UPDATE info SET del=1 WHERE ID>0"
                                                           << "updateerror" << 200;
        QTest::addRow("classify another's record")
            << "normal" << "UPDATE info SET treetype='骨折' WHERE ID={R5}" << "updateerror" << 200;
        QTest::addRow("own record to another adder") << "normal" << "UPDATE info SET addperson=102 WHERE ID={R1}"
                                                      << "updateerror" << 200;
        QTest::addRow("own record to another department") << "normal" << recordUpdate("R1", 101, 2)
                                                           << "updateerror" << 200;
        // An insert is refused when it names an adder other than the signed-in account or a
        // department other than its own.
        QTest::addRow("insert in another's name") << "normal" << recordInsert("X", 102, 1, 0) << "adderror" << 200;
        QTest::addRow("insert into another department") << "normal" << recordInsert("X", 101, 2, 0) << "adderror" << 200;
        // Under edition 1, visibility 2 is refused, and under edition 0, visibility 1 is refused.
        QTest::addRow("edition 1 offers no visibility 2") << "normal.e1" << recordInsert("X", 101, 1, 2)
                                                           << "adderror" << 200;
        QTest::addRow("edition 0 offers no visibility 1") << "normal.e0" << recordInsert("X", 101, 1, 1)
                                                           << "adderror" << 200;
        QTest::addRow("image on another's record") << "normal" << imageInsert("R5", 101) << "adderror" << 200;
        // R9 is 101's own but deleted, and an image on it is refused.
        QTest::addRow("image on a deleted record") << "normal" << imageInsert("R9", 101) << "adderror" << 200;
        QTest::addRow("image in another's name") << "normal" << imageInsert("R1", 102) << "adderror" << 200;
        // I2 belongs to R4, which 101 cannot read, so the update matches nothing and answers
        // updateok without change.
        QTest::addRow("delete another's image (record not readable)")
            << "normal" << "UPDATE saveimg SET del=1 WHERE ID={I2}" << "updateok" << 200;
        QTest::addRow("delete the images of another's private record")
            << "normal" << "UPDATE saveimg SET del=1 WHERE personID={R4}" << "updateok" << 200;
        // Images on R8 are visible to 101 but not its own, so deleting them is refused.
        QTest::addRow("delete the images of another's visible record")
            << "normal" << "UPDATE saveimg SET del=1 WHERE personID={R8}" << "updateerror" << 200;
        QTest::addRow("tree insert by a normal account")
            << "normal" << "INSERT INTO bone SET departmentnum=1,parentID={B1},typename='新'" << "adderror" << 200;
        QTest::addRow("tree rename by a normal account") << "normal" << "UPDATE bone SET typename='新' WHERE ID={B1}"
                                                         << "updateerror" << 200;
        // An account cannot raise its own power, not even bundled with an allowed favourites
        // change.
        QTest::addRow("promote oneself") << "normal" << "UPDATE doctor SET power=2 WHERE number=101"
                                         << "updateerror" << 200;
        QTest::addRow("favourites with power") << "normal" << "UPDATE doctor SET favorite='',power=2 WHERE number=101"
                                               << "updateerror" << 200;
        QTest::addRow("another's favourites") << "normal" << "UPDATE doctor SET favorite='{R3}' WHERE number=102"
                                              << "updateerror" << 200;
        // pw cannot be written by statement at all, another's or one's own.
        QTest::addRow("clear another's password") << "normal" << "UPDATE doctor SET pw='' WHERE number=102"
                                                  << "updateerror" << 200;
        QTest::addRow("set own password by statement") << "normal" << "UPDATE doctor SET pw='x' WHERE number=101"
                                                       << "updateerror" << 200;
        // A normal account cannot create accounts by statement.
        QTest::addRow("add an account") << "normal"
                                        << "INSERT INTO doctor SET number=301,departmentnum=1,pw='301', power=0,docname='新'"
                                        << "adderror" << 200;
        // A guest (power 1) gets none of the writes a normal account has on records, tree, images
        // or its own power.
        QTest::addRow("guest: record insert") << "guest" << recordInsert("X", 103, 1, 0) << "adderror" << 200;
        QTest::addRow("guest: classify") << "guest" << "UPDATE info SET treetype='骨折' WHERE ID={R2}"
                                         << "updateerror" << 200;
        QTest::addRow("guest: image") << "guest" << imageInsert("R2", 103) << "adderror" << 200;
        QTest::addRow("guest: promote oneself") << "guest" << "UPDATE doctor SET power=0 WHERE number=103"
                                                << "updateerror" << 200;
        // Administrators have no rights on records: they can neither edit nor insert them.
        QTest::addRow("admin: record edit") << "admin" << "UPDATE info SET del=1 WHERE ID={R2}" << "updateerror" << 200;
        QTest::addRow("admin: record insert") << "admin" << recordInsert("X", 104, 1, 1) << "adderror" << 200;
        // An administrator may not touch accounts of another department, promote to administrator,
        // or change another administrator.
        QTest::addRow("admin: account of another department")
            << "admin" << "UPDATE doctor SET docname='改',power=1,stopuse=1 WHERE number=201" << "updateerror" << 200;
        QTest::addRow("admin: promote another") << "admin" << "UPDATE doctor SET power=2 WHERE number=101"
                                                << "updateerror" << 200;
        QTest::addRow("admin: change another administrator")
            << "admin" << "UPDATE doctor SET docname='改',power=0,stopuse=1 WHERE number=106" << "updateerror" << 200;
        QTest::addRow("admin: clear another administrator's password")
            << "admin" << "UPDATE doctor SET pw='' WHERE number=106" << "updateerror" << 200;
        // Even in its own department an administrator cannot add an account by statement or set or
        // clear a colleague's password.
        QTest::addRow("admin: add an account by statement")
            << "admin" << "INSERT INTO doctor SET number=151,departmentnum=1,power=0,docname='新人'" << "adderror" << 200;
        QTest::addRow("admin: choose a colleague's password")
            << "admin" << "UPDATE doctor SET pw='taken-over' WHERE number=102" << "updateerror" << 200;
        QTest::addRow("admin: clear a colleague's password")
            << "admin" << "UPDATE doctor SET pw='' WHERE number=102" << "updateerror" << 200;
        QTest::addRow("admin: account into another department")
            << "admin" << "INSERT INTO doctor SET number=302,departmentnum=2,pw='302', power=0,docname='新'"
            << "adderror" << 200;
        QTest::addRow("admin: new administrator")
            << "admin" << "INSERT INTO doctor SET number=303,departmentnum=1,pw='303', power=2,docname='新'"
            << "adderror" << 200;
        // Tree changes are limited to the administrator's own department, including the parent
        // type a new type is placed under.
        QTest::addRow("admin: tree of another department")
            << "admin" << "INSERT INTO bone SET departmentnum=2,parentID=0,typename='新'" << "adderror" << 200;
        QTest::addRow("admin: under another department's type")
            << "admin" << "INSERT INTO bone SET departmentnum=1,parentID={B2},typename='新'" << "adderror" << 200;
        QTest::addRow("admin: rename another department's type")
            << "admin" << "UPDATE bone SET typename='新' WHERE ID={B2}" << "updateerror" << 200;
        QTest::addRow("admin: delete every type") << "admin" << "UPDATE bone SET del=1 WHERE ID>0" << "updateerror" << 200;
        QTest::addRow("other: delete a visible record") << "other" << "UPDATE info SET del=1 WHERE ID={R3}"
                                                        << "updateerror" << 200;
        QTest::addRow("other: image on a visible record") << "other" << imageInsert("R3", 201) << "adderror" << 200;
        QTest::addRow("promote another") << "normal" << "UPDATE doctor SET power=2 WHERE number=102" << "updateerror"
                                         << 200;
        // A condition covering one's own row and another's is refused as a whole.
        QTest::addRow("own favourites and another's at once")
            << "normal" << "UPDATE doctor SET favorite='{R3}' WHERE number=101 OR number=102" << "updateerror" << 200;
        QTest::addRow("edition 1 raises own record to visibility 2")
            << "normal.e1" << "UPDATE info SET secret=2 WHERE ID={R2}" << "updateerror" << 200;
        QTest::addRow("guest: tree insert") << "guest" << "INSERT INTO bone SET departmentnum=1,parentID=0,typename='新'"
                                            << "adderror" << 200;
        QTest::addRow("guest: image delete") << "guest" << "UPDATE saveimg SET del=1 WHERE personID={R2}"
                                             << "updateerror" << 200;
        // Columns no client changes are refused for everyone, rights or not.
        QTest::addRow("move own image to another's record")
            << "normal" << "UPDATE saveimg SET personID={R4} WHERE ID={I1}" << "saveimg.personID is not updatable" << 400;
        // Moving a row between records or departments is refused for every account with 400 and
        // the column's name, before rights are weighed.
        QTest::addRow("admin: move an account to another department")
            << "admin" << "UPDATE doctor SET departmentnum=2 WHERE number=102" << "doctor.departmentnum is not updatable"
            << 400;
        QTest::addRow("admin: move a type to another department")
            << "admin" << "UPDATE bone SET departmentnum=2 WHERE ID={B1}" << "bone.departmentnum is not updatable" << 400;
    }

    void refusedWrites()
    {
        QFETCH(QString, who);
        QFETCH(QString, sql);
        QFETCH(QString, expected);
        QFETCH(int, status);
        // The snapshot covers every column of every table, password hashes included, so a partial
        // or hidden change anywhere fails the case.
        const QString before = snapshot();
        const TestArchive::HttpText reply = SessionStatement(*m_server, m_sessions.value(who), expand(sql));
        QCOMPARE(reply.status, status);
        QCOMPARE(reply.text, expected);
        // Comparing the snapshot before and after catches partial or hidden changes.
        QCOMPARE(snapshot(), before);
    }

    // ---- writes allowed: their effect, as the operator key reads it ----

    void allowedWrites_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("reply");  // the reply, "new" for any new ID
        QTest::addColumn<QString>("check");  // a statement for the operator key ({NEW}: the new ID)
        QTest::addColumn<QString>("result"); // its reply

        // An insert answers "new" followed by its ID, and the row must keep the adder, department
        // and visibility that were sent.
        QTest::addRow("editor insert") << "normal" << recordInsert("新记录", 101, 1, 2) << "new"
                                       << "SELECT addperson,departmentnum,secret FROM info WHERE ID={NEW}"
                                       << R"([{"addperson":101,"departmentnum":1,"secret":2}])";
        // An insert that names no adder gets the account's number, and the department is filled in
        // as 1 as well.
        QTest::addRow("insert naming no adder gets the account's")
            << "normal" << "INSERT INTO info SET name='最少',secret=0,date='2026-05-06'" << "new"
            << "SELECT addperson,departmentnum FROM info WHERE ID={NEW}" << R"([{"addperson":101,"departmentnum":1}])";
        QTest::addRow("edition 1 insert") << "normal.e1" << recordInsert("论坛", 101, 1, 1) << "new"
                                          << "SELECT secret FROM info WHERE ID={NEW}" << R"([{"secret":1}])";
        // One insert and one update each add one to changenum, which gives 2.
        QTest::addRow("editor update of own record") << "normal" << recordUpdate("R1", 101, 1) << "updateok"
                                                     << "SELECT name,changenum FROM info WHERE ID={R1}"
                                                     << R"([{"name":"改名","changenum":2}])";
        QTest::addRow("classify own record") << "normal" << "UPDATE info SET treetype='骨折 股骨' WHERE ID={R1}"
                                             << "updateok" << "SELECT treetype FROM info WHERE ID={R1}"
                                             << R"([{"treetype":"骨折 股骨"}])";
        // The expected personID is written as %1, which allowedWrites fills with R2's ID before
        // comparing.
        QTest::addRow("image on own record") << "normal" << imageInsert("R2", 101) << "new"
                                             << "SELECT personID,addperson FROM saveimg WHERE ID={NEW}"
                                             << QStringLiteral(R"([{"personID":%1,"addperson":101}])");
        QTest::addRow("delete own record's images")
            << "normal" << "UPDATE saveimg SET del=1 WHERE personID={R2}" << "updateok"
            << "SELECT ID FROM saveimg WHERE personID={R2} AND del=0" << "noresult";
        // An account's own records are matched by its writes even when
        // deleted (the editor deletes a record, then its images).
        QTest::addRow("restore own deleted record") << "normal" << "UPDATE info SET del=0 WHERE ID={R9}" << "updateok"
                                                    << "SELECT del FROM info WHERE ID={R9}" << R"([{"del":0}])";
        QTest::addRow("own favourites") << "normal" << "UPDATE doctor SET favorite='{R3},{R8}' WHERE number=101"
                                        << "updateok" << "SELECT favorite FROM doctor WHERE number=101"
                                        << R"([{"favorite":"{R3},{R8}"}])";
        QTest::addRow("guest: own favourites") << "guest" << "UPDATE doctor SET favorite='{R2}' WHERE number=103"
                                               << "updateok" << "SELECT favorite FROM doctor WHERE number=103"
                                               << R"([{"favorite":"{R2}"}])";
        // 150 is in the administrator's department and is not an administrator, so its name, power
        // and stopuse may change.
        QTest::addRow("admin: account change")
            << "admin" << "UPDATE doctor SET docname='新名',power=1,stopuse=0 WHERE number=150" << "updateok"
            << "SELECT docname,power FROM doctor WHERE number=150" << R"([{"docname":"新名","power":1}])";
        QTest::addRow("admin: type insert") << "admin"
                                            << "INSERT INTO bone SET departmentnum=1,parentID={B1},typename='子类'"
                                            << "new" << "SELECT departmentnum,parentID FROM bone WHERE ID={NEW}"
                                            << R"([{"departmentnum":1,"parentID":{B1}}])";
        QTest::addRow("admin: type rename") << "admin" << "UPDATE bone SET typename='改名' WHERE ID={B3}"
                                            << "updateok" << "SELECT typename FROM bone WHERE ID={B3}"
                                            << R"([{"typename":"改名"}])";
        QTest::addRow("admin: type delete") << "admin" << "UPDATE bone SET del=1 WHERE ID={B3}" << "updateok"
                                            << "SELECT del FROM bone WHERE ID={B3}" << R"([{"del":1}])";
        // admin2 is 202, the administrator of department 2, renaming B2, the type of its own
        // department.
        QTest::addRow("other administrator: own tree")
            << "admin2" << "UPDATE bone SET typename='放射' WHERE ID={B2}" << "updateok"
            << "SELECT typename FROM bone WHERE ID={B2}" << R"([{"typename":"放射"}])";
    }

    void allowedWrites()
    {
        QFETCH(QString, who);
        QFETCH(QString, sql);
        QFETCH(QString, reply);
        QFETCH(QString, check);
        QFETCH(QString, result);
        // 202's session is taken only on first use and kept for any later admin2 row.
        if (who == u"admin2" && !m_sessions.contains(who)) {
            m_sessions.insert(who, signIn(202));
            QVERIFY(!m_sessions.value(who).isEmpty());
        }
        const TestArchive::HttpText answer = SessionStatement(*m_server, m_sessions.value(who), expand(sql));
        QCOMPARE(answer.status, 200);
        if (reply == u"new") {
            QVERIFY2(answer.text.startsWith(u"new"), qPrintable(answer.text));
            // The text after the three letters "new" is the ID, kept as NEW for the check
            // statement.
            m_ids.insert(QStringLiteral("NEW"), answer.text.mid(3).toLongLong());
        } else {
            QCOMPARE(answer.text, reply);
        }
        // Only the image row's expected result carries %1.
        if (result.contains(u"%1"))
            result = result.arg(m_ids.value("R2"));
        // The check runs with the operator key, so it sees the row whatever the account's rights.
        QCOMPARE(op(check), expand(result));
    }

    void operatorPasswordsAreHashed()
    {
        // A password a maintenance script writes with the operator key is
        // stored as its hash, never as the text sent, and signs in.
        QCOMPARE(op(QStringLiteral("UPDATE doctor SET pw='新的口令-150' WHERE number=150")), QStringLiteral("updateok"));
        // Read back as stored: the operator's plain text must come back as an Argon2id hash, and
        // the same text must still sign in.
        const QString stored = TestArchive::Value(*m_server, "doctor", "pw", "number=150");
        QVERIFY2(stored.startsWith(u"$argon2id$"), qPrintable(stored));
        QCOMPARE(SignIn(*m_server, 2, "150", "新的口令-150").result(), QStringLiteral("ok"));
    }

    // Hostile texts: stored exactly where the account may write, changing
    // nothing where it may not, and no search finds a record it may not see.
    void hostileTexts()
    {
        // For each hostile text the two refused updates come first and the stored one afterwards,
        // so the snapshot only compares the refused part.
        const QString normal = m_sessions.value("normal");
        for (const QString &text : RealData::HostileTexts()) {
            const QString before = snapshot();
            // R4 is not readable to the account (matched by nothing), R5 is
            // readable but another's.
            for (const auto &[record, reply] : {std::pair{"R4", "updateok"}, std::pair{"R5", "updateerror"}}) {
                // R4 is matched by nothing and answers updateok; R5 is readable but another's and
                // answers updateerror. Neither may change the database, whatever the text holds.
                QCOMPARE(SessionStatement(*m_server, normal,
                                          expand(QStringLiteral("UPDATE info SET name='%1',tag='%1' WHERE ID={%2}")
                                                     .arg(ServerClient::escape(text), QLatin1String(record))))
                             .text,
                         QLatin1String(reply));
            }
            QCOMPARE(snapshot(), before);

            // The text is escaped the way the client escapes it and must be stored byte for byte
            // in 101's own record.
            QCOMPARE(SessionStatement(*m_server, normal,
                                      expand(QStringLiteral("UPDATE info SET treetype='%1' WHERE ID={R1}")
                                                 .arg(ServerClient::escape(text))))
                         .text,
                     QStringLiteral("updateok"));
            QCOMPARE(TestArchive::Value(*m_server, "info", "treetype", expand("ID={R1}")), text);

            // The search uses likeText, so LIKE metacharacters in the text match only themselves.
            // R1, holding the text now, must be the only record found, and no record invisible to
            // 101 may appear.
            const TestArchive::HttpText found = SessionStatement(
                *m_server, normal,
                QStringLiteral("SELECT ID FROM info WHERE treetype LIKE '%%1%' OR name LIKE '%%1%' LIMIT 0,1000")
                    .arg(likeText(text)));
            QCOMPARE(found.status, 200);
            QVERIFY2(found.text == expand(QStringLiteral(R"([{"ID":{R1}}])")), qPrintable(text + u' ' + found.text));
        }
    }

    // Lists of more than a thousand records: each account gets exactly the
    // rows its edition's visibility rule gives, as the operator key counts them.
    void largeLists()
    {
        // Three batches add 1200 records, so each list runs past a thousand rows.
        QCOMPARE(RealData::InsertRecords(*m_server, 600, 102, 1, 0), 600);
        QCOMPARE(RealData::InsertRecords(*m_server, 500, 201, 2, 1), 500);
        QCOMPARE(RealData::InsertRecords(*m_server, 100, 201, 2, 2), 100);
        // rule2 is the visibility rule with everyone's records (secret=2); rule1 is edition 1's
        // rule without that branch.
        const QString rule2 = QStringLiteral("del=0 AND (secret=2 OR (secret=1 AND (departmentnum=0 OR departmentnum=%1)) "
                                             "OR (secret=0 AND addperson=%2))");
        const QString rule1 = QStringLiteral("del=0 AND ((secret=1 AND (departmentnum=0 OR departmentnum=%1)) "
                                             "OR (secret=0 AND addperson=%2))");
        struct Case
        {
            const char *who;
            QString rule;
            int atLeast;
        };
        // The floors make sure each account's expected set really contains the batch rows, so an
        // empty or tiny match on both sides cannot pass. For example, normal2 needs at least 700.
        for (const Case &c : {Case{"normal", rule2.arg(1).arg(101), 100}, Case{"normal2", rule2.arg(1).arg(102), 700},
                              Case{"other", rule2.arg(2).arg(201), 600}, Case{"guest", rule2.arg(1).arg(103), 100},
                              Case{"normal.e1", rule1.arg(1).arg(101), 2}}) {
            QSet<qint64> expected;
            // The expected IDs are counted by the operator key applying the account's rule itself.
            for (const QJsonValue &row :
                 QJsonDocument::fromJson(op(QStringLiteral("SELECT ID FROM info WHERE ") + c.rule).toUtf8()).array())
                expected.insert(row.toObject().value("ID").toInteger());
            QSet<qint64> got;
            // The list is asked for with no condition and no LIMIT, so the server's narrowing
            // alone has to give exactly the expected set, however many rows it holds.
            const TestArchive::HttpText list = SessionStatement(*m_server, m_sessions.value(c.who), "SELECT * FROM info");
            for (const QJsonValue &row : QJsonDocument::fromJson(list.text.toUtf8()).array())
                got.insert(row.toObject().value("ID").toInteger());
            QVERIFY2(expected.size() >= c.atLeast, c.who);
            QVERIFY2(got == expected, c.who);
        }
    }

    // ---- images ----

    void imageDownloads()
    {
        const QByteArray normal = m_sessions.value("normal").toLatin1();
        // A download is a POST whose whole body is the session. The reply is the stored masked
        // file.
        HttpReply own = m_http->post(imagePath("R1", "I1"), normal);
        QCOMPARE(own.status, 200);
        QCOMPARE(own.body, m_photos.value("I1"));
        HttpReply shared = m_http->post(imagePath("R8", "I4"), normal);
        QCOMPARE(shared.status, 200);
        QCOMPARE(shared.body, m_photos.value("I4"));
        // Another's private record and another department's record: as missing.
        QCOMPARE(m_http->post(imagePath("R4", "I2"), normal).status, 404);
        QCOMPARE(m_http->post(imagePath("R7", "I3"), normal).status, 404);
        // The same I3 is served to 201, whose department owns R7, so the 404 above comes from
        // rights and not from a missing file.
        QCOMPARE(m_http->post(imagePath("R7", "I3"), m_sessions.value("other").toLatin1()).body, m_photos.value("I3"));
        // A session never travels in a URL: GET is refused, with or without one.
        QCOMPARE(m_http->get(imagePath("R1", "I1")).status, 403);
        QCOMPARE(m_http->get(imagePath("R1", "I1") + "?" + normal).status, 403);
        // An empty body, or 64 characters shaped like a hex token that match no session, are
        // refused with 403.
        QCOMPARE(m_http->post(imagePath("R1", "I1"), QByteArray()).status, 403);
        QCOMPARE(m_http->post(imagePath("R1", "I1"), QByteArray(64, 'a')).status, 403);
    }

    void imageUploads()
    {
        const QString normal = m_sessions.value("normal");
        // A larger photo than the fixture's, stored through a session rather than the launcher's
        // token.
        const QByteArray photo = maskedPhoto(1600, 1200, 9);
        const TestArchive::HttpText row = SessionStatement(*m_server, normal, expand(imageInsert("R3", 101, photo.size())));
        QVERIFY2(row.text.startsWith(u"new"), qPrintable(row.text));
        // I5 is kept in m_ids so that upload() and imagePath() can name it by key.
        m_ids.insert("I5", row.text.mid(3).toLongLong());
        QCOMPARE(upload(normal, "R3", "I5", photo), QString::number(photo.size()));
        // R3 is visible to everyone, so 201 can download what 101 uploaded.
        QCOMPARE(m_http->post(imagePath("R3", "I5"), m_sessions.value("other").toLatin1()).body, photo);

        // Over another's image, by another account, by a guest, without a session.
        QCOMPARE(upload(normal, "R4", "I2", m_photos.value("I2")), QStringLiteral("0"));
        QCOMPARE(upload(m_sessions.value("other"), "R3", "I5", photo), QStringLiteral("0"));
        QCOMPARE(upload(m_sessions.value("guest"), "R3", "I5", photo), QStringLiteral("0"));
        QCOMPARE(m_http->post(expand(QStringLiteral("/medfoldir/img.php?date=%1&pid={R3}&imgid={I5}").arg(kMonth)),
                              photo).status,
                 403);
        // The files are still the originals, so none of the refused uploads overwrote anything.
        QCOMPARE(m_http->post(imagePath("R4", "I2"), m_sessions.value("normal2").toLatin1()).body, m_photos.value("I2"));
        QCOMPARE(m_http->post(imagePath("R3", "I5"), normal.toLatin1()).body, photo);
    }

    // ---- sign-in and the end of sessions ----

    void signInAnswers()
    {
        QCOMPARE(SignIn(*m_server, 2, "102", "102").result(), QStringLiteral("ok"));
        const TestArchive::SignInReply ok = SignIn(*m_server, 2, "104", "104");
        QCOMPARE(ok.json.value("number").toInt(), 104);
        QCOMPARE(ok.json.value("departmentnum").toInt(), 1);
        QCOMPARE(ok.json.value("power").toInt(), 2);
        QCOMPARE(ok.json.value("docname").toString(), QStringLiteral("刘洋"));
        // The session is 64 lowercase hex characters. An account-number sign-in carries no forum
        // uid.
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(ok.session()).hasMatch());
        QVERIFY(!ok.json.contains("uid"));

        QCOMPARE(SignIn(*m_server, 2, "102", "103").result(), QStringLiteral("denied"));
        QCOMPARE(SignIn(*m_server, 2, "4242", "4242").result(), QStringLiteral("denied"));
        QCOMPARE(SignIn(*m_server, 2, "105", "105").result(), QStringLiteral("disabled"));
        // A wrong password of a disabled account tells nothing of it.
        QCOMPARE(SignIn(*m_server, 2, "105", "x").result(), QStringLiteral("denied"));
        QCOMPARE(SignIn(*m_server, 1, "ZhangWei", "论坛密码2").result(), QStringLiteral("denied"));
        // Forum usernames are matched with their case: lower-case zhangwei is denied.
        QCOMPARE(SignIn(*m_server, 1, "zhangwei", "论坛密码1").result(), QStringLiteral("denied"));
        const TestArchive::SignInReply visitor = SignIn(*m_server, 0, "Visitor", "论坛密码2");
        QCOMPARE(visitor.result(), QStringLiteral("noaccount"));
        QCOMPARE(visitor.json.value("uid").toInt(), 999);
        QCOMPARE(visitor.json.value("username").toString(), QStringLiteral("Visitor"));
        QVERIFY(!visitor.json.contains("session"));
        // Edition 3 is not accepted and answers with status 400, not with a result word.
        QCOMPARE(SignIn(*m_server, 3, "102", "102").status, 400);
    }

    void signOutEndsTheSession()
    {
        const QString session = signIn(102);
        QVERIFY(!session.isEmpty());
        QCOMPARE(SessionStatement(*m_server, session, expand("SELECT ID FROM info WHERE ID={R4}")).status, 200);
        // Signing out is a form POST whose body is the session.
        const TestArchive::HttpText out = TestArchive::SessionForm(*m_server, "signout.php", session.toLatin1());
        QCOMPARE(out.text, QStringLiteral(R"({"result":"ok"})"));
        // The ended session is refused at once, while 102's session from initTestCase keeps
        // working.
        QCOMPARE(SessionStatement(*m_server, session, expand("SELECT ID FROM info WHERE ID={R4}")).status, 403);
        // The other session of the account goes on.
        QCOMPARE(SessionStatement(*m_server, m_sessions.value("normal2"), expand("SELECT ID FROM info WHERE ID={R4}")).status,
                 200);
        // Signing out an already ended session still answers ok.
        QCOMPARE(TestArchive::SessionForm(*m_server, "signout.php", session.toLatin1()).text,
                 QStringLiteral(R"({"result":"ok"})"));
    }

    void disablingEndsTheSessions()
    {
        const QString first = signIn(107);
        const QString second = signIn(107);
        QVERIFY(!first.isEmpty() && !second.isEmpty());
        // The administrator disables 107 through the account-manager update. Both open sessions of
        // 107 must be refused from the next request on.
        QCOMPARE(SessionStatement(*m_server, m_sessions.value("admin"),
                                  "UPDATE doctor SET docname='赵敏',power=0,stopuse=1 WHERE number=107")
                     .text,
                 QStringLiteral("updateok"));
        for (const QString &session : {first, second}) {
            const TestArchive::HttpText reply = SessionStatement(*m_server, session, "SELECT * FROM info");
            QCOMPARE(reply.status, 403);
            QCOMPARE(reply.text, QStringLiteral("forbidden"));
        }
        QCOMPARE(SignIn(*m_server, 2, "107", "107").result(), QStringLiteral("disabled"));
        // The stored flag really holds 1, so the refusals come from the disabled state.
        QCOMPARE(op("SELECT stopuse FROM doctor WHERE number=107"), QStringLiteral(R"([{"stopuse":1}])"));
    }

    void powerChangeTakesEffectAtOnce()
    {
        // 108 is normal, becomes a guest while signed in, and back.
        const QString session = signIn(108);
        QVERIFY(!session.isEmpty());
        // The same insert is sent three times. Each answer reflects 108's power at that moment,
        // not the power it had at sign-in.
        const QString insert = recordInsert("权限", 108, 1, 0);
        QVERIFY(SessionStatement(*m_server, session, insert).text.startsWith(u"new"));
        QCOMPARE(SessionStatement(*m_server, m_sessions.value("admin"),
                                  "UPDATE doctor SET docname='黄强',power=1,stopuse=0 WHERE number=108").text,
                 QStringLiteral("updateok"));
        // With power 1 (guest) the insert is refused on the open session; with power 0 again it
        // succeeds.
        QCOMPARE(SessionStatement(*m_server, session, insert).text, QStringLiteral("adderror"));
        QCOMPARE(SessionStatement(*m_server, m_sessions.value("admin"),
                                  "UPDATE doctor SET docname='黄强',power=0,stopuse=0 WHERE number=108").text,
                 QStringLiteral("updateok"));
        QVERIFY(SessionStatement(*m_server, session, insert).text.startsWith(u"new"));
    }

    void passwordChangeEndsOtherSessions()
    {
        const QString first = signIn(108);
        const QString second = signIn(108);
        QVERIFY(!first.isEmpty() && !second.isEmpty());
        // The new password holds a space, '+', '&', '=' and a non-ASCII é to test the form
        // decoding.
        const QString newPassword = QStringLiteral("新 密码+&=%1").arg(QChar(0x00e9));
        QUrlQuery form;
        form.addQueryItem("number", "108");
        form.addQueryItem("password", "108");
        form.addQueryItem("newpassword", newPassword);
        // QUrlQuery leaves '+' as it is in FullyEncoded form, and a form decoder would read it as
        // a space, so it is replaced with %2B here.
        const QByteArray body = form.toString(QUrl::FullyEncoded).toUtf8().replace("+", "%2B");
        QUrlQuery wrong = form;
        wrong.removeAllQueryItems("password");
        wrong.addQueryItem("password", "107");
        // With a wrong current password the change is denied, and the first session still works
        // afterwards.
        QCOMPARE(TestArchive::SessionForm(*m_server, "password.php", wrong.toString(QUrl::FullyEncoded).toUtf8()).text,
                 QStringLiteral(R"({"result":"denied"})"));
        QCOMPARE(SessionStatement(*m_server, first, "SELECT * FROM info").status, 200);

        QCOMPARE(TestArchive::SessionForm(*m_server, "password.php", body).text, QStringLiteral(R"({"result":"ok"})"));
        // After the change, both sessions of 108 are refused, the old password is denied, and the
        // new one signs in and is stored as an Argon2id hash.
        QCOMPARE(SessionStatement(*m_server, first, "SELECT * FROM info").status, 403);
        QCOMPARE(SessionStatement(*m_server, second, "SELECT * FROM info").status, 403);
        QCOMPARE(SignIn(*m_server, 2, "108", "108").result(), QStringLiteral("denied"));
        QVERIFY(!signIn(108, newPassword).isEmpty());
        QVERIFY(TestArchive::Value(*m_server, "doctor", "pw", "number=108").startsWith(u"$argon2id$"));
    }

    void idleSessionsExpire()
    {
        // The sessions table is aged only through the sqlite3 file, which a MariaDB back end does
        // not have.
        if (m_server->usesMariaDb())
            QSKIP("the sessions table is aged through sqlite3 on the SQLite back end only");
        const QString session = signIn(102);
        QVERIFY(!session.isEmpty());
        // The stored key is the SHA-256 hex digest of the token. The next two counts show that the
        // digest is stored and the raw token is not.
        const QString digest =
            QString::fromLatin1(QCryptographicHash::hash(session.toLatin1(), QCryptographicHash::Sha256).toHex());
        // Only the digest is stored, never the token.
        QCOMPARE(sqlite(QStringLiteral("SELECT count(*) FROM sessions WHERE token_hash='%1'").arg(digest)),
                 QStringLiteral("1"));
        QCOMPARE(sqlite(QStringLiteral("SELECT count(*) FROM sessions WHERE token_hash='%1'").arg(session)),
                 QStringLiteral("0"));
        // Just inside the idle time (720 minutes) it still works; past it, not.
        QCOMPARE(sqlite(QStringLiteral("UPDATE sessions SET seen=strftime('%s','now')-720*60+30 WHERE token_hash='%1'")
                            .arg(digest)),
                 QString());
        // Set to 30 seconds inside the 720-minute idle limit, the session still answers 200.
        QCOMPARE(SessionStatement(*m_server, session, "SELECT * FROM info").status, 200);
        // Set 30 seconds past the limit; '%s' is not an arg() placeholder, so it reaches sqlite3
        // unchanged.
        QCOMPARE(sqlite(QStringLiteral("UPDATE sessions SET seen=strftime('%s','now')-720*60-30 WHERE token_hash='%1'")
                            .arg(digest)),
                 QString());
        // The server remembers the session it has just checked for a second
        // at most; the change made behind its back counts after that.
        QTRY_COMPARE_WITH_TIMEOUT(SessionStatement(*m_server, session, "SELECT * FROM info").status, 403, 5000);
        // Once refused, the expired session's row is gone from the table.
        QCOMPARE(sqlite(QStringLiteral("SELECT count(*) FROM sessions WHERE token_hash='%1'").arg(digest)),
                 QStringLiteral("0"));
    }

    void forumEndpointRefused()
    {
        // The session is put in front of the statement as on the statement endpoint, yet the forum
        // endpoint refuses it with 403 and no salt leaks out.
        const HttpReply reply = m_http->post(QStringLiteral("/medfoldir/discuz.php"),
                                             (m_sessions.value("normal") +
                                              "SELECT uid,username,password,salt FROM me_ucenter_members WHERE username='ZhangWei'")
                                                 .toUtf8(),
                                             "text/plain; charset=UTF-8");
        QCOMPARE(reply.status, 403);
        QVERIFY(!reply.body.contains("salt"));
    }

    // Last: both leave this address or account waiting. The failed
    // sign-ins of the tests above stay well below the address's allowance
    // (20), so that every sign-in until here is answered on its merits.
    void throttleAccount()
    {
        QString result;
        int attempts = 0;
        // Failed sign-ins of 111 are sent until the answer is "wait", with at most 12 tries.
        for (; attempts < 12 && result != u"wait"; ++attempts)
            result = SignIn(*m_server, 2, "111", QStringLiteral("wrong%1").arg(attempts)).result();
        QCOMPARE(result, QStringLiteral("wait"));
        // More than five tries are needed, so the first failures are answered on their own merits.
        QVERIFY2(attempts > 5, "the first failures are answered without a wait");
        // The right password waits too, and so do the account's password changes.
        const TestArchive::SignInReply right = SignIn(*m_server, 2, "111", "111");
        QCOMPARE(right.result(), QStringLiteral("wait"));
        // The wait carries a whole number of seconds, at least one. A password change for 111 also
        // answers wait.
        QVERIFY(right.json.value("seconds").toInt() >= 1);
        QVERIFY(TestArchive::SessionForm(*m_server, "password.php", "number=111&password=111&newpassword=x")
                    .text.startsWith(QLatin1String(R"({"result":"wait","seconds":)")));
        // The same account written another way is the same account.
        QCOMPARE(SignIn(*m_server, 2, "0111", "111").result(), QStringLiteral("wait"));
        // Other accounts are not held up by it.
        QVERIFY(!signIn(101).isEmpty());
    }

    void throttleAddress()
    {
        QString result;
        // Sign-ins for unknown numbers starting at 5000 are sent until the address gets "wait",
        // with at most 40 tries.
        for (int n = 0; n < 40 && result != u"wait"; ++n)
            result = SignIn(*m_server, 2, QString::number(5000 + n), "guess").result();
        QCOMPARE(result, QStringLiteral("wait"));
        // Now every account from this address waits, right password or not,
        // but one that signed in from here before and never failed here.
        QCOMPARE(SignIn(*m_server, 2, "106", "106").result(), QStringLiteral("wait"));
        // 101 signed in from here earlier and never failed here, so it still gets through. 106
        // never signed in from here, so it waits.
        QCOMPARE(SignIn(*m_server, 2, "101", "101").result(), QStringLiteral("ok"));
        // Sessions already open go on.
        QCOMPARE(SessionStatement(*m_server, m_sessions.value("normal"), "SELECT ID FROM info WHERE ID>0").status, 200);
    }
};

// The test needs no GUI application object. The moc include supplies the Q_OBJECT code for the
// class defined in this file.
QTEST_GUILESS_MAIN(TestServerRights)
#include "tst_serverrights.moc"
