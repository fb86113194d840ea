// The window under load, shown (run under xvfb-run or a real display), with a pseudo-terminal peer
// standing in for the aircraft:
//  - idle cost: link up, frames at 50 Hz, waveform page visible; process CPU over 30 s;
//  - link saturation: frames as fast as 230400 baud carries (23040 bytes/s) for 30 s with the data log
//    visible; how many frames reached the data log and how late a 10 ms timer got at worst.
// Seconds per run: GS_BENCH_WINDOW_SECONDS (default 30). To see where the idle cost goes, the page shown
// can be changed with GS_BENCH_PAGE (default 2, the waveform) and the data log unticked with
// GS_BENCH_HIDE_LOG=1.
#include "bench_support.h"
#include "core/shared/utils.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"
#include "ui/pages/home_page.h"
#include "ui/panels/data_log_panel.h"
#include "window_station.h"

#include "pty_peer.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

int run_seconds()
{
    const int s = qEnvironmentVariableIntValue("GS_BENCH_WINDOW_SECONDS");
    return s > 0 ? s : 30;
}

void BM_IdleCostAt50Hz(benchmark::State &state)
{
    for (auto _ : state) {
        PtyPeer peer;
        Station station(peer);
        bool page_given = false;
        const int page = qEnvironmentVariableIntValue("GS_BENCH_PAGE", &page_given);
        station.window->findChild<QListWidget *>("navigation")->setCurrentRow(page_given ? page : 2);
        station.window->data_log()->log_checkbox()->setChecked(
            qEnvironmentVariableIntValue("GS_BENCH_HIDE_LOG") != 1);
        FrameWriter writer(peer, 50);
        run_events_for(2000);
        const double cpu_before = cpu_seconds();
        QElapsedTimer wall;
        wall.start();
        run_events_for(run_seconds() * 1000);
        const double cpu = cpu_seconds() - cpu_before;
        state.counters["cpu_percent_of_one_core"] = 100.0 * cpu / (double(wall.elapsed()) / 1000.0);
        writer.stop();
    }
}
BENCHMARK(BM_IdleCostAt50Hz)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_LinkSaturation(benchmark::State &state)
{
    for (auto _ : state) {
        PtyPeer peer;
        Station station(peer);
        station.window->findChild<QListWidget *>("navigation")->setCurrentRow(0);
        // Frames average about 11 bytes here; 23040 bytes/s is what 230400 baud (10 bits a byte) carries.
        const double frames_per_second = 23040.0 / 11.0;
        long logged = 0;
        QObject::connect(station.window->data_log()->log_text()->document(), &QTextDocument::contentsChange,
            station.window.get(), [&](int, int, int added) {
                // A line goes in as a paragraph break (one character) and then its text.
                if (added > 1)
                    ++logged;
            });
        // The window's first paint and the start-up Wi-Fi scan are not part of the steady state.
        run_events_for(2000);
        qint64 worst_gap_ms = 0;
        QElapsedTimer gap;
        QTimer probe;
        probe.setTimerType(Qt::PreciseTimer);
        QObject::connect(
            &probe, &QTimer::timeout, [&] { worst_gap_ms = std::max(worst_gap_ms, gap.restart()); });
        gap.start();
        probe.start(10);
        FrameWriter writer(peer, frames_per_second);
        run_events_for(run_seconds() * 1000);
        writer.stop();
        run_events_for(1000);
        probe.stop();
        state.counters["frames_sent"] = double(writer.frames_sent);
        state.counters["lines_appended"] = double(logged);
        state.counters["worst_timer_lateness_ms"] = double(worst_gap_ms - 10);
    }
}
BENCHMARK(BM_LinkSaturation)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return run_benchmarks<QApplication>(argc, argv);
}
