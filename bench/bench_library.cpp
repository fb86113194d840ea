// The flight library over 1,000 ten-minute flights (10 frames a second and a command every 10 s, about
// 6,000 rows each): listing them with the index made from nothing, and with the index already current;
// and the same through the library page's worker, with the GUI thread's longest stall meanwhile (the
// largest gap between ticks of a 5 ms timer; goal: at most 50 ms while the index is first made, and the
// listing again with the index present within 1 s).
// The flights are hard links to one record, so the folder costs the disk one file; the index keys on the
// path, so each is a flight of its own.
#include "bench_support.h"
#include "core/link/commands.h"
#include "core/record/flight_index.h"
#include "core/record/recorder.h"
#include "core/shared/utils.h"
#include "ui/pages/flights_page.h"

#include <QApplication>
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

// Lists the library through the page (shown, as the operator sees it) until its table is filled; with
// `fresh` the index is removed first. Returns the longest gap between 5 ms ticks on the GUI thread, or -1
// when the listing did not end.
double list_through_page(FlightsPage &page, bool fresh, const QString &index_path, std::size_t &listed)
{
    if (fresh)
        QFile::remove(index_path);
    QElapsedTimer since_tick;
    qint64 longest_gap = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longest_gap = std::max(longest_gap, since_tick.nsecsElapsed());
        since_tick.start();
    });
    bool done = false;
    const QMetaObject::Connection watch
        = QObject::connect(&page, &FlightsPage::flights_listed, [&](int flights) {
              listed = std::size_t(flights);
              done = true;
          });
    since_tick.start();
    tick.start(5);
    page.refresh();
    const bool ended = run_until([&] { return done; }, 600000);
    // The ticks around the table's first paint after the listing count too.
    run_events_for(50);
    QObject::disconnect(watch);
    return ended ? double(longest_gap) / 1e6 : -1;
}

void BM_PageListing(benchmark::State &state)
{
    const bool fresh = state.range(0) == 0;
    QTemporaryDir dir;
    if (!make_library(dir)) {
        state.SkipWithError("cannot make the records");
        return;
    }
    QTemporaryDir settings;
    ConfigManager config(settings.filePath(QStringLiteral("config.json")));
    FlightsPage page(config, LibraryPlaces { dir.path(), dir.path(), 1500 });
    page.resize(1300, 800);
    page.show();
    std::size_t listed = 0;
    // Showing the page lists it once; that listing makes the index the "present" case uses.
    list_through_page(page, false, FlightIndex(dir.path(), dir.path()).index_path(), listed);
    double longest_stall = 0;
    for (auto _ : state) {
        const double stall
            = list_through_page(page, fresh, FlightIndex(dir.path(), dir.path()).index_path(), listed);
        if (stall < 0) {
            state.SkipWithError("the listing did not end");
            return;
        }
        longest_stall = std::max(longest_stall, stall);
    }
    state.counters["flights"] = double(listed);
    state.counters["gui_longest_stall_ms"] = longest_stall;
}
BENCHMARK(BM_PageListing)
    ->ArgName("index_present")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    // The page is shown off screen unless a display is chosen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    return run_benchmarks<QApplication>(argc, argv);
}
