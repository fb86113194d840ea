// What the station knows of a flight, whatever source feeds it (a live link, an observed station, a flight
// record): codec, attitude, battery, power, lost flag, the 50 ms sampler and its history, rates, staleness.
#pragma once

#include "core/link/attitude_history.h"
#include "core/link/protocol.h"

#include <QElapsedTimer>
#include <QObject>

#include <deque>
#include <functional>
#include <optional>

class Logger;
class QTimer;

class Telemetry : public QObject
{
    Q_OBJECT

public:
    struct Health
    {
        double frames_per_second = 0;
        double bytes_per_second = 0;
        // Complete frames dropped by a field that does not convert, since this model was made.
        qint64 frames_dropped = 0;
        // Age of the last complete frame since the watch began, or -1 when none came yet.
        qint64 last_frame_age_ms = -1;
        // Any byte came since the watch began.
        bool receiving = false;
        // No complete frame for longer than the stale limit while the source is (or was just) up.
        bool stale = false;
        // How long the telemetry has been without a frame, while stale.
        double stale_seconds = 0;
    };

    explicit Telemetry(Logger &logger, QObject *parent = nullptr);

    // Received bytes: through the codec into the state and out as frames.
    void on_data_received(const QByteArray &data);

    // A live source's gates, asked on every tick: `sampling`, whether the 50 ms sampler takes a sample (a
    // link opening or open); `watched`, whether a silence makes the telemetry stale (a link open or lost).
    // Without them the sampler takes none: the source samples on its own clock (sample_until).
    void set_live_gates(std::function<bool()> sampling, std::function<bool()> watched);
    // One tick of the 50 ms sampler: a sample when the live gate says so, then the history handed on from
    // its second sample.
    void update_ui();

    // Health, ten times a second from now on, with a silence longer than `stale_after_ms` making the
    // telemetry stale. The stale clock starts at start_stale_clock (the link opened) or the last frame.
    void watch(int stale_after_ms);
    void start_stale_clock();
    // The watch ends: no rates, not stale, the display back to its start; one last health report.
    void end_watch();
    // At exit: every timer stops.
    void shutdown();

    // Back to the start: empty history, no battery figure, nothing received, not stale.
    void reset();
    // A new stretch of samples: the plot does not join two stretches across a gap.
    void clear_history();
    // Empties the model, held values too, and sets the sampler's clock to `seconds` in whole steps.
    void restart_at(double seconds);
    // Samples the held attitude and power at every 50 ms of the sampler's clock up to `seconds`.
    void sample_until(double seconds);
    // Hands the history on, once for any number of samples.
    void show_history();

    const AttitudeHistory &history() const { return _history; }
    const Attitude &current_attitude() const { return _attitude; }
    // The last battery percentage of 0 or more, until the model goes back to its start.
    std::optional<qint64> battery_percent() const { return _battery_percent; }
    double current() const { return _power.current; }
    double voltage() const { return _power.voltage; }
    qint64 lost_flag() const { return _lost_flag; }
    Health health() const;
    bool is_stale() const { return _stale; }
    // The 50 ms sampler.
    const QTimer *update_timer() const { return _update_timer; }

    // Replaces the model's own millisecond clock (staleness, frame rates, frame ages), so that a test can
    // let exactly as much time pass as it means to.
    void _set_clock(std::function<qint64()> now_ms) { _clock_override = std::move(now_ms); }

signals:
    void frame_received(const TelemetryFrame &frame);
    void battery_changed(qint64 percent);
    // The sampled history: from its second sample on at every sampler tick, and whenever shown.
    void history_sampled(const AttitudeHistory &history);
    // The display goes back to its start: empty history, neutral battery.
    void telemetry_reset();
    void stale_changed(bool stale);
    // Ten times a second while watched, and once when the watch ends.
    void health_changed(const Telemetry::Health &health);

private:
    void _apply(const TelemetryFrame &frame);
    void _on_health_tick();
    void _set_stale(bool stale, qint64 age_ms);
    qint64 _now() const { return _clock_override ? _clock_override() : _clock.elapsed(); }
    // Since the last complete frame, or since the stale clock started when none came.
    qint64 _silence_ms(qint64 now) const;

    Logger &_logger;
    ProtocolParser _parser;
    AttitudeHistory _history;
    Attitude _attitude;
    std::optional<qint64> _battery_percent;
    Power _power;
    qint64 _lost_flag = 0;

    QTimer *_update_timer = nullptr;
    QTimer *_health_timer = nullptr;
    std::function<bool()> _sampling;
    std::function<bool()> _watched;
    int _stale_after_ms = 1;

    QElapsedTimer _clock;
    std::function<qint64()> _clock_override;
    qint64 _since_ms = 0;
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

Q_DECLARE_METATYPE(Telemetry::Health)
