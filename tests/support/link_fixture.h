// A flight link without a window, with its own settings (written from `config_json`) and log in a scratch
// folder. For the tests and benchmarks of the link, the recorder and replay.
#pragma once

#include "core/link/flight_link.h"
#include "core/shared/utils.h"
#include "log_lines.h"

#include <QFile>
#include <QTemporaryDir>

#include <memory>

struct LinkFixture
{
    explicit LinkFixture(const QByteArray &config_json = "{}")
    {
        QFile file(dir.filePath("config.json"));
        file.open(QIODevice::WriteOnly);
        file.write(config_json);
        file.close();
        config = std::make_unique<ConfigManager>(dir.filePath("config.json"));
        logger = std::make_unique<Logger>(dir.filePath("logs"));
        link = std::make_unique<FlightLink>(*logger);
    }

    // Opens the link with the settings of this fixture's config.json.
    bool connect(const QString &port) { return link->connect_port(port, read_link_settings(*config)); }

    QStringList log() const { return log_lines(*logger); }

    QTemporaryDir dir;
    std::unique_ptr<ConfigManager> config;
    std::unique_ptr<Logger> logger;
    std::unique_ptr<FlightLink> link;
};
