// Flight records. The input is used twice: as a flight_*.csv file, which the review's timeline reads or
// refuses, and whose moments it answers for in order of time; and as a received byte stream, whose frames
// the recorder writes to a file as it does in flight and the timeline gives back, each line as the data log
// showed it, in order.
#include "core/link/protocol.h"
#include "core/record/flight_timeline.h"
#include "core/record/recorder.h"
#include "core/shared/utils.h"
#include "fuzz_check.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

const QTemporaryDir &_dir()
{
    static const QTemporaryDir dir;
    return dir;
}

const QString &_scratch_file()
{
    static const QString path = QDir(_dir().path()).filePath(QStringLiteral("flight_20240101_120000.csv"));
    return path;
}

Logger &_logger()
{
    static Logger logger(QDir(_dir().path()).filePath(QStringLiteral("logs")));
    return logger;
}

void _write(const QByteArray &bytes)
{
    QFile file(_scratch_file());
    fuzz_require(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size(),
        "the record is written");
}

bool _read(FlightTimeline &timeline)
{
    QString error;
    const bool read = timeline.load(_scratch_file(), _logger(), 1500, &error);
    fuzz_require(read || !error.isEmpty(), "a refusal gives its reason");
    return read;
}

void _check_any_file(const QByteArray &bytes)
{
    _write(bytes);
    FlightTimeline timeline;
    if (!_read(timeline))
        return;
    fuzz_require(timeline.start_ms() <= timeline.end_ms(), "a flight ends after it starts");
    const FlightTimeline::Series &s = timeline.series();
    for (int i = 1; i < s.time_ms.size(); ++i)
        fuzz_require(s.time_ms[i] > s.time_ms[i - 1], "samples come in order of time");
    for (int i = 1; i < timeline.marks().size(); ++i)
        fuzz_require(
            timeline.marks()[i].wall_ms >= timeline.marks()[i - 1].wall_ms, "marks come in order of time");
    const ClipMoment moment = timeline.values_at(timeline.end_ms());
    fuzz_require(!moment.link_state.isEmpty(), "every moment has a link state");
    fuzz_require(timeline.log_lines_around(timeline.end_ms(), 5, 5).size() <= 5, "no line after the end");
}

// The rows the recorder writes for these frames, each followed by a sent command, as the writer thread lays
// them out.
QByteArray _recording_of(const QVector<TelemetryFrame> &frames)
{
    QByteArray file = QByteArrayLiteral("\xEF\xBB\xBF") + record_header().toUtf8() + "\r\n";
    for (int i = 0; i < frames.size(); ++i) {
        RecordEvent received;
        received.wall_ms = 1700000000000 + i * 37;
        received.seconds = i * 0.037;
        received.frame = frames[i];
        file += record_row(received, 8 * 3600).toUtf8() + "\r\n";
        RecordEvent sent;
        sent.wall_ms = received.wall_ms;
        sent.seconds = received.seconds;
        sent.sent = true;
        sent.bytes = ProtocolParser::create_attitude_adjust_command(i, -i, 0, 50);
        sent.command = QStringLiteral("姿态调整");
        file += record_row(sent, 8 * 3600).toUtf8() + "\r\n";
    }
    return file;
}

void _check_round_trip(const QByteArray &stream)
{
    ProtocolParser parser;
    const QVector<TelemetryFrame> received = parser.parse_data(stream);
    _write(_recording_of(received));
    FlightTimeline timeline;
    fuzz_require(_read(timeline), "a record is read");
    fuzz_require(timeline.warnings().isEmpty(), "a whole record reads without warnings");
    const QStringList lines = timeline.log_lines_around(timeline.end_ms(), 1 << 30, 0);
    QStringList expected;
    for (const TelemetryFrame &frame : received) {
        if (!frame.raw.isEmpty())
            expected << frame.raw;
        expected << QStringLiteral("姿态调整");
    }
    fuzz_require(lines.size() == expected.size(), "every row reads back");
    for (int i = 0; i < lines.size(); ++i)
        fuzz_require(lines[i].mid(15) == expected[i], "a line reads back as it came");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = fuzz_bytes(data, size);
    _check_any_file(bytes);
    _check_round_trip(bytes);
    return 0;
}
