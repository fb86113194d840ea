// The flight link without widgets: the life of the transport's worker, automatic reconnection and the one
// gate every command passes. What the transport brings goes into the link's live Telemetry; the window,
// the pages and any other input (keys, gamepad) talk to the aircraft through this one object.
#pragma once

#include "core/link/commands.h"
#include "core/link/link_address.h"
#include "core/link/telemetry.h"
#include "core/shared/reconnect_policy.h"

#include <QObject>
#include <QString>

#include <functional>

class LinkSource;
class LinkTransport;
class Logger;
class QTimer;
class WorkerSupervisor;

class FlightLink : public QObject
{
    Q_OBJECT

public:
    enum class State
    {
        idle, // no link; the operator connects
        opening, // the operator connected; the port is being opened
        connected, // the port is open
        reconnecting, // the link ended by itself; trying the same port again until it opens or the
                      // operator disconnects
    };

    explicit FlightLink(Logger &logger, QObject *parent = nullptr);
    ~FlightLink() override;

    // Opens `port` (from idle): a serial port's name or a network address (see
    // LinkAddress), with the settings it keeps until it goes idle. The transport's own report comes later, as
    // state changes. An address that is not well formed is logged and reported as an error, and the link
    // stays idle.
    bool connect_port(const QString &port, const LinkSettings &settings);
    // The operator's disconnect: stops the worker or the retries; nothing the dropped worker reports
    // afterwards reaches anyone.
    void disconnect_port();
    // At exit: stops the worker and every timer, quietly.
    void shutdown();

    State state() const { return _state; }
    QString port() const { return _port; }
    // The reconnection attempt under way or next, from 1; 0 outside reconnection.
    int attempt() const;
    // A worker exists and its thread runs.
    bool is_running() const;
    // Why a command would not be taken now.
    enum class Refusal
    {
        none, // taken
        no_link, // no link, or it is reconnecting
        observing, // the link watches another station
    };
    Refusal refusal() const;
    // Commands are taken: the operator's link is opening or open. Never while reconnecting, never for an
    // observer.
    bool can_send() const { return refusal() == Refusal::none; }
    // The operator's link exists: opening, open or reconnecting (what 断开 ends).
    bool link_exists() const { return _state != State::idle; }
    // The link watches another station through a broker (mqtt://): it never sends.
    bool observing() const { return _state != State::idle && _address.kind == LinkAddress::Kind::mqtt; }
    // The observed station's own state as it last published it, or empty.
    QString remote_state() const { return _remote_state; }

    // The operator's commands: queues the command's bytes, writes its INFO line and reports it for the data
    // log. Before anything else the local-command hook runs (the operator at the link takes control back
    // from a remote seat before the command goes). False (and nothing queued or logged) when the link
    // cannot take commands.
    bool send_command(Command command);
    bool send_bytes(const QByteArray &bytes, const QString &info_line, const QString &data_log_text);
    // A remote seat's command, which the pilot-in-command rules allowed at this moment: the same gate and
    // bytes, its log lines and data-log text after "[远程 SEAT] ". Never runs the local-command hook.
    bool send_remote_command(Command command, const QString &seat);
    // Runs before every local command, taken or not.
    void set_local_command_hook(std::function<void()> hook) { _local_command_hook = std::move(hook); }

    // The pauses before reconnection attempts: 1 s, doubling, at most 5 s.
    static constexpr ReconnectPolicy reconnect_policy {};

    // The settings of the link under way, or of the last one.
    const LinkSettings &settings() const { return _settings; }

    // The worker of the link under way, of whichever source its address names; null without one.
    LinkSource *source() const;
    // The same when it is a transport that sends (not an observed station); null otherwise.
    LinkTransport *transport() const;
    // The live telemetry: what this link's transport brings, sampled while the link is opening or open
    // and watched while it exists.
    Telemetry &telemetry() { return *_telemetry; }
    const Telemetry &telemetry() const { return *_telemetry; }

signals:
    // Every change of state(); `message` is the status text of the change.
    void connection_status(bool connected, const QString &message);
    // A failure the operator must see: the first of each loss, not every failed retry.
    void error_occurred(const QString &message);
    // A command or free data went into the worker's queue: its data-log line, its bytes and the remote
    // seat that gave it (empty for the operator at the link).
    void command_sent(const QString &data_log_text, const QByteArray &bytes, const QString &seat);
    // An observer learnt a new state of the observed station.
    void remote_state_changed(const QString &state);

private:
    void _start_worker();
    void _on_worker_status(bool connected);
    void _on_worker_error(const QString &worker_text);
    // The link's address is a serial port's name (its log lines say 串口; a network address is no port).
    bool _serial() const { return _address.kind == LinkAddress::Kind::serial; }
    void _on_worker_finished();
    void _go_idle();
    void _set_state(State state, const QString &message);
    void _schedule_attempt();
    void _on_watch_tick();
    // The operator's link is opening or open and its worker runs: commands go out, samples are taken.
    bool _up_and_running() const;
    bool _port_present() const;
    LinkSource *_make_source();
    bool _send(
        const QByteArray &bytes, const QString &info_line, const QString &data_log_text, const QString &seat);

    Logger &_logger;
    Telemetry *_telemetry = nullptr;
    // The transport's worker, its reports and the reconnection attempts.
    WorkerSupervisor *_supervisor = nullptr;
    LinkSettings _settings;
    LinkAddress _address;
    QString _remote_state;
    State _state = State::idle;
    QString _port;
    bool _box_shown_this_loss = false;

    QTimer *_watch_timer = nullptr;
    bool _port_was_present = true;
    std::function<void()> _local_command_hook;
};
