/*
 * Decides who commands the aircraft and filters each verified control message against that.
 * on_verified sends control requests and releases into the request and hand-back paths. It passes
 * flight commands only from the seat in control, and lets landing and emergency stop through from
 * any seat. One timer drives poll(); it is started whenever a seat takes control or a request
 * starts waiting. poll() takes control back from a silent seat, ends a request the operator left
 * unanswered, and forgets a refused seat once it goes quiet. The timer stops when none of those
 * three remain.
 */
#include "core/share/pilot_in_command.h"

#include <QTimer>

#include <utility>

namespace {

// Often enough that a silent seat loses control soon after its 3 s, rarely enough to cost nothing.
constexpr int poll_interval_ms = 200;

// Landing and emergency stop go through from any verified seat, with or without control, and are
// also shown to the operator.
bool always_taken(Command command)
{
    return command == Command::landing || command == Command::emergency_stop;
}

} // namespace

PilotInCommand::PilotInCommand(
    Mode mode, QStringList auto_grant, std::function<qint64()> now_ms, QObject *parent)
    : QObject(parent)
    , _mode(mode)
    , _auto_grant(std::move(auto_grant))
    , _now_ms(std::move(now_ms))
    , _timer(new QTimer(this))
    , _pilot(mode == Mode::window ? local_pilot() : QString())
{
    connect(_timer, &QTimer::timeout, this, &PilotInCommand::poll);
}

void PilotInCommand::on_local_command()
{
    // With the operator or nobody in control there is nothing to take back.
    if (seat_in_control())
        _hand_back();
}

std::optional<Command> PilotInCommand::on_verified(const ControlVerifier::Verdict &verdict)
{
    if (verdict.rejection != ControlVerifier::Rejection::none)
        return std::nullopt;
    const QString &seat = verdict.message.seat;
    // Any verified message, whatever its kind, counts as a sign of life, so a seat's repeated
    // requests keep both the holder's and the refused seat's silence clocks fresh.
    const qint64 now = _now_ms();
    if (seat == _pilot)
        _pilot_seen_ms = now;
    if (seat == _refused)
        _refused_seen_ms = now;

    switch (verdict.request) {
    case ControlRequest::request_control:
        _on_request(seat);
        return std::nullopt;
    case ControlRequest::release_control:
        // A release from a seat that neither holds control nor waits is ignored.
        if (seat == _pilot)
            _hand_back();
        else if (seat == _pending)
            _withdraw_request();
        return std::nullopt;
    case ControlRequest::command:
        break;
    }
    if (!verdict.command)
        return std::nullopt;
    if (always_taken(*verdict.command)) {
        emit remote_command_shown(seat, *verdict.command);
        return verdict.command;
    }
    // Any other command counts only from the pilot; in window mode the operator's own commands
    // never come through here.
    if (seat == _pilot)
        return verdict.command;
    emit message_refused(seat, QStringLiteral("无控制权"));
    return std::nullopt;
}

void PilotInCommand::_on_request(const QString &seat)
{
    if (seat == _pilot || seat == _pending)
        return; // the holder's keep-alive, or a request already shown
    if (seat_in_control()) {
        emit message_refused(seat, QStringLiteral("另一席位正在控制"));
        return;
    }
    // Relay mode has no operator to ask, so a seat on the auto_grant list gets control at once.
    if (_mode == Mode::relay) {
        if (!_auto_grant.contains(seat)) {
            emit message_refused(seat, QStringLiteral("不在自动授权名单"));
            return;
        }
        // Set before _set_pilot starts the timer, so the first poll does not see a stale time and
        // hand control straight back.
        _pilot_seen_ms = _now_ms();
        _set_pilot(seat);
        return;
    }
    // One request at a time before the operator; a seat refused a moment ago is not asked about again
    // while it keeps asking.
    if (!_pending.isEmpty() || seat == _refused) {
        emit message_refused(seat, QStringLiteral("请求未显示"));
        return;
    }
    _pending = seat;
    _pending_since_ms = _now_ms();
    _timer->start(poll_interval_ms);
    emit control_requested(seat);
}

void PilotInCommand::on_seat_gone(const QString &seat)
{
    if (seat == _pilot)
        _hand_back();
    if (seat == _pending)
        _withdraw_request();
}

void PilotInCommand::grant()
{
    if (_pending.isEmpty())
        return;
    // The request is cleared before pilot_changed is emitted, so its handlers see no waiting
    // request.
    const QString seat = std::exchange(_pending, QString());
    _pilot_seen_ms = _now_ms();
    _set_pilot(seat);
}

void PilotInCommand::refuse()
{
    // Unlike a time-out, this emits no request_withdrawn; the seat is remembered as refused.
    if (!_pending.isEmpty())
        _end_request();
}

void PilotInCommand::take_back()
{
    if (seat_in_control())
        _hand_back();
}

void PilotInCommand::poll()
{
    const qint64 now = _now_ms();
    // Example: the seat was last heard at 10000 ms; a poll at 13000 ms gives 3000 >= silence_ms,
    // so control goes back.
    if (seat_in_control() && now - _pilot_seen_ms >= silence_ms)
        _hand_back();
    // The request moves to _refused before the signal, so a seat that keeps asking is not shown
    // again at once.
    if (!_pending.isEmpty() && now - _pending_since_ms >= request_timeout_ms) {
        const QString seat = _pending;
        _end_request();
        emit request_withdrawn(seat);
    }
    if (!_refused.isEmpty() && now - _refused_seen_ms >= silence_ms)
        _refused.clear();
    if (!seat_in_control() && _pending.isEmpty() && _refused.isEmpty())
        _timer->stop();
}

void PilotInCommand::_hand_back()
{
    // Window mode returns control to the operator; relay mode leaves nobody in control.
    _set_pilot(_mode == Mode::window ? local_pilot() : QString());
}

// A refused or timed-out seat is remembered so that its keep-alive does not ask the operator again at once.
void PilotInCommand::_end_request()
{
    // A seat that goes away or releases its own request takes the other path, _withdraw_request,
    // and is not remembered.
    _refused = std::exchange(_pending, QString());
    _refused_seen_ms = _now_ms();
}

void PilotInCommand::_withdraw_request()
{
    emit request_withdrawn(std::exchange(_pending, QString()));
}

void PilotInCommand::_set_pilot(const QString &pilot)
{
    // Same pilot: no signal and no timer restart.
    if (pilot == _pilot)
        return;
    _pilot = pilot;
    if (seat_in_control())
        _timer->start(poll_interval_ms);
    emit pilot_changed(_pilot);
}
