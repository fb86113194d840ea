#include "ui/main_window.h"

#include "core/utils.h"

MainWindow::MainWindow(ConfigManager &config_, Logger &logger_, QWidget *parent)
    : QMainWindow(parent)
    , config(config_)
    , logger(logger_)
{
    setWindowTitle(QStringLiteral("无人机控制软件"));
    resize(1400, 900);
    logger.info(QStringLiteral("主窗口初始化完成"));
}
