// The flight-link frame codec on any byte stream. Besides running clean under the sanitizers it must keep
// what it promises: a bounded buffer, no more frames than the stream has "$" for, the same frames however the
// stream is cut into chunks, every well-formed UTF-8 sequence of the content kept, and numbers in any script
// of decimal digits read back as written.
#include "core/link/protocol.h"
#include "core/shared/text_helpers.h"
#include "fuzz_check.h"

#include <array>
#include <cstring>
#include <limits>

namespace {

bool _same_frame(const TelemetryFrame &a, const TelemetryFrame &b)
{
    return a.kind == b.kind && a.type == b.type && a.m3 == b.m3 && a.m1 == b.m1
        && a.battery_percent == b.battery_percent && a.yaw_deg == b.yaw_deg && a.roll == b.roll
        && a.pitch == b.pitch && a.yaw == b.yaw && a.current == b.current && a.voltage == b.voltage
        && a.lost_flag == b.lost_flag && a.frame_type == b.frame_type && a.data == b.data && a.raw == b.raw;
}

QString _type_of(FrameKind kind)
{
    switch (kind) {
    case FrameKind::status:
        return QStringLiteral("statusA");
    case FrameKind::attitude:
        return QStringLiteral("attitude");
    case FrameKind::power:
        return QStringLiteral("telemetry");
    case FrameKind::unknown:
        break;
    }
    return QStringLiteral("unknown");
}

void _check_frame(const TelemetryFrame &frame)
{
    fuzz_require(!frame.raw.isEmpty(), "a frame has content");
    fuzz_require(frame.type == _type_of(frame.kind), "type is the text of kind");
    if (frame.kind == FrameKind::unknown)
        fuzz_require(frame.frame_type + frame.data.join(QLatin1Char(':')) == frame.raw,
            "an unknown frame is its type and its fields split at ':'");
}

QVector<TelemetryFrame> _parse_checked(ProtocolParser &parser, const QByteArray &chunk)
{
    QVector<TelemetryFrame> frames = parser.parse_data(chunk);
    fuzz_require(parser.buffer.size() <= ProtocolParser::max_buffer_size, "the buffer stays bounded");
    for (const TelemetryFrame &frame : frames)
        _check_frame(frame);
    return frames;
}

// The same stream in chunks of 1 to 16 bytes, their lengths taken from the stream itself.
void _check_chunking(const QByteArray &stream, const QVector<TelemetryFrame> &whole, qint64 whole_dropped)
{
    ProtocolParser parser;
    QVector<TelemetryFrame> frames;
    for (int at = 0, i = 0; at < stream.size(); ++i) {
        const int length = 1 + static_cast<unsigned char>(stream[i % stream.size()]) % 16;
        frames += _parse_checked(parser, stream.mid(at, length));
        at += length;
    }
    fuzz_require(frames.size() == whole.size(), "chunking changes no frame count");
    for (int i = 0; i < frames.size(); ++i)
        fuzz_require(_same_frame(frames[i], whole[i]), "chunking changes no frame");
    fuzz_require(parser.dropped_frames == whole_dropped, "chunking changes no drop count");
}

// Decoding drops the ill-formed sequences and nothing else.
void _check_decoding(const QByteArray &bytes)
{
    const auto *s = reinterpret_cast<const unsigned char *>(bytes.constData());
    QByteArray well_formed;
    for (int i = 0; i < bytes.size();) {
        const Utf8Step step = utf8_step(s, bytes.size(), i);
        fuzz_require(step.length >= 1 && i + step.length <= bytes.size(), "a step stays inside the bytes");
        if (step.valid)
            well_formed.append(bytes.constData() + i, step.length);
        i += step.length;
    }
    fuzz_require(decode_utf8_dropping_invalid(bytes.constData(), bytes.size()).toUtf8() == well_formed,
        "every well-formed sequence is decoded");
}

// Digits 0 to 9 in a script chosen by `script`; one of them lies outside the basic plane.
QString _digits_in_script(const QString &ascii, unsigned char script)
{
    constexpr std::array<char32_t, 5> zeros { U'0', U'\u0660', U'\u0966', U'\uFF10', U'\U0001D7CE' };
    const char32_t zero = zeros[script % zeros.size()];
    QString out;
    for (const QChar c : ascii) {
        if (c.isDigit()) {
            const char32_t digit = zero + char32_t(c.unicode() - '0');
            out += QString::fromUcs4(&digit, 1);
        } else {
            out += c;
        }
    }
    return out;
}

// A status frame written from four whole numbers of the stream reads back as those numbers.
void _check_numbers(const QByteArray &stream)
{
    std::array<qint64, 4> values {};
    if (stream.size() < int(sizeof values) + 1)
        return;
    std::memcpy(values.data(), stream.constData() + 1, sizeof values);
    const QString text
        = QStringLiteral("A%1:%2:%3:%4").arg(values[0]).arg(values[1]).arg(values[2]).arg(values[3]);
    const std::optional<TelemetryFrame> frame = ProtocolParser::_parse_frame_content(
        _digits_in_script(text, static_cast<unsigned char>(stream[0])));
    fuzz_require(frame.has_value(), "whole numbers in range convert");
    fuzz_require(frame->kind == FrameKind::status, "an A frame with four fields is a status frame");
    fuzz_require(frame->m3 == values[0] && frame->m1 == values[1] && frame->battery_percent == values[2]
            && frame->yaw_deg == values[3],
        "whole numbers read back as written");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray stream = fuzz_bytes(data, size);
    ProtocolParser parser;
    const QVector<TelemetryFrame> frames = _parse_checked(parser, stream);
    // Every frame, kept or dropped, ends in its own "$".
    fuzz_require(frames.size() + parser.dropped_frames <= stream.count('$'), "no more frames than ends");
    // Below the buffer's bound nothing is discarded, so the cuts cannot matter.
    if (stream.size() <= ProtocolParser::max_buffer_size)
        _check_chunking(stream, frames, parser.dropped_frames);
    _check_decoding(stream);
    _check_numbers(stream);
    return 0;
}
