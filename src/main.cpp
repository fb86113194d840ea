#include "core/record/flight_index.h"
#include "core/record/flight_timeline.h"
#include "core/shared/utils.h"
#include "core/station/ground_station.h"
#include "core/station/headless_relay.h"
#include "core/video/video_engine.h"
#include "ui/main_window.h"
#include "ui/platform.h"

#include <QApplication>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

// A request to end from outside (logout, kill, Ctrl-C) closes every window as the operator would, so the
// close path logs its last line and the program ends with the status of a normal close. Without a window
// it ends the event loop, and the relay shuts the station down the same way.
bool _headless = false;

void _close_all_windows()
{
    if (_headless)
        QCoreApplication::quit();
    else
        QApplication::closeAllWindows();
}

#ifdef Q_OS_WIN
BOOL WINAPI _on_console_event(DWORD)
{
    QMetaObject::invokeMethod(qApp, &_close_all_windows, Qt::QueuedConnection);
    return TRUE;
}

void _close_on_exit_requests()
{
    SetConsoleCtrlHandler(_on_console_event, TRUE);
}
#else
int _signal_pipe[2] = { -1, -1 };

// Async-signal-safe only: one byte into a non-blocking pipe that the GUI thread watches.
void _on_exit_signal(int)
{
    const int saved_errno = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(_signal_pipe[1], &byte, 1);
    errno = saved_errno;
}

void _close_on_exit_requests()
{
    if (::pipe(_signal_pipe) != 0)
        return;
    for (const int fd : _signal_pipe) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
    }
    auto *notifier = new QSocketNotifier(_signal_pipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [notifier] {
        // Once is enough: a second signal while the windows close must not close them again.
        notifier->setEnabled(false);
        _close_all_windows();
    });
    struct sigaction action
    {
    };
    action.sa_handler = _on_exit_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}
#endif

void _name_application()
{
    QCoreApplication::setApplicationName(QStringLiteral("无人机控制软件"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
}

// The log with its start lines, or nothing (the reason printed) when its folder cannot be written.
std::unique_ptr<Logger> _start_log()
{
    std::unique_ptr<Logger> logger;
    try {
        logger = std::make_unique<Logger>();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return nullptr;
    }
    const QString rule(50, QLatin1Char('='));
    logger->info(rule);
    logger->info(QStringLiteral("无人机上位机控制软件启动"));
    logger->info(rule);
    return logger;
}

// Ends the process once retired workers are over, or names the one that held the exit.
int _finish(int code)
{
    // A worker still blocked in a device call must not see its objects destroyed under it.
    if (!wait_for_retired_workers(2000)) {
        // Names the thread that held the exit; the log file keeps its lines.
        print_line(QStringLiteral("警告：退出时线程仍未结束: ")
            + running_retired_workers().join(QStringLiteral(", ")));
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}

// --headless [--link ADDRESS]: the relay, without a window and without a display.
int _run_headless(int argc, char *argv[], const QString &link)
{
    QCoreApplication app(argc, argv);
    _name_application();
    _headless = true;
    _close_on_exit_requests();

    const std::unique_ptr<Logger> logger = _start_log();
    if (!logger)
        return 1;
    ConfigManager config(QStringLiteral("config.json"), logger.get());
    int code = 1;
    {
        GroundStation station(config, *logger, GroundStation::Parts::flight);
        HeadlessRelay relay(station, link.isEmpty() ? config.get_text("serial.port", QString()) : link);
        if (relay.start())
            code = QCoreApplication::exec();
        relay.stop();
        station.shutdown();
    }
    return _finish(code);
}

// --flights [FOLDER]: one JSON line per flight record in FOLDER (by default where the station records),
// newest first; warnings about damaged records on standard error. No window and no display.
int _list_flights(int argc, char *argv[], const QString &folder)
{
    QCoreApplication app(argc, argv);
    _name_application();
    const ConfigManager config(QStringLiteral("config.json"));
    FlightIndex index(folder.isEmpty() ? config.get_text("record.dir", QStringLiteral("logs")) : folder,
        config.get_text("data.save_path", QStringLiteral("data")),
        int(std::max<qint64>(1, config.get_integer("serial.stale_after_ms", 1500))));
    std::vector<FlightSummary> flights;
    try {
        flights = index.refresh();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
    if (!index.index_problem().isEmpty())
        std::fprintf(stderr, "%s\n",
            (QStringLiteral("警告：无法使用飞行索引: ") + index.index_problem()).toUtf8().constData());
    for (const FlightSummary &flight : flights) {
        for (const QString &warning : flight.warnings)
            std::fprintf(stderr, "%s\n",
                QStringLiteral("警告：%1: %2").arg(flight.file, warning).toUtf8().constData());
        std::printf("%s\n", flight_json(flight).dump().c_str());
    }
    return 0;
}

// --review FLIGHT.csv [--at SECONDS]: the flight to open for review and where, from the arguments; Qt's own
// arguments (for example -platform) pass through. False when they are not well formed.
struct ReviewRequest
{
    QString path;
    double at_seconds = 0;
};

bool _review_request(int argc, char *argv[], std::optional<ReviewRequest> &request)
{
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--review")) {
            if (request || i + 1 >= argc)
                return false;
            request = ReviewRequest { QString::fromLocal8Bit(argv[++i]), 0 };
        } else if (!std::strcmp(argv[i], "--at")) {
            bool ok = false;
            const double at = i + 1 < argc ? QString::fromLocal8Bit(argv[++i]).toDouble(&ok) : 0;
            if (!request || !ok || !std::isfinite(at) || at < 0)
                return false;
            request->at_seconds = at;
        }
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc > 1 && !std::strcmp(argv[1], "--flights")) {
        if (argc > 3) {
            std::fprintf(stderr, "用法: groundstation --flights [文件夹]\n");
            return 2;
        }
        return _list_flights(argc, argv, argc == 3 ? QString::fromLocal8Bit(argv[2]) : QString());
    }
    // Without --headless every argument is Qt's (for example -platform); with it, only --link is known.
    const bool headless
        = std::any_of(argv + 1, argv + argc, [](const char *a) { return !std::strcmp(a, "--headless"); });
    QString link;
    for (int i = 1; headless && i < argc; ++i) {
        if (!std::strcmp(argv[i], "--headless"))
            continue;
        if (!std::strcmp(argv[i], "--link") && i + 1 < argc && link.isEmpty()) {
            link = QString::fromLocal8Bit(argv[++i]);
            continue;
        }
        std::fprintf(stderr, "用法: groundstation --headless [--link 地址]\n");
        return 2;
    }
    if (headless)
        return _run_headless(argc, argv, link);
    std::optional<ReviewRequest> review;
    if (!_review_request(argc, argv, review)) {
        std::fprintf(stderr, "用法: groundstation --review 飞行记录.csv [--at 秒]\n");
        return 2;
    }

    reuse_large_frame_buffers();
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    // Only effective before the application object exists; the window turns on high-DPI pixmaps. Qt 6
    // always scales.
    if (platform::is_windows())
        QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
#endif
    // No widget here draws with OpenGL. Without this every top-level window is made OpenGL-capable, and on
    // X11 its first show() loads the GLX integration and the whole OpenGL driver (0.1-0.2 s of start-up).
    QApplication::setAttribute(Qt::AA_ForceRasterWidgets);
    QApplication app(argc, argv);
    _name_application();
    // Early, so that a request during start-up waits in the pipe and closes the window once it is shown.
    _close_on_exit_requests();

    const std::unique_ptr<Logger> logger = _start_log();
    if (!logger)
        return 1;
    ConfigManager config(QStringLiteral("config.json"), logger.get());
    // Read before anything starts: a flight that cannot be reviewed ends the program at once.
    std::shared_ptr<FlightTimeline> timeline;
    if (review) {
        QString error;
        timeline = read_flight_timeline(review->path, config, *logger, &error);
        if (!timeline) {
            std::fprintf(stderr, "%s\n",
                QStringLiteral("无法打开飞行记录 %1: %2").arg(review->path, error).toUtf8().constData());
            return 2;
        }
    }

    std::unique_ptr<GroundStation> station;
    std::unique_ptr<MainWindow> window;
    try {
        station = std::make_unique<GroundStation>(config, *logger, GroundStation::Parts::flight_and_video);
        window = std::make_unique<MainWindow>(*station);
    } catch (const std::exception &e) {
        // A page that cannot be built (the model folder was missing) ends start-up with its message.
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    window->show();
    if (timeline)
        window->open_review(timeline, timeline->start_ms() + qRound64(review->at_seconds * 1000.0));
    const int code = QApplication::exec();
    window.reset();
    station.reset();
    return _finish(code);
}
