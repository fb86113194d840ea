// The flight link without widgets: the life of the serial worker, the codec, the telemetry state and
// its 50 ms attitude sampler, link health (rates, staleness) and automatic reconnection. The window,
// the pages and any other input (keys, gamepad, replay) talk to the aircraft through this one object.
#pragma once

#include "core/link/attitude_history.h"
#include "core/link/commands.h"
#include "core/link/link_address.h"
#include "core/link/protocol.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <deque>
#include <functional>
#include <optional>

class LinkTransport;
class Logger;
class QTimer;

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
        replaying, // a recording plays through the telemetry; no port, and no command is sent
    };

    struct Health
    {
        double frames_per_second = 0;
        double bytes_per_second = 0;
        // Complete frames dropped by a field that does not convert, since the station started.
        qint64 frames_dropped = 0;
        // Age of the last complete frame of this link, or -1 when none came yet.
        qint64 last_frame_age_ms = -1;
        // Any byte came since the operator connected.
        bool receiving = false;
        // No complete frame for longer than the stale limit while the link is (or was just) up.
        bool stale = false;
        // How long the telemetry has been without a frame, while stale.
        double stale_seconds = 0;
    };

    explicit FlightLink(Logger &logger, QObject *parent = nullptr);
    ~FlightLink() override;

    // Opens `port` (from idle): a serial port's name or a network address (see LinkAddress), with the
    // settings it keeps until it goes idle. The transport's own report comes later, as state changes. An
    // address that is not well formed is logged and reported as an error, and the link stays idle.
    bool connect_port(const QString &port, const LinkSettings &settings);
    // The operator's disconnect: stops the worker or the retries; nothing the dropped worker reports
    // afterwards reaches anyone.
    void disconnect_port();
    // At exit: stops the worker and every timer, quietly.
    void shutdown();

    State state() const { return _state; }
    QString port() const { return _port; }
    // The reconnection attempt under way or next, from 1; 0 outside reconnection.
    int attempt() const { return _attempt; }
    // A worker exists and its thread runs.
    bool is_running() const;
    // Why a command would not be taken now.
    enum class Refusal
    {
        none, // taken
        no_link, // no link, or it is reconnecting
        observing, // the link watches another station
        replaying, // a recording plays; the recorded aircraft is not there
    };
    Refusal refusal() const;
    // Commands are taken: the operator's link is opening or open. Never while reconnecting, never for an
    // observer.
    bool can_send() const { return refusal() == Refusal::none; }
    // The operator's link exists: opening, open or reconnecting (what 断开 ends).
    bool link_exists() const { return _state != State::idle && _state != State::replaying; }
    // The link watches another station through a broker (mqtt://): it never sends.
    bool observing() const { return _state != State::idle && _address.kind == LinkAddress::Kind::mqtt; }
    // The observed station's own state as it last published it, or empty.
    QString remote_state() const { return _remote_state; }

    // Queues the command's bytes, writes its INFO line and reports it for the data log. False (and
    // nothing queued or logged) when the link cannot take commands.
    bool send_command(Command command);
    bool send_bytes(const QByteArray &bytes, const QString &info_line, const QString &data_log_text);

    // Replay: the telemetry is fed from a recording instead of a port. Begins only from idle.
    bool begin_replay();
    // Empties the telemetry display and starts the sampler's clock at `seconds` of the recording.
    void restart_replay_at(double seconds);
    // Samples the held attitude at every 50 ms of recording time up to `seconds`.
    void sample_replay_until(double seconds);
    // Hands the sampled history on, once for any number of samples.
    void show_replay_history();
    void end_replay();

    // A received chunk: through the codec into the telemetry state and out as frames.
    void on_serial_data_received(const QByteArray &data);
    // One tick of the 50 ms sampler.
    void update_ui();

    Health health() const;
    bool is_stale() const { return _stale; }
    // The pause before reconnection attempt `attempt` (1, 2, ...): 1 s, doubling, at most 5 s.
    static int reconnect_pause_ms(int attempt);

    // Replaces the link's own millisecond clock (staleness, frame rates, frame ages), so that a test can
    // let exactly as much time pass as it means to.
    void _set_clock(std::function<qint64()> now_ms) { _clock_override = std::move(now_ms); }

    // The settings of the link under way, or of the last one.
    const LinkSettings &settings() const { return _settings; }

    // The worker of the link under way, of whichever transport its address names.
    LinkTransport *transport = nullptr;
    ProtocolParser protocol_parser;
    AttitudeHistory history;
    Attitude current_attitude;
    // The last battery percentage of 0 or more, while the link's telemetry is shown.
    std::optional<qint64> battery_percent;
    double current = 0.0;
    double voltage = 0.0;
    qint64 lost_flag = 0;
    QTimer *update_timer = nullptr;

signals:
    // Every change of state(); `message` is the status text of the change.
    void connection_status(bool connected, const QString &message);
    // A failure the operator must see: the first of each loss, not every failed retry.
    void error_occurred(const QString &message);
    void frame_received(const TelemetryFrame &frame);
    void battery_changed(qint64 percent);
    // The sampled history, from its second sample on, on every sampler tick.
    void history_sampled(const AttitudeHistory &history);
    // The telemetry display goes back to its start: empty history, neutral battery.
    void telemetry_reset();
    void stale_changed(bool stale);
    // Ten times a second while a link exists, and once when it goes idle.
    void health_changed(const FlightLink::Health &health);
    // A command or free data went into the worker's queue: its data-log line and its bytes.
    void command_sent(const QString &data_log_text, const QByteArray &bytes);
    // An observer learnt a new state of the observed station.
    void remote_state_changed(const QString &state);

private:
    void _start_worker();
    // Stops the worker (waiting at most its stop time), then lets it go.
    void _stop_worker();
    void _drop_worker();
    void _on_worker_status(bool connected);
    void _on_worker_error(const QString &worker_text);
    // The link's address is a serial port's name (its log lines say 串口; a network address is no port).
    bool _serial() const { return _address.kind == LinkAddress::Kind::serial; }
    void _on_worker_finished();
    void _go_idle();
    void _set_state(State state, const QString &message);
    void _schedule_attempt();
    void _on_watch_tick();
    void _on_health_tick();
    void _set_stale(bool stale, qint64 age_ms);
    void _reset_telemetry();
    qint64 _now() const { return _clock_override ? _clock_override() : _clock.elapsed(); }
    // Since the last complete frame, or since the port opened when none came.
    qint64 _silence_ms(qint64 now) const;
    bool _port_present() const;
    LinkTransport *_make_transport();

    Logger &_logger;
    LinkSettings _settings;
    LinkAddress _address;
    QString _remote_state;
    State _state = State::idle;
    QString _port;
    int _attempt = 0;
    // Each worker's reports carry the generation it was started with; others' are ignored.
    quint64 _generation = 0;
    bool _box_shown_this_loss = false;

    QTimer *_attempt_timer = nullptr;
    QTimer *_watch_timer = nullptr;
    bool _port_was_present = true;
    QTimer *_health_timer = nullptr;

    QElapsedTimer _clock;
    std::function<qint64()> _clock_override;
    qint64 _since_ms = 0; // when the port last opened: the stale clock's start until a frame comes
    qint64 _last_frame_ms = -1;
    bool _receiving = false;
    bool _stale = false;
    qint64 _frames_total = 0;
    qint64 _bytes_total = 0;
    struct RateMark
    {
        qint64 at_ms;
        qint64 frames;
        qint64 bytes;
    };
    std::deque<RateMark> _rate_marks;
};

Q_DECLARE_METATYPE(FlightLink::Health)
