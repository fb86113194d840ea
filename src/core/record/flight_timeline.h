// One recorded flight laid out on the wall clock for its review: the whole flight's plot series, the values
// and link state at any moment, the marks worth jumping to and the data-log lines around a moment. The
// record's frames go through the live codec and telemetry model, so the values are those shown in flight.
// Read in one streaming pass; afterwards nothing changes, so the const methods may be called from any
// thread.
#pragma once

#include "core/video/clip_moment.h"

#include <QByteArray>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

class ConfigManager;
class Logger;

class FlightTimeline
{
public:
    // The sampled telemetry of the whole flight, one sample every 50 ms of the record's clock, on wall-clock
    // milliseconds since the epoch; battery is NaN before the first figure.
    struct Series
    {
        QVector<double> time_ms, roll, pitch, yaw, battery, current, voltage;
    };

    struct Mark
    {
        enum class Kind
        {
            takeoff,
            landing,
            command, // any other command or data sent
            photo,
            stale, // a silence longer than the stale time: from wall_ms to end_ms
            lost, // the link was lost and reconnection began
            back, // reconnection succeeded
        };
        Kind kind;
        qint64 wall_ms;
        qint64 end_ms; // == wall_ms but for a stale episode
        QString text; // a command's data-log text, a photo's path
    };

    // Reads the record at `path`. A damaged record gives what could be read, with `warnings`; false (and
    // the reason in `error`) only when the file cannot be opened or is no flight record. `logger` is the
    // telemetry model's; a review does not watch it, so nothing is written there.
    // `stop`, when given and set from another thread, ends the reading early (false, no reason given).
    bool load(const QString &path, Logger &logger, int stale_after_ms, QString *error,
        const std::atomic<bool> *stop = nullptr);
    // The photos and video recordings taken while it flew, from the media folder; photos become marks.
    void match_media(const QString &media_dir);

    QString path() const { return _path; }
    qint64 start_ms() const { return _start_ms; }
    qint64 end_ms() const { return _end_ms; }
    const Series &series() const { return _series; }
    // In time order.
    const QVector<Mark> &marks() const { return _marks; }
    QStringList recordings() const { return _recordings; }
    QStringList warnings() const { return _warnings; }

    // The last values at or before `wall_ms` and the link's state then: "已连接", "重连中" (lost, not yet
    // back), "数据中断" (no frame for longer than the stale time), "未连接" (before the link opened or
    // after it closed). Chinese, as the core reports; shown through translation (context FlightTimeline).
    ClipMoment values_at(qint64 wall_ms) const;
    // The lost flag of the last power frame at or before `wall_ms`.
    qint64 lost_flag_at(qint64 wall_ms) const;
    // The data log's lines as the window wrote them in flight ("[hh:mm:ss.zzz] text"): `before` lines at
    // or before `wall_ms`, then up to `after` lines after it.
    QStringList log_lines_around(qint64 wall_ms, int before, int after) const;
    // How many of those lines lie at or before `wall_ms`: the last of them is the line at the cursor.
    int log_lines_before(qint64 wall_ms, int before) const;
    // The wall time of the first data-log line after `wall_ms`, or of the last one before it when
    // `forward` is false (one row of the record); nothing beyond either end.
    std::optional<qint64> next_row_ms(qint64 wall_ms, bool forward) const;

private:
    struct Point
    {
        qint64 wall_ms;
        double roll, pitch, yaw, current, voltage;
        qint64 lost_flag;
        qint16 battery; // -1: none yet
        quint8 have; // which values came yet: Have bits
    };
    enum Have : quint8
    {
        have_attitude = 1,
        have_yaw = 2,
        have_power = 4,
    };
    struct LinkEvent
    {
        qint64 wall_ms;
        char kind; // 'o'pen, 'l'ost, 'b'ack, 'c'losed
    };
    friend class TimelineReader;

    QString _path;
    int _stale_after_ms = 1500;
    qint64 _start_ms = -1;
    qint64 _end_ms = -1;
    qint64 _up_ms = -1; // the link came up: the record's second 0
    Series _series;
    QVector<Mark> _marks;
    QVector<Point> _points; // one per received frame
    QVector<LinkEvent> _link_events;
    // The data log: one blob of UTF-8 lines, each line's offset and its wall time.
    QByteArray _log;
    QVector<quint32> _log_offsets;
    QVector<qint64> _log_ms;
    QStringList _recordings;
    QStringList _warnings;
};

Q_DECLARE_METATYPE(std::shared_ptr<FlightTimeline>)

// A flight record loaded for its review with the station's settings: the stale time (serial.stale_after_ms)
// and the media folder (data.save_path) whose photos and recordings it took. Null, with the reason in
// `error`, when it cannot be read.
std::shared_ptr<FlightTimeline> read_flight_timeline(
    const QString &path, const ConfigManager &config, Logger &logger, QString *error);

// The settings a review's reading needs, taken on the thread that owns them.
struct TimelineSettings
{
    int stale_after_ms = 1500;
    QString media_dir;
    static TimelineSettings from(const ConfigManager &config);
};
std::shared_ptr<FlightTimeline> read_flight_timeline(const QString &path, const TimelineSettings &settings,
    Logger &logger, QString *error, const std::atomic<bool> *stop = nullptr);

struct TimelineRead;

// Reads flight records for review on threads of their own, so that the window's thread never waits on the
// disk (an hour's flight takes a second or more). Each read ends with `loaded` on this object's thread.
class FlightTimelineLoader : public QObject
{
    Q_OBJECT

public:
    explicit FlightTimelineLoader(Logger &logger, QObject *parent = nullptr);
    // Stops the reads under way and waits for them: a read stops within a row.
    ~FlightTimelineLoader() override;

    // False, and nothing starts, when that record is being read already.
    bool load(const QString &path, const TimelineSettings &settings);
    bool loading(const QString &path) const;

signals:
    // `timeline` null, with the reason in `error`, when the record cannot be read.
    void loaded(const QString &path, std::shared_ptr<FlightTimeline> timeline, const QString &error);

private:
    void _finish(TimelineRead *read);

    Logger &_logger;
    std::vector<std::unique_ptr<TimelineRead>> _reads;
};
