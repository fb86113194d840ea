/*
 * Runs one link at a time through a small state machine (idle, opening, connected, reconnecting)
 * on top of a WorkerSupervisor that owns the transport's worker. connect_port parses the address
 * and calls _start_worker, which builds the source, wires its reports into the telemetry and the
 * handlers here, and starts it. The worker's connected report moves the link to connected; its
 * finished report either returns it to idle or starts reconnecting, which schedules attempts
 * through the supervisor and a presence watch. Every command goes through _send, which is refused
 * unless refusal() says none.
 */
#include "core/link/flight_link.h"

#include "core/link/bluetooth_engine.h"
#include "core/link/link_failure.h"
#include "core/link/network_transports.h"
#include "core/link/observer_source.h"
#include "core/shared/utils.h"
#include "core/shared/worker_supervisor.h"

#include <QTimer>

#include <algorithm>

namespace {

// How often a reconnecting serial link checks whether its port has come back.
constexpr int watch_interval_ms = 200;

} // namespace

FlightLink::FlightLink(Logger &logger, QObject *parent)
    : QObject(parent)
    , _logger(logger)
    , _telemetry(new Telemetry(logger, this))
{
    // The first gate is true only while opening or connected with a running worker; the second
    // only while connected or reconnecting.
    _telemetry->set_live_gates([this] { return _up_and_running(); },
        [this] { return _state == State::connected || _state == State::reconnecting; });

    _supervisor = new WorkerSupervisor(this);
    _supervisor->set_policy(reconnect_policy);
    // Each scheduled reconnection attempt re-enters _start_worker, the same path a fresh connect
    // takes.
    connect(_supervisor, &WorkerSupervisor::attempt_due, this, &FlightLink::_start_worker);
    _watch_timer = new QTimer(this);
    connect(_watch_timer, &QTimer::timeout, this, &FlightLink::_on_watch_tick);
}

FlightLink::~FlightLink()
{
    _supervisor->retire();
}

bool FlightLink::is_running() const
{
    return _supervisor->is_running();
}

int FlightLink::attempt() const
{
    return _supervisor->attempt();
}

LinkSource *FlightLink::source() const
{
    return static_cast<LinkSource *>(_supervisor->worker());
}

LinkTransport *FlightLink::transport() const
{
    return qobject_cast<LinkTransport *>(source());
}

bool FlightLink::_up_and_running() const
{
    return (_state == State::opening || _state == State::connected) && is_running();
}

FlightLink::Refusal FlightLink::refusal() const
{
    // An observer watches another station's flight: it has nothing to command, and its source nothing to
    // send with.
    if (observing())
        return Refusal::observing;
    if (_up_and_running() && transport())
        return Refusal::none;
    return Refusal::no_link;
}

bool FlightLink::connect_port(const QString &port, const LinkSettings &settings)
{
    // Idle means the last link's counters were reset when it went idle.
    if (_state != State::idle)
        return false;
    QString why;
    std::optional<LinkAddress> address = LinkAddress::parse(port, &why);
    // A malformed address is logged and reported, and _state is never touched, so the link stays
    // idle.
    if (!address) {
        _logger.error(why);
        emit error_occurred(why);
        return false;
    }
    _address = *address;
    _settings = settings;
    // A stale time of 0 or less becomes 1 ms.
    _settings.stale_after_ms = std::max(1, _settings.stale_after_ms);
    _port = _address.text;
    _start_worker();
    _logger.info((_serial() ? QStringLiteral("正在连接串口: ") : QStringLiteral("正在连接: ")) + _port);
    return true;
}

void FlightLink::disconnect_port()
{
    // The GUI thread never waits for the worker: the retired worker ends by itself and closes its port on
    // the way out; exit waits for it, bounded.
    _supervisor->retire();
    _logger.info(_serial() ? QStringLiteral("串口连接已断开") : QStringLiteral("连接已断开: ") + _port);
    _go_idle();
}

void FlightLink::shutdown()
{
    // At exit the close gives the worker its bounded time to close the port (a disconnect does not wait).
    _supervisor->stop_and_wait();
    _supervisor->retire();
    _telemetry->shutdown();
    _supervisor->reset_attempts();
    _watch_timer->stop();
    _state = State::idle;
}

void FlightLink::_start_worker()
{
    // An attempt is starting, so the port watch is not needed until it fails again.
    _watch_timer->stop();
    _supervisor->adopt(_make_source());
    _supervisor->report(
        &LinkSource::data_received, [this](const QByteArray &data) { _telemetry->on_data_received(data); });
    _supervisor->report(&LinkSource::connection_status,
        [this](bool connected, const QString &) { _on_worker_status(connected); });
    _supervisor->report(
        &LinkSource::error_occurred, [this](const QString &message) { _on_worker_error(message); });
    if (_address.kind == LinkAddress::Kind::mqtt) {
        _supervisor->report(&MqttObserverSource::remote_state, [this](const QString &state) {
            // Only a change is emitted; the same state published twice is reported once.
            if (state == _remote_state)
                return;
            _remote_state = state;
            emit remote_state_changed(state);
        });
    }
    _supervisor->on_finished([this] { _on_worker_finished(); });
    _supervisor->start();
    // A first connect moves idle to opening; a retry stays reconnecting with a new status text.
    if (_state == State::idle)
        _set_state(State::opening, QStringLiteral("正在连接 ") + _port);
    else if (_state == State::reconnecting)
        _set_state(State::reconnecting, QStringLiteral("正在重连 ") + _port);
    _telemetry->watch(_settings.stale_after_ms);
}

void FlightLink::_on_worker_status(bool connected)
{
    // A lost connection is acted on only in _on_worker_finished, so it is not handled twice.
    if (!connected)
        return; // the worker's end is handled once, on finished
    const bool reconnected = _state == State::reconnecting;
    _telemetry->start_stale_clock();
    if (reconnected) {
        // The attempt number is read here, before reset_attempts below sets it back.
        _logger.info((_serial() ? QStringLiteral("串口已重新连接: %1 (第 %2 次尝试)")
                                : QStringLiteral("已重新连接: %1 (第 %2 次尝试)"))
                         .arg(_port)
                         .arg(_supervisor->attempt()));
        // A new stretch of samples: the plot does not join two links' samples across the gap.
        _telemetry->clear_history();
    }
    _supervisor->reset_attempts();
    // The next loss shows its error again.
    _box_shown_this_loss = false;
    _set_state(State::connected, QStringLiteral("已连接到 ") + _port);
}

void FlightLink::_on_worker_error(const QString &worker_text)
{
    const QString message = link_failure_message(_address, worker_text);
    _logger.error(with_address(message, _port));
    // While reconnecting, only the first error of a loss is emitted; later failed retries are only
    // logged. Errors while opening are always emitted, because the flag is set only when connected
    // or reconnecting.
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
        return;
    // A first open that fails does not retry; the link goes back to idle.
    case State::opening:
        _supervisor->retire();
        _go_idle();
        return;
    case State::connected:
        _supervisor->retire();
        if (!_settings.auto_reconnect) {
            _go_idle();
            return;
        }
        _logger.warning(
            (_serial() ? QStringLiteral("串口连接中断，正在重连: ") : QStringLiteral("连接中断，正在重连: "))
            + _port);
        // With auto_reconnect on, a dropped open link starts counting attempts at the first and
        // waits the policy's first pause.
        _supervisor->first_attempt();
        _set_state(State::reconnecting, QStringLiteral("连接中断"));
        _schedule_attempt();
        return;
    case State::reconnecting:
        _supervisor->retire();
        // Each failed retry moves to the next attempt and its longer pause.
        _supervisor->next_attempt();
        _set_state(State::reconnecting, QStringLiteral("重连失败"));
        _schedule_attempt();
        return;
    }
}

void FlightLink::_schedule_attempt()
{
    _supervisor->schedule_attempt();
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
    // Tries at once only on that transition, while still reconnecting and with no attempt in
    // flight. A network address always counts as present, so it never takes this shortcut.
    if (returned && _state == State::reconnecting && !_supervisor->worker())
        _supervisor->attempt_now();
}

bool FlightLink::_port_present() const
{
    // A network peer cannot be watched: its pause is waited out.
    return _address.is_network() || SerialManager::port_present(_port);
}

LinkSource *FlightLink::_make_source()
{
    switch (_address.kind) {
    case LinkAddress::Kind::tcp:
        return new TcpTransport(_address, _settings.connect_timeout_ms);
    case LinkAddress::Kind::udp:
        return new UdpTransport(_address);
    case LinkAddress::Kind::mqtt:
        return new MqttObserverSource(_address, _settings);
    case LinkAddress::Kind::serial:
        break;
    }
    // Serial is the default when no network kind matches; the source is handed to the supervisor
    // by _start_worker.
    return new SerialManager(_port, _settings.baudrate);
}

void FlightLink::_go_idle()
{
    _remote_state.clear();
    _supervisor->reset_attempts();
    _watch_timer->stop();
    _box_shown_this_loss = false;
    _telemetry->end_watch();
    _set_state(State::idle, QStringLiteral("连接已断开"));
}

void FlightLink::_set_state(State state, const QString &message)
{
    _state = state;
    // Emitted on every call, including reconnecting to reconnecting, so each retry's status text
    // reaches the window.
    emit connection_status(state == State::connected, message);
}

bool FlightLink::send_command(Command command)
{
    const CommandInfo &info = command_info(command);
    return send_bytes(info.bytes, info.info_line, info.data_log_text);
}

bool FlightLink::send_bytes(const QByteArray &bytes, const QString &info_line, const QString &data_log_text)
{
    // The hook runs before the gate, so it runs even when the command is refused.
    if (_local_command_hook)
        _local_command_hook();
    return _send(bytes, info_line, data_log_text, QString());
}

bool FlightLink::send_remote_command(Command command, const QString &seat)
{
    const CommandInfo &info = command_info(command);
    // For seat "B", the INFO line becomes "[远程 B] " followed by the command's own line.
    const QString prefix = QStringLiteral("[远程 %1] ").arg(seat);
    return _send(info.bytes, prefix + info.info_line, prefix + info.data_log_text, seat);
}

bool FlightLink::_send(
    const QByteArray &bytes, const QString &info_line, const QString &data_log_text, const QString &seat)
{
    if (!can_send())
        return false;
    // transport() is not null here, because refusal() returns none only when a transport exists.
    transport()->send_data(bytes);
    _logger.info(info_line);
    emit command_sent(data_log_text, bytes, seat);
    return true;
}
