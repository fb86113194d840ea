// Replay of a flight recording through the flight link: the recorded frames go through the same codec,
// telemetry state, data log, battery figure and plot as in flight, on the recording's own clock, at a
// chosen speed or as fast as possible. Nothing is ever sent while a recording plays.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QVector>

#include <optional>

class FlightLink;
class QTimer;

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
    explicit FlightReplay(FlightLink &link, QObject *parent = nullptr);
    ~FlightReplay() override;

    // Loads a recording and puts the link into replay, paused at its start. Refused while the link is
    // not idle (a live link must be disconnected first) or when the file is not a readable recording.
    bool open(const QString &path, QString *error);
    // Leaves replay; the link goes back to idle.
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

signals:
    void position_changed(double seconds);
    // The recording played to its end.
    void finished();

private:
    void _tick();
    void _advance_to(double seconds);

    FlightLink &_link;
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
