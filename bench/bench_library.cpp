// The flight library over 1,000 ten-minute flights (10 frames a second and a command every 10 s, about
// 6,000 rows each): listing them with the index made from nothing, and with the index already current.
// The flights are hard links to one record, so the folder costs the disk one file; the index keys on the
// path, so each is a flight of its own.
#include "bench_support.h"
#include "core/link/commands.h"
#include "core/record/flight_index.h"
#include "core/record/recorder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <unistd.h>

namespace {

constexpr int flights = 1000;
constexpr int rows_per_flight = 10 * 600;

// One ten-minute record, then `flights` names for it.
bool make_library(const QTemporaryDir &dir)
{
    const QString first = dir.filePath(QStringLiteral("record.csv"));
    QFile file(first);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray text = "\xEF\xBB\xBF" + record_header().toUtf8() + "\r\n";
    const qint64 start = QDateTime(QDate(2026, 12, 16), QTime(9, 0)).toMSecsSinceEpoch();
    for (int i = 0; i < rows_per_flight; ++i) {
        RecordEvent event;
        event.wall_ms = start + i * 100;
        event.seconds = i / 10.0;
        event.frame
            = *ProtocolParser::_parse_frame_content(QStringLiteral("B%1:%2:0").arg(i % 40).arg(-i % 30));
        text += record_row(event, 8 * 3600).toUtf8() + "\r\n";
        if (i % 100 == 0) {
            event.sent = true;
            event.bytes = command_info(Command::forward).bytes;
            event.command = command_info(Command::forward).data_log_text;
            text += record_row(event, 8 * 3600).toUtf8() + "\r\n";
        }
    }
    file.write(text);
    file.close();
    for (int n = 0; n < flights; ++n) {
        const QString name = QStringLiteral("flight_20261216_%1.csv").arg(n, 6, 10, QLatin1Char('0'));
        if (::link(QFile::encodeName(first).constData(), QFile::encodeName(dir.filePath(name)).constData())
            != 0)
            return false;
    }
    return QFile::remove(first);
}

void BM_ListWithIndex(benchmark::State &state)
{
    const bool current = state.range(0) != 0;
    QTemporaryDir dir;
    if (!make_library(dir)) {
        state.SkipWithError("cannot make the records");
        return;
    }
    FlightIndex index(dir.path(), dir.path());
    index.refresh();
    std::size_t listed = 0;
    for (auto _ : state) {
        if (!current) {
            state.PauseTiming();
            QFile::remove(index.index_path());
            state.ResumeTiming();
        }
        listed = index.refresh().size();
    }
    state.counters["flights"] = double(listed);
}
BENCHMARK(BM_ListWithIndex)
    ->ArgName("index_current")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return run_benchmarks<QCoreApplication>(argc, argv);
}
