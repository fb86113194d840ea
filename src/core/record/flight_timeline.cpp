/*
 * Replays one flight record into a FlightTimeline for playback. TimelineReader passes each
 * received frame through a Telemetry parser, so the sampled series, per-frame points, marks, link
 * events and data log follow what the live views showed. FlightTimeline::load reads the header and
 * rows, then finish closes the tail; match_media adds recordings and photo marks. values_at,
 * lost_flag_at and the log lookups answer by binary search over vectors kept in wall-time order.
 * FlightTimelineLoader runs each path's read on its own std::thread, hands the result back on the
 * loader's thread through a queued call, and joins every thread it still holds when destroyed.
 */
#include "core/record/flight_timeline.h"

#include "core/link/commands.h"
#include "core/link/telemetry.h"
#include "core/record/flight_summary.h"
#include "core/record/record_rows.h"
#include "core/record/recorder.h"
#include "core/shared/hex_text.h"
#include "core/shared/utils.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace record_rows;

// The sampler's clock is a sum of 0.05 steps and drifts by rounding; recorded times have whole
// milliseconds, so a frame within a microsecond of an instant belongs to it.
constexpr double same_instant = 1e-6;

// QT_TRANSLATE_NOOP only marks these texts for extraction; values_at returns them untranslated.
const char *const connected_text = QT_TRANSLATE_NOOP("FlightTimeline", "已连接");
const char *const reconnecting_text = QT_TRANSLATE_NOOP("FlightTimeline", "重连中");
const char *const stale_text = QT_TRANSLATE_NOOP("FlightTimeline", "数据中断");
const char *const unconnected_text = QT_TRANSLATE_NOOP("FlightTimeline", "未连接");

} // namespace

// Reads the rows of one record into a timeline, one at a time.
class TimelineReader
{
public:
    TimelineReader(FlightTimeline &timeline, Logger &logger)
        : _t(timeline)
        , _telemetry(logger)
    {
        // _have gathers which frame kinds have arrived so far as bit flags. Attitude brings
        // attitude and yaw, status only yaw, and power power. Each Point stores the flags current
        // at its time, so values_at leaves a field unset until a frame of that kind has been seen.
        QObject::connect(&_telemetry, &Telemetry::frame_received, [this](const TelemetryFrame &frame) {
            _have |= frame.kind == FrameKind::attitude
                ? FlightTimeline::have_attitude | FlightTimeline::have_yaw
                : frame.kind == FrameKind::status ? FlightTimeline::have_yaw
                : frame.kind == FrameKind::power  ? FlightTimeline::have_power
                                                  : 0;
        });
        _telemetry.restart_at(0);
    }

    // False once the rows cannot be a record any more.
    bool add(const std::vector<QByteArray> &fields)
    {
        if (_add_row(fields)) {
            _bad_in_a_row = 0;
            return true;
        }
        ++_bad_rows;
        return ++_bad_in_a_row < max_bad_rows_in_a_row;
    }

    void finish()
    {
        // A record without a good row adds nothing here.
        if (_rows == 0)
            return;
        // One sample after the last frame, so that its values reach the plot too.
        _sample_before(_last_seconds + 2 * AttitudeHistory::sample_period);
        // A silence still running at the last row is checked there and closed at the end, so an
        // open episode still gets a stale mark.
        _watch_silence(_t._end_ms, false);
        _close_stale(_t._end_ms);
        // Stale marks are appended when they close but dated from when they began, so marks are
        // sorted by wall time. stable_sort keeps marks of the same instant in read order.
        std::stable_sort(_t._marks.begin(), _t._marks.end(),
            [](const FlightTimeline::Mark &a, const FlightTimeline::Mark &b) {
                return a.wall_ms < b.wall_ms;
            });
    }

    int bad_rows() const { return _bad_rows; }

private:
    bool _add_row(const std::vector<QByteArray> &fields)
    {
        const std::optional<double> row_time = row_seconds(fields);
        if (!row_time)
            return false;
        const double seconds = *row_time;
        const QByteArray &direction = fields[direction_column];
        // The first good row must carry a parsable wall time. If it does not, _start resets the
        // count so the next row is tried as the first, and this row counts as bad.
        if (_rows++ == 0 && !_start(fields[time_column], seconds))
            return false;
        // Rows are written in order; a clock that went back is taken as it is, never reordered.
        _last_seconds = std::max(_last_seconds, seconds);
        // Wall time comes from the largest seconds seen, so a row whose clock went back shares the
        // previous row's time. With link-up at 10:00:00.000, rows at 1.2, 1.1 and 1.5 s get +1200,
        // +1200 and +1500 ms.
        const qint64 wall = _t._up_ms + qRound64(_last_seconds * 1000.0);
        _t._end_ms = wall;
        // The silence check runs before the row is applied, so a late frame first opens the
        // episode it then closes.
        _watch_silence(wall, direction == "rx");
        if (direction == "rx")
            _add_received(fields, wall);
        else if (direction == "tx")
            _add_sent(fields, wall);
        else
            _add_link(fields[kind_column], wall);
        return true;
    }

    // The record's clock counts from the link's coming up; the first row's wall time anchors it.
    bool _start(const QByteArray &time, double seconds)
    {
        const QDateTime at = QDateTime::fromString(QString::fromLatin1(time), Qt::ISODateWithMs);
        if (!at.isValid()) {
            _rows = 0;
            return false;
        }
        // _up_ms is the wall instant of record time 0: a first row at 10:00:05.250 with 5.25 s
        // gives 10:00:00.000. _last_frame_ms starts there, so the wait from link-up to the first
        // frame is watched too.
        _t._up_ms = at.toMSecsSinceEpoch() - qRound64(seconds * 1000.0);
        _t._start_ms = at.toMSecsSinceEpoch();
        _last_seconds = seconds;
        _last_frame_ms = _t._up_ms;
        return true;
    }

    // Samples every 50 ms instant of the record's clock before `seconds`, as the live sampler did with the
    // values held then.
    void _sample_before(double seconds)
    {
        const AttitudeHistory &history = _telemetry.history();
        for (;;) {
            // Each pass takes the next 50 ms step after the last sample while it lies before
            // seconds. same_instant makes a step that rounding puts just below the bound count as
            // reached. With history at 1.20 and a bound of 1.30, 1.25 is sampled and 1.30 stops.
            const double instant = history.total_time_elapsed + AttitudeHistory::sample_period;
            if (instant >= seconds - same_instant)
                return;
            _telemetry.sample_until(instant);
            FlightTimeline::Series &s = _t._series;
            // The series time is the history's own last time, moved to wall ms by the link-up
            // instant.
            s.time_ms << double(_t._up_ms) + history.time_data.last() * 1000.0;
            s.roll << history.attitude_data.roll.last();
            s.pitch << history.attitude_data.pitch.last();
            s.yaw << history.attitude_data.yaw.last();
            s.current << history.power_data.current.last();
            s.voltage << history.power_data.voltage.last();
            const std::optional<qint64> battery = _telemetry.battery_percent();
            // NaN stands for no battery value yet.
            s.battery << (battery ? double(*battery) : qQNaN());
        }
    }

    void _add_received(const std::vector<QByteArray> &fields, qint64 wall)
    {
        const QByteArray &raw = fields[raw_column];
        // Samples up to this frame's time before parsing it, so each sample holds the values
        // current before the frame, as live.
        _sample_before(_last_seconds);
        // The row keeps the frame without its '{' and "}$"; they are added back so it goes through
        // the same parser as live data.
        _telemetry.on_data_received('{' + raw + "}$");
        const Attitude &a = _telemetry.current_attitude();
        const std::optional<qint64> battery = _telemetry.battery_percent();
        // One Point per frame with the parser's current values. Battery is clamped into qint16
        // range, with -1 for none, which values_at skips.
        _t._points.append({ wall, a.roll, a.pitch, a.yaw, _telemetry.current(), _telemetry.voltage(),
            _telemetry.lost_flag(), qint16(battery ? std::clamp<qint64>(*battery, 0, 32767) : -1), _have });
        // The live data log shows a frame's content as received.
        if (!raw.isEmpty())
            _add_log_line(fields[time_column], raw, wall);
    }

    void _add_sent(const std::vector<QByteArray> &fields, qint64 wall)
    {
        const QString text = QString::fromUtf8(fields[command_column]);
        // Every sent row goes to the log and becomes a mark. Only rows whose hex decodes to
        // takeoff or landing get those kinds; all others become plain command marks.
        _add_log_line(fields[time_column], fields[command_column], wall);
        const HexParse bytes = parse_hex_text(QString::fromLatin1(fields[raw_column]));
        const std::optional<Command> command
            = bytes.ok() ? command_of(bytes.bytes) : std::optional<Command>();
        using Kind = FlightTimeline::Mark::Kind;
        Kind kind = Kind::command;
        if (command == Command::takeoff)
            kind = Kind::takeoff;
        else if (command == Command::landing)
            kind = Kind::landing;
        _t._marks.append({ kind, wall, wall, text });
    }

    void _add_link(const QByteArray &kind, qint64 wall)
    {
        using Kind = FlightTimeline::Mark::Kind;
        // Reduces link kinds to one letter: o open, l lost, b back, c closed. Unknown kinds add
        // nothing.
        const char code = kind == "open" ? 'o'
            : kind == "lost"             ? 'l'
            : kind == "back"             ? 'b'
            : kind == "closed"           ? 'c'
                                         : 0;
        if (!code)
            return;
        _t._link_events.append({ wall, code });
        if (code == 'l' || code == 'b')
            _t._marks.append({ code == 'l' ? Kind::lost : Kind::back, wall, wall, QString() });
        // A loss is marked as such, not as a silence; a link (re)opened starts the stale clock again, as the
        // live watch does.
        _close_stale(wall);
        // After lost or closed, no silence is counted until the next open or back. Any link row
        // restarts the silence clock from its own time.
        _lost = code == 'l' || code == 'c';
        _last_frame_ms = wall;
    }

    void _add_log_line(const QByteArray &time, const QByteArray &text, qint64 wall)
    {
        // All lines share one byte array, with a start offset and a wall time per line, so lookups
        // slice the array instead of keeping many strings.
        _t._log_offsets << quint32(_t._log.size());
        _t._log_ms << wall;
        // From "YYYY-MM-DDThh:mm:ss.zzz" this takes "hh:mm:ss.zzz".
        _t._log += '[' + time.mid(11, 12) + "] " + text + '\n';
    }

    // As the live watch counts them: a silence longer than the stale time since the last frame (or since
    // the link came up) is one episode, from the moment it went stale to the next frame.
    void _watch_silence(qint64 wall, bool received)
    {
        // No silence is watched while the link is lost or closed.
        if (_lost)
            return;
        // The episode is dated from when the limit ran out, not from the row that noticed it. With
        // a limit of 1500, a last frame at 1000 and a row at 4000, it starts at 2500.
        if (!_stale_since && wall - _last_frame_ms > _t._stale_after_ms)
            _stale_since = _last_frame_ms + _t._stale_after_ms;
        if (received) {
            _close_stale(wall);
            _last_frame_ms = wall;
        }
    }

    void _close_stale(qint64 wall)
    {
        if (!_stale_since)
            return;
        // A stale mark spans from when the silence passed the limit to the wall time that ended
        // it.
        _t._marks.append({ FlightTimeline::Mark::Kind::stale, *_stale_since, wall, QString() });
        _stale_since.reset();
    }

    FlightTimeline &_t;
    Telemetry _telemetry;
    quint8 _have = 0;
    qint64 _rows = 0;
    double _last_seconds = 0;
    qint64 _last_frame_ms = 0;
    std::optional<qint64> _stale_since;
    bool _lost = false; // lost or closed: no stale clock runs
    int _bad_rows = 0;
    int _bad_in_a_row = 0;
};

bool FlightTimeline::load(
    const QString &path, Logger &logger, int stale_after_ms, QString *error, const std::atomic<bool> *stop)
{
    *this = FlightTimeline();
    _path = QFileInfo(path).absoluteFilePath();
    // Kept at 1 ms or more.
    _stale_after_ms = std::max(1, stale_after_ms);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return false;
    }
    TimelineReader reader(*this, logger);
    bool header_seen = false;
    const Ending ending = read_rows(file, [&](const std::vector<QByteArray> &fields) {
        // The stop flag is checked before each row, so a stop takes effect before the next row is
        // handled.
        if (stop && stop->load(std::memory_order_relaxed))
            return false;
        if (header_seen)
            return reader.add(fields);
        header_seen = is_header(fields);
        return header_seen;
    });
    // A stopped read fails with an empty error, which sets it apart from a real failure.
    if (stop && stop->load()) {
        error->clear();
        return false;
    }
    if (!header_seen) {
        *error = QStringLiteral("不是飞行记录文件");
        return false;
    }
    reader.finish();
    if (ending == Ending::damaged)
        _warnings << QStringLiteral("记录已损坏，其后的内容未读取");
    else if (ending == Ending::cut)
        _warnings << QStringLiteral("记录在一行中间中断");
    if (reader.bad_rows() > 0)
        _warnings << QStringLiteral("%1 行无法读取").arg(reader.bad_rows());
    // Releases the spare capacity left by growing these arrays row by row.
    _series.time_ms.squeeze();
    _points.squeeze();
    _log.squeeze();
    return true;
}

void FlightTimeline::match_media(const QString &media_dir)
{
    // A one-flight list holding only this timeline's span, so media is chosen by the same overlap
    // rule as the library's.
    std::vector<FlightSummary> flights(1);
    flights[0].start_ms = _start_ms;
    flights[0].end_ms = _end_ms;
    match_flight_media(flights, media_dir);
    _recordings = flights[0].recordings;
    // Earlier photo marks are removed first, so calling match_media again replaces them.
    _marks.erase(std::remove_if(
                     _marks.begin(), _marks.end(), [](const Mark &m) { return m.kind == Mark::Kind::photo; }),
        _marks.end());
    // The station names a photo by the local time it was taken, to the millisecond.
    static const QRegularExpression stamp(QStringLiteral(R"(image_(\d{8}_\d{6}_\d{3})\.\w+$)"));
    for (const QString &photo : qAsConst(flights[0].photos)) {
        const QRegularExpressionMatch m = stamp.match(photo);
        // A path the stamp pattern does not match gives an empty capture and an invalid date, and
        // is skipped.
        const QDateTime at = QDateTime::fromString(m.captured(1), QStringLiteral("yyyyMMdd_HHmmss_zzz"));
        if (at.isValid())
            _marks.append({ Mark::Kind::photo, at.toMSecsSinceEpoch(), at.toMSecsSinceEpoch(), photo });
    }
    std::stable_sort(
        _marks.begin(), _marks.end(), [](const Mark &a, const Mark &b) { return a.wall_ms < b.wall_ms; });
}

ClipMoment FlightTimeline::values_at(qint64 wall_ms) const
{
    ClipMoment moment;
    // upper_bound finds the first point after wall_ms, so the point before it is the last frame at
    // or before that instant. Before the first point, every value stays unset.
    const auto after = std::upper_bound(
        _points.cbegin(), _points.cend(), wall_ms, [](qint64 at, const Point &p) { return at < p.wall_ms; });
    qint64 last_frame_ms = _up_ms;
    if (after != _points.cbegin()) {
        const Point &p = *(after - 1);
        last_frame_ms = p.wall_ms;
        if (p.have & have_attitude) {
            moment.roll = p.roll;
            moment.pitch = p.pitch;
        }
        if (p.have & have_yaw)
            moment.yaw = p.yaw;
        if (p.battery >= 0)
            moment.battery = p.battery;
        if (p.have & have_power) {
            moment.current = p.current;
            moment.voltage = p.voltage;
        }
    }
    const auto event_after = std::upper_bound(_link_events.cbegin(), _link_events.cend(), wall_ms,
        [](qint64 at, const LinkEvent &e) { return at < e.wall_ms; });
    // Before any link event the link counts as open.
    const char link = event_after == _link_events.cbegin() ? 'o' : (event_after - 1)->kind;
    if (event_after != _link_events.cbegin())
        last_frame_ms = std::max(last_frame_ms, (event_after - 1)->wall_ms);
    const char *state = connected_text;
    // Checked in order: unconnected before link-up, without an up time, or after a close; then
    // reconnecting after a loss; then stale. With a limit of 1500 and a last frame at 10000,
    // asking at 11600 gives stale.
    if (_up_ms < 0 || wall_ms < _up_ms || link == 'c')
        state = unconnected_text;
    else if (link == 'l')
        state = reconnecting_text;
    else if (wall_ms - last_frame_ms > _stale_after_ms)
        state = stale_text;
    moment.link_state = QString::fromUtf8(state);
    return moment;
}

qint64 FlightTimeline::lost_flag_at(qint64 wall_ms) const
{
    const auto after = std::upper_bound(
        _points.cbegin(), _points.cend(), wall_ms, [](qint64 at, const Point &p) { return at < p.wall_ms; });
    // The flag of the last frame at or before wall_ms; 0 before the first frame.
    return after == _points.cbegin() ? 0 : (after - 1)->lost_flag;
}

int FlightTimeline::log_lines_before(qint64 wall_ms, int before) const
{
    const int at = int(std::upper_bound(_log_ms.cbegin(), _log_ms.cend(), wall_ms) - _log_ms.cbegin());
    // With 5 lines at or before wall_ms, before=3 gives 3 and before=8 gives 5; a negative before
    // counts as 0.
    return std::min(at, std::max(0, before));
}

QStringList FlightTimeline::log_lines_around(qint64 wall_ms, int before, int after) const
{
    const int at = int(std::upper_bound(_log_ms.cbegin(), _log_ms.cend(), wall_ms) - _log_ms.cbegin());
    const int first = at - log_lines_before(wall_ms, before);
    // The window ends up to `after` lines past wall_ms, capped at the log's end.
    const int last = std::min(int(_log_ms.size()), at + std::max(0, after));
    QStringList lines;
    for (int i = first; i < last; ++i) {
        const int from = int(_log_offsets[i]);
        // A line ends at the next line's offset or at the log's end; the -1 below drops its
        // newline.
        const int to = i + 1 < _log_offsets.size() ? int(_log_offsets[i + 1]) : _log.size();
        lines << QString::fromUtf8(_log.constData() + from, to - from - 1);
    }
    return lines;
}

std::optional<qint64> FlightTimeline::next_row_ms(qint64 wall_ms, bool forward) const
{
    // Forward gives the first row strictly after wall_ms and backward the last row strictly before
    // it, so stepping from a row's own time moves off it either way.
    if (forward) {
        const auto next = std::upper_bound(_log_ms.cbegin(), _log_ms.cend(), wall_ms);
        return next == _log_ms.cend() ? std::nullopt : std::optional<qint64>(*next);
    }
    const auto previous = std::lower_bound(_log_ms.cbegin(), _log_ms.cend(), wall_ms);
    return previous == _log_ms.cbegin() ? std::nullopt : std::optional<qint64>(*(previous - 1));
}

TimelineSettings TimelineSettings::from(const ConfigManager &config)
{
    TimelineSettings settings;
    // A configured stale time below 1 is raised to 1.
    settings.stale_after_ms = int(std::max<qint64>(1, config.get_integer("serial.stale_after_ms", 1500)));
    settings.media_dir = config.get_text("data.save_path", QStringLiteral("data"));
    return settings;
}

std::shared_ptr<FlightTimeline> read_flight_timeline(const QString &path, const TimelineSettings &settings,
    Logger &logger, QString *error, const std::atomic<bool> *stop)
{
    auto timeline = std::make_shared<FlightTimeline>();
    // Returns nullptr on failure or stop; media is matched only after a successful load.
    if (!timeline->load(path, logger, settings.stale_after_ms, error, stop))
        return nullptr;
    timeline->match_media(settings.media_dir);
    return timeline;
}

std::shared_ptr<FlightTimeline> read_flight_timeline(
    const QString &path, const ConfigManager &config, Logger &logger, QString *error)
{
    // Reads on the calling thread, with no stop flag.
    return read_flight_timeline(path, TimelineSettings::from(config), logger, error);
}

// One record being read, and the thread reading it.
struct TimelineRead
{
    // Each read is owned through a unique_ptr in _reads, so its address stays fixed while its
    // thread uses it. It is freed only after that thread has been joined.
    QString path;
    std::atomic<bool> stop { false };
    std::thread thread;
};

FlightTimelineLoader::FlightTimelineLoader(Logger &logger, QObject *parent)
    : QObject(parent)
    , _logger(logger)
{
    // Registered by name so the shared_ptr can travel through queued signal connections.
    qRegisterMetaType<std::shared_ptr<FlightTimeline>>("std::shared_ptr<FlightTimeline>");
}

FlightTimelineLoader::~FlightTimelineLoader()
{
    // Every stop flag is set before any join, so all reads wind down together instead of one after
    // another.
    for (const std::unique_ptr<TimelineRead> &read : _reads)
        read->stop = true;
    for (const std::unique_ptr<TimelineRead> &read : _reads)
        read->thread.join();
}

bool FlightTimelineLoader::loading(const QString &path) const
{
    return std::any_of(_reads.cbegin(), _reads.cend(),
        [&path](const std::unique_ptr<TimelineRead> &read) { return read->path == path; });
}

bool FlightTimelineLoader::load(const QString &path, const TimelineSettings &settings)
{
    // A second read of a path already being read is refused.
    if (loading(path))
        return false;
    auto read = std::make_unique<TimelineRead>();
    read->path = path;
    // The thread gets a raw pointer; _reads keeps ownership until _finish erases the read after
    // joining.
    TimelineRead *const raw = read.get();
    Logger &logger = _logger;
    read->thread = std::thread([this, raw, settings, &logger] {
        QString error;
        std::shared_ptr<FlightTimeline> timeline
            = read_flight_timeline(raw->path, settings, logger, &error, &raw->stop);
        // A stopped read posts nothing and ends; only the join remains.
        if (raw->stop)
            return;
        // Handed over on the loader's thread, where the read is also retired.
        QMetaObject::invokeMethod(
            this,
            [this, raw, timeline, error] {
                const QString path = raw->path;
                // The read is joined and erased before loaded is emitted, so a slot can start a
                // new load of the same path.
                _finish(raw);
                emit loaded(path, timeline, error);
            },
            Qt::QueuedConnection);
    });
    // Stored after its thread starts. The thread reaches _reads only through the queued call,
    // which runs on this object's thread after load has returned.
    _reads.push_back(std::move(read));
    return true;
}

void FlightTimelineLoader::_finish(TimelineRead *read)
{
    const auto found = std::find_if(_reads.begin(), _reads.end(),
        [read](const std::unique_ptr<TimelineRead> &each) { return each.get() == read; });
    // A read no longer in the list is ignored.
    if (found == _reads.end())
        return;
    // The thread has nothing left to do but return.
    (*found)->thread.join();
    _reads.erase(found);
}
