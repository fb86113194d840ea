#include "core/link/flight_link.h"

#include "core/link/bluetooth_engine.h"
#include "core/link/link_failure.h"
#include "core/link/network_transports.h"
#include "core/link/observer_transport.h"
#include "core/shared/utils.h"

#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

constexpr int sample_interval_ms = 50;
constexpr int health_interval_ms = 100;
constexpr int watch_interval_ms = 200;
constexpr int rate_window_ms = 1000;
constexpr int first_pause_ms = 1000;
constexpr int longest_pause_ms = 5000;

} // namespace

FlightLink::FlightLink(Logger &logger, QObject *parent)
    : QObject(parent)
    , _logger(logger)
{
    qRegisterMetaType<FlightLink::Health>();
    _clock.start();
    update_timer = new QTimer(this);
    connect(update_timer, &QTimer::timeout, this, &FlightLink::update_ui);
    update_timer->start(sample_interval_ms);

    _attempt_timer = new QTimer(this);
    _attempt_timer->setSingleShot(true);
    connect(_attempt_timer, &QTimer::timeout, this, &FlightLink::_start_worker);
    _watch_timer = new QTimer(this);
    connect(_watch_timer, &QTimer::timeout, this, &FlightLink::_on_watch_tick);
    _health_timer = new QTimer(this);
    connect(_health_timer, &QTimer::timeout, this, &FlightLink::_on_health_tick);
}

FlightLink::~FlightLink()
{
    _stop_worker();
}

bool FlightLink::is_running() const
{
    return transport && transport->isRunning();
}

FlightLink::Refusal FlightLink::refusal() const
{
    // An observer watches another station's flight: it has nothing to command.
    if (observing())
        return Refusal::observing;
    if (_state == State::replaying)
        return Refusal::replaying;
    if ((_state == State::opening || _state == State::connected) && is_running())
        return Refusal::none;
    return Refusal::no_link;
}

int FlightLink::reconnect_pause_ms(int attempt)
{
    const int doublings = std::clamp(attempt - 1, 0, 8);
    return std::min(longest_pause_ms, first_pause_ms << doublings);
}

bool FlightLink::connect_port(const QString &port, const LinkSettings &settings)
{
    // Idle means the last link's counters were reset when it went idle.
    if (_state != State::idle)
        return false;
    QString why;
    std::optional<LinkAddress> address = LinkAddress::parse(port, &why);
    if (!address) {
        _logger.error(why);
        emit error_occurred(why);
        return false;
    }
    _address = *address;
    _settings = settings;
    _settings.stale_after_ms = std::max(1, _settings.stale_after_ms);
    _port = _address.text;
    _start_worker();
    _logger.info((_serial() ? QStringLiteral("正在连接串口: ") : QStringLiteral("正在连接: ")) + _port);
    return true;
}

void FlightLink::disconnect_port()
{
    _stop_worker();
    _logger.info(_serial() ? QStringLiteral("串口连接已断开") : QStringLiteral("连接已断开: ") + _port);
    _go_idle();
}

void FlightLink::shutdown()
{
    _stop_worker();
    for (QTimer *timer : { update_timer, _attempt_timer, _watch_timer, _health_timer })
        timer->stop();
    _state = State::idle;
}

void FlightLink::_start_worker()
{
    _drop_worker();
    _watch_timer->stop();
    transport = _make_transport();
    const quint64 generation = ++_generation;
    // Queued reports of a worker that has been let go may still be on their way: each is checked
    // against the generation it was started with.
    connect(transport, &LinkTransport::data_received, this, [this, generation](const QByteArray &data) {
        if (generation == _generation)
            on_serial_data_received(data);
    });
    connect(transport, &LinkTransport::connection_status, this,
        [this, generation](bool connected, const QString &) {
            if (generation == _generation)
                _on_worker_status(connected);
        });
    connect(transport, &LinkTransport::error_occurred, this, [this, generation](const QString &message) {
        if (generation == _generation)
            _on_worker_error(message);
    });
    connect(transport, &QThread::finished, this, [this, generation] {
        if (generation == _generation)
            _on_worker_finished();
    });
    transport->start();
    if (_state == State::idle)
        _set_state(State::opening, QStringLiteral("正在连接 ") + _port);
    else if (_state == State::reconnecting)
        _set_state(State::reconnecting, QStringLiteral("正在重连 ") + _port);
    if (!_health_timer->isActive())
        _health_timer->start(health_interval_ms);
}

void FlightLink::_stop_worker()
{
    if (transport)
        transport->stop();
    _drop_worker();
}

void FlightLink::_drop_worker()
{
    if (!transport)
        return;
    ++_generation;
    retire_worker(transport);
    transport = nullptr;
}

void FlightLink::_on_worker_status(bool connected)
{
    if (!connected)
        return; // the worker's end is handled once, on finished
    const bool reconnected = _state == State::reconnecting;
    _since_ms = _now();
    if (reconnected) {
        _logger.info((_serial() ? QStringLiteral("串口已重新连接: %1 (第 %2 次尝试)")
                                : QStringLiteral("已重新连接: %1 (第 %2 次尝试)"))
                         .arg(_port)
                         .arg(_attempt));
        // A new stretch of samples: the plot does not join two links' samples across the gap.
        history.clear();
        emit history_sampled(history);
    }
    _attempt = 0;
    _box_shown_this_loss = false;
    _set_state(State::connected, QStringLiteral("已连接到 ") + _port);
}

void FlightLink::_on_worker_error(const QString &worker_text)
{
    const QString message = link_failure_message(_address, worker_text);
    _logger.error(with_address(message, _port));
    if (_state == State::reconnecting && _box_shown_this_loss)
        return;
    if (_state == State::connected || _state == State::reconnecting)
        _box_shown_this_loss = true;
    emit error_occurred(message);
}

void FlightLink::_on_worker_finished()
{
    switch (_state) {
    case State::idle:
    case State::replaying:
        return;
    case State::opening:
        _drop_worker();
        _go_idle();
        return;
    case State::connected:
        _drop_worker();
        if (!_settings.auto_reconnect) {
            _go_idle();
            return;
        }
        _logger.warning(
            (_serial() ? QStringLiteral("串口连接中断，正在重连: ") : QStringLiteral("连接中断，正在重连: "))
            + _port);
        _attempt = 1;
        _set_state(State::reconnecting, QStringLiteral("连接中断"));
        _schedule_attempt();
        return;
    case State::reconnecting:
        _drop_worker();
        ++_attempt;
        _set_state(State::reconnecting, QStringLiteral("重连失败"));
        _schedule_attempt();
        return;
    }
}

void FlightLink::_schedule_attempt()
{
    _attempt_timer->start(reconnect_pause_ms(_attempt));
    // A port that disappeared with the device comes back as a path: trying at once when it reappears
    // keeps the pilot from waiting out a long pause.
    _port_was_present = _port_present();
    _watch_timer->start(watch_interval_ms);
}

void FlightLink::_on_watch_tick()
{
    const bool present = _port_present();
    const bool returned = present && !_port_was_present;
    _port_was_present = present;
    if (returned && _state == State::reconnecting && !transport) {
        _attempt_timer->stop();
        _start_worker();
    }
}

bool FlightLink::_port_present() const
{
    // A network peer cannot be watched: its pause is waited out.
    return _address.is_network() || SerialManager::port_present(_port);
}

LinkTransport *FlightLink::_make_transport()
{
    switch (_address.kind) {
    case LinkAddress::Kind::tcp:
        return new TcpTransport(_address, _settings.connect_timeout_ms);
    case LinkAddress::Kind::udp:
        return new UdpTransport(_address);
    case LinkAddress::Kind::mqtt: {
        auto *observer = new MqttObserverTransport(_address, _settings);
        const quint64 generation = _generation + 1;
        connect(
            observer, &MqttObserverTransport::remote_state, this, [this, generation](const QString &state) {
                if (generation == _generation && state != _remote_state) {
                    _remote_state = state;
                    emit remote_state_changed(state);
                }
            });
        return observer;
    }
    case LinkAddress::Kind::serial:
        break;
    }
    return new SerialManager(_port, _settings.baudrate);
}

void FlightLink::_go_idle()
{
    _remote_state.clear();
    _attempt_timer->stop();
    _watch_timer->stop();
    _health_timer->stop();
    _attempt = 0;
    _box_shown_this_loss = false;
    _receiving = false;
    _last_frame_ms = -1;
    _rate_marks.clear();
    if (_stale) {
        _stale = false;
        emit stale_changed(false);
    }
    _reset_telemetry();
    _set_state(State::idle, QStringLiteral("连接已断开"));
    emit health_changed(health());
}

void FlightLink::_set_state(State state, const QString &message)
{
    _state = state;
    emit connection_status(state == State::connected, message);
}

void FlightLink::_reset_telemetry()
{
    history.clear();
    battery_percent.reset();
    emit telemetry_reset();
}

bool FlightLink::begin_replay()
{
    if (_state != State::idle)
        return false;
    _reset_telemetry();
    _set_state(State::replaying, QStringLiteral("回放中"));
    return true;
}

void FlightLink::restart_replay_at(double seconds)
{
    _reset_telemetry();
    current_attitude = {};
    current = 0.0;
    voltage = 0.0;
    // The plot's clock reads recording time, in whole sampler steps.
    history.total_time_elapsed
        = std::floor(seconds / AttitudeHistory::sample_period) * AttitudeHistory::sample_period;
}

void FlightLink::sample_replay_until(double seconds)
{
    // A small allowance keeps a sample that falls on `seconds` from being lost to rounding.
    while (history.total_time_elapsed + AttitudeHistory::sample_period <= seconds + 1e-9)
        history.add_sample(current_attitude, { current, voltage });
}

void FlightLink::show_replay_history()
{
    emit history_sampled(history);
}

void FlightLink::end_replay()
{
    if (_state == State::replaying)
        _go_idle();
}

bool FlightLink::send_command(Command command)
{
    const CommandInfo &info = command_info(command);
    return send_bytes(info.bytes, info.info_line, info.data_log_text);
}

bool FlightLink::send_bytes(const QByteArray &bytes, const QString &info_line, const QString &data_log_text)
{
    if (!can_send())
        return false;
    transport->send_data(bytes);
    _logger.info(info_line);
    emit command_sent(data_log_text, bytes);
    return true;
}

void FlightLink::on_serial_data_received(const QByteArray &data)
{
    _bytes_total += data.size();
    _receiving = true;
    const QVector<TelemetryFrame> frames = protocol_parser.parse_data(data);
    if (!frames.isEmpty()) {
        _frames_total += frames.size();
        const qint64 now = _now();
        if (_stale)
            _set_stale(false, _silence_ms(now));
        _last_frame_ms = now;
    }
    for (const TelemetryFrame &frame : frames) {
        emit frame_received(frame);
        switch (frame.kind) {
        case FrameKind::attitude:
            current_attitude.roll = double(frame.roll);
            current_attitude.pitch = double(frame.pitch);
            current_attitude.yaw = double(frame.yaw);
            break;
        case FrameKind::status:
            if (frame.battery_percent >= 0) {
                battery_percent = frame.battery_percent;
                emit battery_changed(frame.battery_percent);
            }
            current_attitude.yaw = double(frame.yaw_deg);
            break;
        case FrameKind::power:
            current = frame.current;
            voltage = frame.voltage;
            lost_flag = frame.lost_flag;
            break;
        case FrameKind::unknown:
            break;
        }
    }
}

void FlightLink::update_ui()
{
    if ((_state == State::opening || _state == State::connected) && is_running())
        history.add_sample(current_attitude, { current, voltage });
    if (history.time_data.size() > 1)
        emit history_sampled(history);
}

void FlightLink::_set_stale(bool stale, qint64 age_ms)
{
    _stale = stale;
    if (stale)
        _logger.warning(QStringLiteral("遥测数据中断"));
    else
        _logger.info(QStringLiteral("遥测数据恢复，中断 %1 秒").arg(double(age_ms) / 1000.0, 0, 'f', 1));
    emit stale_changed(stale);
}

void FlightLink::_on_health_tick()
{
    const qint64 now = _now();
    _rate_marks.push_back({ now, _frames_total, _bytes_total });
    while (_rate_marks.size() > 2 && _rate_marks[1].at_ms <= now - rate_window_ms)
        _rate_marks.pop_front();
    const bool watched = _state == State::connected || _state == State::reconnecting;
    if (watched && !_stale && _silence_ms(now) > _settings.stale_after_ms)
        _set_stale(true, _silence_ms(now));
    emit health_changed(health());
}

qint64 FlightLink::_silence_ms(qint64 now) const
{
    return now - (_last_frame_ms >= 0 ? _last_frame_ms : _since_ms);
}

FlightLink::Health FlightLink::health() const
{
    Health h;
    const qint64 now = _now();
    h.frames_dropped = protocol_parser.dropped_frames;
    h.receiving = _receiving;
    h.stale = _stale;
    if (_last_frame_ms >= 0)
        h.last_frame_age_ms = now - _last_frame_ms;
    if (_stale)
        h.stale_seconds = double(_silence_ms(now)) / 1000.0;
    if (!_rate_marks.empty()) {
        const RateMark &base = _rate_marks.front();
        const qint64 span = now - base.at_ms;
        if (span > 0) {
            h.frames_per_second = double(_frames_total - base.frames) * 1000.0 / double(span);
            h.bytes_per_second = double(_bytes_total - base.bytes) * 1000.0 / double(span);
        }
    }
    return h;
}
