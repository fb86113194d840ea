/*
 * Turns received bytes into flight state and drives two timers over it. on_data_received counts
 * bytes, passes them through the parser, clears staleness when a frame ends a silence, then emits
 * and applies each frame in turn. The 50 ms sampler runs from construction and records the held
 * attitude and power only when the live gate allows. The 100 ms health timer runs only after
 * watch(); on each tick it keeps rate marks, decides staleness and reports health. _last_frame_ms,
 * _since_ms and the running totals link the data path to the health path; without
 * start_stale_clock, silence counts from when the model was made.
 */
#include "core/link/telemetry.h"

#include "core/shared/utils.h"

#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

constexpr int sample_interval_ms = 50;
constexpr int health_interval_ms = 100;
// Marks older than this are dropped, so rates are averaged over roughly the last second.
constexpr int rate_window_ms = 1000;

} // namespace

Telemetry::Telemetry(Logger &logger, QObject *parent)
    : QObject(parent)
    , _logger(logger)
{
    // Registering Health lets health_changed be delivered across threads through queued
    // connections.
    qRegisterMetaType<Telemetry::Health>();
    _clock.start();
    _update_timer = new QTimer(this);
    connect(_update_timer, &QTimer::timeout, this, &Telemetry::update_ui);
    // Only the sampler starts here; the health timer waits for watch().
    _update_timer->start(sample_interval_ms);
    _health_timer = new QTimer(this);
    connect(_health_timer, &QTimer::timeout, this, &Telemetry::_on_health_tick);
}

void Telemetry::on_data_received(const QByteArray &data)
{
    // Bytes are counted even when they complete no frame, so bytes_per_second shows raw traffic
    // and any byte sets receiving.
    _bytes_total += data.size();
    _receiving = true;
    const QVector<TelemetryFrame> frames = _parser.parse_data(data);
    if (!frames.isEmpty()) {
        _frames_total += frames.size();
        const qint64 now = _now();
        // The silence is measured before _last_frame_ms moves, so the recovery log reports how
        // long the gap lasted.
        if (_stale)
            _set_stale(false, _silence_ms(now));
        _last_frame_ms = now;
    }
    // frame_received goes out before _apply, so a listener still sees the model's previous values.
    for (const TelemetryFrame &frame : frames) {
        emit frame_received(frame);
        _apply(frame);
    }
}

void Telemetry::_apply(const TelemetryFrame &frame)
{
    switch (frame.kind) {
    case FrameKind::attitude:
        _attitude.roll = double(frame.roll);
        _attitude.pitch = double(frame.pitch);
        _attitude.yaw = double(frame.yaw);
        return;
    case FrameKind::status:
        // A negative percentage keeps the previous figure and emits nothing, but the heading is
        // still taken from the frame.
        if (frame.battery_percent >= 0) {
            _battery_percent = frame.battery_percent;
            emit battery_changed(frame.battery_percent);
        }
        _attitude.yaw = double(frame.yaw_deg);
        return;
    case FrameKind::power:
        _power = { frame.current, frame.voltage };
        _lost_flag = frame.lost_flag;
        return;
    case FrameKind::unknown:
        return;
    }
}

void Telemetry::set_live_gates(std::function<bool()> sampling, std::function<bool()> watched)
{
    _sampling = std::move(sampling);
    _watched = std::move(watched);
}

void Telemetry::update_ui()
{
    if (_sampling && _sampling())
        _history.add_sample(_attitude, _power);
    // History is emitted from its second sample on, whether or not this tick added one.
    if (_history.time_data.size() > 1)
        emit history_sampled(_history);
}

void Telemetry::watch(int stale_after_ms)
{
    // Each limit is at least 1 ms, so watch(0) means 1 ms. A second call changes only the limit
    // and keeps the timer's phase.
    _stale_after_ms = std::max(1, stale_after_ms);
    if (!_health_timer->isActive())
        _health_timer->start(health_interval_ms);
}

void Telemetry::start_stale_clock()
{
    _since_ms = _now();
}

void Telemetry::end_watch()
{
    _health_timer->stop();
    // reset empties the rate marks, so the final report carries zero rates and is not stale.
    reset();
    emit health_changed(health());
}

void Telemetry::shutdown()
{
    _update_timer->stop();
    _health_timer->stop();
}

void Telemetry::reset()
{
    _receiving = false;
    _last_frame_ms = -1;
    _rate_marks.clear();
    if (_stale) {
        _stale = false;
        emit stale_changed(false);
    }
    // The held attitude, power and lost flag survive this reset; restart_at clears them.
    _history.clear();
    _battery_percent.reset();
    emit telemetry_reset();
}

void Telemetry::clear_history()
{
    _history.clear();
    emit history_sampled(_history);
}

void Telemetry::restart_at(double seconds)
{
    reset();
    _attitude = {};
    _power = {};
    _lost_flag = 0;
    // The plot's clock reads the source's time, in whole sampler steps.
    _history.total_time_elapsed
        = std::floor(seconds / AttitudeHistory::sample_period) * AttitudeHistory::sample_period;
}

void Telemetry::sample_until(double seconds)
{
    // A small allowance keeps a sample that falls on `seconds` from being lost to rounding.
    while (_history.total_time_elapsed + AttitudeHistory::sample_period <= seconds + 1e-9)
        _history.add_sample(_attitude, _power);
}

void Telemetry::show_history()
{
    emit history_sampled(_history);
}

void Telemetry::_set_stale(bool stale, qint64 age_ms)
{
    _stale = stale;
    if (stale)
        _logger.warning(QStringLiteral("遥测数据中断"));
    else
        _logger.info(QStringLiteral("遥测数据恢复，中断 %1 秒").arg(double(age_ms) / 1000.0, 0, 'f', 1));
    emit stale_changed(stale);
}

void Telemetry::_on_health_tick()
{
    const qint64 now = _now();
    _rate_marks.push_back({ now, _frames_total, _bytes_total });
    // At least two marks remain. The front becomes the newest mark that is at least a window old.
    // With ticks every 100 ms, at now=1100 the mark at 0 is dropped and the base is 100, so the
    // span is 1000.
    while (_rate_marks.size() > 2 && _rate_marks[1].at_ms <= now - rate_window_ms)
        _rate_marks.pop_front();
    // A silence is checked only on ticks, so staleness can be noticed up to one tick late, and
    // only while the watched gate holds.
    if (_watched && _watched() && !_stale && _silence_ms(now) > _stale_after_ms)
        _set_stale(true, _silence_ms(now));
    emit health_changed(health());
}

qint64 Telemetry::_silence_ms(qint64 now) const
{
    // -1 means no frame has come yet, so the stale clock's start is used instead.
    return now - (_last_frame_ms >= 0 ? _last_frame_ms : _since_ms);
}

Telemetry::Health Telemetry::health() const
{
    Health h;
    const qint64 now = _now();
    h.frames_dropped = _parser.dropped_frames;
    h.receiving = _receiving;
    h.stale = _stale;
    if (_last_frame_ms >= 0)
        h.last_frame_age_ms = now - _last_frame_ms;
    if (_stale)
        h.stale_seconds = double(_silence_ms(now)) / 1000.0;
    if (!_rate_marks.empty()) {
        const RateMark &base = _rate_marks.front();
        const qint64 span = now - base.at_ms;
        // On the first tick the only mark is at now, so rates stay zero until time passes.
        if (span > 0) {
            h.frames_per_second = double(_frames_total - base.frames) * 1000.0 / double(span);
            h.bytes_per_second = double(_bytes_total - base.bytes) * 1000.0 / double(span);
        }
    }
    return h;
}
