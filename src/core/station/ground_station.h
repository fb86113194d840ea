// The services of one run of the station, without widgets: the flight link and its recorder, the broker
// publisher (when sharing is on), who commands the aircraft (the operator at the link or a remote seat, and
// the seats' signed commands from the broker when control.enabled) and, for a station with a window, the
// video manager, the flying input (keys and controllers turned into commands), the game controller reader
// and the recognition settings. The window binds its widgets to them; the headless relay runs the flight
// services alone and sends only what the seats it may trust give. Its owner shuts them down in order at
// exit.
#pragma once

#include "core/input/input.h"
#include "core/link/flight_link.h"
#include "core/share/control_protocol.h"
#include "core/share/telemetry_publisher.h"

#include <QObject>

#include <memory>

class ConfigManager;
class ControlInbox;
class FlightRecorder;
class PilotInCommand;
class GamepadReader;
class Logger;
class VideoStreamManager;

class GroundStation : public QObject
{
    Q_OBJECT

public:
    enum class Parts
    {
        flight, // link and recorder
        flight_and_video, // and the flying input, the controller and the recognition settings
    };

    // Throws std::runtime_error when the video manager cannot create the photo folder.
    GroundStation(ConfigManager &config, Logger &logger, Parts parts, QObject *parent = nullptr);
    ~GroundStation() override;

    // At exit: the controller reader, the link and its timers, the recorder (its file finished), the video
    // (recordings finished), the recognition child; then "程序退出" in the log. Later calls do nothing.
    void shutdown();

    ConfigManager &config;
    Logger &logger;
    // The subtitle beside a recording for the link as it is now: attitude, battery and link state, or only
    // the state ("数据中断", "未连接"...) while the link brings no numbers.
    static QString subtitle_line(const FlightLink &link);

    FlightLink *const flight_link;
    FlightRecorder *const flight_recorder;
    // Null for a station without video.
    VideoStreamManager *video_manager() const { return _video_manager.get(); }
    // The broker publisher while mqtt.enabled is on and its settings work; null otherwise.
    TelemetryPublisher *publisher() const { return _publisher; }
    // Who commands the aircraft: a window's operator unless a seat was handed control; a relay's nobody
    // unless a seat in control.auto_grant asked for it.
    PilotInCommand *pilot_in_command() const { return _pilot; }
    // The seats' control messages, while remote control is on (control.enabled, the broker publisher and
    // the seats' keys all work); null otherwise.
    ControlInbox *control_inbox() const { return _inbox; }

    // The keys and controller settings (input.*), read once; their problems are logged.
    const KeyMap key_map;
    // Held keys and sticks turned into commands, sent through the link. Null for a station without video.
    FlightInput *flight_input() const { return _flight_input; }
    // The game controller reader, started a moment after the station unless input.gamepad is off; null
    // before that, when off, and after shutdown.
    GamepadReader *gamepad_reader() const { return _gamepad_reader; }

signals:
    // The link did not take a command from a key or a controller, and why.
    void command_refused(FlightLink::Refusal refusal);
    void gamepad_connected(const QString &name);
    void gamepad_disconnected(const QString &name);
    // A seat's command went to the aircraft, or was refused by the link (`sent` false).
    void remote_command(const QString &seat, Command command, bool sent);

private:
    void _start_gamepad();
    void _stop_gamepad();
    void _start_control(const SharingSettings &sharing, const QString &keys_dir);
    void _on_verified(const ControlVerifier::Verdict &verdict);

    std::unique_ptr<VideoStreamManager> _video_manager;
    FlightInput *_flight_input = nullptr;
    GamepadReader *_gamepad_reader = nullptr;
    TelemetryPublisher *_publisher = nullptr;
    PilotInCommand *_pilot = nullptr;
    ControlInbox *_inbox = nullptr;
    bool _shut_down = false;
};
