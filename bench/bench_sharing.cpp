// Sharing the flight through a real mosquitto broker on 127.0.0.1 (started and stopped by its process id
// here), with a pseudo-terminal peer standing in for the aircraft:
//  - link saturation: frames as fast as 230400 baud carries (23040 bytes/s) for 60 s, once without and
//    once with the publisher; mosquitto_sub, a process of its own, writes what it receives to a file.
//    Frames written, at the link and at the subscriber; the publisher's two threads' CPU (its sender and
//    libmosquitto's loop, found as the threads that its start adds) and the whole process's CPU;
//  - latency at 50 Hz for 30 s: from the frame's write at the peer to its message at a libmosquitto
//    client in this process, on its own loop thread (one clock for both ends), and to the flying link's
//    frame signal (the part of the way before the publisher);
//  - the broker killed for 60 s at 50 Hz: resident memory over the outage and the latency of commands
//    (a byte at the peer), then the broker started again: the messages that arrive, and the log's
//    warning of the telemetry dropped meanwhile;
//  - an observer seat in this process (a second flight link on mqtt://127.0.0.1:PORT/STATION): from the
//    frame's write at the peer to the observer link's frame signal, at 50 Hz for 30 s. A window's data
//    log adds its own batching on top (a line waits up to 100 ms for the next repaint).
// GS_BENCH_SHARING_SECONDS shortens (or lengthens) every one of these runs. The broker runs with
// mosquitto's defaults; GS_BENCH_BROKER_LINES adds lines to its configuration, ';' between them (for
// instance "set_tcp_nodelay true;max_queued_messages 0").
#include "bench_support.h"
#include "core/link/commands.h"
#include "core/link/flight_link.h"
#include "core/share/telemetry_publisher.h"

#include "link_fixture.h"
#include "pty_peer.h"
#include "tied_process.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <mosquitto.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

const QString station = QStringLiteral("bench");
const QByteArray telemetry_topic = "groundstation/bench/telemetry";

int run_seconds(int fallback)
{
    const int s = qEnvironmentVariableIntValue("GS_BENCH_SHARING_SECONDS");
    return s > 0 ? s : fallback;
}

double ms_between(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Runs the event loop until `done` holds or `timeout_ms` passed, checking every 10 ms. Blocked between
// checks: run_until's processEvents returns at once when nothing is pending, and so keeps a core busy for
// as long as it waits (5 s while the publisher waits for its next try, for instance).
template <typename Condition> bool wait_for(Condition done, int timeout_ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeout_ms)
            return false;
        run_events_for(10);
    }
    return true;
}

quint16 free_port()
{
    QTcpServer probe;
    probe.listen(QHostAddress(QHostAddress::LocalHost), 0);
    return probe.serverPort();
}

// A broker of the benchmark's own on a free loopback port, without persistence.
struct Broker
{
    Broker()
        : port(free_port())
    {
        QFile config(dir.filePath("mosquitto.conf"));
        config.open(QIODevice::WriteOnly);
        // Started as root, mosquitto would become the mosquitto user otherwise.
        config.write(QStringLiteral("listener %1 127.0.0.1\nallow_anonymous true\nuser %2\n"
                                    "log_type error\nlog_type warning\n")
                         .arg(port)
                         .arg(QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_name))
                         .toUtf8());
        // Settings to try against mosquitto's defaults, ';' between lines.
        for (const QString &line :
            qEnvironmentVariable("GS_BENCH_BROKER_LINES").split(';', Qt::SkipEmptyParts))
            config.write(line.trimmed().toUtf8() + '\n');
        config.close();
    }
    ~Broker() { stop(SIGTERM); }

    bool start()
    {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral("mosquitto"), { "-c", dir.filePath("mosquitto.conf") });
        if (!process.waitForStarted(10000))
            return false;
        // Ready when it accepts connections.
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 10000) {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, port);
            if (probe.waitForConnected(200))
                return true;
            QThread::msleep(20);
        }
        return false;
    }
    void stop(int signal)
    {
        if (process.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(process.processId()), signal);
        process.waitForFinished(10000);
    }

    QTemporaryDir dir;
    const quint16 port;
    TiedProcess process;
};

QByteArray sharing_config(const Broker &broker)
{
    return QStringLiteral(R"({"mqtt": {"enabled": true, "host": "127.0.0.1", "port": %1, "station": "%2"}})")
        .arg(broker.port)
        .arg(station)
        .toUtf8();
}

// An outside reader of the broker in this process: a libmosquitto client on its own loop thread that
// hands every message on the topic, with the moment it arrived, to `on_message` (in that thread).
class BrokerReader
{
public:
    using Handler = std::function<void(const QByteArray &payload, Clock::time_point at)>;

    BrokerReader(quint16 port, const QByteArray &topic, Handler on_message = {})
        : _topic(topic)
        , _on_message(std::move(on_message))
    {
        static std::once_flag library;
        std::call_once(library, [] { mosquitto_lib_init(); });
        static std::atomic<int> made { 0 };
        const QByteArray id = "bench-reader-" + QByteArray::number(QCoreApplication::applicationPid()) + "-"
            + QByteArray::number(++made);
        _mosq = mosquitto_new(id.constData(), true, this);
        mosquitto_connect_callback_set(_mosq, [](mosquitto *mosq, void *self, int rc) {
            if (rc == 0)
                mosquitto_subscribe(mosq, nullptr, static_cast<BrokerReader *>(self)->_topic.constData(), 0);
        });
        mosquitto_subscribe_callback_set(_mosq, [](mosquitto *, void *self, int, int, const int *) {
            static_cast<BrokerReader *>(self)->subscribed = true;
        });
        mosquitto_message_callback_set(_mosq, [](mosquitto *, void *self, const mosquitto_message *message) {
            const Clock::time_point at = Clock::now();
            auto *reader = static_cast<BrokerReader *>(self);
            ++reader->received;
            if (reader->_on_message)
                reader->_on_message(
                    QByteArray(static_cast<const char *>(message->payload), message->payloadlen), at);
        });
        mosquitto_connect_async(_mosq, "127.0.0.1", port, 30);
        mosquitto_loop_start(_mosq);
    }
    ~BrokerReader()
    {
        mosquitto_disconnect(_mosq);
        mosquitto_loop_stop(_mosq, false);
        mosquitto_destroy(_mosq);
    }
    BrokerReader(const BrokerReader &) = delete;
    BrokerReader &operator=(const BrokerReader &) = delete;

    bool wait_subscribed(int timeout_ms)
    {
        return wait_for([this] { return bool(subscribed); }, timeout_ms);
    }

    std::atomic<bool> subscribed { false };
    std::atomic<qint64> received { 0 };

private:
    const QByteArray _topic;
    const Handler _on_message;
    mosquitto *_mosq = nullptr;
};

// Writes numbered frames into the peer on its own thread at a steady rate; frame n is make(n). The moment
// of each write is kept for the latency cases.
class PacedWriter
{
public:
    using Maker = QByteArray (*)(qint64 n);

    PacedWriter(PtyPeer &peer, double frames_per_second, Maker make)
        : _peer(peer)
        , _period(std::chrono::duration_cast<Clock::duration>(
              std::chrono::duration<double>(1.0 / frames_per_second)))
        , _make(make)
    {
        _times.reserve(std::size_t(frames_per_second * 200));
        _thread = std::thread([this] { _run(); });
    }
    ~PacedWriter() { stop(); }

    void stop()
    {
        _stop = true;
        if (_thread.joinable())
            _thread.join();
    }

    qint64 written() const { return _written; }
    // When frame n was written, if it was.
    std::optional<Clock::time_point> written_at(qint64 n)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (n < 0 || n >= qint64(_times.size()))
            return std::nullopt;
        return _times[std::size_t(n)];
    }

private:
    void _run()
    {
        auto due = Clock::now();
        while (!_stop) {
            const QByteArray frame = _make(_written);
            {
                std::lock_guard<std::mutex> lock(_mutex);
                _times.push_back(Clock::now());
            }
            _peer.write(frame);
            ++_written;
            due += _period;
            std::this_thread::sleep_until(due);
        }
    }

    PtyPeer &_peer;
    const Clock::duration _period;
    const Maker _make;
    std::atomic<bool> _stop { false };
    std::atomic<qint64> _written { 0 };
    std::mutex _mutex;
    std::vector<Clock::time_point> _times;
    std::thread _thread;
};

// The window benchmarks' mix: attitude frames, and a status frame in every five.
QByteArray mixed_frame(qint64 n)
{
    if (n % 5 == 0)
        return "{A0:0:" + QByteArray::number(80 - n % 50) + ":" + QByteArray::number(n) + "}$";
    return "{B" + QByteArray::number(n % 40 - 20) + ":" + QByteArray::number(n) + ":0}$";
}

// An attitude frame whose pitch is its number: the number comes back in every message made of it.
QByteArray numbered_frame(qint64 n)
{
    return "{B1:" + QByteArray::number(n) + ":0}$";
}

// The frame number of a telemetry message (its pitch), or -1.
qint64 message_number(const QByteArray &payload)
{
    const QJsonObject message = QJsonDocument::fromJson(payload).object();
    return message.contains(QLatin1String("pitch")) ? qint64(message.value(QLatin1String("pitch")).toDouble())
                                                    : -1;
}

// Values collected from any thread.
struct Collected
{
    void add(double ms)
    {
        std::lock_guard<std::mutex> lock(mutex);
        values.push_back(ms);
    }
    std::vector<double> taken()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return values;
    }
    std::mutex mutex;
    std::vector<double> values;
};

void report_latency(benchmark::State &state, const std::vector<double> &ms, const std::string &prefix = "")
{
    if (ms.empty())
        return;
    state.counters[prefix + "median_ms"] = percentile(ms, 50);
    state.counters[prefix + "p99_ms"] = percentile(ms, 99);
    state.counters[prefix + "max_ms"] = *std::max_element(ms.begin(), ms.end());
    state.counters[prefix + "samples"] = double(ms.size());
}

// Opens the fixture's link on the peer and waits for it to be up.
bool connect_link(LinkFixture &fixture, PtyPeer &peer, benchmark::State &state)
{
    fixture.connect(peer.device());
    if (wait_for([&] { return fixture.link->state() == FlightLink::State::connected; }, 10000))
        return true;
    state.SkipWithError("the link did not open");
    return false;
}

bool start_publisher(TelemetryPublisher &publisher, benchmark::State &state)
{
    if (publisher.start()
        && wait_for([&] { return publisher.sharing() == TelemetryPublisher::Sharing::connected; }, 10000))
        return true;
    state.SkipWithError("the publisher did not reach the broker");
    return false;
}

void run_saturation(benchmark::State &state, bool publishing)
{
    for (auto _ : state) {
        Broker broker;
        if (!broker.start()) {
            state.SkipWithError("mosquitto did not start");
            return;
        }
        // A retained message tells when mosquitto_sub has subscribed: it arrives first.
        QProcess ready;
        ready.start(QStringLiteral("mosquitto_pub"),
            { "-h", "127.0.0.1", "-p", QString::number(broker.port), "-t", "groundstation/bench/ready", "-r",
                "-m", "ready" });
        ready.waitForFinished(10000);
        const QString received_file = broker.dir.filePath("received.txt");
        TiedProcess subscriber;
        subscriber.setStandardOutputFile(received_file);
        subscriber.start(QStringLiteral("mosquitto_sub"),
            { "-h", "127.0.0.1", "-p", QString::number(broker.port), "-t", "groundstation/bench/#", "-v" });
        QFile received(received_file);
        if (!wait_for(
                [&] {
                    received.open(QIODevice::ReadOnly);
                    const bool seen = received.readAll().contains("groundstation/bench/ready");
                    received.close();
                    return seen;
                },
                10000)) {
            state.SkipWithError("mosquitto_sub did not subscribe");
            return;
        }

        LinkFixture fixture(sharing_config(broker));
        PtyPeer peer;
        qint64 at_link = 0;
        QObject::connect(&fixture.link->telemetry(), &Telemetry::frame_received, [&] { ++at_link; });
        if (!connect_link(fixture, peer, state))
            return;
        // The threads that the publisher's start adds are its sender and libmosquitto's loop.
        const std::map<int, ThreadTime> before_start = threads_now();
        TelemetryPublisher publisher(read_sharing_settings(*fixture.config), *fixture.link, *fixture.logger);
        if (publishing && !start_publisher(publisher, state))
            return;
        std::vector<int> publisher_threads;
        for (const auto &entry : threads_now())
            if (!before_start.count(entry.first))
                publisher_threads.push_back(entry.first);
        run_events_for(1000);

        // Frames average about 11 bytes here; 23040 bytes/s is what 230400 baud (10 bits a byte) carries.
        PacedWriter writer(peer, 23040.0 / 11.0, mixed_frame);
        const std::map<int, ThreadTime> threads_before = threads_now();
        const double cpu_before = cpu_seconds();
        QElapsedTimer wall;
        wall.start();
        run_events_for(run_seconds(60) * 1000);
        const std::map<int, ThreadTime> threads_after = threads_now();
        const double cpu = cpu_seconds() - cpu_before;
        const double seconds = double(wall.elapsed()) / 1000.0;
        writer.stop();
        // What is still on its way through the link and the broker.
        run_events_for(2000);

        // mosquitto_sub writes its standard output in blocks: it flushes them as it ends.
        ::kill(pid_t(subscriber.processId()), SIGTERM);
        subscriber.waitForFinished(10000);
        received.open(QIODevice::ReadOnly);
        qint64 at_subscriber = 0;
        for (const QByteArray &line : received.readAll().split('\n'))
            if (line.startsWith(telemetry_topic + ' '))
                ++at_subscriber;

        state.counters["frames_written"] = double(writer.written());
        state.counters["frames_at_link"] = double(at_link);
        state.counters["cpu_percent_of_one_core"] = 100.0 * cpu / seconds;
        // The main thread turns each frame into its message when publishing.
        const int main_tid = int(::getpid());
        state.counters["main_thread_cpu_percent"]
            = 100.0 * (threads_after.at(main_tid).cpu - threads_before.at(main_tid).cpu) / seconds;
        if (publishing) {
            state.counters["frames_at_subscriber"] = double(at_subscriber);
            state.counters["publisher_dropped"] = double(publisher.dropped());
            // Named as they are by now: a new thread names itself only once it runs.
            double publisher_cpu = 0;
            QStringList names;
            for (const int tid : publisher_threads) {
                const auto was = threads_before.find(tid), is = threads_after.find(tid);
                if (was == threads_before.end() || is == threads_after.end())
                    continue;
                const double percent = 100.0 * (is->second.cpu - was->second.cpu) / seconds;
                publisher_cpu += percent;
                const bool loop = is->second.name == "mosquitto loop";
                state.counters[loop ? "loop_thread_cpu_percent" : "sender_thread_cpu_percent"] = percent;
                names << QStringLiteral("%1 (%2)").arg(
                    QString::fromUtf8(is->second.name), loop ? "loop" : "sender");
            }
            state.counters["publisher_threads_cpu_percent"] = publisher_cpu;
            state.SetLabel("publisher threads: " + names.join(QStringLiteral(", ")).toStdString());
        }
        fixture.link->disconnect_port();
        publisher.stop();
    }
}

void BM_SaturationPublishingOff(benchmark::State &state)
{
    run_saturation(state, false);
}
BENCHMARK(BM_SaturationPublishingOff)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_SaturationPublishingOn(benchmark::State &state)
{
    run_saturation(state, true);
}
BENCHMARK(BM_SaturationPublishingOn)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_FrameToSubscriberAt50Hz(benchmark::State &state)
{
    for (auto _ : state) {
        Broker broker;
        if (!broker.start()) {
            state.SkipWithError("mosquitto did not start");
            return;
        }
        // Set once the frames flow; the reader's thread looks at it. The writer outlives the reader.
        std::unique_ptr<PacedWriter> writer;
        std::atomic<PacedWriter *> flowing { nullptr };
        Collected latencies;
        // The same frames at the flying link's signal: the part of the way before the publisher.
        std::vector<double> to_link;
        BrokerReader reader(
            broker.port, telemetry_topic, [&](const QByteArray &payload, Clock::time_point at) {
                PacedWriter *frames = flowing;
                if (!frames)
                    return;
                if (const auto written = frames->written_at(message_number(payload)))
                    latencies.add(ms_between(*written, at));
            });
        if (!reader.wait_subscribed(10000)) {
            state.SkipWithError("the reader did not subscribe");
            return;
        }
        LinkFixture fixture(sharing_config(broker));
        TelemetryPublisher publisher(read_sharing_settings(*fixture.config), *fixture.link, *fixture.logger);
        PtyPeer peer;
        // Before the publisher's own connection, so that its work is not part of this figure.
        QObject::connect(
            &fixture.link->telemetry(), &Telemetry::frame_received, [&](const TelemetryFrame &frame) {
                const Clock::time_point at = Clock::now();
                if (PacedWriter *frames = flowing)
                    if (const auto written = frames->written_at(frame.pitch))
                        to_link.push_back(ms_between(*written, at));
            });
        if (!start_publisher(publisher, state) || !connect_link(fixture, peer, state))
            return;
        run_events_for(500);
        writer = std::make_unique<PacedWriter>(peer, 50.0, numbered_frame);
        flowing = writer.get();
        run_events_for(run_seconds(30) * 1000);
        writer->stop();
        run_events_for(1000);
        state.counters["frames_written"] = double(writer->written());
        state.counters["messages_received"] = double(reader.received);
        report_latency(state, latencies.taken());
        report_latency(state, to_link, "link_");
        fixture.link->disconnect_port();
        publisher.stop();
    }
}
BENCHMARK(BM_FrameToSubscriberAt50Hz)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_BrokerDownFor60sAt50Hz(benchmark::State &state)
{
    for (auto _ : state) {
        Broker broker;
        if (!broker.start()) {
            state.SkipWithError("mosquitto did not start");
            return;
        }
        Collected numbers; // of the frames that arrive after the restart
        auto reader = std::make_unique<BrokerReader>(broker.port, telemetry_topic);
        if (!reader->wait_subscribed(10000)) {
            state.SkipWithError("the reader did not subscribe");
            return;
        }
        LinkFixture fixture(sharing_config(broker));
        TelemetryPublisher publisher(read_sharing_settings(*fixture.config), *fixture.link, *fixture.logger);
        PtyPeer peer;
        if (!start_publisher(publisher, state) || !connect_link(fixture, peer, state))
            return;
        PacedWriter writer(peer, 50.0, numbered_frame);
        run_events_for(3000);
        state.counters["received_before_outage"] = double(reader->received);

        // The broker dies as a crashed one does; the reader is let go with it.
        broker.stop(SIGKILL);
        reader.reset();
        if (!wait_for(
                [&] { return publisher.sharing() == TelemetryPublisher::Sharing::reconnecting; }, 10000)) {
            state.SkipWithError("the publisher did not notice the outage");
            return;
        }
        const double rss_start = resident_mb();
        double rss_max = rss_start;
        // Commands as in the serial latency benchmark: single ones, 80 to 120 ms apart (a random phase
        // against the frames and the publisher's retries).
        std::mt19937 rng(5);
        std::uniform_int_distribution<int> pause_ms(80, 120);
        std::vector<double> command_ms;
        const QByteArray forward = command_info(Command::forward).bytes;
        QElapsedTimer outage;
        outage.start();
        qint64 last_rss_ms = 0;
        while (outage.elapsed() < run_seconds(60) * 1000) {
            run_events_for(pause_ms(rng));
            const Clock::time_point sent = Clock::now();
            if (!fixture.link->send_command(Command::forward)) {
                state.SkipWithError("the link refused a command");
                return;
            }
            const auto reads = peer.read_bytes(int(forward.size()), 5000);
            if (reads.isEmpty()) {
                state.SkipWithError("a command was lost");
                return;
            }
            command_ms.push_back(ms_between(sent, reads.front().at));
            if (outage.elapsed() - last_rss_ms >= 1000) {
                last_rss_ms = outage.elapsed();
                rss_max = std::max(rss_max, resident_mb());
            }
        }
        const double rss_end = resident_mb();
        rss_max = std::max(rss_max, rss_end);
        state.counters["outage_s"] = double(outage.elapsed()) / 1000.0;
        state.counters["rss_at_outage_start_mb"] = rss_start;
        state.counters["rss_growth_mb"] = rss_end - rss_start;
        state.counters["rss_max_growth_mb"] = rss_max - rss_start;
        report_latency(state, command_ms, "command_");
        const qint64 written_in_outage = writer.written();

        // The broker is back: a fresh reader subscribes before the publisher's next retry (at most 5 s
        // apart), so the backlog it sends first is counted too.
        if (!broker.start()) {
            state.SkipWithError("mosquitto did not start again");
            return;
        }
        reader = std::make_unique<BrokerReader>(
            broker.port, telemetry_topic, [&](const QByteArray &payload, Clock::time_point) {
                numbers.add(double(message_number(payload)));
            });
        if (!reader->wait_subscribed(10000)) {
            state.SkipWithError("the reader did not subscribe again");
            return;
        }
        // The publisher's state is set from the main thread's queue: as near as this thread can tell.
        state.counters["reader_back_before_publisher"]
            = publisher.sharing() == TelemetryPublisher::Sharing::connected ? 0 : 1;
        if (!wait_for([&] { return publisher.sharing() == TelemetryPublisher::Sharing::connected; }, 15000)) {
            state.SkipWithError("sharing did not resume");
            return;
        }
        const qint64 written_at_reconnect = writer.written();
        run_events_for(5000);
        writer.stop();
        run_events_for(1000);
        reader.reset();
        // Frames written before the publisher was back were held for it; the rest came after.
        qint64 held = 0, after = 0;
        for (const double n : numbers.taken())
            ++(qint64(n) < written_at_reconnect ? held : after);
        state.counters["held_frames_received"] = double(held);
        state.counters["later_frames_written"] = double(writer.written() - written_at_reconnect);
        state.counters["later_frames_received"] = double(after);
        state.counters["frames_written_until_restart"] = double(written_in_outage);
        state.counters["publisher_dropped"] = double(publisher.dropped());
        bool warned = false;
        for (const QString &line : fixture.log())
            if (line.startsWith(QStringLiteral("WARNING - 共享: 代理中断期间丢弃"))) {
                warned = true;
                state.SetLabel(line.toStdString());
            }
        state.counters["drop_warning_logged"] = warned ? 1 : 0;
        fixture.link->disconnect_port();
        publisher.stop();
    }
}
BENCHMARK(BM_BrokerDownFor60sAt50Hz)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_FrameToObserverLinkAt50Hz(benchmark::State &state)
{
    for (auto _ : state) {
        Broker broker;
        if (!broker.start()) {
            state.SkipWithError("mosquitto did not start");
            return;
        }
        LinkFixture flying(sharing_config(broker));
        TelemetryPublisher publisher(read_sharing_settings(*flying.config), *flying.link, *flying.logger);
        PtyPeer peer;
        if (!start_publisher(publisher, state) || !connect_link(flying, peer, state))
            return;

        std::unique_ptr<PacedWriter> writer;
        std::vector<double> ms;
        LinkFixture observer;
        QObject::connect(
            &observer.link->telemetry(), &Telemetry::frame_received, [&](const TelemetryFrame &frame) {
                const Clock::time_point at = Clock::now();
                if (!writer)
                    return;
                if (const auto written = writer->written_at(frame.pitch))
                    ms.push_back(ms_between(*written, at));
            });
        observer.connect(QStringLiteral("mqtt://127.0.0.1:%1/%2").arg(broker.port).arg(station));
        if (!wait_for(
                [&] {
                    return observer.link->state() == FlightLink::State::connected
                        && observer.link->remote_state() == QLatin1String("connected");
                },
                10000)) {
            state.SkipWithError("the observer did not see the flying station");
            return;
        }
        run_events_for(500);
        writer = std::make_unique<PacedWriter>(peer, 50.0, numbered_frame);
        run_events_for(run_seconds(30) * 1000);
        writer->stop();
        run_events_for(1000);
        state.counters["frames_written"] = double(writer->written());
        state.counters["frames_at_observer"] = double(ms.size());
        report_latency(state, ms);
        observer.link->disconnect_port();
        flying.link->disconnect_port();
        publisher.stop();
    }
}
BENCHMARK(BM_FrameToObserverLinkAt50Hz)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return run_benchmarks<QCoreApplication>(argc, argv);
}
