#include "core/utils.h"
#include "core/video_engine.h"
#include "ui/main_window.h"
#include "ui/platform.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

int main(int argc, char *argv[])
{
    reuse_large_frame_buffers();
    // Only effective before the application object exists; the window turns on high-DPI pixmaps.
    if (platform::is_windows())
        QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    // No widget here draws with OpenGL. Without this every top-level window is made OpenGL-capable, and on
    // X11 its first show() loads the GLX integration and the whole OpenGL driver (0.1-0.2 s of start-up).
    QApplication::setAttribute(Qt::AA_ForceRasterWidgets);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("无人机控制软件"));
    QApplication::setApplicationVersion(QStringLiteral("1.0.0"));

    std::unique_ptr<Logger> logger;
    try {
        logger = std::make_unique<Logger>();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    const QString rule(50, QLatin1Char('='));
    logger->info(rule);
    logger->info(QStringLiteral("无人机上位机控制软件启动"));
    logger->info(rule);
    ConfigManager config(QStringLiteral("config.json"), logger.get());

    std::unique_ptr<MainWindow> window;
    try {
        window = std::make_unique<MainWindow>(config, *logger);
    } catch (const std::exception &e) {
        // A page that cannot be built (the model folder was missing) ends start-up with its message.
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    window->show();
    const int code = QApplication::exec();
    window.reset();
    // A worker still blocked in a device call must not see its objects destroyed under it.
    if (!wait_for_retired_workers(2000)) {
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}
