// How long the window's thread is ever held: a 5 ms timer ticks on it through a scripted session (connect,
// fly, Wi-Fi scan and join with the stand-in tools, the simulated camera's stream, a recording, a
// recognition job, disconnect everything, close), and the gaps between its ticks are the stalls an operator
// would see as a frozen picture or plot. Prints the longest gap and the 99th percentile, in all and per step.
// Goal: longest ≤ 50 ms, p99 ≤ 10 ms.
#include "bench_support.h"
#include "core/wifi/wifi_manager.h"
#include "ui/main_window.h"
#include "ui/pages/home_page.h"
#include "ui/pages/realtime_data_page.h"
#include "ui/panels/status_panel.h"
#include "ui/panels/video_panel.h"

#include "pty_peer.h"
#include "sim_camera.h"
#include "station.h"
#include "test_paths.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

namespace {

// Gaps between ticks of a 5 ms timer on the GUI thread, filed under the step that was running.
class StallMeter
{
public:
    StallMeter()
    {
        _timer.setTimerType(Qt::PreciseTimer);
        _timer.setInterval(5);
        QObject::connect(&_timer, &QTimer::timeout, [this] {
            const qint64 now = _clock.nsecsElapsed();
            _steps.back().gaps_ms.push_back(double(now - _last) / 1e6);
            _last = now;
        });
        _clock.start();
        _last = _clock.nsecsElapsed();
        _timer.start();
    }

    void step(const char *name)
    {
        _steps.push_back({ name, {} });
        std::printf("step: %s\n", name);
        std::fflush(stdout);
    }

    void report() const
    {
        std::vector<double> all;
        std::printf("%-28s %8s %10s %10s\n", "step", "ticks", "p99 ms", "longest ms");
        for (const Step &s : _steps) {
            print(s.name, s.gaps_ms);
            all.insert(all.end(), s.gaps_ms.begin(), s.gaps_ms.end());
        }
        print("whole session", all);
    }

private:
    struct Step
    {
        const char *name;
        std::vector<double> gaps_ms;
    };

    static void print(const char *name, std::vector<double> gaps)
    {
        if (gaps.empty())
            return;
        std::sort(gaps.begin(), gaps.end());
        const double p99 = gaps[std::min(gaps.size() - 1, std::size_t(double(gaps.size()) * 0.99))];
        std::printf("%-28s %8zu %10.1f %10.1f\n", name, gaps.size(), p99, gaps.back());
    }

    QTimer _timer;
    QElapsedTimer _clock;
    qint64 _last = 0;
    std::vector<Step> _steps { { "window shown", {} } };
};

void require(bool ok, const char *what)
{
    if (ok)
        return;
    std::fprintf(stderr, "bench_gui_stall: %s did not happen\n", what);
    std::exit(1);
}

// The sample model package beside the executable, where the station looks for it.
void place_model()
{
    const QDir model(QCoreApplication::applicationDirPath() + QStringLiteral("/model"));
    QDir().mkpath(model.path());
    for (const QString &name : { QStringLiteral("run.py"), QStringLiteral("runConfig.ini") }) {
        QFile::remove(model.filePath(name));
        QFile::copy(source_dir() + QStringLiteral("/examples/model/") + name, model.filePath(name));
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QTemporaryDir tools;
    // The stand-ins start through "python3": link the real one so that no wrapper slows them.
    QFile::link(QStringLiteral(GS_PYTHON), tools.filePath(QStringLiteral("python3")));
    qputenv("PATH", (tools.path() + ":" + source_dir() + "/sim/wifi:" + qgetenv("PATH")).toUtf8());
    qputenv("GS_SIM_WIFI_STATE", tools.filePath(QStringLiteral("joined")).toUtf8());
    qputenv("GS_PYTHON", GS_PYTHON);
    place_model();

    SimCamera camera;
    require(camera.port > 0, "the simulated camera's start");
    PtyPeer peer;
    // The window's start has a benchmark of its own (startup.py): the meter starts once it is shown.
    auto s = std::make_unique<Station>(
        QStringLiteral(R"({"video": {"ip": "127.0.0.1", "port": %1}})").arg(camera.port).toUtf8());
    s->window->show();
    run_events_for(500);
    StallMeter meter;

    meter.step("connect the link");
    s->window->home_page()->port_combo->clear();
    s->window->home_page()->port_combo->setEditText(peer.device());
    s->window->toggle_serial_connection();
    require(
        run_until(
            [&] { return s->window->status_panel()->status_label()->text() == QStringLiteral("● 已连接"); },
            10000),
        "the link's connection");
    std::atomic<bool> streaming { true };
    std::thread frames([&] {
        for (int n = 0; streaming; ++n) {
            peer.write(n % 2 ? "{A1:2:" + QByteArray::number(n % 360) + ":0}$" : "{B80:0:0:0}$");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    run_events_for(1000);

    meter.step("fly");
    s->window->send_takeoff();
    for (const char *letter : { "A", "C", "B", "D" }) {
        s->window->send_direction_command(QString::fromLatin1(letter));
        run_events_for(250);
    }
    s->window->send_landing();
    run_events_for(500);

    meter.step("Wi-Fi scan");
    s->window->scan_wifi_networks();
    require(
        run_until([&] { return s->window->video_panel()->wifi_combo()->isEnabled(); }, 15000), "the scan");

    meter.step("Wi-Fi join and stream");
    s->window->video_panel()->wifi_combo()->setCurrentIndex(
        s->window->video_panel()->wifi_combo()->findData(QStringLiteral("Drone-CAM-7F3A")));
    s->window->video_panel()->password_edit()->setText(QStringLiteral("12345678"));
    s->window->toggle_video_connection();
    require(
        run_until(
            [&] { return !s->window->realtime_data_page()->video_label->pixmap(Qt::ReturnByValue).isNull(); },
            20000),
        "the stream's first picture");
    run_events_for(1000);

    meter.step("recording");
    s->window->toggle_recording();
    run_events_for(2000);
    s->window->toggle_recording();
    run_events_for(500);

    meter.step("recognition job");
    s->window->realtime_data_page()->on_detect_clicked();
    require(run_until(
                [&] {
                    const QString status = s->window->realtime_data_page()->status_label->text();
                    return status.startsWith(QStringLiteral("检测完成"))
                        || status.startsWith(QStringLiteral("检测失败"));
                },
                60000),
        "the recognition job's answer");
    std::printf("recognition: %s\n", qPrintable(s->window->realtime_data_page()->status_label->text()));

    meter.step("disconnect everything");
    s->window->toggle_video_connection();
    s->window->toggle_serial_connection();
    run_events_for(1000);

    meter.step("close");
    s->window->close();
    s.reset();
    run_events_for(200);
    streaming = false;
    frames.join();

    meter.report();
    return 0;
}
