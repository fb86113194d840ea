// A main window built in a scratch working directory (settings, logs and photos land there), with its
// message boxes recorded as "kind|title|text" instead of shown. For tests that link groundstation_ui.
#pragma once

#include "core/shared/utils.h"
#include "core/station/ground_station.h"
#include "log_lines.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

struct Station
{
    // `working_dir` replaces the scratch directory, for a test that prepares files there.
    explicit Station(const QByteArray &config_json = "{}", const QString &working_dir = QString())
    {
        previous_dir = QDir::currentPath();
        QDir::setCurrent(working_dir.isEmpty() ? dir.path() : working_dir);
        QFile file(QStringLiteral("config.json"));
        file.open(QIODevice::WriteOnly);
        file.write(config_json);
        file.close();
        dialogs::set_recorder(
            [this](const dialogs::Shown &box) { boxes << box.kind + "|" + box.title + "|" + box.text; });
        config = std::make_unique<ConfigManager>();
        logger = std::make_unique<Logger>();
        ground_station
            = std::make_unique<GroundStation>(*config, *logger, GroundStation::Parts::flight_and_video);
        window = std::make_unique<MainWindow>(*ground_station);
    }
    ~Station()
    {
        window.reset();
        ground_station.reset();
        dialogs::set_recorder(nullptr);
        dialogs::set_file_answerer(nullptr);
        QDir::setCurrent(previous_dir);
    }
    Station(const Station &) = delete;
    Station &operator=(const Station &) = delete;

    QStringList log_lines() const { return ::log_lines(*logger); }

    QTemporaryDir dir;
    QString previous_dir;
    QStringList boxes;
    std::unique_ptr<ConfigManager> config;
    std::unique_ptr<Logger> logger;
    std::unique_ptr<GroundStation> ground_station;
    std::unique_ptr<MainWindow> window;
};
