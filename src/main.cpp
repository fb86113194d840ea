#include "core/utils.h"
#include "ui/main_window.h"

#include <QApplication>

#include <cstdio>
#include <exception>
#include <memory>

int main(int argc, char *argv[])
{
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
    ConfigManager config;

    const QString rule(50, QLatin1Char('='));
    logger->info(rule);
    logger->info(QStringLiteral("无人机上位机控制软件启动"));
    logger->info(rule);

    MainWindow window(config, *logger);
    window.show();
    return QApplication::exec();
}
