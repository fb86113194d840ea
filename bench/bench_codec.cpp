// Codec throughput on a realistic mixed stream: A/B/C frames with stray bytes, fed in random chunk sizes.
#include "core/link/protocol.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

std::vector<QByteArray> make_chunks(size_t total_bytes)
{
    std::mt19937 rng(42);
    // At 230400 baud a 10 ms pass reads at most about 230 bytes, so chunks range up to that size.
    std::uniform_int_distribution<int> value(-180, 180), kind(0, 9), chunk(1, 256);
    QByteArray stream;
    while (static_cast<size_t>(stream.size()) < total_bytes) {
        switch (kind(rng)) {
        case 0:
            stream += "{A0:0:" + QByteArray::number(value(rng) & 127) + ":" + QByteArray::number(value(rng))
                + "}$";
            break;
        case 1:
            stream += "{C1500:" + QByteArray::number(11000 + value(rng)) + ":0}$";
            break;
        case 2:
            stream += "\r\n~";
            break;
        default:
            stream += "{B" + QByteArray::number(value(rng)) + ":" + QByteArray::number(value(rng)) + ":"
                + QByteArray::number(value(rng)) + "}$";
        }
    }
    std::vector<QByteArray> chunks;
    for (int at = 0; at < stream.size();) {
        const int size = chunk(rng);
        chunks.push_back(stream.mid(at, size));
        at += size;
    }
    return chunks;
}

void BM_ParseMixedStream(benchmark::State &state)
{
    const auto chunks = make_chunks(1 << 20);
    int64_t bytes = 0;
    for (const auto &c : chunks)
        bytes += c.size();
    for (auto _ : state) {
        ProtocolParser parser;
        size_t frames = 0;
        for (const auto &c : chunks)
            frames += static_cast<size_t>(parser.parse_data(c).size());
        benchmark::DoNotOptimize(frames);
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_ParseMixedStream)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
