// Video: frames per second delivered from the simulated camera (30 fps source) and how far behind the
// live picture they are.
//
// The stream benchmarks run for GS_BENCH_STREAM_SECONDS (default 20). The camera stamps each frame with
// its capture time, so the delay is measured, not inferred: compare the mean delay over the window
// around 10 s with the mean over the last 10 s of a long run (GS_BENCH_STREAM_SECONDS=300).
#include "bench_support.h"
#include "core/video/video_engine.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QProcess>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

int stream_seconds()
{
    const int s = qEnvironmentVariableIntValue("GS_BENCH_STREAM_SECONDS");
    return s > 0 ? s : 20;
}

void BM_StreamFromSimulatedCamera(benchmark::State &state)
{
    const int width = int(state.range(0)), height = int(state.range(1));
    QProcess camera;
    camera.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    camera.start(QStringLiteral(GS_PYTHON),
        { QStringLiteral(GS_SOURCE_DIR "/sim/camera.py"), "--port", "0", "--width", QString::number(width),
            "--height", QString::number(height), "--fps", "30" });
    camera.waitForReadyRead(10000);
    const int port = QString::fromUtf8(camera.readLine()).trimmed().section(' ', 1).toInt();
    if (port <= 0) {
        state.SkipWithError("the simulated camera did not start");
        return;
    }

    for (auto _ : state) {
        VideoStreamThread worker(QStringLiteral("http://127.0.0.1:%1/stream").arg(port));
        std::mutex lock;
        std::vector<std::pair<double, double>> samples; // (seconds since first frame, delay ms)
        std::chrono::steady_clock::time_point first;
        QObject::connect(
            &worker, &VideoStreamThread::frame_ready, &worker,
            [&](const QImage &frame) {
                const auto now = std::chrono::steady_clock::now();
                const quint32 now_ms = quint32(QDateTime::currentMSecsSinceEpoch() & 0xFFFFFFFF);
                std::lock_guard<std::mutex> guard(lock);
                if (samples.empty())
                    first = now;
                samples.emplace_back(std::chrono::duration<double>(now - first).count(),
                    double(qint32(now_ms - frame_stamp_ms(frame))));
            },
            Qt::DirectConnection);
        worker.start();
        const int seconds = stream_seconds();
        std::this_thread::sleep_for(std::chrono::seconds(seconds + 2));
        worker.stop();
        worker.wait();

        std::lock_guard<std::mutex> guard(lock);
        const auto mean_delay = [&](double from, double to) {
            double sum = 0;
            int n = 0;
            for (const auto &[t, d] : samples) {
                if (t >= from && t < to) {
                    sum += d;
                    ++n;
                }
            }
            return n ? sum / n : -1.0;
        };
        const double span = samples.empty() ? 0 : samples.back().first;
        state.counters["fps"] = span > 0 ? double(samples.size() - 1) / span : 0;
        state.counters["delay_ms_at_10s"] = mean_delay(5, 15);
        state.counters["delay_ms_last_10s"] = mean_delay(span - 10, span + 1);
        state.counters["seconds"] = span;
    }
    camera.kill();
    camera.waitForFinished();
}
BENCHMARK(BM_StreamFromSimulatedCamera)
    ->Args({ 640, 480 })
    ->Args({ 1280, 720 })
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    reuse_large_frame_buffers();
    return run_benchmarks<QCoreApplication>(argc, argv);
}
