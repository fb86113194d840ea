// The flight recorder: every frame received and every command sent while the operator's link is up,
// one CSV file per connection (logs/flight_YYYYmmdd_HHMMSS.csv). Rows are handed to a writer thread, which
// formats and writes them and flushes at least once a second, so the GUI thread never waits on the disk
// and a killed process loses at most its last second.
#pragma once

#include "core/link/protocol.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <deque>
#include <optional>

class ConfigManager;
class FlightLink;
class Logger;

// One row: a received frame, a sent command or a change of the link, with when it happened.
struct RecordEvent
{
    qint64 wall_ms = 0; // since the epoch
    double seconds = 0; // since the link came up
    bool sent = false;
    TelemetryFrame frame; // received
    QByteArray bytes; // sent
    QString command; // sent: its data-log text; a link row's source
    // A link row ("link" in the direction column) when set: open, lost, back or closed.
    QString link;
};

// A row of the link's life: `kind` is open (with the port or address as `source`), lost, back or closed.
RecordEvent link_event(const QString &kind, const QString &source = QString());

// The header row, and one event as a row (fields quoted where CSV needs it; no line end), its time
// written with the given offset from UTC.
QString record_header();
QString record_row(const RecordEvent &event, int utc_offset_seconds);

// Writes rows to one file in its own thread. Failures are reported once through `failed`.
class RecordWriter : public QThread
{
    Q_OBJECT

public:
    explicit RecordWriter(const QString &path, QObject *parent = nullptr);
    ~RecordWriter() override;

    void add(RecordEvent event);
    // Writes what is queued, flushes, closes and waits at most timeout_ms for the thread.
    void finish(int timeout_ms = 2000);

    const QString path;
    static constexpr int flush_interval_ms = 250;

signals:
    void failed(const QString &message);

protected:
    void run() override;

private:
    QMutex _mutex;
    QWaitCondition _wake;
    std::deque<RecordEvent> _queue;
    bool _stopping = false;
};

class FlightRecorder : public QObject
{
    Q_OBJECT

public:
    // Reads record.enabled (default true) and record.dir (default the log's folder).
    FlightRecorder(ConfigManager &config, Logger &logger, FlightLink &link, QObject *parent = nullptr);
    ~FlightRecorder() override;

    bool is_recording() const { return _writer != nullptr; }
    // The file of the current or last recording; empty before the first.
    QString file_path() const { return _path; }
    // Ends the recording in progress, writing what is queued.
    void stop();

    const bool enabled;
    const QString record_dir;

signals:
    // Recording began (true) or ended (false).
    void recording_changed(bool recording);
    // The recording cannot be written; flying goes on. Once per recording.
    void recording_failed(const QString &message);

private:
    void _on_link_status();
    void _start();
    void _add(RecordEvent event);
    void _add_link(const QString &kind, const QString &source = QString());
    void _on_writer_failed(const QString &message);
    // Writes what is queued and lets the writer go; false when there was none.
    bool _end_writer();

    Logger &_logger;
    FlightLink &_link;
    RecordWriter *_writer = nullptr;
    QString _path;
    QElapsedTimer _since_up;
    bool _failed = false;
    // A loss is written and its return is not yet: retries in between write nothing.
    bool _lost = false;
};
