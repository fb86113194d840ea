// Who may command the aircraft at this moment: the operator at the link ("local"), one remote seat that was
// handed control, or nobody (a relay without a seat in control). Decides, for each verified control message,
// whether its command goes to the link; never sends anything itself and keeps nothing for later. GUI thread;
// the clock is injected and poll() is called by its own timer (by the test directly) for the time rules.
#pragma once

#include "core/link/commands.h"
#include "core/share/control_protocol.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QTimer;

class PilotInCommand : public QObject
{
    Q_OBJECT

public:
    enum class Mode
    {
        window, // an operator sits at the link: control starts local, seats ask the operator
        relay, // nobody sits at the link: control starts with nobody, seats in auto_grant get it
    };

    // A request waits this long for the operator, then is refused.
    static constexpr qint64 request_timeout_ms = 15 * 1000;
    // A seat in control that sends nothing for this long loses it.
    static constexpr qint64 silence_ms = 3 * 1000;

    // `now_ms` is a monotonic clock in milliseconds.
    PilotInCommand(
        Mode mode, QStringList auto_grant, std::function<qint64()> now_ms, QObject *parent = nullptr);

    Mode mode() const { return _mode; }
    // "local", a seat's name, or empty for nobody.
    QString pilot() const { return _pilot; }
    bool seat_in_control() const { return !_pilot.isEmpty() && _pilot != local_pilot(); }
    // The seat whose request waits for the operator, or empty.
    QString pending_request() const { return _pending; }

    static QString local_pilot() { return QStringLiteral("local"); }

    // The operator at the link gave a command (key, stick, voice, click, free data): control comes back to
    // the link at once, before that command goes.
    void on_local_command();
    // A message that passed every check: the command to send now, or nothing.
    std::optional<Command> on_verified(const ControlVerifier::Verdict &verdict);
    // The seat's client went away (its last will): it loses control or its request, without a command.
    void on_seat_gone(const QString &seat);

    // The operator's answers to the waiting request.
    void grant();
    void refuse();
    // The operator takes control back from the seat that holds it.
    void take_back();

    // Applies the time rules (silence, the request's time-out) at the clock's present.
    void poll();

signals:
    void pilot_changed(const QString &pilot);
    void control_requested(const QString &seat);
    // The waiting request ended without the operator's answer (time-out, withdrawn, the seat gone).
    void request_withdrawn(const QString &seat);
    // A command from a seat that the operator must see (landing or stop from a seat without control).
    void remote_command_shown(const QString &seat, Command command);
    // Why a verified message was not acted on, for the log's summary.
    void message_refused(const QString &seat, const QString &why);

private:
    void _set_pilot(const QString &pilot);
    void _hand_back();
    void _end_request();
    void _withdraw_request();
    void _on_request(const QString &seat);

    const Mode _mode;
    const QStringList _auto_grant;
    std::function<qint64()> _now_ms;
    QTimer *_timer = nullptr;
    QString _pilot;
    qint64 _pilot_seen_ms = 0;
    QString _pending;
    qint64 _pending_since_ms = 0;
    // A seat whose request was refused or timed out: its repeated requests are not shown again until it
    // has been silent for silence_ms.
    QString _refused;
    qint64 _refused_seen_ms = 0;
};
