// Command latency on a real pseudo-terminal: from send_data to the byte read by the peer.
// Commands are spaced by a random pause so that they meet the worker's 10 ms pass at every phase.
#include "bench_support.h"
#include "core/bluetooth_engine.h"

#include "pty_peer.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <thread>
#include <vector>

namespace {

void BM_CommandLatency(benchmark::State &state)
{
    PtyPeer peer;
    SerialManager worker(peer.device());
    worker.start();
    // Wait for the port to be open: a first byte goes through.
    worker.send_data(QByteArray("A"));
    if (peer.read_bytes(1, 5000).isEmpty()) {
        state.SkipWithError("the worker never wrote");
        return;
    }

    std::mt19937 rng(7);
    std::uniform_int_distribution<int> pause_us(0, 10000);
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

} // namespace

int main(int argc, char **argv)
{
    return run_benchmarks<QCoreApplication>(argc, argv);
}
