/*
 * Fills an empty archive with a fixed demo set through ArchiveAdmin. load() adds departments,
 * accounts each with a forum member, a type tree, then 60 records, some with generated JPEG
 * images, and finally writes a sign-in summary for the operator. Images are drawn with QPainter
 * and encoded in memory: makeJpeg() gives small gradient pictures, makePhoto() camera-sized ones
 * with grain. load() stops at the first failure and reports which kind of row failed together with
 * ArchiveAdmin's last error.
 */
#include "cli/demodata.h"

#include <QBuffer>
#include <QColor>
#include <QDateTime>
#include <QImage>
#include <QImageWriter>
#include <QPainter>

#include <algorithm>

#include "maintenance/archiveadmin.h"

namespace DemoData {

namespace {

// One demo account. load() adds it to the archive and adds a forum member whose uid is the same
// number.
struct Account
{
    int number;
    const char *name;
    int department;
    int power;
    const char *password;   // archive password (hospital edition sign-in)
    const char *forumUser;  // forum sign-in (personal and department editions)
    const char *forumPassword;
};

// Passwords of the hospital edition are the account number (as account
// administration sets them), except one account with an empty password.
const Account kAccounts[] = {
    {1001, "张伟", 1, 0, "1001", "zhangwei", "zhang123"},
    {1002, "李娜", 1, 0, "1002", "lina", "lina123"},
    {1003, "王强", 1, 2, "1003", "wangqiang", "wang123"},
    {1004, "赵敏", 1, 1, "1004", "zhaomin", "zhao123"},
    {1005, "陈静", 2, 0, "", "chenjing", "病例2024"},
    {1006, "刘洋", 2, 2, "1006", "liuyang", "liu123"},
    {1007, "杨帆", 3, 0, "1007", "yangfan", "yang123"},
    {1008, "周磊", 0, 0, "1008", "zhoulei", "zhou123"},
};

// Patient names used in turn: record i takes name i % 20.
const char *const kPatients[] = {"刘芳", "王秀英", "李明", "张丽", "陈建国", "杨洋", "黄勇",
                                 "赵军", "吴霞", "周杰", "徐静", "孙涛", "马超", "朱红",
                                 "胡斌", "郭敏", "何平", "高峰", "林琳", "罗伟"};

// 'image' as JPEG bytes; empty when it cannot be encoded.
QByteArray encodeJpeg(const QImage &image, int quality)
{
    // Encodes into an in-memory buffer through Qt's "jpg" image writer. When that format is not
    // available, write() fails, and the callers report a missing encoder.
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpg");
    writer.setQuality(quality);
    if (!writer.write(image))
        return {};
    return jpeg;
}

// The seed sets everything. Seed 5 gives hues 235 and 35 ((5*47+160) % 360) and 3 + 5 % 4 = 4
// white ellipses. Centres stay within 60..419 across and 50..309 down, inside the 480x360 frame.
QByteArray makeJpeg(int seed)
{
    QImage image(480, 360, QImage::Format_RGB32);
    const QColor a = QColor::fromHsv((seed * 47) % 360, 120, 230);
    const QColor b = QColor::fromHsv((seed * 47 + 160) % 360, 200, 90);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 480, 360);
    gradient.setColorAt(0, a);
    gradient.setColorAt(1, b);
    painter.fillRect(image.rect(), gradient);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::white, 6));
    for (int i = 0; i < 3 + seed % 4; ++i)
        painter.drawEllipse(QPoint(60 + (seed * 37 + i * 97) % 360, 50 + (seed * 53 + i * 71) % 260),
                            30 + i * 12, 20 + i * 8);
    painter.end();

    return encodeJpeg(image, 80);
}

// A photo as a camera takes it: light falling across the frame, a few soft
// shapes, and sensor grain on every pixel, so that it compresses as a real
// photo does: about 1 MB of JPEG at 1920x1080, several MB at 4000x3000.
QByteArray makePhoto(int width, int height, int seed)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient light(0, 0, width * 0.4, height);
    light.setColorAt(0, QColor::fromHsv((seed * 67) % 360, 50, 240));
    light.setColorAt(0.6, QColor::fromHsv((seed * 67 + 30) % 360, 110, 150));
    light.setColorAt(1, QColor::fromHsv((seed * 67 + 60) % 360, 160, 60));
    painter.fillRect(image.rect(), light);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // A shift-and-xor generator: each call mixes the 32-bit state and returns it, so the same seed
    // always gives the same shapes and grain.
    quint32 state = 0x9E3779B9u * quint32(seed + 1);
    const auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    // Eight soft discs. The radius runs from 0.08 to 0.3275 of the height (0.08 + 0..99 / 400) and
    // the vertical radius from 0.5 to 0.99 of that; each disc fades to transparent at its edge.
    for (int i = 0; i < 8; ++i) {
        const QPointF centre(next() % quint32(width), next() % quint32(height));
        const qreal radius = height * (0.08 + (next() % 100) / 400.0);
        QRadialGradient shape(centre, radius);
        const QColor colour = QColor::fromHsv(int(next() % 360), 90 + int(next() % 120), 60 + int(next() % 180));
        shape.setColorAt(0, colour);
        shape.setColorAt(0.7, QColor(colour.red(), colour.green(), colour.blue(), 160));
        shape.setColorAt(1, Qt::transparent);
        painter.setBrush(shape);
        painter.drawEllipse(centre, radius, radius * (0.5 + (next() % 50) / 100.0));
    }
    painter.end();

    // Grain: the same on the three channels, with a little colour of its own.
    const auto clamp = [](int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); };
    for (int y = 0; y < height; ++y) {
        // Reading the scan line as QRgb values fits Format_RGB32, which holds one 32-bit value per
        // pixel.
        QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const quint32 r = next();
            // Grain runs from -16 to 15 on every channel. Tint runs from -4 to 3, is added to red
            // and taken from blue, and clamp keeps each channel within 0..255.
            const int grain = int(r & 31) - 16;
            const int tint = int((r >> 8) & 7) - 4;
            const QRgb p = line[x];
            line[x] = qRgb(clamp(qRed(p) + grain + tint), clamp(qGreen(p) + grain), clamp(qBlue(p) + grain - tint));
        }
    }

    return encodeJpeg(image, 90);
}

} // namespace

// Each add returns a negative ID on failure. fail() then writes the kind of row and admin's last
// error into 'error' and returns false.
bool load(ArchiveAdmin &admin, QStringList *summary, QString *error)
{
    const auto fail = [&](const QString &what) {
        *error = what + QStringLiteral(": ") + admin.lastError();
        return false;
    };

    // Departments: the personal sign-in lists those of type 1.
    const struct { const char *name, *code; int type; } departments[] = {
        {"骨科", "GK", 1}, {"放射科", "FSK", 1}, {"急诊科", "JZK", 1}, {"信息科", "XXK", 2}};
    // Departments of type 1 appear at personal sign-in; the fourth has type 2 and does not.
    for (const auto &d : departments) {
        if (admin.addDepartment(QString::fromUtf8(d.name), QString::fromLatin1(d.code), d.type) < 0)
            return fail(QStringLiteral("department"));
    }

    // Giving every account a forum member with the same number lets each demo account sign in both
    // ways.
    for (const Account &a : kAccounts) {
        if (admin.addAccount(a.number, QString::fromUtf8(a.name), a.department, a.power,
                             QString::fromUtf8(a.password)) < 0)
            return fail(QStringLiteral("account"));
        if (admin.addForumMember(a.number, QString::fromLatin1(a.forumUser),
                                 QString::fromUtf8(a.forumPassword)) < 0)
            return fail(QStringLiteral("forum member"));
    }
    // A forum member without an archive account: the first sign-in path.
    if (admin.addForumMember(2001, QStringLiteral("newdoctor"), QStringLiteral("new123")) < 0)
        return fail(QStringLiteral("forum member"));

    // Type tree of department 1, three levels; one deleted branch whose
    // live child drops out of view, and deleted leaves.
    const auto type = [&](int dept, qint64 parent, const char *name, bool deleted = false) {
        return admin.addType(dept, parent, QString::fromUtf8(name), deleted);
    };
    // The tree is built top down, with each returned ID passed on as the next parent; department 2
    // gets a small tree of its own.
    const qint64 fracture = type(1, 0, "骨折");
    const qint64 upper = type(1, fracture, "上肢骨折");
    const qint64 radius = type(1, upper, "桡骨远端骨折");
    const qint64 humerus = type(1, upper, "肱骨骨折");
    const qint64 lower = type(1, fracture, "下肢骨折");
    const qint64 femur = type(1, lower, "股骨颈骨折");
    const qint64 tibia = type(1, lower, "胫腓骨骨折");
    type(1, fracture, "脊柱骨折", true);
    const qint64 joint = type(1, 0, "关节疾病");
    const qint64 knee = type(1, joint, "膝关节");
    const qint64 meniscus = type(1, knee, "半月板损伤");
    type(1, knee, "前交叉韧带损伤", true);
    const qint64 hip = type(1, joint, "髋关节");
    const qint64 tumour = type(1, 0, "骨肿瘤", true);
    type(1, tumour, "骨肉瘤");
    const qint64 chest = type(2, 0, "胸部");
    const qint64 nodule = type(2, chest, "肺结节");
    const qint64 head = type(2, 0, "头颅");
    type(2, head, "脑出血");
    if (nodule < 0 || hip < 0 || meniscus < 0 || tibia < 0)
        return fail(QStringLiteral("type"));

    // Joins IDs into a slash-delimited path: {3, 4, 5} gives "/3/4/5/".
    const auto path = [](std::initializer_list<qint64> ids) {
        QString p = QStringLiteral("/");
        for (qint64 id : ids)
            p += QString::number(id) + QLatin1Char('/');
        return p;
    };
    const QStringList classifications = {
        QLatin1Char('*') + path({fracture, upper, radius}) + QLatin1Char('*'),
        QLatin1Char('*') + path({fracture, lower, femur}) + QLatin1Char('*'),
        QLatin1Char('*') + path({fracture, upper, humerus}) + QLatin1Char('*') + path({joint, knee}) + QLatin1Char('*'),
        QLatin1Char('*') + path({joint, knee, meniscus}) + QLatin1Char('*'),
        QLatin1Char('*') + path({fracture, lower, tibia}) + QLatin1Char('*'),
        QLatin1Char('*') + path({joint, hip}) + QLatin1Char('*'),
    };
    const QString chestNodule = QLatin1Char('*') + path({chest, nodule}) + QLatin1Char('*');

    const char *const diagnoses[][4] = {
        {"桡骨远端骨折", "股骨颈骨折", "半月板损伤", "腰椎间盘突出"},
        {"肺结节", "脑出血", "肺炎", "胸腔积液"},
        {"急性阑尾炎", "胸痛待查", "头外伤", "腹痛"},
    };
    // Record i is added by adders[i % 7]. Indices 0, 1, 2 and 5 fall on department-1 accounts, 3
    // on department 2, 4 on department 3 and 6 on department 0.
    const int adders[] = {1001, 1002, 1001, 1005, 1007, 1002, 1008};
    const QDate today = QDate::currentDate();
    int imageSeed = 0;
    int records = 0;
    int photos = 0;
    qint64 photoBytes = 0;
    // Records (by number) that carry camera photos, and their size.
    struct PhotoRecord
    {
        int record, width, height, count;
    };
    static const PhotoRecord kPhotos[] = {{1, 1920, 1080, 2}, {3, 3264, 2448, 1}, {4, 4000, 3000, 1}};
    for (int i = 0; i < 60; ++i) {
        const int adder = adders[i % 7];
        // Every number in adders appears in kAccounts, so the lookup always finds an account.
        const Account *account = nullptr;
        for (const Account &a : kAccounts) {
            if (a.number == adder)
                account = &a;
        }
        ArchiveAdmin::Record r;
        r.name = QString::fromUtf8(kPatients[i % 20]);
        // Worked case, i = 12: adder 1002, sex 1, age 18 + 84 % 70 = 32, type 1 + 6 % 2 = 1,
        // number 20240156, dated 36 days ago, secret 0.
        r.sex = 1 + i % 2;
        r.age = 18 + (i * 7) % 70;
        r.type = 1 + (i / 2) % 2;
        r.number = QString::number(20240000 + i * 13);
        // The account with department 0 uses the third diagnosis row.
        const int deptRow = account->department >= 1 && account->department <= 3 ? account->department - 1 : 2;
        r.diagnosis = QString::fromUtf8(diagnoses[deptRow][i % 4]);
        r.details = QStringLiteral("主诉：%1。\n现病史：患者于%2天前发病。\n处理：对症治疗，定期复查。")
                        .arg(r.diagnosis)
                        .arg(1 + i % 9);
        r.doctor = QString::fromUtf8(account->name);
        r.department = account->department;
        r.adder = adder;
        r.secret = i % 3;
        r.date = today.addDays(-((i * 3) % 90));
        // Department-1 records with even i get classifications[(i/2) % 6], so i = 8 gets the
        // fifth. Department-2 records with i % 3 == 0 (i = 3, 24, 45) get the chest nodule path.
        if (account->department == 1 && i % 2 == 0)
            r.treetype = classifications.at((i / 2) % classifications.size());
        else if (account->department == 2 && i % 3 == 0)
            r.treetype = chestNodule;
        const qint64 id = admin.addRecord(r);
        if (id < 0)
            return fail(QStringLiteral("record"));
        ++records;

        // A few records carry photos of a camera's size, as a clinic takes them.
        if (const auto photo = std::find_if(std::begin(kPhotos), std::end(kPhotos),
                                            [i](const PhotoRecord &p) { return p.record == i; });
            photo != std::end(kPhotos)) {
            // Records 1, 3 and 4 carry photos: two at 1920x1080 for record 1, then one each at
            // 3264x2448 and 4000x3000, with seeds i*10 + k, such as 11 and 12.
            for (int k = 1; k <= photo->count; ++k) {
                const QByteArray jpeg = makePhoto(photo->width, photo->height, i * 10 + k);
                if (jpeg.isEmpty()) {
                    *error = QStringLiteral("JPEG encoder not available");
                    return false;
                }
                ++imageSeed;
                ++photos;
                // Only the largest photo's size is kept, for the summary.
                photoBytes = std::max(photoBytes, qint64(jpeg.size()));
                // The current time in milliseconds plus 31 per image, cut to its low 8 bits by the
                // quint8 conversion.
                const quint8 m = quint8(QDateTime::currentMSecsSinceEpoch() + imageSeed * 31);
                if (admin.addImage(id, r.date, jpeg, k, adder, r.date, m) < 0)
                    return fail(QStringLiteral("image"));
            }
        }

        // Every sixth record (i = 0, 6, ..., 54, ten in all) gets 1 + (i/6) % 3 small images: i =
        // 6 gets 2 and i = 12 gets 3.
        if (i % 6 == 0) {
            const int count = 1 + (i / 6) % 3;
            for (int k = 1; k <= count; ++k) {
                const QByteArray jpeg = makeJpeg(++imageSeed);
                if (jpeg.isEmpty()) {
                    *error = QStringLiteral("JPEG encoder not available");
                    return false;
                }
                // The last image of some records was added by another account.
                const int uploader = (k == count && count > 1) ? 1002 : adder;
                const quint8 m = quint8(QDateTime::currentMSecsSinceEpoch() + imageSeed * 31);
                // Image k is dated k-1 days after the record but never after today, so all images
                // of a record dated today are dated today.
                const QDate uploaded = std::min(today, r.date.addDays(k - 1));
                if (admin.addImage(id, r.date, jpeg, k, uploader, uploaded, m) < 0)
                    return fail(QStringLiteral("image"));
            }
        }
    }

    // Indexed by the account's power, 0 to 2.
    static const char *const powerNames[] = {"普通", "访客", "管理员"};
    *summary << QStringLiteral("Demo accounts (forum sign-in: personal and department editions; "
                               "account number and password: hospital edition):");
    *summary << QStringLiteral("  number  name    dept  power   forum user / password     hospital password");
    // Negative field widths left-align the columns; an empty hospital password is shown as
    // "(empty)".
    for (const Account &a : kAccounts) {
        *summary << QStringLiteral("  %1    %2  %3     %4  %5 / %6   %7")
                        .arg(a.number)
                        .arg(QString::fromUtf8(a.name), -4)
                        .arg(a.department)
                        .arg(QString::fromUtf8(powerNames[a.power]), -4)
                        .arg(QString::fromLatin1(a.forumUser), -10)
                        .arg(QString::fromUtf8(a.forumPassword), -10)
                        .arg(*a.password ? QString::fromUtf8(a.password) : QStringLiteral("(empty)"));
    }
    *summary << QStringLiteral("  forum member without archive account: newdoctor / new123 (uid 2001)");
    *summary << QStringLiteral("  %1 records over the last 90 days, %2 images (%3 camera photos, the largest %4 KB)")
                    .arg(records)
                    .arg(imageSeed)
                    .arg(photos)
                    .arg(photoBytes / 1024);
    // imageSeed is incremented for every image, photos included, so the summary uses it as the
    // image total.
    return true;
}

} // namespace DemoData
