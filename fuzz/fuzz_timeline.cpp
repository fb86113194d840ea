// Flight records. The input is used twice: as a flight_*.csv file, which is read or refused, and whose frames
// come in order of time, each as "{content}$"; and as a received byte stream, whose frames the recorder
// writes to a file as it does in flight and the reader gives back, each frame as it came, in order.
#include "core/link/protocol.h"
#include "core/record/recorder.h"
#include "core/record/replay.h"
#include "fuzz_check.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>

namespace {

const QString &_scratch_file()
{
    static const QTemporaryDir dir;
    static const QString path = QDir(dir.path()).filePath(QStringLiteral("flight_20240101_120000.csv"));
    return path;
}

void _write(const QByteArray &bytes)
{
    QFile file(_scratch_file());
    fuzz_require(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size(),
        "the recording is written");
}

std::optional<QVector<RecordedFrame>> _read()
{
    QString error;
    std::optional<QVector<RecordedFrame>> frames = read_recording(_scratch_file(), &error);
    fuzz_require(frames.has_value() || !error.isEmpty(), "a refusal gives its reason");
    return frames;
}

void _check_any_file(const QByteArray &bytes)
{
    _write(bytes);
    const std::optional<QVector<RecordedFrame>> frames = _read();
    if (!frames)
        return;
    for (int i = 0; i < frames->size(); ++i) {
        const RecordedFrame &frame = frames->at(i);
        fuzz_require(frame.bytes.startsWith('{') && frame.bytes.endsWith("}$"), "a frame is \"{content}$\"");
        if (i > 0)
            fuzz_require(frame.seconds >= frames->at(i - 1).seconds, "frames come in order of time");
    }
}

// The rows the recorder writes for these frames, each followed by a sent command that the reader skips, as
// the writer thread lays them out.
QByteArray _recording_of(const QVector<TelemetryFrame> &frames, QVector<double> &seconds)
{
    QByteArray file = QByteArrayLiteral("\xEF\xBB\xBF") + record_header().toUtf8() + "\r\n";
    for (int i = 0; i < frames.size(); ++i) {
        RecordEvent received;
        received.wall_ms = 1700000000000 + i * 37;
        received.seconds = i * 0.0375;
        received.frame = frames[i];
        file += record_row(received, 8 * 3600).toUtf8() + "\r\n";
        seconds << QString::number(received.seconds, 'f', 3).toDouble();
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
    QVector<double> seconds;
    _write(_recording_of(received, seconds));
    const std::optional<QVector<RecordedFrame>> frames = _read();
    fuzz_require(frames.has_value(), "a recording is read");
    fuzz_require(frames->size() == received.size(), "every received frame is read back");
    for (int i = 0; i < frames->size(); ++i) {
        fuzz_require(
            frames->at(i).bytes == '{' + received[i].raw.toUtf8() + "}$", "a frame reads back as it came");
        fuzz_require(frames->at(i).seconds == seconds[i], "a frame keeps its time");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = fuzz_bytes(data, size);
    _check_any_file(bytes);
    _check_round_trip(bytes);
    return 0;
}
