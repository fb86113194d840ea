#include "core/station/ground_station.h"

#include "core/input/gamepad.h"
#include "core/link/flight_link.h"
#include "core/recognition/recognition.h"
#include "core/record/recorder.h"
#include "core/share/control_inbox.h"
#include "core/share/control_protocol.h"
#include "core/share/pilot_in_command.h"
#include "core/share/telemetry_publisher.h"
#include "core/shared/app_folders.h"
#include "core/shared/utils.h"
#include "core/shared/workers.h"
#include "core/video/video_engine.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QTimer>

#include <utility>

namespace {

// The controller is looked for a moment after start, so loading SDL does not delay the first window.
constexpr int gamepad_start_delay_ms = 300;

QString _subtitle_text(const char *source)
{
    return QCoreApplication::translate("GroundStation", source);
}

// Attitude and battery, and where they come from; only "数据中断" while the telemetry is stale: old numbers
// over the picture would pass for the flight's.
QString _subtitle_numbers(const Telemetry &telemetry, const QString &source)
{
    if (telemetry.is_stale())
        return _subtitle_text(QT_TRANSLATE_NOOP("GroundStation", "数据中断"));
    const Attitude &attitude = telemetry.current_attitude();
    const std::optional<qint64> percent = telemetry.battery_percent();
    const QString battery = percent ? QString::number(*percent) + QLatin1Char('%') : QStringLiteral("--");
    return _subtitle_text(QT_TRANSLATE_NOOP("GroundStation", "俯仰 %1°  横滚 %2°  偏航 %3°\n电池 %4  %5"))
        .arg(attitude.pitch, 0, 'f', 1)
        .arg(attitude.roll, 0, 'f', 1)
        .arg(attitude.yaw, 0, 'f', 1)
        .arg(battery, source);
}

// A monotonic clock for the pilot-in-command rules' 3 s and 15 s.
qint64 _monotonic_ms()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return clock.elapsed();
}

} // namespace

GroundStation::GroundStation(ConfigManager &config_, Logger &logger_, Parts parts, QObject *parent)
    : QObject(parent)
    , config(config_)
    , logger(logger_)
    , flight_link(new FlightLink(logger, this))
    , flight_recorder(new FlightRecorder(config, logger, *flight_link, this))
    , key_map(KeyMap::from_settings(config))
    , _video_manager(
          parts == Parts::flight_and_video ? std::make_unique<VideoStreamManager>(config, logger) : nullptr)
{
    if (parts == Parts::flight_and_video) {
        set_recognition_timeout_s(config.get_integer(QStringLiteral("recognition.timeout_s"), 0));
        for (const QString &problem : key_map.problems)
            logger.warning(problem);
        _flight_input = new FlightInput(
            [this](Command command) {
                if (flight_link->send_command(command))
                    return true;
                emit command_refused(flight_link->refusal());
                return false;
            },
            this);
        _flight_input->set_repeat_per_second(key_map.repeat_per_second);
        if (key_map.gamepad_enabled)
            QTimer::singleShot(gamepad_start_delay_ms, this, &GroundStation::_start_gamepad);
        _video_manager->subtitle_text = [link = flight_link] { return subtitle_line(*link); };
    }
    const ControlSettings control_settings = read_control_settings(config, app_root());
    _pilot = new PilotInCommand(
        parts == Parts::flight_and_video ? PilotInCommand::Mode::window : PilotInCommand::Mode::relay,
        control_settings.auto_grant, &_monotonic_ms, this);
    // Whatever the operator at the link sends takes control back first, so that no seat's command can
    // follow it.
    flight_link->set_local_command_hook([pilot = _pilot] { pilot->on_local_command(); });
    connect(_pilot, &PilotInCommand::pilot_changed, this, [this](const QString &pilot) {
        logger.info(
            QStringLiteral("远程控制: 控制权 -> %1").arg(pilot.isEmpty() ? QStringLiteral("无") : pilot));
        if (_publisher)
            _publisher->publish_state();
    });
    const SharingSettings sharing = read_sharing_settings(config);
    const bool control = control_settings.enabled;
    if (control && !sharing.enabled)
        logger.error(QStringLiteral("远程控制: 需要 mqtt.enabled (代理发布)，远程控制保持关闭"));
    if (!sharing.enabled)
        return;
    _publisher = new TelemetryPublisher(sharing, *flight_link, logger, this);
    if (control)
        _start_control(sharing, control_settings.keys_dir);
    _publisher->set_pilot_state(
        [pilot = _pilot] { return pilot->pilot(); }, _inbox ? _inbox->session() : QString());
    if (!_publisher->start()) {
        delete _publisher;
        _publisher = nullptr;
        delete _inbox;
        _inbox = nullptr;
        if (control)
            logger.error(QStringLiteral("远程控制: 代理发布未能启动，远程控制保持关闭"));
    }
}

void GroundStation::_start_control(const SharingSettings &sharing, const QString &dir)
{
    QString error;
    QStringList skipped;
    std::optional<QHash<QString, QByteArray>> keys = read_seat_keys(dir, error, &skipped);
    if (!keys) {
        logger.error(QStringLiteral("远程控制: ") + error);
        return;
    }
    for (const QString &file : skipped)
        logger.warning(QStringLiteral("远程控制: 已忽略密钥文件 %1 (名称不符或密钥短于 %2 个字符)")
                           .arg(file)
                           .arg(min_control_key_chars));
    if (keys->isEmpty())
        logger.warning(QStringLiteral("远程控制: %1 中没有席位密钥，不会接受任何控制消息").arg(dir));
    const int seats = int(keys->size());
    const QString session = new_control_session();
    _inbox = new ControlInbox(ControlVerifier(sharing.station, session, std::move(*keys),
                                  [] { return QDateTime::currentMSecsSinceEpoch(); }),
        logger, this);
    connect(_inbox, &ControlInbox::verified, this, &GroundStation::_on_verified);
    connect(_inbox, &ControlInbox::seat_left, _pilot, &PilotInCommand::on_seat_gone);
    connect(_pilot, &PilotInCommand::message_refused, _inbox,
        [inbox = _inbox](const QString &, const QString &why) { inbox->count_dropped(why); });
    _publisher->set_control_inbox(_inbox);
    logger.info(QStringLiteral("远程控制: 已开启，席位 %1 个，控制主题 %2")
                    .arg(seats)
                    .arg(sharing.topic(QStringLiteral("control"))));
}

// The GUI thread, in the order the messages came: a command that arrives after the operator took control
// back finds the operator in control.
void GroundStation::_on_verified(const ControlVerifier::Verdict &verdict)
{
    if (_shut_down)
        return;
    const std::optional<Command> command = _pilot->on_verified(verdict);
    if (!command)
        return;
    const bool sent = flight_link->send_remote_command(*command, verdict.message.seat);
    if (!sent)
        _inbox->count_dropped(QStringLiteral("链路不接受指令"));
    emit remote_command(verdict.message.seat, *command, sent);
}

QString GroundStation::subtitle_line(const FlightLink &link)
{
    // Marked for the translation tools, translated by _subtitle_text.
    switch (link.state()) {
    case FlightLink::State::idle:
        return _subtitle_text(QT_TRANSLATE_NOOP("GroundStation", "未连接"));
    case FlightLink::State::opening:
        return _subtitle_text(QT_TRANSLATE_NOOP("GroundStation", "正在连接"));
    case FlightLink::State::reconnecting:
        return _subtitle_text(QT_TRANSLATE_NOOP("GroundStation", "正在重连"));
    case FlightLink::State::connected:
        break;
    }
    return _subtitle_numbers(link.telemetry(), _subtitle_text(QT_TRANSLATE_NOOP("GroundStation", "已连接")));
}

// Without shutdown(), each service ends as its own destructor ends it, quietly; the publisher first, as it
// listens to the link.
GroundStation::~GroundStation()
{
    _stop_gamepad();
    delete _publisher;
}

void GroundStation::_start_gamepad()
{
    if (_gamepad_reader || _shut_down)
        return;
    _gamepad_reader = new GamepadReader(key_map.dead_zone_percent / 100.0, this);
    connect(_gamepad_reader, &GamepadReader::intent_changed, _flight_input, &FlightInput::apply_gamepad);
    connect(_gamepad_reader, &GamepadReader::unavailable, this,
        [this](const QString &reason) { logger.info(QStringLiteral("手柄不可用: ") + reason); });
    connect(_gamepad_reader, &GamepadReader::controller_connected, this, [this](const QString &name) {
        logger.info(QStringLiteral("手柄已连接: ") + name);
        emit gamepad_connected(name);
    });
    connect(_gamepad_reader, &GamepadReader::controller_disconnected, this, [this](const QString &name) {
        // The reader has let go of every stick and button already; this makes sure nothing repeats.
        _flight_input->release_all(InputSource::gamepad);
        logger.warning(QStringLiteral("手柄已断开: ") + name);
        emit gamepad_disconnected(name);
    });
    _gamepad_reader->start();
}

void GroundStation::_stop_gamepad()
{
    if (!_gamepad_reader)
        return;
    disconnect(_gamepad_reader, nullptr, this, nullptr);
    disconnect(_gamepad_reader, nullptr, _flight_input, nullptr);
    _flight_input->release_all(InputSource::gamepad);
    _gamepad_reader->stop();
    _gamepad_reader->wait(200);
    retire_worker(_gamepad_reader);
    _gamepad_reader = nullptr;
}

void GroundStation::shutdown()
{
    if (std::exchange(_shut_down, true))
        return;
    _stop_gamepad();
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
