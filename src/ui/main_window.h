// The ground station's main window.
#pragma once

#include <QMainWindow>

class ConfigManager;
class Logger;

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    MainWindow(ConfigManager &config, Logger &logger, QWidget *parent = nullptr);

    ConfigManager &config;
    Logger &logger;
};
