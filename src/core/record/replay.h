// Replay of a flight recording into its own Telemetry: the recorded frames go through the same codec and
// telemetry state as in flight, sampled on the recording's own clock, at a chosen speed or as fast as
// possible; the window shows that telemetry while the recording is open. Nothing is ever sent from it.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QVector>

#include <optional>

class FlightLink;
class Logger;
class QTimer;
class Telemetry;

struct RecordedFrame
{
    double seconds = 0; // since the recorded link came up
    QByteArray bytes; // the frame as it came over the wire: "{content}$"
};

// The received frames of a recording, in order; nothing, with the reason in `error`, when the file
// cannot be read or is not a recording.
std::optional<QVector<RecordedFrame>> read_recording(const QString &path, QString *error);

class FlightReplay : public QObject
{
    Q_OBJECT

public:
    // `link` is only asked whether it exists: a recording opens only while it does not.
    FlightReplay(const FlightLink &link, Logger &logger, QObject *parent = nullptr);
    ~FlightReplay() override;

    // Loads a recording, paused at its start. Refused while a link exists (a live link must be
    // disconnected first) or when the file is not a readable recording.
    bool open(const QString &path, QString *error);
    // Leaves replay; the telemetry goes back to its start.
    void close();

    void play();
    void pause();
    // 0.5, 1, 2, 5, 10 ... times the recorded pace; 0 plays as fast as possible.
    void set_speed(double speed);
    // Jumps to `seconds` of the recording; the plot shows the 20 s before it.
    void seek(double seconds);

    bool is_open() const { return _open; }
    bool is_playing() const;
    double speed() const { return _speed; }
    double position() const { return _position; }
    double duration() const;
    // What the recording brings, as far as it has played.
    const Telemetry &telemetry() const { return *_telemetry; }

signals:
    // A recording was opened (true) or closed (false).
    void open_changed(bool open);
    void position_changed(double seconds);
    // The recording played to its end.
    void finished();

private:
    void _tick();
    void _advance_to(double seconds);

    const FlightLink &_link;
    Telemetry *_telemetry = nullptr;
    QVector<RecordedFrame> _frames;
    int _next = 0;
    double _position = 0;
    double _speed = 1.0;
    bool _open = false;
    QTimer *_timer = nullptr;
    // Wall time since play or seek, and how much of it the position already counts: read in nanoseconds
    // so that no tick drops a fraction of a millisecond (at 20 ms a tick that would slow replay by 2 %).
    QElapsedTimer _wall;
    qint64 _wall_counted_ns = 0;
};
