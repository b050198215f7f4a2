/*
 * Fills a server archive with a reproducible benchmark data set. One seeded splitmix64 generator
 * (Random) drives every choice: sentence() and ClinicalText() build prose from the phrase tables,
 * and cameraPhoto() paints and adds grain to pictures that encodeJpeg() and masked() turn into
 * stored image files. Generate() runs the server's init when the database file is missing and
 * opens the database through the small Db wrapper. It drops the search index triggers and tables,
 * then inserts departments, doctors, type trees, records and image rows in that fixed order inside
 * one write transaction, so a given seed always draws the same sequence. The search index is
 * rebuilt before COMMIT.
 */
#include "datagen.h"

#include "cli/admincommands.h"
#include "storage/searchindex.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace Datagen {

namespace {

// splitmix64: small, fast and the same on every machine.
class Random
{
public:
    // The seed is scrambled once, so that nearby seeds such as 1 and 2 start from unrelated
    // states; next() then advances the state by a fixed step and mixes it.
    explicit Random(quint64 seed) : m_state(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E5ull) {}
    quint64 next()
    {
        quint64 z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Result is in 0..n-1; n must be positive, or the modulo divides by zero.
    int below(int n) { return int(next() % quint64(n)); }
    // Both ends are included, e.g. between(1, 30) is 1 + below(30), giving 1..30.
    int between(int low, int high) { return low + below(high - low + 1); }
    template <typename T, size_t N>
    const T &pick(const T (&items)[N])
    {
        return items[below(int(N))];
    }

private:
    quint64 m_state;
};

// Parallel to kDepartmentCodes and indexed by department number minus one; the department rows get
// IDs 1..kDepartments in this order.
const char *const kDepartmentNames[kDepartments] = {"骨科", "放射科", "急诊科"};
const char *const kDepartmentCodes[kDepartments] = {"GK", "FSK", "JZK"};

const char *const kSurnames[] = {"王", "李", "张", "刘", "陈", "杨", "黄", "赵", "吴", "周", "徐", "孙", "马",
                                 "朱", "胡", "郭", "何", "高", "林", "罗", "郑", "梁", "谢", "宋", "唐", "欧阳"};
const char *const kGiven[] = {"伟", "芳", "娜", "秀英", "敏", "静", "丽", "强", "磊", "军", "洋", "勇", "艳",
                              "杰", "娟", "涛", "明", "超", "秀兰", "霞", "平", "刚", "桂英", "建国", "子涵"};

// Twelve diagnoses per department, picked by the record's department.
const char *const kDiagnoses[kDepartments][12] = {
    {"左股骨颈骨折", "右桡骨远端骨折", "腰椎间盘突出症", "膝关节骨关节炎", "肩袖损伤", "踝关节扭伤",
     "胫腓骨骨折", "颈椎病", "跟腱断裂", "髋关节置换术后", "骨质疏松性骨折", "半月板撕裂"},
    {"肺部结节", "肝囊肿", "脑梗死", "肾结石", "甲状腺结节", "胸腔积液", "腰椎退行性变", "乳腺结节",
     "主动脉夹层", "胆囊结石", "脑出血", "骨转移瘤"},
    {"急性阑尾炎", "多发伤", "头皮裂伤", "急性心肌梗死", "急性胰腺炎", "一氧化碳中毒", "肋骨骨折",
     "上消化道出血", "过敏性休克", "急性胃肠炎", "高血压急症", "手指切割伤"},
};

// Four root type names per department; Generate hangs three children under each root and two
// leaves under each child.
const char *const kTypeNames[kDepartments][4] = {
    {"骨折", "关节", "脊柱", "运动损伤"},
    {"胸部", "腹部", "头颅", "骨骼肌肉"},
    {"创伤", "心血管", "消化", "中毒"},
};
// Indexed as (root + child) % 7, so neighbouring roots get shifted sets of child names.
const char *const kSubTypes[] = {"上肢", "下肢", "术前", "术后", "复查", "典型", "罕见"};
// Indexed as (child * 2 + leaf + root) % 6.
const char *const kLeafTypes[] = {"CT", "MRI", "X线", "超声", "照片", "病理"};

// Pieces of clinical prose.
const char *const kOpenings[] = {"患者因", "患者自述", "入院前", "家属代诉", "门诊以", "急诊以", "复查时"};
const char *const kCauses[] = {"摔倒致", "车祸致", "运动中扭伤致", "无明显诱因出现", "劳累后出现", "外伤后",
                               "高处坠落致", "重物砸伤致"};
const char *const kBodyParts[] = {"左髋部", "右膝关节", "腰背部", "左肩", "右腕部", "颈部", "胸部", "上腹部",
                                  "右踝", "左小腿", "头部", "骨盆"};
const char *const kSymptoms[] = {"疼痛", "肿胀", "活动受限", "畸形", "麻木", "压痛明显", "皮下淤血", "功能障碍",
                                 "放射痛", "间歇性跛行"};
const char *const kExams[] = {"X线片示", "CT示", "MRI示", "彩超示", "查体：", "血常规示", "心电图示", "DR示"};
const char *const kFindings[] = {"骨皮质连续性中断", "断端对位对线可", "关节间隙变窄", "软组织肿胀",
                                 "椎间盘向后突出", "未见明显异常", "骨质增生", "少量积液", "信号异常",
                                 "白细胞计数升高", "ST段抬高"};
const char *const kLatin[] = {"fracture", "Fracture of femoral neck", "osteoarthritis", "ACL rupture",
                              "Colles fracture", "BMD T-score", "ORIF", "THA", "TKA", "NSAIDs", "DVT", "MRI T2WI",
                              "CRP", "ESR", "WBC", "Hb", "HbA1c", "pO2", "SpO2", "GCS", "ECG", "CT angiography"};
const char *const kDrugs[] = {"阿莫西林", "头孢呋辛", "塞来昔布", "布洛芬", "低分子肝素", "氨甲环酸", "甘露醇",
                              "地塞米松", "奥美拉唑", "吗啡", "利伐沙班", "钙尔奇D", "阿仑膦酸钠", "Celecoxib",
                              "Cefuroxime", "Enoxaparin"};
const char *const kTreatments[] = {"予以石膏外固定", "行切开复位内固定术", "予以牵引治疗", "予以消肿止痛对症处理",
                                   "行人工关节置换术", "予以抗感染治疗", "建议卧床休息", "行关节镜下清理术",
                                   "予以补液支持治疗", "嘱定期复查"};
const char *const kOutcomes[] = {"术后恢复良好", "切口愈合良好，无红肿渗出", "患肢感觉运动正常", "疼痛明显缓解",
                                 "病情平稳", "复查骨折线模糊", "出院随访", "建议康复训练"};

QString u(const char *text) { return QString::fromUtf8(text); }

// Picks one of six sentence forms with below(6): history with a duration of 1..30 days, an exam
// finding, a drug with dose and frequency, a treatment with a Latin term in full-width
// parentheses, vital signs, or an outcome. Each form ends in one of four punctuation marks, one of
// which adds a line break.
QString sentence(Random &r)
{
    QString s;
    switch (r.below(6)) {
    case 0:
        s = u(r.pick(kOpenings)) + u(r.pick(kCauses)) + u(r.pick(kBodyParts)) + u(r.pick(kSymptoms))
            + QStringLiteral("%1天").arg(r.between(1, 30));
        break;
    case 1:
        s = u(r.pick(kExams)) + u(r.pick(kBodyParts)) + u(r.pick(kFindings));
        break;
    case 2:
        s = u(r.pick(kDrugs)) + QStringLiteral(" %1mg ").arg(r.pick({25, 50, 100, 200, 250, 500}))
            + u(r.pick({"qd", "bid", "tid", "每日一次", "每日两次", "静脉滴注", "口服"}));
        break;
    case 3:
        s = u(r.pick(kTreatments)) + QStringLiteral("（") + u(r.pick(kLatin)) + QStringLiteral("）");
        break;
    case 4:
        // The temperature is two draws, e.g. 37 and 4 give "T 37.4℃"; the pulse is 60..120,
        // systolic pressure 100..170 and diastolic 60..100.
        s = QStringLiteral("T %1.%2℃，P %3次/分，BP %4/%5mmHg")
                .arg(r.between(36, 39))
                .arg(r.below(10))
                .arg(r.between(60, 120))
                .arg(r.between(100, 170))
                .arg(r.between(60, 100));
        break;
    default:
        s = u(r.pick(kOutcomes));
        break;
    }
    return s + u(r.pick({"。", "，", "；", "。\n"}));
}

QString personName(Random &r) { return u(r.pick(kSurnames)) + u(r.pick(kGiven)); }

// 'image' as JPEG bytes (quality 90); empty when it cannot be encoded.
QByteArray encodeJpeg(const QImage &image)
{
    // The writer encodes into this array through the buffer; a failed write returns an empty
    // array, which Generate treats as an error.
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpg");
    writer.setQuality(90);
    if (!writer.write(image))
        return {};
    return jpeg;
}

// A photo as a camera takes it: light across the frame, soft shapes and
// sensor grain on every pixel, so that it compresses as a real photo does
// (several MB of JPEG at 4000x3000).
QByteArray cameraPhoto(int width, int height, quint64 seed)
{
    QImage image(width, height, QImage::Format_RGB32);
    Random r(seed);
    QPainter painter(&image);
    // The gradient runs diagonally from the top left to 40% across the bottom, from a light tint
    // of a random hue through darker, more saturated hues 30 and 60 degrees on.
    QLinearGradient light(0, 0, width * 0.4, height);
    const int hue = r.below(360);
    light.setColorAt(0, QColor::fromHsv(hue, 50, 240));
    light.setColorAt(0.6, QColor::fromHsv((hue + 30) % 360, 110, 150));
    light.setColorAt(1, QColor::fromHsv((hue + 60) % 360, 160, 60));
    painter.fillRect(image.rect(), light);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 8; ++i) {
        const QPointF centre(r.below(width), r.below(height));
        // For a height of 3000 the radius is 240 to about 982 pixels; the ellipse's vertical
        // radius is 0.5 to 0.99 of it.
        const qreal radius = height * (0.08 + r.below(100) / 400.0);
        QRadialGradient shape(centre, radius);
        const QColor colour = QColor::fromHsv(r.below(360), 90 + r.below(120), 60 + r.below(180));
        shape.setColorAt(0, colour);
        shape.setColorAt(1, Qt::transparent);
        painter.setBrush(shape);
        painter.drawEllipse(centre, radius, radius * (0.5 + r.below(50) / 100.0));
    }
    // Painting must be finished before the scan lines are written directly below.
    painter.end();
    const auto clamp = [](int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); };
    for (int y = 0; y < height; ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const quint64 n = r.next();
            // The low five bits give 0..31, so the grain is -16..15 and is added equally to all
            // three channels; e.g. red 250 with grain 15 clamps to 255.
            const int grain = int(n & 31) - 16;
            const QRgb p = line[x];
            line[x] = qRgb(clamp(qRed(p) + grain), clamp(qGreen(p) + grain), clamp(qBlue(p) + grain));
        }
    }
    return encodeJpeg(image);
}

// The stored (masked) form of a JPEG: byte 0 the mask, every further byte
// the JPEG's byte XOR the mask (the JPEG's first byte, FF, is implied).
QByteArray masked(const QByteArray &jpeg, quint8 mask)
{
    // The output has the same length as the JPEG, which Generate relies on when it checks the
    // number of bytes written; the JPEG must not be empty.
    QByteArray out = jpeg;
    out[0] = char(mask);
    for (qsizetype i = 1; i < out.size(); ++i)
        out[i] = char(quint8(out[i]) ^ mask);
    return out;
}

// Owns one SQLite connection and every statement made by prepare(), finalizing them all before
// closing. A transaction still open at destruction is rolled back by sqlite3_close, which is how a
// failed Generate leaves nothing behind in the database.
class Db
{
public:
    ~Db()
    {
        for (sqlite3_stmt *s : m_statements)
            sqlite3_finalize(s);
        sqlite3_close(m_db);
    }
    bool open(const QString &path, QString *error)
    {
        // Opened read-write without create, so the file must already exist, made either earlier or
        // by init.
        if (sqlite3_open_v2(path.toUtf8().constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            return fail(error);
        // Waits up to 30 s for another connection's lock rather than failing at once.
        sqlite3_busy_timeout(m_db, 30000);
        return true;
    }
    bool exec(const char *sql, QString *error)
    {
        // On success the fail() branch is skipped; otherwise the SQLite message goes into 'error'
        // and false is returned.
        return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK || fail(error);
    }
    sqlite3_stmt *prepare(const char *sql, QString *error)
    {
        sqlite3_stmt *s = nullptr;
        if (sqlite3_prepare_v2(m_db, sql, -1, &s, nullptr) != SQLITE_OK) {
            fail(error);
            return nullptr;
        }
        m_statements.push_back(s);
        return s;
    }
    // Reads the first column of the first row; 0 when the statement fails or returns no row.
    qint64 integer(const char *sql)
    {
        sqlite3_stmt *s = nullptr;
        qint64 v = 0;
        if (sqlite3_prepare_v2(m_db, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
            v = sqlite3_column_int64(s, 0);
        sqlite3_finalize(s);
        return v;
    }
    // Binds the values (qint64 or QString) and runs the statement once.
    bool run(sqlite3_stmt *s, std::initializer_list<QVariant> values, QString *error)
    {
        int i = 1;
        for (const QVariant &v : values) {
            if (v.typeId() == QMetaType::QString) {
                const QByteArray utf8 = v.toString().toUtf8();
                // SQLITE_TRANSIENT makes SQLite copy the bytes, needed because 'utf8' is freed at
                // the end of this iteration. The explicit size keeps an embedded NUL, as in the
                // hostile texts.
                sqlite3_bind_text(s, i++, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
            } else {
                sqlite3_bind_int64(s, i++, v.toLongLong());
            }
        }
        const int rc = sqlite3_step(s);
        // Reset makes the statement reusable on the next call; every parameter is bound again each
        // time, so earlier bindings do not linger.
        sqlite3_reset(s);
        return rc == SQLITE_DONE || fail(error);
    }
    qint64 lastId() const { return sqlite3_last_insert_rowid(m_db); }
    sqlite3 *handle() const { return m_db; }
    // 'error' must not be null. A null handle means sqlite3_open_v2 could not allocate one.
    bool fail(QString *error) const
    {
        *error = QString::fromUtf8(m_db ? sqlite3_errmsg(m_db) : "out of memory");
        return false;
    }

private:
    sqlite3 *m_db = nullptr;
    std::vector<sqlite3_stmt *> m_statements;
};

struct Record
{
    // Fields needed later to attach photos: the record's row ID, its date (image date and folder)
    // and the adding doctor's number.
    qint64 id = 0;
    QDate date;
    int adder = 0;
};

} // namespace

QStringList HostileTexts()
{
    // Twelve texts; the ninth carries a real NUL character between "before" and "after".
    return {
        QStringLiteral("50%_off \\ C:\\temp\\new 100% 治愈_率"),
        QStringLiteral("It's \"quoted\" 'single' \\' \\\""),
        QStringLiteral("<b>Warning</b> &amp; <script>alert(1)</script>"),
        QStringLiteral("😷🦴 emoji 骨折😀 😀😀😀"),
        QStringLiteral("Fracture FRACTURE fracture FrAcTuRe"),
        QStringLiteral("ÉCOLE école Straße STRASSE ǅ Ǆ ǆ K"),
        QStringLiteral("SELECT * FROM info WHERE 1=1; -- noresult updateok"),
        QStringLiteral("第一行\n第二行\t制表\r\n末行"),
        QStringLiteral("before") + QChar(0) + QStringLiteral("after NUL 骨折后"),
        QStringLiteral("back\\slash \\\\double \\% \\_ end\\"),
        QStringLiteral("*/1/2/* 分类样式 */3/*"),
        QStringLiteral("{tag} : \"x\" NEAR(a b) AND OR NOT * ^ \"\"\"\""),
    };
}

QString ClinicalText(quint64 seed, int length)
{
    Random r(seed);
    QString text;
    // The extra room covers the last sentence overshooting 'length' before it is cut back, so the
    // final sentence may end mid-word.
    text.reserve(length + 64);
    while (text.size() < length)
        text += sentence(r);
    text.truncate(length);
    return text;
}

bool Generate(const QString &target, const Options &options, Result *result, QString *error)
{
    const QString dataDir = QDir(target).absolutePath();
    QElapsedTimer clock;
    clock.start();
    *result = Result();
    // mkpath makes the data folder and its image/ subfolder in one step.
    if (!QDir().mkpath(dataDir + QStringLiteral("/image"))) {
        *error = QStringLiteral("cannot create %1").arg(dataDir);
        return false;
    }
    const QString path = dataDir + QStringLiteral("/medifolio.db");
    // A new archive is made by the server's own "init" (schema, version,
    // audit trail, forum database, search index), on SQLite whatever the
    // environment or a config file says.
    if (!QFileInfo::exists(path)
        && AdminCommands::run({QStringLiteral("medifolio-server"), QStringLiteral("init"), QStringLiteral("--data"),
                               dataDir, QStringLiteral("--db"), QStringLiteral("sqlite:") + path,
                               QStringLiteral("--forum-db"), QStringLiteral("sqlite:") + dataDir + QStringLiteral("/forum.db")})
            != 0) {
        *error = QStringLiteral("medifolio-server init failed in %1").arg(dataDir);
        return false;
    }
    Db db;
    // WAL and synchronous=OFF speed up the bulk insert. BEGIN IMMEDIATE takes the write lock
    // before any work, so a busy database fails here rather than halfway through.
    if (!db.open(path, error) || !db.exec("PRAGMA journal_mode=WAL", error)
        || !db.exec("PRAGMA synchronous=OFF", error) || !db.exec("BEGIN IMMEDIATE", error))
        return false;
    // The indexes are built once after the rows are in, faster than row by
    // row.
    for (const char *drop : {"DROP TRIGGER IF EXISTS info_fts_insert", "DROP TRIGGER IF EXISTS info_fts_delete",
                             "DROP TRIGGER IF EXISTS info_fts_update", "DROP TABLE IF EXISTS info_fts",
                             "DROP TABLE IF EXISTS info_fts_nul", "DROP INDEX IF EXISTS info_short_texts"}) {
        if (!db.exec(drop, error))
            return false;
    }
    Random r(options.seed);

    // Departments, accounts and type trees (where the archive lacks them).
    sqlite3_stmt *department = db.prepare(
        "INSERT OR IGNORE INTO department (ID, departname, code, type) VALUES (?, ?, ?, 1)", error);
    sqlite3_stmt *doctor = db.prepare(
        "INSERT OR IGNORE INTO doctor (number, pw, docname, departmentnum, power) VALUES (?, '', ?, ?, ?)", error);
    sqlite3_stmt *bone = db.prepare("INSERT INTO bone (parentID, typename, departmentnum) VALUES (?, ?, ?)", error);
    sqlite3_stmt *info = db.prepare(
        "INSERT INTO info (name, sex, age, type, number, zhenduan, tag, docname, departmentnum, addperson, "
        "changenum, secret, date, treetype, del) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        error);
    sqlite3_stmt *image = db.prepare("INSERT INTO saveimg (personID, imgname, imgdate, filelen, imgorder, addperson) "
                                     "VALUES (?, 'New Image', ?, ?, ?, ?)",
                                     error);
    if (!department || !doctor || !bone || !info || !image)
        return false;
    // Names are drawn for every account even when its row is ignored, so the generator's draws
    // stay the same for a new or an existing archive.
    QString doctorNames[kDepartments][kDoctorsPerDepartment];
    // Type paths per department: every type's path, leaves most often.
    std::vector<QString> typePaths[kDepartments];
    // Per department the tree is 4 roots, 12 children and 24 leaves, so typePaths holds 40 paths
    // such as "/7/" or "/7/8/" or "/7/8/9/", built from lastId() after each insert.
    for (int d = 1; d <= kDepartments; ++d) {
        if (!db.run(department, {qint64(d), u(kDepartmentNames[d - 1]), u(kDepartmentCodes[d - 1])}, error))
            return false;
        for (int k = 0; k < kDoctorsPerDepartment; ++k) {
            doctorNames[d - 1][k] = personName(r);
            // The first doctor of each department (k == 0) gets power 2, the rest 0.
            if (!db.run(doctor, {qint64(DoctorNumber(d, k)), doctorNames[d - 1][k], qint64(d), qint64(k == 0 ? 2 : 0)},
                        error))
                return false;
        }
        for (int root = 0; root < 4; ++root) {
            if (!db.run(bone, {qint64(0), u(kTypeNames[d - 1][root]), qint64(d)}, error))
                return false;
            const QString rootPath = QStringLiteral("/%1/").arg(db.lastId());
            typePaths[d - 1].push_back(rootPath);
            const qint64 rootId = db.lastId();
            for (int child = 0; child < 3; ++child) {
                if (!db.run(bone, {rootId, u(kSubTypes[(root + child) % 7]), qint64(d)}, error))
                    return false;
                const qint64 childId = db.lastId();
                const QString childPath = rootPath + QStringLiteral("%1/").arg(childId);
                typePaths[d - 1].push_back(childPath);
                for (int leaf = 0; leaf < 2; ++leaf) {
                    if (!db.run(bone, {childId, u(kLeafTypes[(child * 2 + leaf + root) % 6]), qint64(d)}, error))
                        return false;
                    typePaths[d - 1].push_back(childPath + QStringLiteral("%1/").arg(db.lastId()));
                }
            }
        }
    }

    // Records over the years up to lastDay.
    const QDate firstDay = options.lastDay.addYears(-options.years).addDays(1);
    const qint64 days = firstDay.daysTo(options.lastDay) + 1;
    const QStringList hostile = options.hostile ? HostileTexts() : QStringList();
    // Hostile records come after the ordinary ones, so their indexes start at options.records.
    const qint64 total = options.records + hostile.size();
    std::vector<Record> records;
    records.reserve(size_t(total));
    qint64 lastReport = 0;
    for (qint64 i = 0; i < total; ++i) {
        const bool isHostile = i >= options.records;
        // Mostly in ID order, as records are added; one in ten entered late
        // or back-dated by up to a year, as a migrated archive holds them.
        qint64 day = isHostile ? days - 1 : i * days / std::max<qint64>(options.records, 1);
        if (r.below(10) == 0)
            day = std::clamp<qint64>(day + r.between(-365, 365), 0, days - 1);
        const QDate date = firstDay.addDays(day);
        const int d = isHostile ? 1 : 1 + r.below(kDepartments);
        const int k = isHostile ? 1 : r.below(kDoctorsPerDepartment);
        // The roll is drawn for hostile records too, keeping the draw sequence fixed; ordinary
        // records get secret 0 for rolls 0..14, 1 for 15..84 and 2 for 85..99.
        const int secretRoll = r.below(100);
        const int secret = isHostile ? 1 : secretRoll < 15 ? 0 : secretRoll < 85 ? 1 : 2;
        QString name = personName(r), diagnosis = u(r.pick(kDiagnoses[d - 1]));
        QString details = ClinicalText(r.next(), r.between(100, 3000));
        if (isHostile) {
            const QString &h = hostile.at(int(i - options.records));
            name = h.left(6);
            diagnosis = h.left(16);
            // Hostile text is embedded between two 120-character stretches of prose, while the
            // name and diagnosis hold its first 6 and 16 characters.
            details = ClinicalText(r.next(), 120) + h + ClinicalText(r.next(), 120);
        }
        QString classification;
        // One record in three has no classification; the rest get one or two type paths.
        const int classes = r.below(3) == 0 ? 0 : 1 + r.below(2);
        const int paths = int(typePaths[d - 1].size());
        // 'second' is first + 1..39 modulo 40, so it never equals 'first'.
        const int first = r.below(paths), second = (first + 1 + r.below(paths - 1)) % paths;
        for (int c = 0; c < classes; ++c)
            classification += u'*' + typePaths[d - 1][size_t(c == 0 ? first : second)];
        if (!classification.isEmpty())
            classification += u'*';
        const qint64 adder = DoctorNumber(d, k);
        // The year followed by six zero-padded digits, e.g. 2024 and 42 give "2024000042".
        const QString caseNumber = QStringLiteral("%1%2").arg(date.year()).arg(r.below(1000000), 6, 10, QLatin1Char('0'));
        if (!db.run(info,
                    {name, qint64(r.between(0, 2)), qint64(r.between(0, 99)), qint64(r.between(1, 2)), caseNumber,
                     diagnosis, details, doctorNames[d - 1][k], qint64(r.below(20) == 0 ? 0 : d), adder,
                     qint64(r.between(1, 3)), qint64(secret), date.toString(Qt::ISODate), classification,
                     qint64(!isHostile && r.below(50) == 0 ? 1 : 0)},
                    error))
            return false;
        records.push_back({db.lastId(), date, int(adder)});
        // Progress is printed at most every two seconds, and always after the last record.
        if (options.progress && (i + 1 == total || clock.elapsed() - lastReport >= 2000)) {
            lastReport = clock.elapsed();
            std::fprintf(stderr, "medifolio-datagen: %lld of %lld records\n", static_cast<long long>(i + 1),
                         static_cast<long long>(total));
        }
    }
    result->records = total;

    // Photos: series of 1 to 10 on the newest records.
    std::vector<QByteArray> pictures;
    // Walks back from the newest record, giving each a series of 1..10 photos until options.photos
    // are written or the records run out.
    for (qint64 done = 0, at = qint64(records.size()) - 1; done < options.photos && at >= 0; --at) {
        const Record &record = records[size_t(at)];
        const int series = std::min<qint64>(1 + r.below(10), options.photos - done);
        for (int k = 0; k < series; ++k, ++done) {
            // Pictures are used in turn, each encoded the first time its index comes up; as
            // 'which' grows by one at a time, the new picture is always appended at position
            // 'which'.
            const size_t which = size_t(done % std::max(1, options.distinctPhotos));
            if (which >= pictures.size()) {
                // Each distinct picture gets its own seed from the run's seed, so it is the same
                // in every run.
                pictures.push_back(cameraPhoto(options.photoWidth, options.photoHeight, options.seed * 1000 + which));
                if (pictures.back().isEmpty()) {
                    *error = QStringLiteral("cannot encode a JPEG picture");
                    return false;
                }
            }
            const QByteArray &jpeg = pictures[which];
            if (!db.run(image, {record.id, record.date.toString(Qt::ISODate), qint64(jpeg.size()), qint64(k),
                                qint64(record.adder)},
                        error))
                return false;
            // Files go to image/<yyyyMM of the record date>/<record ID>/<image row ID>.jpg.
            const QString folder = QStringLiteral("%1/image/%2/%3").arg(dataDir, record.date.toString(QStringLiteral("yyyyMM"))).arg(record.id);
            QFile file(QStringLiteral("%1/%2.jpg").arg(folder).arg(db.lastId()));
            if (!QDir().mkpath(folder) || !file.open(QIODevice::WriteOnly | QIODevice::Truncate)
                || file.write(masked(jpeg, quint8(1 + r.below(254)))) != jpeg.size()) {
                *error = QStringLiteral("cannot write %1").arg(file.fileName());
                return false;
            }
            result->photoBytes += jpeg.size();
            ++result->photos;
        }
        if (options.progress && (done == options.photos || clock.elapsed() - lastReport >= 2000)) {
            lastReport = clock.elapsed();
            std::fprintf(stderr, "medifolio-datagen: %lld of %lld photos\n", static_cast<long long>(done),
                         static_cast<long long>(options.photos));
        }
    }

    if (options.searchIndex) {
        QElapsedTimer indexClock;
        indexClock.start();
        // In the same transaction: no reader ever sees records without the index.
        if (!SearchIndex::Ensure(db.handle(), options.progress, error) || !db.exec("COMMIT", error))
            return false;
        result->indexSeconds = double(indexClock.nsecsElapsed()) / 1e9;
    } else if (!db.exec("COMMIT", error)) {
        return false;
    }
    // Folds the write-ahead log back into the database file and empties it.
    if (!db.exec("PRAGMA wal_checkpoint(TRUNCATE)", error))
        return false;
    result->seconds = double(clock.nsecsElapsed()) / 1e9;
    return true;
}

} // namespace Datagen
