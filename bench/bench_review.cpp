// A flight's review, in the real window: a one-hour flight at 50 attitude frames a second (with battery and
// power frames at 10 a second each, about 250,000 rows, made by a generator) opened for review beside a
// station whose link is connected to a pseudo-terminal peer. Reports the time to read the record and show
// the review, and the resident memory the review adds above the station before it opened (goal: at most
// 150 MB).
#include "bench_support.h"
#include "core/record/flight_timeline.h"
#include "core/record/recorder.h"
#include "ui/review/review_window.h"
#include "window_station.h"

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

double resident_mb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

// Written a minute of rows at a time, so that the generator's own memory does not count.
void write_hour(const QString &path)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("\xEF\xBB\xBF" + record_header().toUtf8() + "\r\n");
    const qint64 start_ms = QDateTime::currentMSecsSinceEpoch() - 3600 * 1000;
    QByteArray text;
    for (int i = 0; i < 3600 * 50; ++i) {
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
        if (!run_until([&] { return station.window->flight_link->can_send(); }, 10000)) {
            state.SkipWithError("the link did not come up");
            return;
        }
        run_events_for(1000);
        const double before_mb = resident_mb();
        QElapsedTimer timer;
        timer.start();
        QString error;
        std::shared_ptr<FlightTimeline> timeline
            = read_flight_timeline(path, *station.config, *station.logger, &error);
        if (!timeline) {
            state.SkipWithError(qPrintable(error));
            return;
        }
        const double read_s = double(timer.nsecsElapsed()) / 1e9;
        ReviewWindow *review = station.window->open_review(timeline, timeline->start_ms() + 1800 * 1000);
        QApplication::processEvents();
        review->grab();
        const double shown_s = double(timer.nsecsElapsed()) / 1e9;
        // Some play at the fastest speed, as the operator would look through it.
        review->set_speed(16);
        review->play();
        run_events_for(2000);
        review->pause();
        const double after_mb = resident_mb();
        state.counters["read_s"] = read_s;
        state.counters["shown_s"] = shown_s;
        state.counters["rows_in_log"]
            = double(timeline->log_lines_around(timeline->end_ms(), 1 << 30, 0).size());
        state.counters["samples"] = double(timeline->series().time_ms.size());
        state.counters["station_rss_mb"] = before_mb;
        state.counters["review_rss_above_station_mb"] = after_mb - before_mb;
        review->close();
        timeline.reset();
    }
}
BENCHMARK(BM_ReviewOfOneHourFlight)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return run_benchmarks<QApplication>(argc, argv);
}
