/*
 * Writes one CSV flight record per link connection. FlightRecorder turns the link's state changes,
 * received frames and sent commands into RecordEvents stamped with wall time and seconds since the
 * link came up, and queues them on a RecordWriter thread. That thread formats them with record_row
 * and appends them in batches. A record opens on connection, gets lost and back marks across
 * reconnection and a closed mark at the end; a failure blocks new records until the link goes
 * idle.
 */
#include "core/record/recorder.h"

#include "core/link/flight_link.h"
#include "core/record/record_lock.h"
#include "core/shared/hex_text.h"
#include "core/shared/utils.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <array>
#include <utility>

namespace {

// Appends a text field as CSV needs it: quoted when it holds a separator, a quote, a line end or
// edge spaces. Numbers and times never need it.
void _append_text(QString &row, const QString &text)
{
    // Leading or trailing space alone also forces quotes; for example, a"b becomes "a""b" and a,b
    // becomes "a,b".
    bool quote = !text.isEmpty() && (text.front().isSpace() || text.back().isSpace());
    for (const QChar c : text) {
        if (c == QLatin1Char(',') || c == QLatin1Char('"') || c == QLatin1Char('\n')
            || c == QLatin1Char('\r')) {
            quote = true;
            break;
        }
    }
    if (!quote) {
        row += text;
        return;
    }
    QString escaped = text;
    escaped.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    row += QLatin1Char('"') + escaped + QLatin1Char('"');
}

// Link events name their own kind (open, lost, back, closed), sent data is command, and received
// frames use their frame kind.
QString _kind(const RecordEvent &event)
{
    if (!event.link.isEmpty())
        return event.link;
    if (event.sent)
        return QStringLiteral("command");
    return frame_kind_name(event.frame.kind);
}

} // namespace

QString record_header()
{
    return QStringLiteral(
        "time,seconds,direction,kind,roll,pitch,yaw,battery,m3,m1,current,voltage,lost,command,raw");
}

// The source goes to the command column; for an open mark it is the link's port.
RecordEvent link_event(const QString &kind, const QString &source)
{
    RecordEvent event;
    event.link = kind;
    event.command = source;
    return event;
}

QString record_row(const RecordEvent &event, int utc_offset_seconds)
{
    // roll, pitch, yaw, battery, m3, m1, current, voltage, lost, command, raw; only the last two are
    // texts that may need quoting.
    std::array<QString, 11> cells;
    const TelemetryFrame &f = event.frame;
    if (!event.link.isEmpty()) {
        cells[9] = event.command;
    } else if (event.sent) {
        cells[9] = event.command;
        cells[10] = bytes_to_hex_text(event.bytes);
    } else {
        switch (f.kind) {
        case FrameKind::attitude:
            cells[0] = QString::number(f.roll);
            cells[1] = QString::number(f.pitch);
            cells[2] = QString::number(f.yaw);
            break;
        case FrameKind::status:
            // Status frames also fill the yaw column, so yaw can come from attitude or status
            // rows.
            cells[2] = QString::number(f.yaw_deg);
            cells[3] = QString::number(f.battery_percent);
            cells[4] = QString::number(f.m3);
            cells[5] = QString::number(f.m1);
            break;
        case FrameKind::power:
            cells[6] = QString::number(f.current, 'f', 3);
            cells[7] = QString::number(f.voltage, 'f', 3);
            cells[8] = QString::number(f.lost_flag);
            break;
        case FrameKind::unknown:
            break;
        }
        cells[10] = f.raw;
    }
    QString row = QDateTime::fromMSecsSinceEpoch(event.wall_ms, Qt::OffsetFromUTC, utc_offset_seconds)
                      .toString(Qt::ISODateWithMs);
    row += QLatin1Char(',') + QString::number(event.seconds, 'f', 3);
    // These three directions are the only ones row_seconds accepts.
    row += !event.link.isEmpty() ? QLatin1String(",link,")
        : event.sent             ? QLatin1String(",tx,")
                                 : QLatin1String(",rx,");
    row += _kind(event);
    for (std::size_t i = 0; i < cells.size(); ++i) {
        row += QLatin1Char(',');
        // Only the command and raw cells are texts; the numeric cells are written unquoted.
        if (i < 9)
            row += cells[i];
        else
            _append_text(row, cells[i]);
    }
    return row;
}

RecordWriter::RecordWriter(const QString &path_, QObject *parent)
    : QThread(parent)
    , path(path_)
{
}

RecordWriter::~RecordWriter()
{
    finish();
    wait();
}

void RecordWriter::add(RecordEvent event)
{
    QMutexLocker lock(&_mutex);
    // Refusing events once stopping means every accepted event is queued before the final swap,
    // which happens with _stopping already set.
    if (!_stopping)
        _queue.push_back(std::move(event));
}

void RecordWriter::finish(int timeout_ms)
{
    {
        QMutexLocker lock(&_mutex);
        _stopping = true;
        _wake.wakeAll();
    }
    // The wait is bounded; the thread may still be writing when this returns.
    wait(timeout_ms);
}

void RecordWriter::run()
{
    QFile file(path);
    // On failure, the loop still runs and drains the queue without writing, so finish ends it as
    // usual.
    bool writing = file.open(QIODevice::WriteOnly);
    if (!writing)
        emit failed(path + QStringLiteral(": ") + file.errorString());
    else
        hold_record_lock(file);
    // A byte-order mark lets spreadsheets read the Chinese texts as UTF-8; CSV readers skip it.
    QByteArray batch = QByteArrayLiteral("\xEF\xBB\xBF") + record_header().toUtf8() + "\r\n";
    for (;;) {
        std::deque<RecordEvent> events;
        bool last = false;
        {
            // Rows gather for one interval: a few writes a second however fast frames come.
            QMutexLocker lock(&_mutex);
            if (!_stopping)
                _wake.wait(&_mutex, flush_interval_ms);
            events.swap(_queue);
            // Read under the same lock as the swap, so the closed mark queued before finish lands
            // in this last batch.
            last = _stopping;
        }
        // Local time's offset once a batch: asking for it per row costs a look at the time zone each.
        const int offset = QDateTime::currentDateTime().offsetFromUtc();
        for (const RecordEvent &event : events)
            batch += record_row(event, offset).toUtf8() + "\r\n";
        if (writing && !batch.isEmpty()) {
            // Each batch reaches the system at once: a process killed now loses only what came since.
            if (file.write(batch) != batch.size() || !file.flush()) {
                // Later batches are built and dropped, so the queue keeps emptying until stop.
                writing = false;
                emit failed(path + QStringLiteral(": ") + file.errorString());
            }
        }
        batch.clear();
        if (last)
            break;
    }
    file.close();
}

FlightRecorder::FlightRecorder(ConfigManager &config, Logger &logger, FlightLink &link, QObject *parent)
    : QObject(parent)
    , enabled(config.get_flag(QStringLiteral("record.enabled"), true))
    , record_dir(config.get_text(QStringLiteral("record.dir"), logger.log_dir))
    , _logger(logger)
    , _link(link)
{
    connect(&link, &FlightLink::connection_status, this, &FlightRecorder::_on_link_status);
    connect(&link.telemetry(), &Telemetry::frame_received, this, [this](const TelemetryFrame &frame) {
        RecordEvent event;
        event.frame = frame;
        _add(std::move(event));
    });
    connect(&link, &FlightLink::command_sent, this, [this](const QString &text, const QByteArray &bytes) {
        RecordEvent event;
        event.sent = true;
        event.bytes = bytes;
        event.command = text;
        _add(std::move(event));
    });
}

FlightRecorder::~FlightRecorder()
{
    _end_writer();
}

void FlightRecorder::_on_link_status()
{
    const FlightLink::State state = _link.state();
    // The first connected state opens a record. With a writer present, later connected states fall
    // to the back branch, and _failed keeps a failed record from restarting until idle.
    if (state == FlightLink::State::connected && !_writer && !_failed && enabled) {
        _start();
        _add_link(QStringLiteral("open"), _link.port());
    } else if (state == FlightLink::State::connected && std::exchange(_lost, false)) {
        _add_link(QStringLiteral("back"));
    } else if (state == FlightLink::State::reconnecting && !_lost && _writer) {
        _lost = true;
        _add_link(QStringLiteral("lost"));
    } else if (state == FlightLink::State::idle) {
        stop();
        // Clearing _failed lets the next connection record again.
        if (std::exchange(_failed, false))
            emit recording_changed(false);
    }
}

void FlightRecorder::_start()
{
    // This failure goes through _on_writer_failed too, so no writer starts until the link goes
    // idle.
    if (!QDir().mkpath(record_dir)) {
        _on_writer_failed(QStringLiteral("无法创建目录 ") + QFileInfo(record_dir).absoluteFilePath());
        return;
    }
    const QString stem = QDir(record_dir)
                             .absoluteFilePath(QStringLiteral("flight_")
                                 + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")));
    _path = stem + QStringLiteral(".csv");
    // Two connections within one second get their own files.
    for (int n = 2; QFileInfo::exists(_path); ++n)
        _path = stem + QStringLiteral("_%1.csv").arg(n);
    _writer = new RecordWriter(_path);
    connect(_writer, &RecordWriter::failed, this, &FlightRecorder::_on_writer_failed);
    _writer->start();
    // Started after the writer, so the open mark added next has seconds near 0, the record's
    // second 0.
    _since_up.start();
    _logger.info(QStringLiteral("飞行记录: ") + _path);
    emit recording_changed(true);
}

void FlightRecorder::_add(RecordEvent event)
{
    if (!_writer)
        return;
    // Both stamps mark when the event reached the recorder, not when its row is written.
    event.wall_ms = QDateTime::currentMSecsSinceEpoch();
    event.seconds = double(_since_up.nsecsElapsed()) / 1e9;
    _writer->add(std::move(event));
}

void FlightRecorder::_add_link(const QString &kind, const QString &source)
{
    _add(link_event(kind, source));
}

void FlightRecorder::stop()
{
    if (_end_writer())
        emit recording_changed(false);
}

bool FlightRecorder::_end_writer()
{
    _lost = false;
    if (!_writer)
        return false;
    // The end mark: a record without it was cut short (the process or the disk died first).
    _add_link(QStringLiteral("closed"));
    // The closed mark is queued before finish, so the writer's last pass writes it.
    _writer->finish();
    // A disk that stalls the last write must not hold the window: the thread ends on its own.
    retire_worker(_writer);
    _writer = nullptr;
    return true;
}

void FlightRecorder::_on_writer_failed(const QString &message)
{
    // Only the first failure of a connection is logged and signalled; _failed is cleared when the
    // link goes idle.
    if (_failed)
        return;
    _failed = true;
    _logger.error(QStringLiteral("飞行记录无法写入: ") + message);
    emit recording_failed(message);
}
