// The room under load, through a real mosquitto broker on 127.0.0.1: N simulated stations at 50 Hz each,
// published by one libmosquitto client in a child process (this executable again, with --publish), so
// that this process's CPU is the room's alone. The room is the real page, shown offscreen, with its one
// broker connection and a tile per station.
//  - every station's state changes once a second: its pilot field carries the moment it was published on
//    the machine's monotonic clock, which the child and this process share. Measured from there to the
//    model's state_changed signal (the batch applied on the GUI thread) and to the tile's refresh (the
//    tile's summary set, its repaint asked for);
//  - the process's CPU over the run, and its GUI and broker-client threads apart; resident memory after
//    the warm-up, at the end and at its largest (sampled every second);
//  - messages taken by the model per second and per batch (the handover's batching), and telemetry
//    dropped because the GUI thread fell behind.
// GS_BENCH_ROOM_SECONDS sets the measured run (20 s by default; 600 for ten minutes).
#include "bench_support.h"
#include "core/share/room_client.h"
#include "core/share/room_model.h"
#include "core/shared/utils.h"
#include "ui/pages/room_page.h"
#include "ui/widgets/station_tile.h"

#include "tied_process.h"

#include <QApplication>
#include <QDir>
#include <QHash>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>
#include <mosquitto.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include <pwd.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int rate_hz = 50;
const char *const topic_prefix = "bench";

qint64 now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// The stations: one client, every station's telemetry at `hz`, each station's state once a second (one
// station per tick, in turn), its pilot the moment of publication.
int publish_stations(int port, int stations, double seconds)
{
    mosquitto_lib_init();
    mosquitto *client = mosquitto_new("bench-room-stations", true, nullptr);
    mosquitto_int_option(client, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_max_inflight_messages_set(client, 0);
    if (mosquitto_connect(client, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS)
        return 2;
    mosquitto_loop_start(client);
    std::vector<std::string> telemetry_topics, state_topics;
    for (int s = 0; s < stations; ++s) {
        telemetry_topics.push_back(std::string(topic_prefix) + "/station" + std::to_string(s) + "/telemetry");
        state_topics.push_back(std::string(topic_prefix) + "/station" + std::to_string(s) + "/state");
    }
    const auto start = Clock::now();
    const auto period = std::chrono::microseconds(1000000 / rate_hz);
    char payload[512];
    for (long tick = 0;; ++tick) {
        std::this_thread::sleep_until(start + tick * period);
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        if (elapsed > seconds)
            break;
        for (int s = 0; s < stations; ++s) {
            const int yaw = int((tick + s) % 360);
            char raw[64];
            int length = 0;
            if (tick % 10 == 0) {
                std::snprintf(raw, sizeof raw, "A1:2:%d:%d", int(100 - (tick / 500 + s) % 100), yaw);
                length = std::snprintf(payload, sizeof payload,
                    R"({"time":"2026-12-17T10:00:00.000+00:00","seconds":%.3f,"kind":"status","yaw":%d,"battery":%d,"m3":1,"m1":2,"raw":"%s"})",
                    elapsed, yaw, int(100 - (tick / 500 + s) % 100), raw);
            } else {
                std::snprintf(raw, sizeof raw, "B%d:%d:%d", int(tick % 30) - 15, s % 20 - 10, yaw);
                length = std::snprintf(payload, sizeof payload,
                    R"({"time":"2026-12-17T10:00:00.000+00:00","seconds":%.3f,"kind":"attitude","roll":%d,"pitch":%d,"yaw":%d,"raw":"%s"})",
                    elapsed, int(tick % 30) - 15, s % 20 - 10, yaw, raw);
            }
            mosquitto_publish(
                client, nullptr, telemetry_topics[size_t(s)].c_str(), length, payload, 0, false);
            if (tick % rate_hz == s % rate_hz) {
                length = std::snprintf(payload, sizeof payload,
                    R"({"state":"connected","port":"sim","stale":false,"frames_per_second":50.0,"pilot":"t%lld"})",
                    static_cast<long long>(now_ns()));
                mosquitto_publish(client, nullptr, state_topics[size_t(s)].c_str(), length, payload, 1, true);
            }
        }
    }
    mosquitto_disconnect(client);
    mosquitto_loop_stop(client, false);
    mosquitto_destroy(client);
    mosquitto_lib_cleanup();
    return 0;
}

quint16 free_port()
{
    QTcpServer probe;
    probe.listen(QHostAddress(QHostAddress::LocalHost), 0);
    return probe.serverPort();
}

struct Broker
{
    Broker()
        : port(free_port())
    {
        QFile config(dir.filePath("mosquitto.conf"));
        config.open(QIODevice::WriteOnly);
        // Started as root, mosquitto would become the mosquitto user otherwise.
        config.write(QStringLiteral("listener %1 127.0.0.1\nallow_anonymous true\nuser %2\n"
                                    "set_tcp_nodelay true\nmax_queued_messages 0\nlog_type error\n")
                         .arg(port)
                         .arg(QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_name))
                         .toUtf8());
        config.close();
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral("mosquitto"), { "-c", dir.filePath("mosquitto.conf") });
        process.waitForStarted(10000);
    }
    ~Broker()
    {
        process.terminate();
        process.waitForFinished(10000);
    }
    bool ready()
    {
        return run_until(
            [this] {
                QTcpSocket probe;
                probe.connectToHost(QHostAddress::LocalHost, port);
                return probe.waitForConnected(200);
            },
            10000);
    }

    QTemporaryDir dir;
    const quint16 port;
    TiedProcess process;
};

// This process's threads by name: CPU seconds so far.
std::map<QByteArray, double> thread_cpu()
{
    std::map<QByteArray, double> threads;
    for (const auto &[tid, thread] : threads_now())
        threads[tid == int(::getpid()) ? QByteArray("main") : thread.name] += thread.cpu;
    return threads;
}

// The publication moment a pilot field carries, or 0.
qint64 published_ns(const std::optional<QString> &pilot)
{
    return pilot && pilot->startsWith('t') ? pilot->mid(1).toLongLong() : 0;
}

void BM_Room(benchmark::State &state)
{
    const int stations = int(state.range(0));
    const int seconds = qEnvironmentVariableIsSet("GS_BENCH_ROOM_SECONDS")
        ? qEnvironmentVariableIntValue("GS_BENCH_ROOM_SECONDS")
        : 20;
    const int warm_up_s = 3;
    for (auto _ : state) {
        Broker broker;
        if (!broker.ready()) {
            state.SkipWithError("mosquitto did not start");
            return;
        }
        QTemporaryDir dir;
        Logger logger(dir.path());
        RoomSettings settings;
        settings.port = broker.port;
        settings.topic_prefix = QString::fromLatin1(topic_prefix);
        auto page = std::make_unique<RoomPage>(settings, logger);
        page->resize(1600, 1000);
        page->show();
        RoomModel &model = page->model();

        bool measuring = false;
        std::vector<double> to_model_ms, to_tile_ms;
        qint64 messages = 0, batches = 0;
        QObject::connect(&model, &RoomModel::state_changed, [&](int index) {
            const qint64 sent = published_ns(model.summary(index).pilot);
            if (measuring && sent > 0)
                to_model_ms.push_back(double(now_ns() - sent) / 1e6);
        });
        QObject::connect(&model, &RoomModel::batch_applied, [&](int count) {
            if (measuring) {
                messages += count;
                ++batches;
            }
        });
        QHash<QString, qint64> shown;
        QObject::connect(page.get(), &RoomPage::tiles_refreshed, [&] {
            const qint64 now = now_ns();
            for (const StationTile *tile : page->tiles_in_order()) {
                const qint64 sent = published_ns(tile->summary().pilot);
                qint64 &last = shown[tile->summary().name];
                if (sent > 0 && sent != last && measuring)
                    to_tile_ms.push_back(double(now - sent) / 1e6);
                last = sent;
            }
        });

        TiedProcess publisher;
        publisher.setProcessChannelMode(QProcess::ForwardedChannels);
        publisher.start(QCoreApplication::applicationFilePath(),
            { "--publish", QString::number(broker.port), QString::number(stations),
                QString::number(seconds + warm_up_s + 30) });
        if (!run_until([&] { return model.size() == stations; }, 30000)) {
            state.SkipWithError("not every station appeared");
            return;
        }
        run_events_for(warm_up_s * 1000);

        measuring = true;
        const double rss_start = resident_mb();
        double rss_max = rss_start;
        const double cpu_before = cpu_seconds();
        const auto threads_before = thread_cpu();
        QElapsedTimer run;
        run.start();
        while (run.elapsed() < seconds * 1000) {
            run_events_for(1000);
            rss_max = std::max(rss_max, resident_mb());
        }
        const double elapsed = double(run.elapsed()) / 1000.0;
        const double cpu = cpu_seconds() - cpu_before;
        const auto threads_after = thread_cpu();
        const double rss_end = resident_mb();
        measuring = false;

        const auto thread_percent = [&](const QByteArray &name) {
            const auto before = threads_before.find(name), after = threads_after.find(name);
            if (before == threads_before.end() || after == threads_after.end())
                return -1.0;
            return 100.0 * (after->second - before->second) / elapsed;
        };
        state.counters["stations"] = stations;
        state.counters["seconds"] = elapsed;
        state.counters["messages_per_second"] = double(messages) / elapsed;
        state.counters["messages_per_batch"] = batches ? double(messages) / double(batches) : 0;
        state.counters["cpu_percent_of_one_core"] = 100.0 * cpu / elapsed;
        state.counters["gui_thread_cpu_percent"] = thread_percent("main");
        state.counters["client_thread_cpu_percent"] = thread_percent("RoomClient");
        state.counters["state_changes"] = double(to_model_ms.size());
        state.counters["to_model_p50_ms"] = percentile(to_model_ms, 50);
        state.counters["to_model_p99_ms"] = percentile(to_model_ms, 99);
        state.counters["to_model_max_ms"] = percentile(to_model_ms, 100);
        state.counters["to_tile_p50_ms"] = percentile(to_tile_ms, 50);
        state.counters["to_tile_p99_ms"] = percentile(to_tile_ms, 99);
        state.counters["to_tile_max_ms"] = percentile(to_tile_ms, 100);
        state.counters["tile_over_200ms"]
            = double(std::count_if(to_tile_ms.begin(), to_tile_ms.end(), [](double ms) { return ms > 200; }));
        state.counters["rss_start_mb"] = rss_start;
        state.counters["rss_end_mb"] = rss_end;
        state.counters["rss_max_growth_mb"] = rss_max - rss_start;
        state.counters["overflowed"] = double(page->client()->overflowed());
        state.counters["malformed"] = double(page->client()->malformed());

        publisher.kill();
        publisher.waitForFinished(10000);
        page.reset();
    }
}
BENCHMARK(BM_Room)->Arg(10)->Arg(50)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    if (argc == 5 && std::strcmp(argv[1], "--publish") == 0)
        return publish_stations(std::atoi(argv[2]), std::atoi(argv[3]), std::atof(argv[4]));
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    return run_benchmarks<QApplication>(argc, argv);
}
