/*
 * Turns broker messages into RoomMessages on the client thread, and keeps the room on the GUI
 * thread. room_message checks the topic's shape and parses the payload. expects_frames,
 * station_trouble and room_order are pure decisions. RoomModel creates a Station with its own
 * Telemetry the first time a message names it, then feeds it frames and records changes to its
 * state and pilot. summary() combines the two. Stations are held by unique_ptr and never removed,
 * so each telemetry gate's pointer to its Station stays valid as the vector grows, and the indices
 * in _index stay valid too.
 */
#include "core/share/room_model.h"

#include "core/link/observer_source.h"
#include "core/shared/utils.h"

#include <algorithm>
#include <numeric>

namespace {

const QByteArray telemetry_leaf = QByteArrayLiteral("telemetry");
const QByteArray state_leaf = QByteArrayLiteral("state");

} // namespace

std::optional<RoomMessage> room_message(
    const QByteArray &prefix, const QByteArray &topic, const QByteArray &payload)
{
    // The slash makes "gs" reject a topic such as "gsx/a/state".
    if (!topic.startsWith(prefix + '/'))
        return std::nullopt;
    const QByteArray rest = topic.mid(prefix.size() + 1);
    const int slash = rest.indexOf('/');
    // Exactly two parts, with a non-empty station. For example, "gs/alpha/state" gives rest
    // "alpha/state", slash 5 and station "alpha"; "gs//state" and "gs/a/b/state" are rejected.
    if (slash <= 0 || rest.indexOf('/', slash + 1) >= 0)
        return std::nullopt;
    const QByteArray leaf = rest.mid(slash + 1);
    RoomMessage message;
    message.station = QString::fromUtf8(rest.left(slash));
    if (leaf == telemetry_leaf) {
        std::optional<QByteArray> frame = observed_frame(payload);
        // A payload that does not parse rejects the whole message; the client counts it as
        // malformed.
        if (!frame)
            return std::nullopt;
        message.kind = RoomMessage::Kind::telemetry;
        message.frame = std::move(*frame);
        return message;
    }
    if (leaf == state_leaf) {
        std::optional<ObservedState> state = observed_station_state(payload);
        if (!state)
            return std::nullopt;
        message.kind = RoomMessage::Kind::state;
        message.state = std::move(state->state);
        message.pilot = std::move(state->pilot);
        return message;
    }
    return std::nullopt;
}

bool expects_frames(const QString &state)
{
    // An empty state counts, so a station first seen through its telemetry can still go stale.
    return state.isEmpty() || state == QLatin1String("connected") || state == QLatin1String("reconnecting");
}

int station_trouble(const QString &state, bool stale, std::optional<qint64> battery_percent)
{
    // The flags combine: offline, stale and battery at 12% give 4|2|1 = 7. A battery at exactly
    // 20% is not low.
    int trouble = trouble_none;
    if (state == QLatin1String("offline"))
        trouble |= trouble_offline;
    if (stale)
        trouble |= trouble_stale;
    if (battery_percent && *battery_percent < low_battery_percent)
        trouble |= trouble_low_battery;
    return trouble;
}

QVector<int> room_order(const QVector<StationSummary> &stations, RoomOrder order)
{
    QVector<int> indices(stations.size());
    std::iota(indices.begin(), indices.end(), 0);
    switch (order) {
    case RoomOrder::appearance:
        break;
    case RoomOrder::name:
        std::stable_sort(indices.begin(), indices.end(), [&](int a, int b) {
            const int folded = stations[a].name.compare(stations[b].name, Qt::CaseInsensitive);
            // Names are folded for case first; names that differ only in case are then ordered by
            // code units, so "Alpha" comes before "alpha".
            return folded != 0 ? folded < 0 : stations[a].name < stations[b].name;
        });
        break;
    case RoomOrder::trouble:
        std::stable_sort(indices.begin(), indices.end(),
            [&](int a, int b) { return stations[a].trouble > stations[b].trouble; });
        break;
    }
    return indices;
}

RoomModel::RoomModel(Logger &logger, int stale_after_ms, QObject *parent)
    : QObject(parent)
    , _logger(logger)
    , _stale_after_ms(std::max(1, stale_after_ms))
{
}

RoomModel::~RoomModel() = default;

int RoomModel::_station(const QString &name)
{
    const int known = index_of(name);
    if (known >= 0)
        return known;
    auto station = std::make_unique<Station>();
    station->name = name;
    station->telemetry = new Telemetry(_logger, this);
    // A clock set later affects only stations made after it.
    if (_clock)
        station->telemetry->_set_clock(_clock);
    const Station *seen = station.get();
    // Every moment is sampled for the station's full view; a silence counts while frames are expected.
    station->telemetry->set_live_gates([] { return true; }, [seen] { return expects_frames(seen->state); });
    station->telemetry->watch(_stale_after_ms);
    // A new station's silence counts from its creation.
    station->telemetry->start_stale_clock();
    _stations.push_back(std::move(station));
    // The index is the place in order of appearance, and it never changes.
    const int index = size() - 1;
    _index.insert(name, index);
    _logger.info(QStringLiteral("机群: 站点 %1 出现").arg(name));
    emit station_added(index);
    return index;
}

void RoomModel::apply(const QVector<RoomMessage> &batch)
{
    for (const RoomMessage &message : batch) {
        // Any message, even one that only carries a state, creates its station on first sight.
        const int index = _station(message.station);
        Station &station = *_stations[size_t(index)];
        if (message.kind == RoomMessage::Kind::telemetry) {
            station.telemetry->on_data_received(message.frame);
            continue;
        }
        // A repeated state with the same pilot changes nothing and emits nothing.
        if (station.state == message.state && station.pilot == message.pilot)
            continue;
        // A station that comes back starts afresh: its old figures are from before, and its silence counts
        // from now.
        if (!expects_frames(station.state) && expects_frames(message.state)) {
            // For example, a station going from "offline" to "reconnecting" drops its old figures.
            station.telemetry->reset();
            station.telemetry->start_stale_clock();
        }
        if (station.state != message.state)
            _logger.info(QStringLiteral("机群: 站点 %1 状态 %2").arg(station.name, message.state));
        station.state = message.state;
        station.pilot = message.pilot;
        emit state_changed(index);
    }
    // The count includes telemetry and unchanged states.
    if (!batch.isEmpty())
        emit batch_applied(batch.size());
}

StationSummary RoomModel::summary(int index) const
{
    const Station &station = *_stations[size_t(index)];
    const Telemetry &telemetry = *station.telemetry;
    const Telemetry::Health health = telemetry.health();
    StationSummary s;
    s.name = station.name;
    s.state = station.state;
    s.pilot = station.pilot;
    s.battery_percent = telemetry.battery_percent();
    s.attitude = telemetry.current_attitude();
    s.frames_per_second = health.frames_per_second;
    s.last_frame_age_ms = health.last_frame_age_ms;
    // Staleness counts only while frames are expected: an offline station after a long silence has
    // trouble 4, not 6.
    s.stale = health.stale && expects_frames(station.state);
    s.trouble = station_trouble(station.state, s.stale, s.battery_percent);
    return s;
}

QVector<StationSummary> RoomModel::summaries() const
{
    QVector<StationSummary> all;
    all.reserve(size());
    // Kept in order of appearance, which is the order of the indices room_order returns.
    for (int i = 0; i < size(); ++i)
        all << summary(i);
    return all;
}

void RoomModel::shutdown()
{
    // Only the timers stop; each Telemetry stays alive as a child of the model.
    for (const auto &station : _stations)
        station->telemetry->shutdown();
}
