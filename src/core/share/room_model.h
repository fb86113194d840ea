// The room: every station that publishes on one broker, as the GUI thread knows it. What comes from the
// broker is parsed once on the client's thread into RoomMessages; the model takes them in batches, gives
// each station (in order of appearance) its own Telemetry fed with that station's frames, and keeps its
// published state and pilot in command. Which station is in trouble and how the room is ordered are plain
// functions, so that a tile only shows what they decide.
#pragma once

#include "core/link/telemetry.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QVector>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class Logger;

// One message of a station, parsed: its frame in the form a port carries it, or its state.
struct RoomMessage
{
    enum class Kind
    {
        telemetry,
        state,
    };
    Kind kind = Kind::telemetry;
    QString station;
    QByteArray frame; // telemetry: "{content}$"
    QString state; // state: the station's own name for it ("connected", "offline", ...)
    std::optional<QString> pilot; // state: who is pilot in command; nothing when the state names none
};

// The message on `topic` (PREFIX/STATION/telemetry or PREFIX/STATION/state) with `payload`, or nothing when
// the topic is not a station's under `prefix` or the payload is not what a station publishes there.
std::optional<RoomMessage> room_message(
    const QByteArray &prefix, const QByteArray &topic, const QByteArray &payload);

// What makes a station need the operator's eye; a bigger value is worse.
enum Trouble
{
    trouble_none = 0,
    trouble_low_battery = 1,
    trouble_stale = 2,
    trouble_offline = 4,
};

// Below this percentage the battery is low: the red band of the battery figure.
constexpr qint64 low_battery_percent = 20;

// One station as a tile shows it.
struct StationSummary
{
    QString name;
    QString state; // empty until the station's state came
    std::optional<QString> pilot;
    std::optional<qint64> battery_percent;
    Attitude attitude;
    double frames_per_second = 0;
    qint64 last_frame_age_ms = -1; // -1: no frame yet
    bool stale = false;
    int trouble = trouble_none;
};

// Whether a silence in a station of `state` means its telemetry is stale: a link that is up or being
// brought back, or a station whose state has not come yet.
bool expects_frames(const QString &state);
// The trouble flags of a station: offline by its state (its last will), stale, low battery.
int station_trouble(const QString &state, bool stale, std::optional<qint64> battery_percent);

enum class RoomOrder
{
    appearance, // each station keeps the place it took when it appeared
    name,
    trouble, // the worst trouble first, then by appearance
};

// The stations' indices (`stations` in order of appearance) in the order to show them.
QVector<int> room_order(const QVector<StationSummary> &stations, RoomOrder order);

class RoomModel : public QObject
{
    Q_OBJECT

public:
    // `stale_after_ms`: a silence longer than this makes a station's telemetry stale.
    RoomModel(Logger &logger, int stale_after_ms, QObject *parent = nullptr);
    ~RoomModel() override;

    // One batch from the broker, in the order it came: new stations appear, frames go to their telemetry.
    void apply(const QVector<RoomMessage> &batch);

    int size() const { return int(_stations.size()); }
    // -1 when no such station appeared.
    int index_of(const QString &name) const { return _index.value(name, -1); }
    StationSummary summary(int index) const;
    QVector<StationSummary> summaries() const;
    // The station's own telemetry model, alive as long as the room.
    Telemetry &telemetry(int index) const { return *_stations[size_t(index)]->telemetry; }

    // At exit: every station's timers stop.
    void shutdown();

    // A millisecond clock for every station's telemetry made from now on (tests let time pass exactly).
    void _set_clock(std::function<qint64()> now_ms) { _clock = std::move(now_ms); }

signals:
    void station_added(int index);
    // A station's published state or pilot changed.
    void state_changed(int index);
    // A batch was applied.
    void batch_applied(int messages);

private:
    struct Station
    {
        QString name;
        QString state;
        std::optional<QString> pilot;
        Telemetry *telemetry = nullptr; // a child of the model
    };
    int _station(const QString &name);

    Logger &_logger;
    const int _stale_after_ms;
    std::function<qint64()> _clock;
    // Each station stays where it was made: its telemetry's gate refers to it.
    std::vector<std::unique_ptr<Station>> _stations;
    QHash<QString, int> _index;
};
