#include "core/station/ground_station.h"

#include "core/link/flight_link.h"
#include "core/recognition/recognition.h"
#include "core/record/recorder.h"
#include "core/record/replay.h"
#include "core/share/telemetry_publisher.h"
#include "core/shared/utils.h"
#include "core/video/video_engine.h"

#include <utility>

GroundStation::GroundStation(ConfigManager &config_, Logger &logger_, Parts parts, QObject *parent)
    : QObject(parent)
    , config(config_)
    , logger(logger_)
    , flight_link(new FlightLink(logger, this))
    , flight_recorder(new FlightRecorder(config, logger, *flight_link, this))
    , flight_replay(new FlightReplay(*flight_link, this))
    , _video_manager(
          parts == Parts::flight_and_video ? std::make_unique<VideoStreamManager>(config, logger) : nullptr)
{
    const SharingSettings sharing = read_sharing_settings(config);
    if (!sharing.enabled)
        return;
    _publisher = new TelemetryPublisher(sharing, *flight_link, logger, this);
    if (!_publisher->start()) {
        delete _publisher;
        _publisher = nullptr;
    }
}

// Without shutdown(), each service ends as its own destructor ends it, quietly; the publisher first, as it
// listens to the link.
GroundStation::~GroundStation()
{
    delete _publisher;
}

void GroundStation::shutdown()
{
    if (std::exchange(_shut_down, true))
        return;
    // A write stalled on a dead link can outlast the wait; the exit path waits for retired workers.
    flight_link->shutdown();
    flight_recorder->stop();
    if (_publisher)
        _publisher->stop();
    if (_video_manager)
        _video_manager->shutdown();
    // A recognition call cannot be interrupted; ending its Python child lets the program end at once.
    stop_recognition_host();
    logger.info(QStringLiteral("程序退出"));
}
