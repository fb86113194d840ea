// A flight's review, in the real window: a one-hour flight at 50 attitude frames a second (with battery and
// power frames at 10 a second each, about 250,000 rows, made by a generator; a take-off, a landing, a link
// lost for ten seconds and a three-second silence among them) opened for review beside a station whose link
// is connected to a pseudo-terminal peer, as the library opens it. Reports the time until the review is
// shown, the window thread's longest hold meanwhile (the record is read on a thread of its own), and the
// resident memory the review adds above the station before it opened (goal: at most 150 MB). With
// GS_BENCH_REVIEW_PICTURE=FILE.png it saves the review window as shown.
#include "bench_support.h"
#include "core/link/commands.h"
#include "core/record/flight_timeline.h"
#include "core/record/recorder.h"
#include "core/station/ground_station.h"
#include "ui/review/review_window.h"
#include "window_station.h"

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

namespace {

// Written a minute of rows at a time, so that the generator's own memory does not count.
void write_hour(const QString &path)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("\xEF\xBB\xBF" + record_header().toUtf8() + "\r\n");
    const qint64 start_ms = QDateTime::currentMSecsSinceEpoch() - 3600 * 1000;
    QByteArray text;
    // Rows as the recorder writes them.
    const auto link_row = [&](int i, const char *kind) {
        RecordEvent event = link_event(QLatin1String(kind));
        event.wall_ms = start_ms + i * 20;
        event.seconds = i * 0.02;
        text += record_row(event, 0).toUtf8() + "\r\n";
    };
    const auto sent = [&](int i, Command command) {
        RecordEvent event;
        event.wall_ms = start_ms + i * 20;
        event.seconds = i * 0.02;
        event.sent = true;
        event.bytes = command_info(command).bytes;
        event.command = command_info(command).data_log_text;
        text += record_row(event, 0).toUtf8() + "\r\n";
    };
    link_row(0, "open");
    for (int i = 0; i < 3600 * 50; ++i) {
        if (i == 3000)
            sent(i, Command::takeoff);
        if (i == 60000)
            link_row(i, "lost");
        if (i == 60500)
            link_row(i, "back");
        if (i == 176000)
            sent(i, Command::landing);
        // Nothing comes while the link is lost, nor for three seconds later on.
        if ((i > 60000 && i < 60500) || (i > 100000 && i < 100150))
            continue;
        RecordEvent event;
        event.wall_ms = start_ms + i * 20;
        event.seconds = i * 0.02;
        event.frame = *ProtocolParser::_parse_frame_content(
            QStringLiteral("B%1:%2:%3").arg(i % 40 - 20).arg(i % 30 - 15).arg(i % 360 - 180));
        text += record_row(event, 0).toUtf8() + "\r\n";
        if (i % 5 == 0) {
            event.frame = *ProtocolParser::_parse_frame_content(
                QStringLiteral("A100:1:%1:%2").arg(80 - i / 3000).arg(i % 360 - 180));
            text += record_row(event, 0).toUtf8() + "\r\n";
            event.frame = *ProtocolParser::_parse_frame_content(QStringLiteral("C2500:12400:0"));
            text += record_row(event, 0).toUtf8() + "\r\n";
        }
        if (i % 3000 == 2999) {
            file.write(text);
            text.clear();
        }
    }
    file.write(text);
}

void BM_ReviewOfOneHourFlight(benchmark::State &state)
{
    QTemporaryDir records;
    const QString path = records.filePath("flight_hour.csv");
    write_hour(path);
    for (auto _ : state) {
        PtyPeer peer;
        Station station(peer);
        if (!run_until([&] { return station.window->station().flight_link->can_send(); }, 10000)) {
            state.SkipWithError("the link did not come up");
            return;
        }
        run_events_for(1000);
        const double before_mb = resident_mb();
        // Opened as the library opens it: the record is read off the window's thread, and the window's
        // longest hold is the largest gap between ticks of a 5 ms timer until the review is shown.
        QTimer ticks;
        ticks.setTimerType(Qt::PreciseTimer);
        QElapsedTimer clock;
        clock.start();
        qint64 last_tick = clock.nsecsElapsed();
        double longest_hold_ms = 0;
        QObject::connect(&ticks, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            longest_hold_ms = std::max(longest_hold_ms, double(now - last_tick) / 1e6);
            last_tick = now;
        });
        ticks.start(5);
        QElapsedTimer timer;
        timer.start();
        station.window->open_flight(path);
        const double asked_s = double(timer.nsecsElapsed()) / 1e9;
        ReviewWindow *review = nullptr;
        if (!run_until(
                [&] {
                    review = station.window->findChild<ReviewWindow *>(QString(), Qt::FindDirectChildrenOnly);
                    return review != nullptr;
                },
                60000)) {
            state.SkipWithError("the review did not open");
            return;
        }
        QApplication::processEvents();
        review->grab();
        const double shown_s = double(timer.nsecsElapsed()) / 1e9;
        ticks.stop();
        const FlightTimeline &timeline = review->core();
        review->seek(timeline.start_ms() + 1800 * 1000);
        // Some play at the fastest speed, as the operator would look through it.
        review->set_speed(16);
        review->play();
        run_events_for(2000);
        review->pause();
        const double after_mb = resident_mb();
        const QString picture = qEnvironmentVariable("GS_BENCH_REVIEW_PICTURE");
        if (!picture.isEmpty()) {
            review->seek(timeline.start_ms() + 1205 * 1000);
            review->grab().save(picture);
        }
        state.counters["open_call_s"] = asked_s;
        state.counters["shown_s"] = shown_s;
        state.counters["longest_gui_hold_ms"] = longest_hold_ms;
        state.counters["rows_in_log"]
            = double(timeline.log_lines_around(timeline.end_ms(), 1 << 30, 0).size());
        state.counters["samples"] = double(timeline.series().time_ms.size());
        state.counters["station_rss_mb"] = before_mb;
        state.counters["review_rss_above_station_mb"] = after_mb - before_mb;
        review->close();
    }
}
BENCHMARK(BM_ReviewOfOneHourFlight)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return run_benchmarks<QApplication>(argc, argv);
}
