// Remote control through a loopback mosquitto: a relay station (GroundStation without a window, seat A in
// control.auto_grant) flies a pseudo-terminal aircraft. Measured: a seat's command from its publish to the
// bytes at the aircraft's port, and 10,000 hostile control messages at full speed from mosquitto_pub
// (none may reach the aircraft), with the station's CPU for them and the live seat's commands beside them.
#include "bench_support.h"
#include "core/link/commands.h"
#include "core/link/flight_link.h"
#include "core/share/control_inbox.h"
#include "core/share/control_protocol.h"
#include "core/share/pilot_in_command.h"
#include "core/shared/utils.h"
#include "core/station/ground_station.h"

#include "control_seat.h"
#include "mqtt_broker.h"
#include "pty_peer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Seat A's key: the rig writes it to keys/A.key for the station, and both the seat and the
// verifier sign or check with it, so messages built with it pass the key check.
const QByteArray key_a = "bench-seat-a-key-0123456789-abcdefghij";

// Milliseconds as a double, so sub-millisecond latencies survive; a negative result means `to`
// came before `from`.
double ms_between(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Runs the event loop, blocked until something happens (a 5 ms tick looks at `done`), until `done` holds or
// `timeout_ms` passed: the main thread's CPU is then the station's own.
template <typename Condition> bool wait_until(Condition done, int timeout_ms)
{
    QElapsedTimer timer;
    timer.start();
    // The tick is there only to wake processEvents every 5 ms: `done` often changes on another
    // thread (the aircraft's reader, the seat's sender) without posting any Qt event, and without
    // the timer the loop could sleep until some unrelated event came.
    QTimer tick;
    tick.start(5);
    while (!done()) {
        // The timeout is checked only between wake-ups, so a false return can come a few
        // milliseconds after `timeout_ms`.
        if (timer.elapsed() > timeout_ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// The aircraft: reads its port on a thread of its own and notes when each command's last byte came.
class Aircraft
{
public:
    // Members are built in declaration order and `_thread` is declared last, so the peer, size,
    // flag and mutex all exist before `_run` starts; `_thread` must stay the last member.
    explicit Aircraft(int command_size)
        : _size(command_size)
        , _thread([this] { _run(); })
    {
    }
    // The loop sees `_stop` only between read_bytes calls, so the join can wait for one read to
    // return.
    ~Aircraft()
    {
        _stop = true;
        _thread.join();
    }
    QString device() const { return _peer.device(); }
    // Both getters return copies taken under the lock, so the caller can inspect them while the
    // reader thread keeps appending.
    std::vector<Clock::time_point> arrivals()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _arrivals;
    }
    QByteArray bytes()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _bytes;
    }

private:
    void _run()
    {
        while (!_stop) {
            for (const PtyPeer::Read &read : _peer.read_bytes(_size, 50)) {
                std::lock_guard<std::mutex> lock(_mutex);
                // One arrival is noted per whole command completed by this read, stamped with this
                // read's time. With a size of 4, 6 bytes held and 5 new: before = 1, after = 11 /
                // 4 = 2, so one arrival; the spare 3 bytes wait for the next read.
                const int before = int(_bytes.size()) / _size;
                _bytes += read.bytes;
                for (int i = before; i < int(_bytes.size()) / _size; ++i)
                    _arrivals.push_back(read.at);
            }
        }
    }

    PtyPeer _peer;
    const int _size;
    std::atomic<bool> _stop { false };
    std::mutex _mutex;
    std::vector<Clock::time_point> _arrivals;
    QByteArray _bytes;
    std::thread _thread;
};

// One station, broker, aircraft and seat in a temporary working directory; `dir`, `broker` and
// `aircraft` are members built before the constructor body, which depends on the directory and the
// broker's port.
struct Rig
{
    Rig()
        : aircraft(int(command_info(Command::forward).bytes.size()))
    {
        // The station's relative paths (keys, config) resolve against the temporary directory from
        // here on.
        QDir::setCurrent(dir.path());
        QDir().mkpath(QStringLiteral("keys"));
        QFile::setPermissions(QStringLiteral("keys"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile key(QStringLiteral("keys/A.key"));
        key.open(QIODevice::WriteOnly);
        key.write(key_a + '\n');
        key.close();
        // The key file, like the keys folder above it, is left readable and writable by its owner
        // only.
        key.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        QFile file(QStringLiteral("config.json"));
        file.open(QIODevice::WriteOnly);
        file.write(QStringLiteral(
            R"({"mqtt": {"enabled": true, "host": "127.0.0.1", "port": %1, "station": "relay-1"},)"
            R"( "control": {"enabled": true, "keys_dir": "%2", "auto_grant": ["A"]}})")
                       .arg(broker.port)
                       .arg(dir.filePath(QStringLiteral("keys")))
                       .toUtf8());
        file.close();
        // The order matters: the station reads the config and the logger, and the seat needs the
        // broker's port; the station is built from the config written just above.
        config = std::make_unique<ConfigManager>(dir.filePath(QStringLiteral("config.json")));
        logger = std::make_unique<Logger>(dir.filePath(QStringLiteral("logs")));
        station = std::make_unique<GroundStation>(*config, *logger, GroundStation::Parts::flight);
        seat = std::make_unique<ControlSeat>(broker.port, "relay-1", "A", key_a);
    }
    ~Rig()
    {
        // The seat goes first so it stops publishing before the station shuts down; the remaining
        // members are then destroyed in reverse order, the temporary directory last.
        seat.reset();
        station->shutdown();
    }

    // The link up and seat A in control.
    bool ready()
    {
        ControlInbox *inbox = station->control_inbox();
        // The inbox is null until the station has a control part running, and a seat that never
        // reached the broker cannot take control.
        if (!inbox || !seat->connected)
            return false;
        station->flight_link->connect_port(aircraft.device(), read_link_settings(*config));
        // The aircraft's pseudo-terminal is connected with the link settings from this rig's
        // config; up to 10 s for the link to come up.
        if (!wait_until([&] { return station->flight_link->state() == FlightLink::State::connected; }, 10000))
            return false;
        return take_control();
    }

    bool take_control()
    {
        ControlInbox *inbox = station->control_inbox();
        // At most 100 requests, each given 200 ms to be granted, so about 20 s in all before
        // giving up.
        for (int attempt = 0; attempt < 100 && station->pilot_in_command()->pilot() != "A"; ++attempt) {
            seat->send(QStringLiteral("request_control"), inbox->session());
            wait_until([&] { return station->pilot_in_command()->pilot() == "A"; }, 200);
        }
        return station->pilot_in_command()->pilot() == "A";
    }

    // Seat A sends `count` moves 20 ms apart on a thread of its own, while this thread runs the station;
    // `beside` runs once the seat has started. Returns the latencies of the commands that arrived.
    std::vector<double> fly(int count, const std::function<void()> &beside = {})
    {
        const QString session = station->control_inbox()->session();
        // Filled by the seat thread and read here only after the join, so it needs no lock.
        std::vector<Clock::time_point> sent { std::size_t(count) };
        const std::size_t before = aircraft.arrivals().size();
        std::atomic<bool> done { false };
        std::thread seat_thread([&] {
            for (int i = 0; i < count; ++i) {
                const QByteArray payload = seat->message(QStringLiteral("forward"), session).to_json();
                sent[std::size_t(i)] = Clock::now();
                seat->publish_now(payload);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            done = true;
        });
        if (beside)
            beside();
        // The result is ignored: commands that never came show up as a shorter latency list, not
        // as a failure.
        wait_until([&] { return done && aircraft.arrivals().size() >= before + std::size_t(count); }, 60000);
        seat_thread.join();
        const std::vector<Clock::time_point> arrivals = aircraft.arrivals();
        std::vector<double> ms;
        // Latencies pair the i-th send with the i-th arrival after `before`, so they hold only
        // while commands arrive in order and nothing else reaches the aircraft meanwhile.
        for (std::size_t i = 0; i < std::size_t(count) && before + i < arrivals.size(); ++i)
            ms.push_back(ms_between(sent[i], arrivals[before + i]));
        return ms;
    }

    QTemporaryDir dir;
    Broker broker;
    Aircraft aircraft;
    std::unique_ptr<ConfigManager> config;
    std::unique_ptr<Logger> logger;
    std::unique_ptr<GroundStation> station;
    std::unique_ptr<ControlSeat> seat;
};

void BM_RemoteCommandToAircraft(benchmark::State &state)
{
    for (auto _ : state) {
        Rig rig;
        if (!rig.ready()) {
            state.SkipWithError("station not ready");
            return;
        }
        // 500 commands 20 ms apart keep the seat sending for at least 10 s.
        const int count = 500;
        const std::vector<double> ms = rig.fly(count);
        state.counters["commands"] = double(count);
        state.counters["arrived"] = double(ms.size());
        state.counters["median_ms"] = percentile(ms, 50);
        state.counters["p99_ms"] = percentile(ms, 99);
        state.counters["max_ms"] = percentile(ms, 100);
    }
}
BENCHMARK(BM_RemoteCommandToAircraft)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// 10,000 messages from mosquitto_pub -l at full speed: a bad mac, a seat without a key, another session,
// the seat's own accepted request replayed, junk; turn by turn.
QByteArray hostile_lines(ControlSeat &seat, const QString &session, int count)
{
    // Published once for real so the station accepts it; every later copy in the flood is then a
    // replay of an already accepted message.
    const QByteArray replay = seat.message(QStringLiteral("request_control"), session).to_json();
    seat.publish(replay);
    ControlSeat stranger(0, "relay-1", "Z", "a-key-the-station-never-saw-0123456789");
    QByteArray lines;
    for (int i = 0; i < count; ++i) {
        QByteArray line;
        // The five kinds come in turn, so 10,000 lines hold 2,000 of each.
        switch (i % 5) {
        case 0: {
            ControlMessage m = seat.message(QStringLiteral("forward"), session);
            // The first mac character becomes '1' if it was '0' and '0' otherwise, so it always
            // differs from the correct one.
            m.mac[0] = m.mac[0] == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
            line = m.to_json();
            break;
        }
        case 1:
            line = stranger.message(QStringLiteral("takeoff"), session).to_json();
            break;
        case 2:
            line = seat.message(QStringLiteral("landing"), new_control_session()).to_json();
            break;
        case 3:
            line = replay;
            break;
        default:
            // A trailing number makes each junk line different from the one before it.
            line = "{\"seat\":\"A\",\"command\":\"forward\"} " + QByteArray::number(i);
        }
        lines += line + '\n';
    }
    return lines;
}

// The checks alone, on the sender thread's side of the flood: what a hostile message costs before any
// network work.
void BM_VerifyHostileMessage(benchmark::State &state)
{
    ControlSeat seat(0, "relay-1", "A", key_a);
    const QString session = new_control_session();
    // Splitting on the final newline leaves an empty 1,001st entry; the index below stays under
    // 1,000 and never reaches it.
    const QList<QByteArray> lines = hostile_lines(seat, session, 1000).split('\n');
    // Only seat A's key is known here, for this one session, with the wall clock as the time
    // source.
    ControlVerifier verifier(QStringLiteral("relay-1"), session, { { QStringLiteral("A"), key_a } },
        [] { return QDateTime::currentMSecsSinceEpoch(); });
    int i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(verifier.verify(lines[i++ % 1000]));
}
BENCHMARK(BM_VerifyHostileMessage)->Unit(benchmark::kMicrosecond);

void BM_HostileFloodBesideLiveCommands(benchmark::State &state)
{
    for (auto _ : state) {
        Rig rig;
        if (!rig.ready()) {
            state.SkipWithError("station not ready");
            return;
        }
        ControlInbox &inbox = *rig.station->control_inbox();
        const int hostile = 10000;
        QFile flood(rig.dir.filePath(QStringLiteral("flood.txt")));
        flood.open(QIODevice::WriteOnly);
        // Building the lines publishes a real request_control, so control is taken again below
        // before anything is counted.
        flood.write(hostile_lines(*rig.seat, inbox.session(), hostile));
        flood.close();
        if (!rig.take_control()) {
            state.SkipWithError("control lost");
            return;
        }
        // Baselines, so that only what happens during the flood is counted.
        const qint64 dropped_before = inbox.dropped();
        const int bytes_before = int(rig.aircraft.bytes().size());

        QProcess publisher;
        double cpu = 0, main_cpu = 0, sender_cpu = 0, seconds = 0;
        const int live = 250;
        // The flood starts inside `beside`, after the seat thread has begun, so the hostile
        // messages overlap the 250 live commands.
        const std::vector<double> ms = rig.fly(live, [&] {
            const auto threads_before = threads_now();
            const double process_before = cpu_seconds();
            const Clock::time_point start = Clock::now();
            publisher.setStandardInputFile(flood.fileName());
            publisher.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            publisher.start(QStringLiteral("mosquitto_pub"),
                { "-h", "127.0.0.1", "-p", QString::number(rig.broker.port), "-t",
                    QString::fromUtf8(rig.seat->topic), "-q", "1", "-l" });
            // Done once the inbox reports 10,000 more drops than before, or after 60 s.
            wait_until([&] { return inbox.dropped() >= dropped_before + hostile; }, 60000);
            seconds = ms_between(start, Clock::now()) / 1000.0;
            const auto threads_after = threads_now();
            // CPU of the whole process over the flood's seconds; with several threads busy it can
            // pass 100.
            cpu = 100.0 * (cpu_seconds() - process_before) / seconds;
            for (const auto &[tid, after] : threads_after) {
                const auto was = threads_before.find(tid);
                if (was == threads_before.end())
                    continue;
                const double percent = 100.0 * (after.cpu - was->second.cpu) / seconds;
                // On Linux the main thread's id equals the process id, which is how the GUI thread
                // is told apart here.
                if (tid == int(::getpid()))
                    main_cpu = percent;
                else if (after.name == "MqttSender")
                    sender_cpu += percent;
            }
        });
        publisher.waitForFinished(30000);
        const QByteArray expected = command_info(Command::forward).bytes.repeated(live);
        state.counters["hostile_dropped"] = double(inbox.dropped() - dropped_before);
        // Bytes beyond the live commands, counted in whole forward commands: 0 means no hostile
        // message reached the aircraft.
        state.counters["hostile_commands_sent"]
            = double(rig.aircraft.bytes().size() - bytes_before - expected.size())
            / double(expected.size() / live);
        // 1 only if the aircraft received exactly the 250 live forward commands, in order, and
        // nothing else.
        state.counters["live_bytes_exact"] = rig.aircraft.bytes().mid(bytes_before) == expected ? 1 : 0;
        state.counters["flood_seconds"] = seconds;
        state.counters["flood_per_second"] = double(hostile) / seconds;
        state.counters["station_cpu_percent"] = cpu;
        state.counters["gui_thread_cpu_percent"] = main_cpu;
        state.counters["sender_thread_cpu_percent"] = sender_cpu;
        state.counters["live_median_ms"] = percentile(ms, 50);
        state.counters["live_p99_ms"] = percentile(ms, 99);
        state.counters["live_arrived"] = double(ms.size());
    }
}
BENCHMARK(BM_HostileFloodBesideLiveCommands)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    // A core application without a window: the station runs with no GUI.
    return run_benchmarks<QCoreApplication>(argc, argv);
}
