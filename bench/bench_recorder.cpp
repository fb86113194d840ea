// The flight recorder, headless (a recorded flight's review is measured by bench_review):
//  - at link saturation: frames as fast as 230400 baud carries (23040 bytes/s) through a pseudo-terminal
//    into the flight link for GS_BENCH_RECORD_SECONDS (default 20), once without and once with the
//    recorder; the process CPU of each run, the writer thread's CPU, and the rows in the file against the
//    frames sent.
#include "bench_support.h"
#include "core/link/flight_link.h"
#include "core/record/recorder.h"
#include "core/shared/utils.h"

#include "link_fixture.h"
#include "pty_peer.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <unistd.h>

namespace {

int run_seconds()
{
    const int s = qEnvironmentVariableIntValue("GS_BENCH_RECORD_SECONDS");
    return s > 0 ? s : 20;
}

// Streams numbered attitude frames into the peer at a steady byte rate.
class Streamer
{
public:
    Streamer(PtyPeer &peer, double bytes_per_second)
        : _peer(peer)
        , _rate(bytes_per_second)
    {
        _thread = std::thread([this] { _run(); });
    }
    ~Streamer() { stop(); }
    void stop()
    {
        _stop = true;
        if (_thread.joinable())
            _thread.join();
    }
    std::atomic<qint64> frames { 0 };

private:
    void _run()
    {
        auto due = std::chrono::steady_clock::now();
        while (!_stop) {
            const QByteArray frame = "{B" + QByteArray::number(frames % 40 - 20) + ":"
                + QByteArray::number(qint64(frames)) + ":0}$";
            _peer.write(frame);
            ++frames;
            due += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(frame.size() / _rate));
            std::this_thread::sleep_until(due);
        }
    }
    PtyPeer &_peer;
    double _rate;
    std::atomic<bool> _stop { false };
    std::thread _thread;
};

// CPU seconds so far of this process's threads with the given name (Qt names a thread after its class).
double thread_cpu_seconds(const QByteArray &name)
{
    double ticks = 0;
    const QStringList tasks
        = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &task : tasks) {
        QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(task));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const int open = text.indexOf('('), close = text.lastIndexOf(')');
        if (text.mid(open + 1, close - open - 1) != name)
            continue;
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        ticks += fields.value(11).toDouble() + fields.value(12).toDouble();
    }
    return ticks / double(sysconf(_SC_CLK_TCK));
}

void run_link(benchmark::State &state, bool record)
{
    for (auto _ : state) {
        LinkFixture fixture(record ? "{}" : R"({"record": {"enabled": false}})");
        FlightLink &link = *fixture.link;
        PtyPeer peer;
        FlightRecorder recorder(*fixture.config, *fixture.logger, link);
        qint64 received = 0;
        QObject::connect(&link.telemetry(), &Telemetry::frame_received, [&] { ++received; });
        fixture.connect(peer.device());
        run_events_for(500);
        Streamer streamer(peer, 23040.0);
        const double cpu_before = cpu_seconds();
        const double writer_before = thread_cpu_seconds("RecordWriter");
        QElapsedTimer wall;
        wall.start();
        run_events_for(run_seconds() * 1000);
        streamer.stop();
        run_events_for(500);
        const double cpu = cpu_seconds() - cpu_before;
        const double seconds = double(wall.elapsed()) / 1000.0;
        state.counters["cpu_percent_of_one_core"] = 100.0 * cpu / seconds;
        if (record)
            state.counters["writer_thread_cpu_percent"]
                = 100.0 * (thread_cpu_seconds("RecordWriter") - writer_before) / seconds;
        state.counters["frames_sent"] = double(streamer.frames);
        state.counters["frames_received"] = double(received);
        link.disconnect_port();
        if (record) {
            QFile file(recorder.file_path());
            file.open(QIODevice::ReadOnly);
            // Frames carry no line ends, so every line but the header is one row.
            state.counters["rows_in_file"] = double(file.readAll().count('\n') - 1);
        }
    }
}

void BM_SaturationWithoutRecorder(benchmark::State &state)
{
    run_link(state, false);
}
BENCHMARK(BM_SaturationWithoutRecorder)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_SaturationWithRecorder(benchmark::State &state)
{
    run_link(state, true);
}
BENCHMARK(BM_SaturationWithRecorder)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return run_benchmarks<QCoreApplication>(argc, argv);
}
