/*
 * Measures the medifolio server under a weighted mix of request kinds, in two phases. First a
 * loader server is started and sixteen threads insert options.records records through the SQL
 * endpoint, with image rows on half of them; then one photo is uploaded onto each adder's newest
 * record, and the Adder lists built from these replies are all the measured phase knows of the
 * archive. Then a second server is started with the caller's environment, keys are obtained
 * (sign-ins in session mode), and options.connections threads pick kinds by weight until the
 * deadline. Each thread records into its own Stats array through a Requester, and the arrays are
 * merged only after every thread has joined.
 */
#include "mixedload.h"

#include <QDate>
#include <QFile>
#include <QProcess>

#include <httplib.h>

#include "benchcommon.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <numeric>
#include <random>
#include <thread>

namespace {

// The enumerator order indexes kKindNames, kDefaultWeights, the weights array and every Stats
// array; KindCount is their common length and never names a request.
enum Kind { List, ImageList, Search, Insert, Update, Upload, Download, KindCount };
const char *const kKindNames[KindCount] = {"list", "imglist", "search", "insert", "update", "upload", "download"};
// Requests of each kind out of 85: a doctor mostly lists records and looks
// at their images; searches, edits and new records are fewer, photos are
// uploaded now and then. An upload is two requests: the image row's insert
// (counted with the inserts) and the photo itself.
constexpr std::array<int, KindCount> kDefaultWeights = {30, 25, 10, 5, 10, 1, 4};

using Rng = std::mt19937;

// Uniform integer from 0 to n-1 inclusive, e.g. pick(rng, 4) gives 0, 1, 2 or 3; every random
// choice in the file goes through it.
int pick(Rng &rng, int n)
{
    return int(std::uniform_int_distribution<int>(0, n - 1)(rng));
}

// ---- the archive's text --------------------------------------------------

const char *const kSurnames[] = {"王", "李", "张", "刘", "陈", "杨", "赵", "黄", "周", "吴",
                                 "徐", "孙", "胡", "朱", "高", "林", "何", "郭", "马", "罗"};
const char *const kGivenNames[] = {"秀英", "伟", "芳", "娜", "敏", "静", "丽", "强", "磊", "军",
                                   "洋", "勇", "艳", "杰", "娟", "涛", "明", "超", "秀兰", "霞"};
const char *const kDiagnoses[] = {"桡骨远端骨折", "股骨颈骨折",   "胫腓骨骨折", "腰椎间盘突出症",
                                  "颈椎病",       "膝关节半月板损伤", "肩袖损伤", "踝关节扭伤",
                                  "腕管综合征",   "髌骨骨折",     "跟骨骨折",   "锁骨骨折"};
// Sentences of the details; the last two are rare (searched for as such).
const char *const kSentences[] = {
    "主诉：外伤后腕部疼痛、肿胀，活动受限。",
    "查体：局部压痛明显，可触及骨擦感，末梢血运良好。",
    "X线示骨折线清晰，断端移位约5mm。",
    "处理：手法复位，石膏托外固定，抬高患肢。",
    "既往史：否认高血压、糖尿病病史，否认药物过敏史。",
    "术后第三天换药，切口无渗出，愈合良好。",
    "嘱患者定期复查，加强功能锻炼，负重不超过体重的50%。",
    "入院后完善相关检查，排除手术禁忌。",
    "在臂丛麻醉下行切开复位内固定术。",
    "术中见骨折块粉碎，予钢板螺钉固定。",
    "患者诉疼痛减轻，睡眠饮食可，二便正常。",
    "血常规、凝血功能、肝肾功能未见明显异常。",
    "CT三维重建示关节面塌陷约3mm。",
    "MRI示半月板后角撕裂，前交叉韧带部分损伤。",
    "予抗感染、消肿、止痛等对症治疗。",
    "换药见伤口红肿，少量脓性分泌物，取分泌物培养。",
    "行克氏针固定，针尾留于皮外，定期针道护理。",
    "警惕骨筋膜室综合征，密切观察肢端血运及感觉。",
};
// Index of the first of the two rare sentences, so pick(rng, kCommonSentences) draws only from the
// sentences before them.
constexpr int kCommonSentences = int(std::size(kSentences)) - 2;

// Details of 100 to 3,000 characters, most of them short.
QString details(Rng &rng)
{
    // Squaring a uniform u bends lengths towards the short end: u=0.5 gives 100 + int(0.25 × 2900)
    // = 825 characters, so half of all details are at most 825 long, and only u near 1 comes close
    // to 3,000.
    const double u = std::uniform_real_distribution<double>(0, 1)(rng);
    const int length = 100 + int(u * u * 2900);
    QString text;
    // Whole sentences are appended until the length is reached or passed; the truncate below then
    // cuts the last one so the text is exactly 'length' characters.
    while (text.size() < length) {
        // Of 1000 equally likely draws, 0 to 59 (6%, about one sentence in 17) give the first rare
        // sentence, 60 alone (0.1%) gives the second, and 61 to 999 give a common sentence chosen
        // uniformly.
        const int r = pick(rng, 1000);
        const char *sentence = r < 60 ? kSentences[kCommonSentences] // one in 17 sentences
                               : r < 61 ? kSentences[kCommonSentences + 1]
                                        : kSentences[pick(rng, kCommonSentences)];
        text += QString::fromUtf8(sentence);
    }
    text.truncate(length);
    return text;
}

QString name(Rng &rng)
{
    return QString::fromUtf8(kSurnames[pick(rng, int(std::size(kSurnames)))])
           + QString::fromUtf8(kGivenNames[pick(rng, int(std::size(kGivenNames)))]);
}

// Maps an adder number onto departments 1 to 4, e.g. 1001 gives 2 and 1004 gives 1. The visibility
// queries use the same mapping, so an account's department matches the departmentnum written on
// its own records.
int departmentOf(int adder)
{
    return 1 + adder % 4;
}

// The record editor's assignments (the texts hold no quote or backslash,
// so they need no escaping).
std::string recordAssignments(Rng &rng, int adder)
{
    // The doctor's name is the surname at adder % 20 plus a fixed suffix, so one adder always
    // writes the same name. The drawn values are sex and type 1 or 2, age 1 to 90 and secret 0 to
    // 2. changenum is incremented in SQL, so every update also raises it by one.
    return QStringLiteral("SET name='%1',sex=%2,age=%3,number='%4',type=%5,secret=%6,zhenduan='%7',tag='%8',"
                          "departmentnum=%9,docname='%10',addperson=%11,changenum=changenum+1")
        .arg(name(rng))
        .arg(1 + pick(rng, 2))
        .arg(1 + pick(rng, 90))
        .arg(2020000000 + pick(rng, 9999999))
        .arg(1 + pick(rng, 2))
        .arg(pick(rng, 3))
        .arg(QString::fromUtf8(kDiagnoses[pick(rng, int(std::size(kDiagnoses)))]))
        .arg(details(rng))
        .arg(departmentOf(adder))
        .arg(QString::fromUtf8(kSurnames[adder % 20]) + QStringLiteral("医生"))
        .arg(adder)
        .toStdString();
}

// The record-visibility query of each edition (0 personal, 1 department,
// 2 hospital) for an account.
std::string visibility(int edition, int adder)
{
    // For adder 1001 these are n = "1001" and d = "2".
    const std::string n = std::to_string(adder), d = std::to_string(departmentOf(adder));
    // Personal: the adder's undeleted records. Department: the adder's secret=0 records plus
    // secret=1 records of its department or of department 0. Hospital: all of those plus every
    // secret=2 record. Each query ends after a closing parenthesis, so conditions can be appended
    // with AND.
    switch (edition) {
    case 0: return "SELECT * FROM info WHERE (del=0 AND addperson=" + n + ")";
    case 1:
        return "SELECT * FROM info WHERE (del=0 AND ((secret=1 AND (departmentnum=0 OR departmentnum=" + d
               + ")) or (secret=0 AND addperson=" + n + ")))";
    default:
        return "SELECT * FROM info WHERE (del=0 AND (secret=2 or (secret=1 AND (departmentnum=0 OR departmentnum=" + d
               + ")) or (secret=0 AND addperson=" + n + ")))";
    }
}

// Search conditions as the search window writes them, from a common name
// to a term no record holds (which scans every visible record).
std::vector<std::string> searchConditions(const QDate &today)
{
    // ISO dates from one year ago to today, the same format the loader and the inserts write into
    // the date column.
    const std::string from = today.addYears(-1).toString(Qt::ISODate).toStdString();
    const std::string to = today.toString(Qt::ISODate).toStdString();
    // Each condition begins with " AND" because it is appended directly after a visibility query;
    // searches draw one of them uniformly.
    return {
        " AND name LIKE '%王%'",
        " AND name LIKE '%秀兰%' AND sex=2",
        " AND zhenduan LIKE '%骨折%'",
        " AND zhenduan LIKE '%腰椎%' AND date>='" + from + "' AND date<='" + to + "'",
        " AND tag LIKE '%克氏针%'",
        " AND tag LIKE '%骨筋膜室综合征%'",
        " AND tag LIKE '%骨筋膜室综合征%' AND age>=60",
        " AND tag LIKE '%椎弓根螺钉%'",
        " AND zhenduan LIKE '%股骨颈%' AND tag LIKE '%钢板%'",
    };
}

// ---- photos ----------------------------------------------------------------

// The masked form of a JPEG-like body of 'bytes' bytes: plain it starts with
// FF D8 FF E0 and ends with FF D9; byte 0 is the mask, every other byte the
// plain byte XOR the mask.
std::string maskedPhoto(size_t bytes, unsigned seed)
{
    // Filled four random bytes at a time by a generator seeded with 'seed', so the same size and
    // seed always give the same photo; the last step copies only the bytes that are left.
    std::string plain(bytes, '\0');
    Rng rng(seed);
    for (size_t i = 0; i < bytes; i += 4) {
        const quint32 r = rng();
        std::memcpy(plain.data() + i, &r, std::min<size_t>(4, bytes - i));
    }
    plain[0] = char(0xFF), plain[1] = char(0xD8), plain[2] = char(0xFF), plain[3] = char(0xE0);
    plain[bytes - 2] = char(0xFF), plain[bytes - 1] = char(0xD9);
    const char mask = char(0x5A);
    for (size_t i = 1; i < bytes; ++i)
        plain[i] = char(plain[i] ^ mask);
    plain[0] = mask;
    return plain;
}

// ---- requests ----------------------------------------------------------------

struct OwnRecord
{
    qint64 id;
    // Used both as img.php's date parameter and as a folder of the image path.
    std::string month; // "YYYYMM" of its date
};

// An uploaded photo as a download target: the URL path built from the record's month, the record
// id and the image id, and the length a download's reply must have.
struct OwnImage
{
    std::string path; // "/medfoldir/image/YYYYMM/PID/IMGID.jpg"
    size_t bytes;
};

// What the archive holds of one adder: its records and its photos.
struct Adder
{
    // After loading these are sorted by ascending id, so back() is the newest; a connection's copy
    // appends its own inserts at the end.
    std::vector<OwnRecord> records;
    std::vector<OwnImage> images;
};

// The year and month digits with no separator, e.g. a date in March of year Y gives "Y03".
std::string monthOf(const QDate &date)
{
    return date.toString(QStringLiteral("yyyyMM")).toStdString();
}

// ok is set only for a 200 reply that passed the caller's check, and the body is kept only then,
// so a failed Outcome has an empty body.
struct Outcome
{
    bool ok = false;
    std::string body;
};

// One request; the latency goes to 'stats', a failure is counted there
// and the first of each kind printed.
class Requester
{
public:
    // Keep-alive keeps one connection per Requester across its requests, so only the first request
    // pays for connection setup; read and write timeouts are 120 seconds each.
    Requester(int port, std::array<Stats, KindCount> &stats) : m_client("127.0.0.1", port), m_stats(stats)
    {
        m_client.set_keep_alive(true);
        m_client.set_tcp_nodelay(true);
        m_client.set_read_timeout(120, 0);
        m_client.set_write_timeout(120, 0);
    }

    Outcome post(Kind kind, const std::string &path, const std::string &body,
                 const std::function<bool(const std::string &)> &expected)
    {
        const auto t0 = Clock::now();
        // Every kind, photo uploads and downloads included, is sent as a POST with a form content
        // type.
        const auto res = m_client.Post(path, body, "application/x-www-form-urlencoded");
        // The latency is recorded whether or not the request succeeds, so failed requests count in
        // the percentiles and the request rate.
        m_stats[kind].latenciesMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        Outcome out;
        if (res)
            m_stats[kind].replyBytes += (long long)res->body.size();
        // Success needs a reply, status 200 and the caller's check on the body; any of the three
        // failing counts as one error.
        out.ok = res && res->status == 200 && expected(res->body);
        if (out.ok)
            out.body = std::move(res->body);
        else if (m_stats[kind].errors++ == 0)
            firstFailure(kind, res ? std::to_string(res->status) + " " + res->body.substr(0, 80)
                                   : httplib::to_string(res.error()));
        return out;
    }

    static Outcome statement(Requester &r, Kind kind, const std::string &key, const std::string &sql,
                             const std::function<bool(const std::string &)> &expected)
    {
        // The key is prefixed directly to the SQL text, and the concatenation is the whole POST
        // body.
        return r.post(kind, "/medfoldir/medifolio.php", key + sql, expected);
    }

private:
    static void firstFailure(Kind kind, const std::string &what)
    {
        // These statics are shared by every Requester in the process; the mutex guards the printed
        // flags across worker threads, so each kind's failure is printed once per run.
        static std::mutex mutex;
        static std::array<bool, KindCount> printed{};
        std::lock_guard lock(mutex);
        if (!printed[kind]) {
            printed[kind] = true;
            std::fprintf(stderr, "first %s failure: %s\n", kKindNames[kind], what.c_str());
        }
    }

    httplib::Client m_client;
    // A reference: the Stats array must outlive the Requester. Each thread passes its own array,
    // so recording needs no locking.
    std::array<Stats, KindCount> &m_stats;
};

bool isRows(const std::string &body)
{
    // A result set is accepted if it starts with '[' or is exactly "noresult", the reply when no
    // row matches.
    return body.compare(0, 1, "[") == 0 || body == "noresult";
}

bool isNew(const std::string &body)
{
    // Inserts answer "new" followed by the id, e.g. "new42"; requiring more than three characters
    // rejects a bare "new" that newId could not parse.
    return body.size() > 3 && body.compare(0, 3, "new") == 0;
}

qint64 newId(const std::string &body)
{
    // Called only on bodies that passed isNew; stoll reads the digits after "new", so "new42"
    // gives 42.
    return std::stoll(body.substr(3));
}

std::string loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return "?";
    // The first three fields of /proc/loadavg (the 1, 5 and 15 minute load averages), or "?" when
    // the file cannot be opened.
    return file.readLine().trimmed().split(' ').mid(0, 3).join(' ').toStdString();
}

double percentile(const std::vector<double> &sorted, double p)
{
    // Truncated rank, clamped to the last element: 100 samples give index 50 for p=0.50 and 99 for
    // p=0.99; 10 samples give 5 and 9; no samples give 0.
    return sorted.empty() ? 0.0 : sorted[std::min(sorted.size() - 1, size_t(p * double(sorted.size())))];
}

void printLine(const char *what, std::vector<double> &all, long errors, long long bytes, double seconds)
{
    // Sorts the caller's vector in place, because percentile and the max read sorted data. The
    // reply column is the mean KB per request.
    std::sort(all.begin(), all.end());
    std::printf("%-9s %8zu requests %8.0f/s  p50 %7.2f ms  p99 %7.2f ms  max %8.2f ms  errors %ld  reply %6.0f KB\n",
                what, all.size(), double(all.size()) / seconds, percentile(all, 0.50), percentile(all, 0.99),
                all.empty() ? 0.0 : all.back(), errors, all.empty() ? 0.0 : double(bytes) / 1024.0 / double(all.size()));
}

} // namespace

int RunMixed(const MixedOptions &options, const QProcessEnvironment &env, const QString &dataDir,
             const QStringList &serveArguments)
{
    // Each --mix pair replaces one default weight. Kinds that are not named keep theirs, a kind
    // named twice keeps its last weight, and "search=0" turns searches off.
    std::array<int, KindCount> weights = kDefaultWeights;
    for (const QString &item : options.mix.split(u',', Qt::SkipEmptyParts)) {
        const QStringList pair = item.split(u'=');
        const auto it = std::find_if(std::begin(kKindNames), std::end(kKindNames),
                                     [&](const char *n) { return pair.value(0) == QLatin1String(n); });
        bool ok = false;
        const int weight = pair.value(1).toInt(&ok);
        // Rejected, with exit code 2: an item without exactly one '=', an unknown kind, or a
        // weight that is not an integer or is negative.
        if (pair.size() != 2 || it == std::end(kKindNames) || !ok || weight < 0) {
            std::fprintf(stderr, "--mix takes kind=weight pairs, the kinds being list, imglist, search, insert, "
                                 "update, upload, download\n");
            return 2;
        }
        weights[size_t(it - std::begin(kKindNames))] = weight;
    }
    const int totalWeight = std::accumulate(weights.begin(), weights.end(), 0);
    // At least kAdders records, so the round-robin loader hands every adder at least one record
    // index.
    if (totalWeight <= 0 || options.records < kAdders || options.photoKb < 1) {
        std::fprintf(stderr, "--mix needs a weight above 0, --records at least %d, --photo-kb at least 1\n", kAdders);
        return 2;
    }
    const QDate today = QDate::currentDate();
    const std::string todayText = today.toString(Qt::ISODate).toStdString();
    std::vector<std::string> photos;
    for (int v = 0; v < 4; ++v)
        photos.push_back(maskedPhoto(size_t(options.photoKb) * 1024 * size_t(80 + 13 * v) / 100, unsigned(v + 1)));

    // Loading: SQLite commits without waiting for the disk here, so that the
    // archive is there in seconds; the measured server uses the default.
    QProcessEnvironment loadEnv = env;
    // Only the loading server gets this URL; with MariaDB the caller's environment is used
    // unchanged.
    if (!options.mariadb)
        loadEnv.insert("MEDIFOLIO_DB_URL", QStringLiteral("sqlite://%1/medifolio.db?synchronous=normal").arg(dataDir));
    std::vector<Adder> adders(kAdders);
    {
        QProcess loader;
        // StartServer returns 0 when the server did not come up.
        const int port = StartServer(loader, loadEnv, serveArguments, options.log);
        if (port == 0) {
            std::fprintf(stderr, "server did not start\n");
            return 1;
        }
        const auto loadStart = Clock::now();
        // Sixteen loading threads, each with its own Stats array and list of made records, so the
        // only thing they share while running is the atomic counter.
        std::vector<std::array<Stats, KindCount>> stats(16);
        std::vector<std::vector<std::pair<int, OwnRecord>>> made(16);
        std::atomic<int> next{0};
        std::vector<std::thread> workers;
        for (int t = 0; t < 16; ++t) {
            workers.emplace_back([&, t] {
                Requester r(port, stats[size_t(t)]);
                Rng rng(unsigned(1000 + t));
                // next++ hands each record index to exactly one thread; a thread stops once it
                // draws an index at or beyond options.records.
                for (int i = next++; i < options.records; i = next++) {
                    // Records go round-robin to the adders: index i belongs to adder 1000 + i %
                    // kAdders.
                    const int adder = 1000 + i % kAdders;
                    // Oldest first, over five years.
                    const QDate date = today.addDays(-qint64(options.records - 1 - i) * 1826 / options.records);
                    const Outcome o = Requester::statement(
                        r, Insert, g_key,
                        "INSERT INTO info " + recordAssignments(rng, adder) + ",date='"
                            + date.toString(Qt::ISODate).toStdString() + "'",
                        isNew);
                    // A failed insert has already been counted by post; no record is kept for it.
                    if (!o.ok)
                        continue;
                    const qint64 id = newId(o.body);
                    // The adder's offset from 1000 is stored, so the merge below can index
                    // 'adders' directly.
                    made[size_t(t)].push_back({adder - 1000, OwnRecord{id, monthOf(date)}});
                    // Half of the records have two images listed (their
                    // files are not needed for the image lists).
                    for (int k = 0; i % 2 == 0 && k < 2; ++k)
                        Requester::statement(r, Insert, g_key,
                                             "INSERT INTO saveimg SET personID=" + std::to_string(id)
                                                 + ",imgname ='New Image',filelen=" + std::to_string(photos[0].size())
                                                 + ",imgorder=" + std::to_string(k) + ",imgdate='" + todayText
                                                 + "',addperson=" + std::to_string(adder),
                                             isNew);
                }
            });
        }
        for (auto &w : workers)
            w.join();
        // Only insert failures of the loading threads are summed here; the seeding uploads are
        // added further down.
        long errors = 0;
        for (auto &s : stats)
            errors += s[Insert].errors;
        for (auto &list : made)
            for (auto &[a, record] : list)
                adders[size_t(a)].records.push_back(record);
        // The threads' lists are merged in thread order, not id order, so sorting is what makes
        // back() each adder's newest record.
        for (Adder &a : adders)
            std::sort(a.records.begin(), a.records.end(), [](const OwnRecord &x, const OwnRecord &y) { return x.id < y.id; });
        // One photo on the newest record of each adder, for the downloads.
        std::array<Stats, KindCount> seedStats;
        Requester r(port, seedStats);
        // Adders whose inserts all failed are skipped and get no photo to download.
        for (int a = 0; a < kAdders; ++a) {
            if (adders[size_t(a)].records.empty())
                continue;
            const OwnRecord &record = adders[size_t(a)].records.back();
            // The adders cycle through the four photo sizes, e.g. adder offset 5 gets photos[1].
            const std::string &photo = photos[size_t(a) % photos.size()];
            // The image row uses imgorder 9, apart from the 0 and 1 of the listed rows and the 100
            // upward of the measured uploads.
            const Outcome row = Requester::statement(
                r, Insert, g_key,
                "INSERT INTO saveimg SET personID=" + std::to_string(record.id) + ",imgname ='New Image',filelen="
                    + std::to_string(photo.size()) + ",imgorder=9,imgdate='" + todayText
                    + "',addperson=" + std::to_string(1000 + a),
                isNew);
            if (!row.ok)
                continue;
            const std::string imageId = std::to_string(newId(row.body));
            // The upload body starts with the key only in session mode; in token mode it is the
            // bare photo. img.php must answer the stored length as a decimal string.
            const std::string key = options.sessions ? g_key : std::string();
            const Outcome stored = r.post(Upload,
                                          "/medfoldir/img.php?date=" + record.month + "&pid=" + std::to_string(record.id)
                                              + "&imgid=" + imageId,
                                          key + photo, [&](const std::string &b) { return b == std::to_string(photo.size()); });
            // Only photos whose upload succeeded become download targets.
            if (stored.ok)
                adders[size_t(a)].images.push_back(
                    {"/medfoldir/image/" + record.month + "/" + std::to_string(record.id) + "/" + imageId + ".jpg",
                     photo.size()});
        }
        // Failed seeding rows and photo uploads are added to the loader's insert failures.
        errors += seedStats[Insert].errors + seedStats[Upload].errors;
        std::printf("archive: %d records (half with two image rows), %d photos of %d KB, loaded in %.1f s, %ld errors\n",
                    options.records, kAdders, options.photoKb,
                    std::chrono::duration<double>(Clock::now() - loadStart).count(), errors);
        // Any failure while loading ends the run with 1, before the measured phase.
        if (errors > 0)
            return 1;
        // The loading server is stopped before the measured server starts on the same data
        // directory.
        StopServer(loader);
    }

    QProcess server;
    // The measured server runs with the caller's environment, without the loader's database URL.
    const int port = StartServer(server, env, serveArguments, options.log);
    if (port == 0) {
        std::fprintf(stderr, "server did not start\n");
        return 1;
    }
    // Each adder's key: its session in session mode, the token otherwise.
    std::vector<std::string> keys(kAdders, g_key);
    if (options.sessions) {
        // If storing the passwords fails, or signing in returns no keys, the run stops with 1.
        if (!StoreAdderPasswords(port, g_key, "bench-password"))
            return 1;
        keys = SignInAdders(
            port, [](int number) { return "edition=2&number=" + std::to_string(number) + "&password=bench-password"; });
        if (keys.empty())
            return 1;
    }
    std::printf("mixed load: %s, %s, %d connections, %.0f s, weights", options.mariadb ? "MariaDB" : "SQLite",
                options.sessions ? "session mode" : "token mode", options.connections, options.seconds);
    for (int k = 0; k < KindCount; ++k)
        std::printf(" %s=%d", kKindNames[k], weights[size_t(k)]);
    if (options.thinkMs > 0)
        std::printf(", pauses of %d ms on average", options.thinkMs);
    std::printf(", load average %s\n", loadAverage().c_str());
    std::fflush(stdout);

    const std::vector<std::string> conditions = searchConditions(today);
    const std::string since = today.addDays(-30).toString(Qt::ISODate).toStdString();
    // The highest record id loaded, from which the image-list requests pick recent ids.
    const qint64 newestId = [&] {
        qint64 m = 0;
        for (const Adder &a : adders)
            for (const OwnRecord &r : a.records)
                m = std::max(m, r.id);
        return m;
    }();
    // One Stats array per connection, indexed by thread number, so no locking is needed during the
    // run.
    std::vector<std::array<Stats, KindCount>> stats(size_t(options.connections));
    // CPU baselines for the server process and this process; the differences after the run are
    // divided by the request count.
    const double serverCpu0 = cpuSeconds(server.processId());
    const double clientCpu0 = cpuSeconds(getpid());
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(options.seconds);
    std::vector<std::thread> workers;
    for (int t = 0; t < options.connections; ++t) {
        workers.emplace_back([&, t] {
            // Connections map onto adders by t % kAdders, and editions cycle 0, 1, 2, so
            // connection 4 uses edition 1.
            const int a = t % kAdders, adder = 1000 + a, edition = t % 3;
            const std::string &key = keys[size_t(a)];
            // Each connection's own copy of its adder's records and photos,
            // grown by what it adds.
            Adder own = adders[size_t(a)];
            Requester r(port, stats[size_t(t)]);
            Rng rng(unsigned(7 + t));
            // Starts at 100, above the imgorder values 0, 1 and 9 written while loading.
            int imageOrder = 100;
            // An exponential distribution with rate 1/thinkMs has mean thinkMs. When thinkMs is 0,
            // the rate of 1.0 only keeps the distribution valid and is never drawn from.
            std::exponential_distribution<double> think(options.thinkMs > 0 ? 1.0 / options.thinkMs : 1.0);
            while (Clock::now() < end) {
                if (options.thinkMs > 0) {
                    const auto wake = Clock::now() + std::chrono::duration<double, std::milli>(think(rng));
                    // A pause that would end at or after the deadline stops the connection without
                    // sending another request.
                    if (wake >= end)
                        break;
                    std::this_thread::sleep_until(wake);
                }
                // Walks the weights with a draw below their total: with the defaults (total 85),
                // w=57 leaves 27 after list, 2 after imglist, and 2 < 10 picks search. A kind of
                // weight 0 is always passed over.
                int w = pick(rng, totalWeight), kind = 0;
                while (w >= weights[size_t(kind)])
                    w -= weights[size_t(kind++)];
                // The draw is below the total weight, so the walk always stops at a real kind.
                switch (Kind(kind)) {
                case List:
                    // The list shows the edition's visible records of the last 30 days.
                    Requester::statement(r, List, key, visibility(edition, adder) + " AND date>='" + since + "'", isRows);
                    break;
                case ImageList: {
                    // A record of the list: mostly a recent one, sometimes
                    // one of the account's own.
                    const qint64 id = pick(rng, 4) == 0 && !own.records.empty()
                                          ? own.records[size_t(pick(rng, int(own.records.size())))].id
                                          : std::max<qint64>(1, newestId - pick(rng, 400));
                    // A recent id is newestId minus 0 to 399, clamped to at least 1; such a record
                    // may have no image rows, which isRows accepts as noresult.
                    Requester::statement(r, ImageList, key,
                                         "SELECT ID,imgname,imgdate,filelen,addperson FROM saveimg WHERE personID="
                                             + std::to_string(id) + " AND del=0 ORDER BY imgorder",
                                         isRows);
                    break;
                }
                case Search:
                    // Every search is capped at 1000 rows.
                    Requester::statement(r, Search, key,
                                         visibility(edition, adder) + conditions[size_t(pick(rng, int(conditions.size())))]
                                             + " LIMIT 0,1000",
                                         isRows);
                    break;
                case Insert: {
                    // New records are dated today and appended to the connection's own list, so
                    // later updates and uploads can target them.
                    const Outcome o = Requester::statement(
                        r, Insert, key, "INSERT INTO info " + recordAssignments(rng, adder) + ",date='" + todayText + "'",
                        isNew);
                    if (o.ok)
                        own.records.push_back({newId(o.body), monthOf(today)});
                    break;
                }
                case Update: {
                    // A connection whose adder has no records sends nothing for this draw.
                    if (own.records.empty())
                        break;
                    // Mostly the newest records are edited.
                    const size_t n = own.records.size();
                    // The index is one of the last 20 records, or of all of them when there are
                    // fewer: n=50 gives 30 to 49, and n=5 gives 0 to 4.
                    const size_t at = n - 1 - size_t(pick(rng, int(std::min<size_t>(n, 20))));
                    Requester::statement(r, Update, key,
                                         "UPDATE info " + recordAssignments(rng, adder)
                                             + " WHERE ID=" + std::to_string(own.records[at].id),
                                         [](const std::string &b) { return b == "updateok"; });
                    break;
                }
                case Upload: {
                    if (own.records.empty())
                        break;
                    // Uploads always go onto the connection's newest record, whose month and id
                    // form the upload URL.
                    const OwnRecord record = own.records.back();
                    const std::string &photo = photos[size_t(pick(rng, int(photos.size())))];
                    // The image row is counted as an Insert, and the photo itself as an Upload.
                    const Outcome row = Requester::statement(
                        r, Insert, key,
                        "INSERT INTO saveimg SET personID=" + std::to_string(record.id)
                            + ",imgname ='New Image',filelen=" + std::to_string(photo.size())
                            + ",imgorder=" + std::to_string(imageOrder++) + ",imgdate='" + todayText
                            + "',addperson=" + std::to_string(adder),
                        isNew);
                    if (!row.ok)
                        break;
                    const std::string imageId = std::to_string(newId(row.body));
                    const Outcome stored = r.post(
                        Upload,
                        "/medfoldir/img.php?date=" + record.month + "&pid=" + std::to_string(record.id) + "&imgid=" + imageId,
                        (options.sessions ? key : std::string()) + photo,
                        [&](const std::string &b) { return b == std::to_string(photo.size()); });
                    if (stored.ok)
                        own.images.push_back({"/medfoldir/image/" + record.month + "/" + std::to_string(record.id) + "/"
                                                  + imageId + ".jpg",
                                              photo.size()});
                    break;
                }
                case Download: {
                    if (own.images.empty())
                        break;
                    const OwnImage &image = own.images[size_t(pick(rng, int(own.images.size())))];
                    // The body is the key in session mode and empty in token mode. A download
                    // succeeds only when the reply is exactly as long as the uploaded photo.
                    r.post(Download, image.path, options.sessions ? key : std::string(),
                           [&](const std::string &b) { return b.size() == image.bytes; });
                    break;
                }
                // Not reached, because the weighted walk never ends on KindCount.
                case KindCount: break;
                }
            }
        });
    }
    for (auto &w : workers)
        w.join();
    // Measured after the join, so the elapsed time includes requests still in flight at the
    // deadline.
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const double serverCpu = cpuSeconds(server.processId()) - serverCpu0;
    const double clientCpu = cpuSeconds(getpid()) - clientCpu0;

    std::vector<double> all;
    long allErrors = 0;
    long long allBytes = 0;
    // Kinds with no requests get no line of their own, but their zeros still go into the "all"
    // line.
    for (int k = 0; k < KindCount; ++k) {
        std::vector<double> kind;
        long errors = 0;
        long long bytes = 0;
        for (auto &s : stats) {
            kind.insert(kind.end(), s[size_t(k)].latenciesMs.begin(), s[size_t(k)].latenciesMs.end());
            errors += s[size_t(k)].errors;
            bytes += s[size_t(k)].replyBytes;
        }
        all.insert(all.end(), kind.begin(), kind.end());
        allErrors += errors;
        allBytes += bytes;
        if (!kind.empty())
            printLine(kKindNames[k], kind, errors, bytes, elapsed);
    }
    printLine("all", all, allErrors, allBytes, elapsed);
    // Microseconds per request: 2 s of server CPU over 10,000 requests gives 2 × 100 = 200 us.
    const double perRequest = all.empty() ? 0.0 : 1e6 / double(all.size());
    std::printf("CPU per request: server %.0f us, benchmark client %.0f us; load average %s\n",
                serverCpu * perRequest, clientCpu * perRequest, loadAverage().c_str());
    StopServer(server);
    // Any failed request in the measured phase makes the exit code 1.
    return allErrors > 0 ? 1 : 0;
}
