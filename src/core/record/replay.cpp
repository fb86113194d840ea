#include "core/record/replay.h"

#include "core/link/attitude_history.h"
#include "core/link/flight_link.h"
#include "core/link/telemetry.h"

#include <QFile>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

constexpr int tick_ms = 20;
// As fast as possible still yields to the event loop after this many frames.
constexpr int frames_per_fast_step = 20000;
// The plot shows this much before a seek target; frames a little earlier give it the held values.
constexpr double plot_window_s = 20.0;
constexpr double lead_in_s = 1.0;

// RFC 4180 rows: quoted fields may hold separators, doubled quotes and line ends.
QVector<QStringList> _csv_rows(const QString &text)
{
    QVector<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    bool row_has_content = false;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == QLatin1Char('"')) {
                if (i + 1 < text.size() && text[i + 1] == QLatin1Char('"')) {
                    field += c;
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
            continue;
        }
        if (c == QLatin1Char('"')) {
            quoted = true;
            row_has_content = true;
        } else if (c == QLatin1Char(',')) {
            row << field;
            field.clear();
            row_has_content = true;
        } else if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
            if (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
                ++i;
            if (row_has_content || !field.isEmpty()) {
                row << field;
                rows << row;
            }
            row.clear();
            field.clear();
            row_has_content = false;
        } else {
            field += c;
            row_has_content = true;
        }
    }
    if (row_has_content || !field.isEmpty()) {
        row << field;
        rows << row;
    }
    return rows;
}

} // namespace

std::optional<QVector<RecordedFrame>> read_recording(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return std::nullopt;
    }
    // With its size given, Qt 5 too decodes past a NUL byte, which a received frame may hold.
    const QByteArray bytes = file.readAll();
    QString text = QString::fromUtf8(bytes.constData(), bytes.size());
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    const QVector<QStringList> rows = _csv_rows(text);
    const QStringList header = rows.value(0);
    const int seconds = header.indexOf(QStringLiteral("seconds"));
    const int direction = header.indexOf(QStringLiteral("direction"));
    const int raw = header.indexOf(QStringLiteral("raw"));
    if (seconds < 0 || direction < 0 || raw < 0) {
        *error = QStringLiteral("不是飞行记录文件");
        return std::nullopt;
    }
    const int needed = std::max({ seconds, direction, raw }) + 1;
    QVector<RecordedFrame> frames;
    frames.reserve(rows.size());
    for (int i = 1; i < rows.size(); ++i) {
        const QStringList &row = rows[i];
        if (row.size() < needed || row[direction] != QLatin1String("rx"))
            continue;
        bool ok = false;
        const double at = row[seconds].toDouble(&ok);
        // "nan" and "inf" convert too, but are no time of a frame: they would put the frames out of order.
        if (!ok || !std::isfinite(at))
            continue;
        // A row cut short by a killed process ends the recording there.
        frames.append({ at, '{' + row[raw].toUtf8() + "}$" });
    }
    // Rows are written in order; a clock that went back is taken as it is, never reordered.
    for (int i = 1; i < frames.size(); ++i)
        frames[i].seconds = std::max(frames[i].seconds, frames[i - 1].seconds);
    return frames;
}

FlightReplay::FlightReplay(const FlightLink &link, Logger &logger, QObject *parent)
    : QObject(parent)
    , _link(link)
    , _telemetry(new Telemetry(logger, this))
{
    _timer = new QTimer(this);
    connect(_timer, &QTimer::timeout, this, &FlightReplay::_tick);
}

// The link may be gone before this (both belong to the station): it is not touched here.
FlightReplay::~FlightReplay() = default;

bool FlightReplay::open(const QString &path, QString *error)
{
    if (_link.link_exists() || _open) {
        *error = QStringLiteral("串口连接时不能回放，请先断开");
        return false;
    }
    std::optional<QVector<RecordedFrame>> frames = read_recording(path, error);
    if (!frames)
        return false;
    _frames = std::move(*frames);
    _open = true;
    _next = 0;
    _position = 0;
    _telemetry->restart_at(0);
    emit open_changed(true);
    emit position_changed(_position);
    return true;
}

void FlightReplay::close()
{
    if (!_open)
        return;
    _timer->stop();
    _open = false;
    _frames.clear();
    _telemetry->reset();
    emit open_changed(false);
}

bool FlightReplay::is_playing() const
{
    return _timer->isActive();
}

double FlightReplay::duration() const
{
    return _frames.isEmpty() ? 0.0 : _frames.last().seconds;
}

void FlightReplay::play()
{
    if (!_open || is_playing())
        return;
    if (_next >= _frames.size())
        seek(0);
    _wall.start();
    _wall_counted_ns = 0;
    _timer->start(_speed > 0 ? tick_ms : 0);
}

void FlightReplay::pause()
{
    if (!is_playing())
        return;
    _tick();
    _timer->stop();
}

void FlightReplay::set_speed(double speed)
{
    const bool playing = is_playing();
    if (playing)
        pause();
    _speed = std::max(0.0, speed);
    if (playing)
        play();
}

void FlightReplay::seek(double seconds)
{
    if (!_open)
        return;
    const double target = std::clamp(seconds, 0.0, duration());
    const double window_start = std::max(0.0, target - plot_window_s);
    _telemetry->restart_at(window_start);
    const auto first = std::lower_bound(_frames.cbegin(), _frames.cend(), window_start - lead_in_s,
        [](const RecordedFrame &frame, double at) { return frame.seconds < at; });
    _next = int(first - _frames.cbegin());
    _advance_to(target);
    if (is_playing()) {
        _wall.start();
        _wall_counted_ns = 0;
    }
}

void FlightReplay::_tick()
{
    double target;
    if (_speed > 0) {
        const qint64 now_ns = _wall.nsecsElapsed();
        target = _position + double(now_ns - _wall_counted_ns) / 1e9 * _speed;
        _wall_counted_ns = now_ns;
    } else {
        const int last = std::min(int(_frames.size()) - 1, _next + frames_per_fast_step - 1);
        target = last >= 0 ? _frames[last].seconds : 0.0;
    }
    _advance_to(std::min(target, duration()));
    if (_next >= _frames.size()) {
        _timer->stop();
        // One sample after the last frame, so that its values reach the plot too.
        _telemetry->sample_until(duration() + AttitudeHistory::sample_period);
        _telemetry->show_history();
        emit finished();
    }
}

void FlightReplay::_advance_to(double target)
{
    // Frames up to each 50 ms sample instant, then the sample: the plot samples the attitude held at
    // each instant of the recording's clock, as the live sampler did in flight.
    // The sampler's clock is a sum of 0.05 steps and drifts by rounding; recorded times have whole
    // milliseconds, so a frame within a microsecond of an instant belongs to it.
    constexpr double same_instant = 1e-6;
    QByteArray chunk;
    for (;;) {
        const double sample_at = _telemetry->history().total_time_elapsed + AttitudeHistory::sample_period;
        const double upto = std::min(sample_at, target) + same_instant;
        while (_next < _frames.size() && _frames[_next].seconds <= upto)
            chunk += _frames[_next++].bytes;
        if (!chunk.isEmpty()) {
            _telemetry->on_data_received(chunk);
            chunk.clear();
        }
        if (sample_at > target + same_instant)
            break;
        _telemetry->sample_until(sample_at);
    }
    _telemetry->show_history();
    _position = target;
    emit position_changed(_position);
}
