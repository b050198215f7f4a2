// The JSON reader on a generated reply of 1000 record rows (all 16 columns of
// the record table, Chinese text, long free-text details), against:
//   RapidJSON DOM parse alone;
//   RapidJSON DOM parse plus conversion into ordered rows of QString/QVariant,
//     which is what the windows need from a reply;
//   QJsonDocument::fromJson.
//
// Every case reports throughput against the same figure, the reply's size in
// UTF-8 bytes, so the MB/s columns compare directly. The references read the
// UTF-8 bytes as they come off the wire; ParseJson reads the QString the
// request channel already holds (UTF-16). ParseJsonFromUtf8 adds the
// QString::fromUtf8 conversion for a like-for-like view from raw bytes.
#include "codec/jsonreader.h"

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QVariant>

#include <cstdio>
#include <cstdlib>
#include <random>

namespace {

using Row = QList<QPair<QString, QVariant>>;

// Words are drawn at random to build the free-text details, and digits and punctuation are mixed
// in so the text is not all CJK.
const char16_t *const Words[] = {
    u"患者", u"主诉", u"反复", u"咳嗽", u"发热", u"三天", u"胸闷", u"气短", u"既往", u"高血压",
    u"病史", u"十年", u"查体", u"体温", u"血压", u"心率", u"律齐", u"双肺", u"呼吸音", u"粗",
    u"可闻及", u"湿啰音", u"腹软", u"无压痛", u"辅助检查", u"血常规", u"白细胞", u"升高",
    u"胸部", u"CT", u"提示", u"右下肺", u"炎症", u"诊断", u"社区获得性肺炎", u"治疗",
    u"给予", u"抗感染", u"对症", u"支持", u"复查", u"好转", u"出院", u"随访", u"mg", u"ml",
};
// Names fill both the name and docname columns, and the three-character entry gives them differing
// lengths.
const char16_t *const Names[] = {u"张伟", u"王芳", u"李娜", u"刘洋", u"陈静", u"杨磊", u"赵敏",
                                  u"黄强", u"周杰", u"吴霞", u"欧阳明"};
// Each row's zhenduan is one entry picked at random from this table.
const char16_t *const Diagnoses[] = {u"社区获得性肺炎", u"急性心肌梗死", u"2型糖尿病",
                                      u"慢性阻塞性肺疾病", u"脑梗死", u"肝硬化失代偿期",
                                      u"急性阑尾炎", u"股骨颈骨折"};

// JSON text of a free-text details column: sentences of medical words with
// punctuation and digits, lines joined by escaped line breaks.
QString Details(std::mt19937 &random, int targetLength)
{
    // Words are appended until the text reaches targetLength, so the result can overshoot by one
    // word plus its trailing extras.
    QString text;
    int line = 0;
    while (text.size() < targetLength) {
        text += QString::fromUtf16(Words[random() % std::size(Words)]);
        // Of the 12 outcomes, 0 adds a number below 200, 1 and 2 add a comma, 3 adds a full stop,
        // and 4 to 11 add nothing.
        const unsigned r = random() % 12;
        if (r == 0)
            text += QString::number(random() % 200);
        else if (r < 3)
            text += u"，";
        else if (r == 3)
            text += u"。";
        // Every 40th word adds the six characters backslash-r-backslash-n. The JSON parser turns
        // them into a real CR LF, so each reader also pays for escape handling.
        if (++line % 40 == 0)
            text += QStringLiteral("\\r\\n");
    }
    return text;
}

// Builds a JSON array of 1000 objects with 16 members each, as one QString.
QString GenerateReply()
{
    // The fixed seed makes the reply identical on every run, so figures from different runs
    // compare.
    std::mt19937 random(20240501);
    QString reply = QStringLiteral("[");
    for (int i = 0; i < 1000; ++i) {
        // The server sends integers as numbers; some rows carry them as
        // strings, as replies of older servers do.
        const bool quoted = i % 3 == 1;
        // For rows 1, 4, 7 and so on, integer(42) gives the quoted text "42". For all other rows
        // it gives the bare number 42.
        auto integer = [quoted](long value) {
            const QString digits = QString::number(value);
            return quoted ? QLatin1Char('"') + digits + QLatin1Char('"') : digits;
        };
        auto text = [](const QString &value) { return QLatin1Char('"') + value + QLatin1Char('"'); };
        // Rows 0, 20, 40 and so on get 1500 to 2999 characters of details, and the rest get 120 to
        // 719. This mixes a few long strings into many short ones.
        const int detailsLength = i % 20 == 0 ? 1500 + int(random() % 1500) : 120 + int(random() % 600);
        QString treetype;
        // Every fourth row, starting with row 0, keeps treetype as an empty string.
        if (i % 4 != 0)
            treetype = QStringLiteral("*%1/%2*").arg(random() % 50).arg(random() % 300);
        const QStringList members = {
            QStringLiteral("\"ID\":") + QString::number(100000 + i),
            QStringLiteral("\"name\":") + text(QString::fromUtf16(Names[random() % std::size(Names)])),
            QStringLiteral("\"sex\":") + integer(1 + random() % 2),
            QStringLiteral("\"age\":") + integer(random() % 99),
            QStringLiteral("\"type\":") + integer(random() % 3),
            QStringLiteral("\"number\":") + text(QStringLiteral("ZY%1").arg(2023000000 + i)),
            QStringLiteral("\"zhenduan\":")
                + text(QString::fromUtf16(Diagnoses[random() % std::size(Diagnoses)])),
            QStringLiteral("\"tag\":") + text(Details(random, detailsLength)),
            QStringLiteral("\"docname\":") + text(QString::fromUtf16(Names[random() % std::size(Names)])),
            QStringLiteral("\"departmentnum\":") + integer(1 + random() % 12),
            QStringLiteral("\"addperson\":") + integer(1000 + random() % 500),
            QStringLiteral("\"changenum\":") + integer(1 + random() % 9),
            QStringLiteral("\"secret\":") + integer(random() % 3),
            QStringLiteral("\"date\":")
                + text(QStringLiteral("2023-%1-%2").arg(1 + random() % 12, 2, 10, QLatin1Char('0'))
                           .arg(1 + random() % 28, 2, 10, QLatin1Char('0'))),
            QStringLiteral("\"treetype\":") + text(treetype),
            QStringLiteral("\"del\":") + integer(0),
        };
        // A comma goes before every object except the first, so the array is valid JSON.
        if (i > 0)
            reply += QLatin1Char(',');
        reply += QLatin1Char('{') + members.join(QLatin1Char(',')) + QLatin1Char('}');
    }
    reply += QLatin1Char(']');
    return reply;
}

// text is initialised before utf8 because of the order of declaration, and utf8 is computed from
// it. Both readers therefore see the same characters.
struct Reply
{
    QString text = GenerateReply();
    QByteArray utf8 = text.toUtf8();
};

const Reply &TheReply()
{
    // The static is built on the first call. main calls CheckReply first, so generating the reply
    // is never inside a timed loop.
    static const Reply reply;
    return reply;
}

// Prints the reason and ends the process with exit code 1, before any benchmark runs.
void Fail(const char *what)
{
    std::fprintf(stderr, "bench_json: %s\n", what);
    std::exit(1);
}

// Same rows from every reader, or the figures mean nothing.
void CheckReply()
{
    const Reply &reply = TheReply();
    const JsonValue rows = ParseJson(reply.text);
    // The parse must succeed, give 1000 rows, and the row reached by at(1000) must have all 16
    // keys. Otherwise no timing is trusted.
    if (!JsonLastError().isEmpty() || rows.size() != 1000 || rows.at(1000).keys().size() != 16)
        Fail("ParseJson did not read the reply");
    rapidjson::Document doc;
    doc.Parse(reply.utf8.constData(), size_t(reply.utf8.size()));
    if (doc.HasParseError() || doc.Size() != 1000)
        Fail("RapidJSON did not read the reply");
    // One long details column is compared between ParseJson and RapidJSON, which checks that both
    // readers decode the escapes and the CJK text to the same string.
    const QString tag = rows.at(7).value(QStringLiteral("tag")).toText();
    const auto &ref = doc[6]["tag"];
    if (tag != QString::fromUtf8(ref.GetString(), ref.GetStringLength()))
        Fail("ParseJson and RapidJSON disagree");
}

// A row keeps members in the reply's order. A non-object element becomes an empty row, and null,
// array or object values become an invalid QVariant.
QList<Row> ToRows(const rapidjson::Value &array)
{
    QList<Row> rows;
    rows.reserve(array.Size());
    for (const auto &object : array.GetArray()) {
        Row row;
        if (object.IsObject()) {
            row.reserve(object.MemberCount());
            for (const auto &member : object.GetObject()) {
                QString key = QString::fromUtf8(member.name.GetString(), member.name.GetStringLength());
                const auto &v = member.value;
                QVariant value;
                // IsInt is tested before IsNumber, so 42 becomes an int QVariant, while a fraction
                // or a number beyond 32 bits falls through to double.
                if (v.IsString())
                    value = QString::fromUtf8(v.GetString(), v.GetStringLength());
                else if (v.IsInt())
                    value = v.GetInt();
                else if (v.IsNumber())
                    value = v.GetDouble();
                else if (v.IsBool())
                    value = v.GetBool();
                row.append({std::move(key), std::move(value)});
            }
        }
        rows.append(std::move(row));
    }
    return rows;
}

void SetUp(benchmark::State &state)
{
    // Every case reports iterations times the UTF-8 size, even ParseJson, which reads UTF-16. This
    // keeps the MB/s columns on one scale.
    state.SetBytesProcessed(int64_t(state.iterations()) * TheReply().utf8.size());
}

void BM_ParseJson(benchmark::State &state)
{
    const QString &text = TheReply().text;
    for (auto _ : state) {
        // ParseJson gets the QString directly, so no UTF-8 decoding is timed here.
        JsonValue rows = ParseJson(text);
        benchmark::DoNotOptimize(rows);
    }
    SetUp(state);
}

void BM_ParseJsonFromUtf8(benchmark::State &state)
{
    const QByteArray &utf8 = TheReply().utf8;
    for (auto _ : state) {
        // The QString::fromUtf8 conversion is inside the loop, so this case starts from the same
        // bytes as the RapidJSON and QJsonDocument cases.
        JsonValue rows = ParseJson(QString::fromUtf8(utf8));
        benchmark::DoNotOptimize(rows);
    }
    SetUp(state);
}

void BM_RapidJsonDom(benchmark::State &state)
{
    const QByteArray &utf8 = TheReply().utf8;
    for (auto _ : state) {
        // A fresh Document each iteration means its allocations and their release are timed along
        // with the parse.
        rapidjson::Document doc;
        doc.Parse(utf8.constData(), size_t(utf8.size()));
        benchmark::DoNotOptimize(doc);
    }
    SetUp(state);
}

void BM_RapidJsonDomToRows(benchmark::State &state)
{
    const QByteArray &utf8 = TheReply().utf8;
    for (auto _ : state) {
        rapidjson::Document doc;
        doc.Parse(utf8.constData(), size_t(utf8.size()));
        // This adds the copy of every key and value into QString and QVariant on top of the bare
        // DOM parse.
        QList<Row> rows = ToRows(doc);
        benchmark::DoNotOptimize(rows);
    }
    SetUp(state);
}

void BM_QJsonDocument(benchmark::State &state)
{
    const QByteArray &utf8 = TheReply().utf8;
    for (auto _ : state) {
        QJsonDocument doc = QJsonDocument::fromJson(utf8);
        benchmark::DoNotOptimize(doc);
    }
    SetUp(state);
}

BENCHMARK(BM_ParseJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseJsonFromUtf8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RapidJsonDom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RapidJsonDomToRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QJsonDocument)->Unit(benchmark::kMillisecond);

} // namespace

// Validation runs before benchmark::Initialize, so a wrong reply stops the program before any
// timing.
int main(int argc, char **argv)
{
    CheckReply();
    const Reply &reply = TheReply();
    // Both sizes go into the report's context: the UTF-8 bytes the throughput is based on, and the
    // UTF-16 length ParseJson reads.
    benchmark::AddCustomContext("reply_utf8_bytes", std::to_string(reply.utf8.size()));
    benchmark::AddCustomContext("reply_utf16_chars", std::to_string(reply.text.size()));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
