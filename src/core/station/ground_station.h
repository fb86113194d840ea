// The services of one run of the station, without widgets: the flight link, its recorder and replay, the
// broker publisher (when sharing is on) and (for a station with a window) the video manager. The window binds
// its widgets to them; the headless relay runs them alone. Its owner shuts them down in order at exit.
#pragma once

#include <QObject>

#include <memory>

class ConfigManager;
class FlightLink;
class FlightRecorder;
class FlightReplay;
class Logger;
class TelemetryPublisher;
class VideoStreamManager;

class GroundStation : public QObject
{
    Q_OBJECT

public:
    enum class Parts
    {
        flight, // link, recorder and replay
        flight_and_video,
    };

    // Throws std::runtime_error when the video manager cannot create the photo folder.
    GroundStation(ConfigManager &config, Logger &logger, Parts parts, QObject *parent = nullptr);
    ~GroundStation() override;

    // At exit: the link and its timers, the recorder (its file finished), the video (recordings finished),
    // the recognition child; then "程序退出" in the log. Later calls do nothing.
    void shutdown();

    ConfigManager &config;
    Logger &logger;
    FlightLink *const flight_link;
    FlightRecorder *const flight_recorder;
    FlightReplay *const flight_replay;
    // Null for a station without video.
    VideoStreamManager *video_manager() const { return _video_manager.get(); }
    // The broker publisher while mqtt.enabled is on and its settings work; null otherwise.
    TelemetryPublisher *publisher() const { return _publisher; }

private:
    std::unique_ptr<VideoStreamManager> _video_manager;
    TelemetryPublisher *_publisher = nullptr;
    bool _shut_down = false;
};
