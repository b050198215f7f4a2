// Filling the record list from a 1000-row reply: parsing the JSON rows and
// adding the sixteen-column rows to a shown list, and the same followed by
// the repaint that the fill triggers. Runs on the offscreen platform.
#include "app/sharedstate.h"
#include "core/recordlist.h"

#include <QApplication>
#include <QTreeWidget>

#include <benchmark/benchmark.h>

namespace {

// A reply shaped like the record server's: integers as numbers, texts as
// strings, keys in table order.
QString MakeReply(int rows)
{
    QString reply = QStringLiteral("[");
    for (int i = 1; i <= rows; ++i) {
        if (i > 1)
            reply += QLatin1Char(',');
        reply += QStringLiteral(
                     "{\"ID\":%1,\"name\":\"患者%1\",\"sex\":%2,\"age\":%3,\"type\":%4,"
                     "\"number\":\"BA%1\",\"zhenduan\":\"右侧桡骨远端骨折 %1\","
                     "\"tag\":\"主诉：外伤后疼痛肿胀2小时。\\r\\n查体：局部压痛，活动受限。\\r\\n处理：手法复位，石膏固定。\","
                     "\"docname\":\"医生%5\",\"departmentnum\":%6,\"addperson\":%7,\"changenum\":%8,"
                     "\"secret\":%9,\"date\":\"2024-05-%10\",\"treetype\":\"*1*3*12*\",\"del\":0}")
                     .arg(i)
                     .arg(i % 3)
                     .arg(20 + i % 70)
                     .arg(i % 3)
                     .arg(i % 20)
                     .arg(i % 5)
                     .arg(1000 + i % 20)
                     .arg(1 + i % 4)
                     .arg(i % 3)
                     .arg(1 + i % 28, 2, 10, QLatin1Char('0'));
    }
    reply += QLatin1Char(']');
    return reply;
}

void PrepareAccounts()
{
    QVector<AccountEntry> accounts;
    for (int i = 0; i < 20; ++i)
        accounts.append({i + 1, QStringLiteral("医生%1").arg(i), i % 5, 1000 + i, 0});
    FillAccountList(accounts);
}

struct ShownList
{
    ShownList()
    {
        SetupRecordList(&list);
        list.resize(1200, 700);
        list.show();
        QApplication::processEvents();
    }
    QTreeWidget list;
};

void BM_FillRecordList(benchmark::State &state)
{
    const QString reply = MakeReply(int(state.range(0)));
    ShownList shown;
    for (auto _ : state) {
        const int count = FillRecordList(&shown.list, reply);
        benchmark::DoNotOptimize(count);
    }
    state.counters["rows"] = shown.list.topLevelItemCount();
}

void BM_FillRecordListAndPaint(benchmark::State &state)
{
    const QString reply = MakeReply(int(state.range(0)));
    ShownList shown;
    for (auto _ : state) {
        FillRecordList(&shown.list, reply);
        shown.list.viewport()->repaint();
    }
    state.counters["rows"] = shown.list.topLevelItemCount();
}

} // namespace

BENCHMARK(BM_FillRecordList)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillRecordListAndPaint)->Arg(1000)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    PrepareAccounts();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
