// Memory over a long run at link saturation with the data log shown (run under xvfb-run or a real
// display): frames as fast as 230400 baud carries, resident memory read at minute 1 and at the end.
// Minutes: GS_BENCH_SOAK_MINUTES (default 10).
#include "bench_support.h"
#include "window_station.h"

#include <QApplication>
#include <QFile>
#include <QListWidget>

#include <benchmark/benchmark.h>

#include <unistd.h>

namespace {

double resident_mb()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    return double(statm.readAll().split(' ').value(1).toLongLong()) * double(sysconf(_SC_PAGESIZE))
        / (1024.0 * 1024.0);
}

void BM_DataLogSoak(benchmark::State &state)
{
    const int given = qEnvironmentVariableIntValue("GS_BENCH_SOAK_MINUTES");
    const int total_minutes = given > 0 ? std::max(2, given) : 10;
    for (auto _ : state) {
        PtyPeer peer;
        Station station(peer);
        station.window->findChild<QListWidget *>("navigation")->setCurrentRow(0);
        FrameWriter writer(peer, 23040.0 / 11.0);
        run_events_for(60 * 1000);
        const double at_minute_1 = resident_mb();
        for (int minute = 2; minute <= total_minutes; ++minute) {
            run_events_for(60 * 1000);
            fprintf(stderr, "minute %d: %.1f MB\n", minute, resident_mb());
        }
        const double at_end = resident_mb();
        writer.stop();
        state.counters["frames_sent"] = double(writer.frames_sent);
        state.counters["rss_minute_1_mb"] = at_minute_1;
        state.counters["rss_end_mb"] = at_end;
        state.counters["growth_mb"] = at_end - at_minute_1;
    }
}
BENCHMARK(BM_DataLogSoak)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return run_benchmarks<QApplication>(argc, argv);
}
