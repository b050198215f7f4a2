// bench_search: the searches of the search window and of browse by type on
// a generated archive of hospital size (100,000 records by default), each
// answered by two real servers on the same archive in the same run: one
// from the search index, one scanning ("--search-index off", the anchor).
// Per mode: latency over all requests (p50, p99) and server CPU per search
// (averaged per condition, then p50 and p99 over the conditions). Also: the
// time to build the index, the archive's size with and without it, and
// the cost of an insert with and without the index's triggers.
//
//   bench_search [--data DIR] [--records N] [--repeat R]
//
// The archive is made once in DIR (default /tmp/medifolio-bench-search)
// and used again while its record count matches.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <httplib.h>

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "datagen.h"
#include "service/serverconfig.h"
#include "storage/searchindex.h"

namespace {

// values is taken by copy, so sorting it leaves the caller's vector in its recorded order.
double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // The index is rounded to the nearest rank. With 10 values, p=0.5 gives index 5 and p=0.99
    // gives index 9, the maximum.
    const size_t at = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[at];
}

// CPU time (user + system, all threads) of a process in ms.
double cpuMs(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = file.readAll();
    // Fields are counted from after the last ')' so that spaces in the process name cannot shift
    // them. Index 11 and 12 are utime and stime.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    // The counts are in clock ticks. At 100 ticks a second, 250 ticks become 2500 ms.
    return double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

class Server
{
public:
    // Starts the server program on the archive folder with the index switched on or off, then
    // learns its port from its printed address.
    bool start(const QString &dir, bool index)
    {
        m_process.setStandardErrorFile(QProcess::nullDevice());
        m_process.start(QStringLiteral(MEDIFOLIO_SERVER_BINARY),
                        {QStringLiteral("serve"), QStringLiteral("--data"), dir, QStringLiteral("--port"),
                         QStringLiteral("0"), QStringLiteral("--quiet"), QStringLiteral("--search-index"),
                         index ? QStringLiteral("on") : QStringLiteral("off")});
        QByteArray printed;
        const QRegularExpression re(QStringLiteral("127\\.0\\.0\\.1:(\\d+)/medfoldir"));
        // Output is collected until the address line matches. Each wait lasts up to ten minutes,
        // and if the stream ends first, start returns false.
        while (m_port == 0 && m_process.waitForReadyRead(600000)) {
            printed += m_process.readAllStandardOutput();
            const auto m = re.match(QString::fromUtf8(printed));
            if (m.hasMatch())
                m_port = m.captured(1).toInt();
        }
        if (m_port == 0)
            return false;
        m_http = std::make_unique<httplib::Client>("127.0.0.1", m_port);
        m_http->set_keep_alive(true);
        m_http->set_tcp_nodelay(true);
        // Reads are allowed 60 seconds, so a slow scan finishes instead of being cut off.
        m_http->set_read_timeout(60, 0);
        return true;
    }
    // The client is dropped before the process is asked to stop, and the stop is given up to ten
    // seconds.
    ~Server()
    {
        m_http.reset();
        m_process.terminate();
        m_process.waitForFinished(10000);
    }
    std::string query(const QString &statement)
    {
        // The request body is the token followed directly by the SQL statement.
        const std::string body = ServerConfig::defaultToken().toStdString() + statement.toStdString();
        const auto reply = m_http->Post("/medfoldir/medifolio.php", body, "text/plain; charset=UTF-8");
        // Any failed or non-200 reply becomes the fixed text "(failed)".
        return reply && reply->status == 200 ? reply->body : std::string("(failed)");
    }
    qint64 pid() const { return m_process.processId(); }

private:
    QProcess m_process;
    int m_port = 0;
    std::unique_ptr<httplib::Client> m_http;
};

QString like(const char *column, const QString &text)
{
    // The text is wrapped in % on both sides, so like("name", x) gives name LIKE '%x%'.
    return QString::fromLatin1(column) + QStringLiteral(" LIKE '%") + text + QStringLiteral("%'");
}

// Bytes of the pages the index's tables hold, from SQLite's dbstat table.
qint64 indexBytes(const QString &file)
{
    // Returns -1 when the file cannot be opened or the dbstat query fails.
    sqlite3 *db = nullptr;
    qint64 bytes = -1;
    if (sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        QStringList names;
        for (const QString &name : SearchIndex::TableNames())
            names << u'\'' + name + u'\'';
        const QByteArray sql =
            QStringLiteral("SELECT sum(pgsize) FROM dbstat WHERE name IN (%1)").arg(names.join(u',')).toUtf8();
        sqlite3_stmt *stmt = nullptr;
        // sum(pgsize) totals the page sizes of all pages that belong to the index's tables.
        if (sqlite3_prepare_v2(db, sql.constData(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
            bytes = sqlite3_column_int64(stmt, 0);
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return bytes;
}

// Mean time of one insert of a record with 1,500 characters of details,
// each in its own transaction, into a generated archive of 2,000 records
// with or without the index's triggers (the disk is not waited for: the figure is the CPU
// work the triggers add).
double insertMs(bool triggers, int count)
{
    // Every call generates its own temporary archive, so runs with and without triggers start from
    // equal data.
    QTemporaryDir dir;
    Datagen::Options options;
    options.records = 2000;
    options.searchIndex = triggers;
    Datagen::Result result;
    QString error;
    if (!Datagen::Generate(dir.path(), options, &result, &error))
        return -1;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2((dir.path() + QStringLiteral("/medifolio.db")).toUtf8().constData(), &db, SQLITE_OPEN_READWRITE,
                        nullptr)
        != SQLITE_OK)
        return -1;
    // With synchronous OFF, a commit does not wait for the disk.
    sqlite3_exec(db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO info (name, zhenduan, tag, docname, departmentnum, addperson, secret, date) "
                       "VALUES ('王伟', '左股骨颈骨折', ?1, '张医生', 1, 2002, 1, '2025-12-31')",
                       -1, &stmt, nullptr);
    // All texts are made before the clock starts, so generating them is not timed.
    std::vector<QByteArray> texts;
    for (int i = 0; i < count; ++i)
        texts.push_back(Datagen::ClinicalText(quint64(i) + 7, 1500).toUtf8());
    QElapsedTimer clock;
    clock.start();
    // No explicit transaction is open, so each step commits on its own. reset lets the same
    // prepared statement run again.
    for (int i = 0; i < count; ++i) {
        sqlite3_bind_text(stmt, 1, texts[size_t(i)].constData(), int(texts[size_t(i)].size()), SQLITE_STATIC);
        sqlite3_step(stmt);
        sqlite3_reset(stmt);
    }
    // The total is divided by count, so 500 inserts taking 250 ms report 0.5 ms.
    const double ms = double(clock.nsecsElapsed()) / 1e6 / count;
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return ms;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOptions({
        {QStringLiteral("data"), QStringLiteral("Archive folder (made once)."), QStringLiteral("DIR"),
         QStringLiteral("/tmp/medifolio-bench-search")},
        {QStringLiteral("records"), QStringLiteral("Records (default 100000)."), QStringLiteral("N"), QStringLiteral("100000")},
        {QStringLiteral("repeat"), QStringLiteral("Requests per condition and mode (default 10)."), QStringLiteral("R"),
         QStringLiteral("10")},
    });
    parser.process(app);
    const QString dir = parser.value(QStringLiteral("data"));
    const qint64 records = parser.value(QStringLiteral("records")).toLongLong();
    // A repeat below 1 is raised to 1, so the mean and CPU divisions never divide by zero.
    const int repeat = std::max(1, parser.value(QStringLiteral("repeat")).toInt());
    const QString file = dir + QStringLiteral("/medifolio.db");
    const QString marker = dir + QStringLiteral("/bench-search.records");

    double loads[3] = {0, 0, 0};
    getloadavg(loads, 3);
    std::printf("bench_search: %lld records, %d requests per condition and mode, load average %.2f %.2f %.2f\n",
                static_cast<long long>(records), repeat, loads[0], loads[1], loads[2]);

    // The marker holds the record count the archive was made with. If it is missing or differs,
    // the folder is removed and generated again.
    QFile stamp(marker);
    if (!stamp.open(QIODevice::ReadOnly) || stamp.readAll().trimmed().toLongLong() != records) {
        stamp.close();
        QDir(dir).removeRecursively();
        Datagen::Options options;
        options.records = records;
        options.hostile = true;
        options.progress = true;
        Datagen::Result result;
        QString error;
        if (!Datagen::Generate(dir, options, &result, &error)) {
            std::fprintf(stderr, "bench_search: %s\n", qPrintable(error));
            return 1;
        }
        std::printf("archive made in %.1f s; of it the search index built in %.1f s\n", result.seconds,
                    result.indexSeconds);
        QFile out(marker);
        if (out.open(QIODevice::WriteOnly))
            out.write(QByteArray::number(records));
    }
    const qint64 size = QFileInfo(file).size();
    const qint64 index = indexBytes(file);
    std::printf("archive file %.1f MB, of it the index %.1f MB (without it %.1f MB)\n", double(size) / 1e6,
                double(index) / 1e6, double(size - index) / 1e6);

    // Both servers serve the same folder at the same time, so each condition is answered from
    // identical data.
    Server indexed, scan;
    if (!indexed.start(dir, true) || !scan.start(dir, false)) {
        std::fprintf(stderr, "bench_search: the server did not start\n");
        return 1;
    }

    // The search window's fields and browse by type, for a doctor of
    // department 1 in the department edition and in the hospital edition.
    const QStringList conditions{
        like("name", QStringLiteral("欧阳秀")),
        like("name", QStringLiteral("王")),
        like("zhenduan", QStringLiteral("股骨颈骨折")),
        like("zhenduan", QStringLiteral("骨折")),
        like("tag", QStringLiteral("切开复位内固定")),
        like("tag", QStringLiteral("阿仑膦酸钠 250mg")),
        like("tag", QStringLiteral("Colles fracture")),
        like("tag", QStringLiteral("fracture")),
        like("tag", QStringLiteral("术后恢复良好")),
        like("tag", QStringLiteral("BP 168/99")),
        like("tag", QStringLiteral("50\\%\\_off")),
        like("tag", QStringLiteral("不存在的词语")),
        like("tag", QStringLiteral("复查")),
        like("tag", QStringLiteral("CT angiography")) + QStringLiteral(" AND ") + like("zhenduan", QStringLiteral("主动脉夹层")),
        QStringLiteral("(") + like("tag", QStringLiteral("利伐沙班")) + QStringLiteral(" OR ") + like("zhenduan", QStringLiteral("半月板撕裂")) + u')',
        like("treetype", QStringLiteral("*/1/")),
        like("treetype", QStringLiteral("*/1/2/*")),
        like("treetype", QStringLiteral("*/5/6/7/*")),
        like("name", QStringLiteral("王")) + QStringLiteral(" AND sex=1 AND ") + like("tag", QStringLiteral("疼痛明显缓解"))
            + QStringLiteral(" AND date>='2023-01-01' AND date<='2023-12-31'"),
    };
    // These are the two visibility filters, department edition and hospital edition. Each is
    // combined with every condition, giving 38 statements in all.
    const QStringList visibility{
        QStringLiteral("SELECT * FROM info WHERE (del=0 AND ((secret=1 AND (departmentnum=0 OR departmentnum=1)) or "
                       "(secret=0 AND addperson=2002)))"),
        QStringLiteral("SELECT * FROM info WHERE (del=0 AND (secret=2 or (secret=1 AND (departmentnum=0 OR "
                       "departmentnum=1)) or (secret=0 AND addperson=2002)))"),
    };

    struct Mode
    {
        const char *name;
        Server *server;
        std::vector<double> latency, cpu;
    };
    Mode modes[2] = {{"indexed", &indexed, {}, {}}, {"scan", &scan, {}, {}}};
    int mismatches = 0;
    std::printf("\n%-70s %12s %12s %8s\n", "condition (department edition / hospital edition)", "indexed ms", "scan ms", "rows");
    for (const QString &query : visibility) {
        for (const QString &condition : conditions) {
            // The results are capped at 1000 rows per statement.
            const QString statement = query + QStringLiteral(" AND ") + condition + QStringLiteral(" LIMIT 0,1000");
            double means[2] = {0, 0};
            std::string replies[2];
            for (int m = 0; m < 2; ++m) {
                Mode &mode = modes[m];
                // The untimed first request warms caches, and its reply is kept for comparing the
                // two modes.
                replies[m] = mode.server->query(statement); // warm-up
                const double cpuBefore = cpuMs(mode.server->pid());
                double sum = 0;
                for (int r = 0; r < repeat; ++r) {
                    QElapsedTimer clock;
                    clock.start();
                    mode.server->query(statement);
                    const double ms = double(clock.nsecsElapsed()) / 1e6;
                    mode.latency.push_back(ms);
                    sum += ms;
                }
                // Server CPU is measured across the timed requests only and divided by repeat,
                // which gives one per-search figure per condition.
                mode.cpu.push_back((cpuMs(mode.server->pid()) - cpuBefore) / repeat);
                means[m] = sum / repeat;
            }
            if (replies[0] != replies[1]) {
                ++mismatches;
                std::printf("REPLIES DIFFER (%zu vs %zu bytes): %s\n", replies[0].size(), replies[1].size(),
                            qPrintable(statement));
            }
            // Rows are counted as the number of '{' characters in the reply, and the reply
            // "noresult" counts as zero.
            const qsizetype rows = replies[0] == "noresult" ? 0 : qsizetype(std::count(replies[0].begin(), replies[0].end(), '{'));
            std::printf("%-70s %12.2f %12.2f %8lld\n", qPrintable(condition.left(60)), means[0], means[1],
                        static_cast<long long>(rows));
        }
    }
    std::printf("\n");
    // Latency percentiles use every single request, while CPU percentiles use one averaged value
    // per condition.
    for (const Mode &mode : modes)
        std::printf("%-8s latency p50 %7.2f ms  p99 %7.2f ms | server CPU per search p50 %7.2f ms  p99 %7.2f ms\n",
                    mode.name, percentile(mode.latency, 0.5), percentile(mode.latency, 0.99), percentile(mode.cpu, 0.5),
                    percentile(mode.cpu, 0.99));
    std::printf("replies differing between index and scan: %d (must be 0)\n", mismatches);

    const double withTriggers = insertMs(true, 500);
    const double withoutTriggers = insertMs(false, 500);
    std::printf("insert of a record with 1,500 characters of details: %.3f ms with the index, %.3f ms without\n",
                withTriggers, withoutTriggers);
    getloadavg(loads, 3);
    std::printf("load average at the end %.2f %.2f %.2f\n", loads[0], loads[1], loads[2]);
    // The exit status is nonzero if any statement gave different replies from the two modes.
    return mismatches == 0 ? 0 : 1;
}
