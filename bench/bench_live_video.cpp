// The live video page in a shown 1600x1000 window (run under xvfb-run): frames displayed per second,
// process CPU, and glass-to-glass latency — from the camera's capture stamp in each frame to the moment
// the page has set that frame on its label — plain, while recording, and with the GUI thread blocked for
// 2 s in every 6 (as by a Wi-Fi scan's network check), and recording beside two processes that spin one
// core each; at 640x480, 1280x720, 1920x1080 and 3840x2160. The CPU is also given per thread: the GUI
// thread, the video worker (reading and decoding), the recording's file writer. When ffplay is on PATH it
// shows the same stream side by side and its CPU is reported too. Seconds per run:
// GS_BENCH_STREAM_SECONDS (default 20).
// BM_ReturnToFrames: from the camera's return after a 2 s drop to the first frame shown again.
#include "bench_support.h"
#include "core/shared/utils.h"
#include "core/station/ground_station.h"
#include "core/video/video_engine.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"
#include "ui/pages/realtime_data_page.h"
#include "ui/panels/video_panel.h"

#include <QApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

#include <unistd.h>

namespace {

enum Mode
{
    plain = 0,
    recording = 1,
    busy_gui = 2,
    // Recording with two processes spinning beside the station, one per core here.
    recording_beside_hogs = 3,
};

// CPU seconds used so far by the process or thread whose /proc stat file this is.
double stat_cpu_seconds(const QString &path)
{
    QFile stat(path);
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = stat.readAll().split(')').last().trimmed().split(' ');
    // Fields after the command: state is the first, utime the 12th, stime the 13th.
    return double(fields.value(11).toLongLong() + fields.value(12).toLongLong())
        / double(sysconf(_SC_CLK_TCK));
}

// CPU seconds this process's threads of the given name have used so far (the GUI thread: "main"), from
// /proc: how the cost splits between the window and the video worker.
double thread_cpu_seconds(const QString &name)
{
    double total = 0;
    const QString self = QString::number(QCoreApplication::applicationPid());
    for (const QString &task :
        QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (!comm.open(QIODevice::ReadOnly))
            continue;
        const QString thread = QString::fromUtf8(comm.readAll()).trimmed();
        if (name == QLatin1String("main") ? task != self : thread != name)
            continue;
        total += stat_cpu_seconds(QStringLiteral("/proc/self/task/%1/stat").arg(task));
    }
    return total;
}

// CPU seconds a child process has used so far, from /proc.
double process_cpu_seconds(qint64 pid)
{
    return stat_cpu_seconds(QStringLiteral("/proc/%1/stat").arg(pid));
}

// With GS_BENCH_FFMPEG_CAMERA=1 the camera is FFmpeg's own test picture encoded to MJPEG and served by
// ffmpeg itself: the simulated camera (Python) cannot encode 4K at 30 frames a second on a small machine.
// It serves one client (no ffplay beside) and stamps no capture time (no latency figures).
bool ffmpeg_camera()
{
    return qEnvironmentVariableIntValue("GS_BENCH_FFMPEG_CAMERA") == 1;
}

int start_camera(QProcess &camera, int width, int height)
{
    if (ffmpeg_camera()) {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        const int port = probe.serverPort();
        probe.close();
        camera.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        camera.start("ffmpeg",
            { "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                QStringLiteral("testsrc2=size=%1x%2:rate=30").arg(width).arg(height), "-c:v", "mjpeg", "-q:v",
                "5", "-f", "mpjpeg", "-listen", "1",
                QStringLiteral("http://127.0.0.1:%1/stream").arg(port) });
        camera.waitForStarted();
        QThread::msleep(1000);
        return port;
    }
    camera.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    camera.start(QStringLiteral(GS_PYTHON),
        { QStringLiteral(GS_SOURCE_DIR "/sim/camera.py"), "--port", "0", "--width", QString::number(width),
            "--height", QString::number(height) });
    camera.waitForReadyRead(10000);
    return QString::fromUtf8(camera.readLine()).trimmed().section(' ', 1).toInt();
}

void command(QProcess &camera, const QByteArray &word)
{
    camera.write(word + '\n');
    camera.waitForBytesWritten(1000);
    while (camera.waitForReadyRead(5000)) {
        if (camera.readLine().trimmed() == "ok " + word)
            return;
    }
}

void BM_LiveVideoPage(benchmark::State &state)
{
    const int width = int(state.range(0)), height = int(state.range(1));
    const Mode mode = Mode(state.range(2));
    QProcess camera;
    const int port = start_camera(camera, width, height);

    QTemporaryDir dir;
    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir.path());
    QDir().mkpath(QCoreApplication::applicationDirPath() + "/model");
    dialogs::set_recorder([](const dialogs::Shown &) {});
    ConfigManager config;
    Logger logger;
    for (auto _ : state) {
        GroundStation station(config, logger, GroundStation::Parts::flight_and_video);
        MainWindow window(station);
        window.show();
        window.findChild<QListWidget *>("navigation")->setCurrentRow(1);
        window.video_panel()->ip_edit()->setText("127.0.0.1");
        window.video_panel()->port_edit()->setText(QString::number(port));
        // As if the camera's network had just been joined.
        window.on_wifi_connected(true, QString());

        std::vector<double> latency_ms;
        int shown = 0;
        QObject::connect(window.station().video_manager(), &VideoStreamManager::frame_ready, &window,
            [&](const QImage &frame) {
                // Runs right after the page's own slot has set this frame on the label.
                const quint32 now = quint32(QDateTime::currentMSecsSinceEpoch() & 0xFFFFFFFF);
                if (!ffmpeg_camera())
                    latency_ms.push_back(
                        double(qint32(now - frame_stamp_ms(frame, double(frame.width()) / width))));
                ++shown;
            });
        run_events_for(3000);
        if (mode == recording || mode == recording_beside_hogs)
            window.realtime_data_page()->record_btn->click();
        std::vector<std::unique_ptr<QProcess>> hogs;
        if (mode == recording_beside_hogs) {
            for (int i = 0; i < 2; ++i) {
                hogs.push_back(std::make_unique<QProcess>());
                hogs.back()->setStandardOutputFile(QProcess::nullDevice());
                hogs.back()->start("yes", QStringList());
            }
        }
        QTimer busy;
        busy.setInterval(6000);
        QObject::connect(&busy, &QTimer::timeout, [] { QThread::msleep(2000); });
        if (mode == busy_gui)
            busy.start();
        QProcess ffplay;
        if (!ffmpeg_camera() && !QStandardPaths::findExecutable("ffplay").isEmpty()) {
            ffplay.start("ffplay",
                { "-fflags", "nobuffer", "-flags", "low_delay", "-framedrop", "-loglevel", "quiet",
                    QStringLiteral("http://127.0.0.1:%1/stream").arg(port) });
            ffplay.waitForStarted();
            run_events_for(2000);
        }
        const int seconds = qEnvironmentVariableIntValue("GS_BENCH_STREAM_SECONDS") > 0
            ? qEnvironmentVariableIntValue("GS_BENCH_STREAM_SECONDS")
            : 20;
        const int shown_before = shown;
        latency_ms.clear();
        const double cpu_before = cpu_seconds();
        const double gui_before = thread_cpu_seconds("main");
        const double worker_before = thread_cpu_seconds("VideoStream");
        const double writer_before = thread_cpu_seconds("VideoRecorder");
        const double ffplay_before = process_cpu_seconds(ffplay.processId());
        const int replaced_before = window.station().video_manager()->replaced_frames();
        QElapsedTimer wall;
        wall.start();
        run_events_for(seconds * 1000);
        const double elapsed = double(wall.elapsed()) / 1000.0;
        state.counters["fps_shown"] = double(shown - shown_before) / elapsed;
        state.counters["cpu_percent_of_one_core"] = 100.0 * (cpu_seconds() - cpu_before) / elapsed;
        state.counters["gui_thread_percent"] = 100.0 * (thread_cpu_seconds("main") - gui_before) / elapsed;
        state.counters["video_worker_percent"]
            = 100.0 * (thread_cpu_seconds("VideoStream") - worker_before) / elapsed;
        state.counters["file_writer_percent"]
            = 100.0 * (thread_cpu_seconds("VideoRecorder") - writer_before) / elapsed;
        for (const auto &hog : hogs) {
            hog->kill();
            hog->waitForFinished();
        }
        state.counters["replaced_frames"]
            = window.station().video_manager()->replaced_frames() - replaced_before;
        if (ffplay.state() == QProcess::Running) {
            state.counters["ffplay_cpu_percent"]
                = 100.0 * (process_cpu_seconds(ffplay.processId()) - ffplay_before) / elapsed;
            ffplay.kill();
            ffplay.waitForFinished();
        }
        busy.stop();
        state.counters["latency_ms_median"] = percentile(latency_ms, 50);
        state.counters["latency_ms_p95"] = percentile(latency_ms, 95);
        state.counters["latency_ms_p99"] = percentile(latency_ms, 99);
        window.close();
    }
    dialogs::set_recorder(nullptr);
    QDir::setCurrent(previous);
    camera.kill();
    camera.waitForFinished();
}
BENCHMARK(BM_LiveVideoPage)
    ->ArgNames({ "width", "height", "mode" })
    ->Args({ 640, 480, plain })
    ->Args({ 1280, 720, plain })
    ->Args({ 1280, 720, recording })
    ->Args({ 1280, 720, busy_gui })
    ->Args({ 1280, 720, recording_beside_hogs })
    ->Args({ 1920, 1080, plain })
    ->Args({ 3840, 2160, plain })
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

void BM_ReturnToFrames(benchmark::State &state)
{
    QProcess camera;
    const int port = start_camera(camera, 1280, 720);
    QTemporaryDir dir;
    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir.path());
    ConfigManager config;
    Logger logger;
    VideoStreamManager manager(config, logger);
    QElapsedTimer since_back;
    std::vector<double> seconds;
    bool waiting = false;
    QEventLoop loop;
    QObject::connect(&manager, &VideoStreamManager::frame_ready, &manager, [&] {
        if (!waiting)
            return;
        waiting = false;
        seconds.push_back(double(since_back.elapsed()) / 1000.0);
        loop.quit();
    });
    manager.connect("http", "127.0.0.1", port, "", "", "/stream");
    run_events_for(2000);
    for (auto _ : state) {
        for (int outage = 0; outage < 5; ++outage) {
            command(camera, "drop");
            // Outages of 2 to 4 s, so the return falls at different points of the pauses.
            run_events_for(2000 + 500 * outage);
            command(camera, "back");
            since_back.start();
            waiting = true;
            QTimer::singleShot(20000, &loop, &QEventLoop::quit);
            loop.exec();
            run_events_for(1000);
        }
    }
    state.counters["return_s_median"] = percentile(seconds, 50);
    state.counters["return_s_max"] = percentile(seconds, 100);
    manager.disconnect();
    QDir::setCurrent(previous);
    camera.kill();
    camera.waitForFinished();
}
BENCHMARK(BM_ReturnToFrames)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    reuse_large_frame_buffers();
    return run_benchmarks<QApplication>(argc, argv);
}
