// Command latency on a real pseudo-terminal: from send_data to the byte read by the peer.
//  - single commands, each 10 to 20 ms after the one before (a random phase against anything periodic,
//    but outside the 10 ms pacing that holds back-to-back commands);
//  - back-to-back bursts of three: the gap between consecutive writes as the worker starts them (the
//    pacing keeps it at 10 ms or more) and between the bytes' arrivals at the peer, whose reads add their
//    own scheduling jitter (a late read takes two writes at once: counted apart);
//  - reconnection: the device vanishes for a random 0.5 to 6 s and returns at the same path; the time
//    from its return to the flight link's report that the port is open again, with the default pauses;
//  - the same single commands over the TCP transport (a Wi-Fi bridge's link) to a peer listening on
//    127.0.0.1: from send_data to the byte read by the peer.
#include "bench_support.h"
#include "core/link/bluetooth_engine.h"
#include "core/link/flight_link.h"
#include "core/link/network_transports.h"
#include "core/shared/utils.h"

#include "pty_at_path.h"
#include "pty_peer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Starts the worker and waits for its port to be open: a first byte goes through.
bool start_and_wait_open(SerialManager &worker, PtyPeer &peer, benchmark::State &state)
{
    worker.start();
    worker.send_data(QByteArray("A"));
    if (!peer.read_bytes(1, 5000).isEmpty())
        return true;
    state.SkipWithError("the worker never wrote");
    return false;
}

void BM_CommandLatency(benchmark::State &state)
{
    PtyPeer peer;
    SerialManager worker(peer.device());
    if (!start_and_wait_open(worker, peer, state))
        return;

    std::mt19937 rng(7);
    std::uniform_int_distribution<int> pause_us(10000, 20000);
    std::vector<double> ms;
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::microseconds(pause_us(rng)));
        const auto sent = std::chrono::steady_clock::now();
        worker.send_data(QByteArray("B"));
        const auto reads = peer.read_bytes(1, 5000);
        if (reads.isEmpty()) {
            state.SkipWithError("a command was lost");
            break;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(reads.first().at - sent).count());
    }
    worker.stop();

    std::sort(ms.begin(), ms.end());
    if (ms.empty())
        return;
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    state.counters["max_ms"] = ms.back();
}
BENCHMARK(BM_CommandLatency)->Iterations(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BackToBackPacing(benchmark::State &state)
{
    PtyPeer peer;
    SerialManager worker(peer.device());
    // The worker's own write times (its thread appends, this one reads only after a burst has arrived).
    std::mutex mutex;
    std::vector<std::chrono::steady_clock::time_point> written;
    worker._set_write_observer([&](const QByteArray &, std::chrono::steady_clock::time_point at) {
        std::lock_guard<std::mutex> lock(mutex);
        written.push_back(at);
    });
    if (!start_and_wait_open(worker, peer, state))
        return;
    std::vector<double> gaps;
    std::vector<double> worker_gaps;
    std::vector<double> first;
    int merged = 0;
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        {
            std::lock_guard<std::mutex> lock(mutex);
            written.clear();
        }
        const auto sent = std::chrono::steady_clock::now();
        for (const char *c : { "B", "C", "D" })
            worker.send_data(QByteArray(c));
        const auto reads = peer.read_bytes(3, 5000);
        int got = 0;
        for (const auto &r : reads)
            got += int(r.bytes.size());
        if (got != 3) {
            state.SkipWithError("a burst was lost");
            break;
        }
        first.push_back(std::chrono::duration<double, std::milli>(reads[0].at - sent).count());
        // A peer that reads late takes two writes in one read: counted, not a gap.
        if (reads.size() != 3)
            ++merged;
        for (int i = 1; i < reads.size() && reads.size() == 3; ++i)
            gaps.push_back(std::chrono::duration<double, std::milli>(reads[i].at - reads[i - 1].at).count());
        std::lock_guard<std::mutex> lock(mutex);
        for (size_t i = 1; i < written.size(); ++i)
            worker_gaps.push_back(
                std::chrono::duration<double, std::milli>(written[i] - written[i - 1]).count());
    }
    worker.stop();
    if (gaps.empty() || worker_gaps.empty())
        return;
    std::sort(gaps.begin(), gaps.end());
    std::sort(worker_gaps.begin(), worker_gaps.end());
    std::sort(first.begin(), first.end());
    state.counters["first_median_ms"] = first[first.size() / 2];
    state.counters["gap_min_ms"] = gaps.front();
    state.counters["gap_median_ms"] = gaps[gaps.size() / 2];
    state.counters["gap_max_ms"] = gaps.back();
    state.counters["worker_gap_min_ms"] = worker_gaps.front();
    state.counters["worker_gap_median_ms"] = worker_gaps[worker_gaps.size() / 2];
    state.counters["bursts_read_merged"] = merged;
}
BENCHMARK(BM_BackToBackPacing)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReconnectAfterReturn(benchmark::State &state)
{
    QTemporaryDir dir;
    ConfigManager config(dir.filePath("config.json"));
    Logger logger(dir.filePath("logs"));
    PtyAtPath device(dir.filePath("fc.tty"));
    FlightLink link(logger);
    std::chrono::steady_clock::time_point connected_at;
    QObject::connect(&link, &FlightLink::connection_status, [&](bool connected, const QString &) {
        if (connected)
            connected_at = std::chrono::steady_clock::now();
    });
    link.connect_port(device.path, read_link_settings(config));
    if (!run_until([&] { return link.state() == FlightLink::State::connected; }, 5000)) {
        state.SkipWithError("the first open failed");
        return;
    }
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> outage_ms(500, 6000);
    std::vector<double> ms;
    for (auto _ : state) {
        device.vanish();
        if (!run_until([&] { return link.state() == FlightLink::State::reconnecting; }, 5000)) {
            state.SkipWithError("the loss was not noticed");
            break;
        }
        const int outage = outage_ms(rng);
        run_until([] { return false; }, outage);
        device.come_back();
        const auto returned = std::chrono::steady_clock::now();
        if (!run_until([&] { return link.state() == FlightLink::State::connected; }, 15000)) {
            state.SkipWithError("the link did not come back");
            break;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(connected_at - returned).count());
    }
    link.disconnect_port();
    if (ms.empty())
        return;
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p90_ms"] = ms[std::min(ms.size() - 1, ms.size() * 9 / 10)];
    state.counters["max_ms"] = ms.back();
}
BENCHMARK(BM_ReconnectAfterReturn)->Iterations(20)->Unit(benchmark::kSecond)->UseRealTime();

// The bridge's end of a TCP link on 127.0.0.1: listens at construction, takes one connection, and reads
// what comes with the moment it came, as the pseudo-terminal peer does.
class TcpPeer
{
public:
    TcpPeer()
    {
        _listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ::bind(_listener, reinterpret_cast<sockaddr *>(&address), size);
        ::listen(_listener, 1);
        ::getsockname(_listener, reinterpret_cast<sockaddr *>(&address), &size);
        port = ntohs(address.sin_port);
    }
    ~TcpPeer()
    {
        if (_connection >= 0)
            ::close(_connection);
        ::close(_listener);
    }
    TcpPeer(const TcpPeer &) = delete;
    TcpPeer &operator=(const TcpPeer &) = delete;

    bool accept_one(int timeout_ms)
    {
        pollfd pfd { _listener, POLLIN, 0 };
        if (::poll(&pfd, 1, timeout_ms) <= 0)
            return false;
        _connection = ::accept(_listener, nullptr, nullptr);
        return _connection >= 0;
    }

    // The moment the first of `count` bytes arrived, or nothing when they did not all come in time.
    std::optional<std::chrono::steady_clock::time_point> read_bytes(int count, int timeout_ms)
    {
        std::optional<std::chrono::steady_clock::time_point> first;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (count > 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return std::nullopt;
            pollfd pfd { _connection, POLLIN, 0 };
            if (::poll(&pfd, 1, int(left.count())) <= 0)
                continue;
            char chunk[256];
            const ssize_t n
                = ::read(_connection, chunk, std::min<std::size_t>(sizeof chunk, std::size_t(count)));
            if (n <= 0)
                return std::nullopt;
            if (!first)
                first = std::chrono::steady_clock::now();
            count -= int(n);
        }
        return first;
    }

    quint16 port = 0;

private:
    int _listener = -1;
    int _connection = -1;
};

void BM_TcpCommandLatency(benchmark::State &state)
{
    TcpPeer peer;
    const auto address = LinkAddress::parse(QStringLiteral("tcp://127.0.0.1:%1").arg(peer.port));
    TcpTransport worker(*address, 5000);
    worker.start();
    worker.send_data(QByteArray("A"));
    if (!peer.accept_one(5000) || !peer.read_bytes(1, 5000)) {
        state.SkipWithError("the worker never wrote");
        return;
    }

    std::mt19937 rng(7);
    std::uniform_int_distribution<int> pause_us(10000, 20000);
    std::vector<double> ms;
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::microseconds(pause_us(rng)));
        const auto sent = std::chrono::steady_clock::now();
        worker.send_data(QByteArray("B"));
        const auto arrived = peer.read_bytes(1, 5000);
        if (!arrived) {
            state.SkipWithError("a command was lost");
            break;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(*arrived - sent).count());
    }
    worker.stop();

    std::sort(ms.begin(), ms.end());
    if (ms.empty())
        return;
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    state.counters["max_ms"] = ms.back();
}
BENCHMARK(BM_TcpCommandLatency)->Iterations(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return run_benchmarks<QCoreApplication>(argc, argv);
}
