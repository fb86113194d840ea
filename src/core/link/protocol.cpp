#include "core/link/protocol.h"

#include "core/shared/text_helpers.h"

#include <QChar>

#include <array>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace {

const QString command_suffix = QStringLiteral("\\r\\n");

struct Direction
{
    char code;
    const char *name; // UTF-8; the key help shows it translated (context "Command")
};

constexpr Direction directions[] = {
    { 'A', QT_TRANSLATE_NOOP("Command", "向前") },
    { 'B', QT_TRANSLATE_NOOP("Command", "前右") },
    { 'C', QT_TRANSLATE_NOOP("Command", "向右") },
    { 'D', QT_TRANSLATE_NOOP("Command", "后右") },
    { 'E', QT_TRANSLATE_NOOP("Command", "向后") },
    { 'F', QT_TRANSLATE_NOOP("Command", "后左") },
    { 'G', QT_TRANSLATE_NOOP("Command", "向左") },
    { 'H', QT_TRANSLATE_NOOP("Command", "前左") },
};

// A field that looks numeric but does not convert drops its whole frame.
struct ConversionError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

bool _is_sign(uint c)
{
    return c == '+' || c == '-';
}

// "Taken": after stripping every leading sign, at least one character remains and all are digits
// in the Unicode sense (superscripts included).
bool _is_taken(const QVector<uint> &chars)
{
    int i = 0;
    while (i < chars.size() && _is_sign(chars[i]))
        ++i;
    if (i == chars.size())
        return false;
    for (; i < chars.size(); ++i) {
        if (QChar::digitValue(chars[i]) < 0)
            return false;
    }
    return true;
}

[[noreturn]] void _fail(const char *what, QStringView field)
{
    throw ConversionError(
        QStringLiteral("%1: '%2'").arg(QString::fromUtf8(what), field.toString()).toStdString());
}

// value * 10 + digit, or a conversion failure when that leaves the integer range. A whole number is built on
// the side of its sign (value * 10 - digit below zero), where the range reaches one further than above zero.
template <typename Number> Number _push_digit(Number value, int digit, bool negative, QStringView field)
{
    if constexpr (std::is_integral_v<Number>) {
        const Number bound
            = negative ? std::numeric_limits<Number>::min() : std::numeric_limits<Number>::max();
        const Number limit = bound / 10;
        const int last = negative ? -int(bound % 10) : int(bound % 10);
        if ((negative ? value < limit : value > limit) || (value == limit && digit > last))
            _fail("整数超出范围", field);
        return negative ? value * 10 - digit : value * 10 + digit;
    } else {
        return value * 10 + digit;
    }
}

// A whole number is built with its sign already; a real one as its magnitude.
template <typename Number> Number _with_sign(Number value, bool negative)
{
    if constexpr (std::is_integral_v<Number>)
        return value;
    else
        return negative ? -value : value;
}

// Converts a taken field: at most one sign, then decimal digits of any script.
template <typename Number> Number _convert(QStringView field, const QVector<uint> &chars)
{
    int i = 0;
    bool negative = false;
    if (_is_sign(chars[0])) {
        negative = chars[0] == '-';
        i = 1;
    }
    if (i == chars.size())
        _fail("无效的整数", field);
    Number value = 0;
    for (; i < chars.size(); ++i) {
        if (QChar::category(chars[i]) != QChar::Number_DecimalDigit)
            _fail("无效的整数", field);
        value = _push_digit(value, QChar::digitValue(chars[i]), negative, field);
    }
    return _with_sign(value, negative);
}

// The number rule for one field. Telemetry is plain ASCII almost always, so that case avoids
// the Unicode tables; anything else takes the general path.
template <typename Number> Number _number_field(QStringView field)
{
    const QChar *c = field.data();
    const qsizetype n = field.size();
    const bool sign = n > 1 && _is_sign(c[0].unicode());
    qsizetype i = sign ? 1 : 0;
    while (i < n && c[i].unicode() >= '0' && c[i].unicode() <= '9')
        ++i;
    if (i == n && n > 0) {
        const bool negative = sign && c[0] == QLatin1Char('-');
        Number value = 0;
        for (i = sign ? 1 : 0; i < n; ++i)
            value = _push_digit(value, c[i].unicode() - '0', negative, field);
        return _with_sign(value, negative);
    }
    const QVector<uint> chars = field.toUcs4();
    return _is_taken(chars) ? _convert<Number>(field, chars) : Number(0);
}

// The first Count fields of `rest` (split at ":"), when it has at least that many.
template <std::size_t Count> bool _first_fields(QStringView rest, std::array<QStringView, Count> &fields)
{
    qsizetype from = 0;
    for (std::size_t i = 0; i < Count; ++i) {
        // Fields are a few characters long: a plain loop beats a library search call.
        qsizetype colon = from;
        while (colon < rest.size() && rest[colon] != QLatin1Char(':'))
            ++colon;
        if (colon == rest.size()) {
            if (i != Count - 1)
                return false;
            fields[i] = rest.mid(from);
            return true;
        }
        fields[i] = rest.mid(from, colon - from);
        from = colon + 1;
    }
    return true;
}

} // namespace

QVector<TelemetryFrame> ProtocolParser::parse_data(const QByteArray &raw_data)
{
    buffer.append(raw_data);

    QVector<TelemetryFrame> frames;
    int consumed = 0;
    int from = 0;
    const int size = buffer.size();
    const char *data = buffer.constData();
    while (from < size) {
        const auto *open_at = static_cast<const char *>(std::memchr(data + from, '{', size_t(size - from)));
        if (!open_at)
            break;
        const int open = int(open_at - data);
        const auto *close_at
            = static_cast<const char *>(std::memchr(open_at + 1, '}', size_t(size - open - 1)));
        if (!close_at)
            break;
        const int close = int(close_at - data);
        if (close + 1 >= size || data[close + 1] != '$') {
            // Every "{" before this "}" has the same first following "}", so none of them starts a frame.
            from = close + 1;
            continue;
        }
        const QString content = decode_utf8_dropping_invalid(data + open + 1, close - open - 1);
        if (auto frame = _parse_frame_content(content))
            frames.append(std::move(*frame));
        else if (!content.isEmpty())
            ++dropped_frames;
        consumed = close + 2;
        from = consumed;
    }

    if (consumed > 0)
        buffer.remove(0, consumed);
    if (buffer.size() > max_buffer_size)
        buffer.clear();
    return frames;
}

std::optional<TelemetryFrame> ProtocolParser::_parse_frame_content(const QString &content)
{
    if (content.isEmpty())
        return std::nullopt;

    // The prefix is one character, which may be a surrogate pair.
    const int prefix_length
        = (content.size() > 1 && content[0].isHighSurrogate() && content[1].isLowSurrogate()) ? 2 : 1;
    const QStringView prefix = QStringView(content).left(prefix_length);
    const QStringView rest = QStringView(content).mid(prefix_length);
    const QChar kind = prefix_length == 1 ? prefix[0] : QChar();

    TelemetryFrame frame;
    frame.raw = content;
    std::array<QStringView, 4> a;
    std::array<QStringView, 3> f;
    try {
        if (kind == QLatin1Char('A') && _first_fields(rest, a)) {
            frame.kind = FrameKind::status;
            frame.type = QStringLiteral("statusA");
            frame.m3 = _number_field<qint64>(a[0]);
            frame.m1 = _number_field<qint64>(a[1]);
            frame.battery_percent = _number_field<qint64>(a[2]);
            frame.yaw_deg = _number_field<qint64>(a[3]);
        } else if (kind == QLatin1Char('B') && _first_fields(rest, f)) {
            frame.kind = FrameKind::attitude;
            frame.type = QStringLiteral("attitude");
            frame.roll = _number_field<qint64>(f[0]);
            frame.pitch = _number_field<qint64>(f[1]);
            frame.yaw = _number_field<qint64>(f[2]);
        } else if (kind == QLatin1Char('C') && _first_fields(rest, f)) {
            frame.kind = FrameKind::power;
            frame.type = QStringLiteral("telemetry");
            frame.current = _number_field<double>(f[0]) / 1000.0;
            frame.voltage = _number_field<double>(f[1]) / 1000.0;
            frame.lost_flag = _number_field<qint64>(f[2]);
        } else {
            frame.kind = FrameKind::unknown;
            frame.type = QStringLiteral("unknown");
            frame.frame_type = prefix.toString();
            frame.data = rest.toString().split(QLatin1Char(':'));
        }
    } catch (const ConversionError &e) {
        print_line(QStringLiteral("解析数据帧错误: %1, 内容: %2").arg(QString::fromUtf8(e.what()), content));
        return std::nullopt;
    }
    return frame;
}

QString frame_kind_name(FrameKind kind)
{
    switch (kind) {
    case FrameKind::status:
        return QStringLiteral("status");
    case FrameKind::attitude:
        return QStringLiteral("attitude");
    case FrameKind::power:
        return QStringLiteral("power");
    case FrameKind::unknown:
        break;
    }
    return QStringLiteral("unknown");
}

QByteArray ProtocolParser::encode_command(const QString &command)
{
    return (command.endsWith(command_suffix) ? command : command + command_suffix).toUtf8();
}

QByteArray ProtocolParser::create_takeoff_command()
{
    return encode_command(QStringLiteral("{M:1}"));
}

QByteArray ProtocolParser::create_landing_command()
{
    return encode_command(QStringLiteral("{M:2}"));
}

QByteArray ProtocolParser::create_emergency_stop_command()
{
    return encode_command(QStringLiteral("{M:0}"));
}

QByteArray ProtocolParser::create_attitude_adjust_command(int pitch, int roll, int yaw, int throttle)
{
    return encode_command(QStringLiteral("{A:%1:%2:%3:%4}").arg(pitch).arg(roll).arg(yaw).arg(throttle));
}

QByteArray ProtocolParser::create_direction_command(const QString &direction)
{
    for (const Direction &d : directions) {
        if (direction == QLatin1Char(d.code))
            return QByteArray(1, d.code);
    }
    throw std::invalid_argument(QStringLiteral("无效的方向指令: %1").arg(direction).toStdString());
}

QByteArray ProtocolParser::create_altitude_command(bool up)
{
    return QByteArray(1, up ? '\x18' : '\x19');
}

QString ProtocolParser::direction_name(const QString &direction)
{
    for (const Direction &d : directions) {
        if (direction == QLatin1Char(d.code))
            return QString::fromUtf8(d.name);
    }
    return {};
}
