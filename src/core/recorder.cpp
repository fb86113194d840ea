/*
 * Turns link events into CSV rows and writes them from a worker thread. FlightRecorder listens to
 * the link: the connected state starts a RecordWriter on a fresh file, each received frame or sent
 * command is stamped with wall time and seconds since the start and queued, and the idle state
 * ends it. RecordWriter::run waits at most flush_interval_ms per round, swaps the whole queue out
 * under the mutex, formats the rows with record_row, and writes and flushes them as one batch. A
 * failure is reported once, and no new recording starts until the link has gone idle.
 */
#include "core/recorder.h"

#include "core/flight_link.h"
#include "core/hex_text.h"
#include "core/utils.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <utility>

namespace {

// Appends a text field as CSV needs it: quoted when it holds a separator, a quote, a line end or
// edge spaces. Numbers and times never need it.
void _append_text(QString &row, const QString &text)
{
    // Edge whitespace alone is enough to quote; the loop below stops at the first separator, quote
    // or line end, as one is enough.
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
    // Inner quotes are doubled and the whole field wrapped, so say "hi" becomes "say ""hi""",
    // which the replay's CSV parser reads back as the original text.
    QString escaped = text;
    escaped.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    row += QLatin1Char('"') + escaped + QLatin1Char('"');
}

// Every sent row is a command whatever its frame holds; received rows are named by frame kind,
// with status_a written as status and telemetry as power.
QString _kind(const RecordEvent &event)
{
    if (event.sent)
        return QStringLiteral("command");
    switch (event.frame.kind) {
    case FrameKind::attitude:
        return QStringLiteral("attitude");
    case FrameKind::status_a:
        return QStringLiteral("status");
    case FrameKind::telemetry:
        return QStringLiteral("power");
    case FrameKind::unknown:
        break;
    }
    return QStringLiteral("unknown");
}

} // namespace

QString record_header()
{
    return QStringLiteral(
        "time,seconds,direction,kind,roll,pitch,yaw,battery,m3,m1,current,voltage,lost,command,raw");
}

// Builds the 15 columns of record_header in order: ISO time with milliseconds and the given
// offset, seconds since link up with three decimals (1.23456 gives 1.235), tx or rx, the kind,
// then the fields that kind fills, with the rest left empty so every row keeps the same column
// count.
QString record_row(const RecordEvent &event, int utc_offset_seconds)
{
    // Field by field into one string: this runs for every frame at up to two thousand a second.
    QString row;
    row.reserve(96 + event.frame.raw.size() + event.command.size());
    const auto number = [&row](auto value) { row += QString::number(value); };
    row += QDateTime::fromMSecsSinceEpoch(event.wall_ms, Qt::OffsetFromUTC, utc_offset_seconds)
               .toString(Qt::ISODateWithMs);
    row += QLatin1Char(',') + QString::number(event.seconds, 'f', 3);
    row += event.sent ? QLatin1String(",tx,") : QLatin1String(",rx,");
    row += _kind(event);
    const TelemetryFrame &f = event.frame;
    // roll, pitch, yaw, battery, m3, m1, current, voltage, lost, command, raw
    if (event.sent) {
        // Ten separators skip roll through lost, so the command text lands in its column and the
        // sent bytes, as hex text, land in raw.
        row += QLatin1String(",,,,,,,,,,");
        _append_text(row, event.command);
        row += QLatin1Char(',');
        row += bytes_to_hex_text(event.bytes);
        return row;
    }
    switch (f.kind) {
    case FrameKind::attitude:
        row += QLatin1Char(',');
        number(f.roll);
        row += QLatin1Char(',');
        number(f.pitch);
        row += QLatin1Char(',');
        number(f.yaw);
        row += QLatin1String(",,,,,,,,");
        break;
    case FrameKind::status_a:
        // A status frame's heading goes into the yaw column, after roll and pitch are skipped.
        row += QLatin1String(",,,");
        number(f.yaw_deg);
        row += QLatin1Char(',');
        number(f.battery_percent);
        row += QLatin1Char(',');
        number(f.m3);
        row += QLatin1Char(',');
        number(f.m1);
        row += QLatin1String(",,,,,");
        break;
    case FrameKind::telemetry:
        // Current and voltage get three decimals; the seven separators skip roll through m1.
        row += QLatin1String(",,,,,,,");
        row += QString::number(f.current, 'f', 3) + QLatin1Char(',') + QString::number(f.voltage, 'f', 3);
        row += QLatin1Char(',');
        number(f.lost_flag);
        row += QLatin1String(",,");
        break;
    case FrameKind::unknown:
        // An unknown frame fills only raw, after eleven separators.
        row += QLatin1String(",,,,,,,,,,,");
        break;
    }
    // Raw is passed through _append_text, so commas, quotes or line ends in a received frame get
    // quoted.
    _append_text(row, f.raw);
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

// Events that arrive after finish are dropped, so nothing is queued once the last batch has been
// taken.
void RecordWriter::add(RecordEvent event)
{
    QMutexLocker lock(&_mutex);
    if (!_stopping)
        _queue.push_back(std::move(event));
}

// Wakes the writer so it takes its final batch without waiting out the interval; if the thread has
// not ended within timeout_ms, this returns anyway.
void RecordWriter::finish(int timeout_ms)
{
    {
        QMutexLocker lock(&_mutex);
        _stopping = true;
        _wake.wakeAll();
    }
    wait(timeout_ms);
}

void RecordWriter::run()
{
    QFile file(path);
    // When the file cannot be opened the failure is reported, but the loop still runs and drains
    // the queue each round.
    bool writing = file.open(QIODevice::WriteOnly);
    if (!writing)
        emit failed(path + QStringLiteral(": ") + file.errorString());
    // A byte-order mark lets spreadsheets read the Chinese texts as UTF-8; CSV readers skip it.
    QByteArray batch = QByteArrayLiteral("\xEF\xBB\xBF") + record_header().toUtf8() + "\r\n";
    for (;;) {
        std::deque<RecordEvent> events;
        bool last = false;
        {
            // Rows gather for one interval: a few writes a second however fast frames come.
            QMutexLocker lock(&_mutex);
            // Once stopping, there is no wait: the final queue is taken at once.
            if (!_stopping)
                _wake.wait(&_mutex, flush_interval_ms);
            events.swap(_queue);
            // The stopping flag is read under the same lock as the swap, so the last round
            // includes every event that add accepted.
            last = _stopping;
        }
        // Local time's offset once a batch: asking for it per row costs a look at the time zone each.
        const int offset = QDateTime::currentDateTime().offsetFromUtc();
        for (const RecordEvent &event : events)
            batch += record_row(event, offset).toUtf8() + "\r\n";
        // The first batch carries the mark and the header, so both reach the file even when no
        // rows have come.
        if (writing && !batch.isEmpty()) {
            // Each batch reaches the system at once: a process killed now loses only what came since.
            if (file.write(batch) != batch.size() || !file.flush()) {
                // After a failed write, later batches are formatted and dropped, and failed is not
                // emitted again.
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
    , enabled([&] {
        // A value that is not a boolean leaves recording on.
        const json value = config.get(QStringLiteral("record.enabled"), true);
        return value.is_boolean() ? value.get<bool>() : true;
    }())
    , record_dir(config.get_text(QStringLiteral("record.dir"), logger.log_dir))
    , _logger(logger)
    , _link(link)
{
    connect(&link, &FlightLink::connection_status, this, &FlightRecorder::_on_link_status);
    connect(&link, &FlightLink::frame_received, this, [this](const TelemetryFrame &frame) {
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
    if (_writer) {
        _writer->finish();
        retire_worker(_writer);
    }
}

void FlightRecorder::_on_link_status()
{
    const FlightLink::State state = _link.state();
    // A recording starts only when none is running, none has failed since the link was last idle,
    // and recording is enabled; any other state leaves things as they are.
    if (state == FlightLink::State::connected && !_writer && !_failed && enabled)
        _start();
    else if (state == FlightLink::State::idle) {
        stop();
        // A failed recording is reported as ended here, at idle, and the flag is cleared so the
        // next connection records again.
        if (std::exchange(_failed, false))
            emit recording_changed(false);
    }
}

void FlightRecorder::_start()
{
    if (!QDir().mkpath(record_dir)) {
        // A folder that cannot be made counts as this recording's failure, so no new attempt is
        // made until idle.
        _on_writer_failed(QStringLiteral("无法创建目录 ") + QFileInfo(record_dir).absoluteFilePath());
        return;
    }
    const QString stem = QDir(record_dir)
                             .absoluteFilePath(QStringLiteral("flight_")
                                 + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")));
    // If the name is taken, _2, _3 and so on are tried; a second connection in the same second
    // gets the stem followed by _2.csv.
    _path = stem + QStringLiteral(".csv");
    // Two connections within one second get their own files.
    for (int n = 2; QFileInfo::exists(_path); ++n)
        _path = stem + QStringLiteral("_%1.csv").arg(n);
    _writer = new RecordWriter(_path);
    connect(_writer, &RecordWriter::failed, this, &FlightRecorder::_on_writer_failed);
    _writer->start();
    // The clock for the seconds column starts with the writer, so the first event is near 0.
    _since_up.start();
    _logger.info(QStringLiteral("飞行记录: ") + _path);
    emit recording_changed(true);
}

void FlightRecorder::_add(RecordEvent event)
{
    if (!_writer)
        return;
    // Both times are taken here on the GUI thread as the event arrives, not when the writer
    // formats it.
    event.wall_ms = QDateTime::currentMSecsSinceEpoch();
    event.seconds = double(_since_up.nsecsElapsed()) / 1e9;
    _writer->add(std::move(event));
}

void FlightRecorder::stop()
{
    if (!_writer)
        return;
    // finish waits up to its default two seconds for the queued rows to be written.
    _writer->finish();
    // A disk that stalls the last write must not hold the window: the thread ends on its own.
    retire_worker(_writer);
    _writer = nullptr;
    emit recording_changed(false);
}

void FlightRecorder::_on_writer_failed(const QString &message)
{
    if (_failed)
        return;
    // The writer is not stopped here: it keeps running but writes nothing more.
    _failed = true;
    _logger.error(QStringLiteral("飞行记录无法写入: ") + message);
    emit recording_failed(message);
}
