// The live video page in a shown 1600x1000 window (run under xvfb-run): frames displayed per second,
// process CPU, and glass-to-glass latency — from the camera's capture stamp in each frame to the moment
// the page has set that frame on its label. Seconds per run: GS_BENCH_STREAM_SECONDS (default 20).
#include "bench_support.h"
#include "core/utils.h"
#include "core/video_engine.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"
#include "ui/pages/realtime_data_page.h"

#include <QApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace {

void BM_LiveVideoPage(benchmark::State &state)
{
    const int width = int(state.range(0)), height = int(state.range(1));
    QProcess camera;
    camera.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    camera.start(QStringLiteral(GS_PYTHON),
        { QStringLiteral(GS_SOURCE_DIR "/sim/camera.py"), "--port", "0", "--width", QString::number(width),
            "--height", QString::number(height) });
    camera.waitForReadyRead(10000);
    const int port = QString::fromUtf8(camera.readLine()).trimmed().section(' ', 1).toInt();

    QTemporaryDir dir;
    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir.path());
    QDir().mkpath(QCoreApplication::applicationDirPath() + "/model");
    dialogs::set_recorder([](const dialogs::Shown &) {});
    ConfigManager config;
    Logger logger;
    for (auto _ : state) {
        MainWindow window(config, logger);
        window.show();
        window.nav_list->setCurrentRow(1);
        window.video_ip_edit->setText("127.0.0.1");
        window.video_port_edit->setText(QString::number(port));
        // As if the camera's network had just been joined.
        window.on_wifi_connected(true, QString());

        std::vector<double> latency_ms;
        int shown = 0;
        QObject::connect(window.video_manager->stream_thread, &VideoStreamThread::frame_ready, &window,
            [&](const cv::Mat &frame) {
                // Runs right after the page's own slot has set this frame on the label.
                const quint32 now = quint32(QDateTime::currentMSecsSinceEpoch() & 0xFFFFFFFF);
                latency_ms.push_back(double(qint32(now - frame_stamp_ms(frame))));
                ++shown;
            });
        run_events_for(3000);
        const int seconds = qEnvironmentVariableIntValue("GS_BENCH_STREAM_SECONDS") > 0
            ? qEnvironmentVariableIntValue("GS_BENCH_STREAM_SECONDS")
            : 20;
        const int shown_before = shown;
        latency_ms.clear();
        const double cpu_before = cpu_seconds();
        QElapsedTimer wall;
        wall.start();
        run_events_for(seconds * 1000);
        const double elapsed = double(wall.elapsed()) / 1000.0;
        state.counters["fps_shown"] = double(shown - shown_before) / elapsed;
        state.counters["cpu_percent_of_one_core"] = 100.0 * (cpu_seconds() - cpu_before) / elapsed;
        std::sort(latency_ms.begin(), latency_ms.end());
        if (!latency_ms.empty()) {
            state.counters["latency_ms_median"] = latency_ms[latency_ms.size() / 2];
            state.counters["latency_ms_p95"] = latency_ms[latency_ms.size() * 95 / 100];
        }
        window.close();
    }
    dialogs::set_recorder(nullptr);
    QDir::setCurrent(previous);
    camera.kill();
    camera.waitForFinished();
}
BENCHMARK(BM_LiveVideoPage)
    ->Args({ 640, 480 })
    ->Args({ 1280, 720 })
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    reuse_large_frame_buffers();
    return run_benchmarks<QApplication>(argc, argv);
}
