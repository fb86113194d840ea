/*
 * Byte-level UTF-8 checking that follows the standard's strict rules, plus the helpers built on
 * it. utf8_step() measures one sequence, rejecting overlong forms, surrogates and values past
 * U+10FFFF through the second-byte range _lead() sets. invalid_utf8_offset() and
 * decode_utf8_dropping_invalid() walk a buffer by these steps. print_line() writes UTF-8 lines to
 * standard output, and LocalClockText formats wall-clock times while caching the per-second part.
 */
#include "core/shared/text_helpers.h"

#include <QDateTime>

#include <cstdio>

namespace {

bool _in(unsigned char b, unsigned char low, unsigned char high)
{
    return b >= low && b <= high;
}

// Sequence length from the lead byte, with the allowed range of the second byte; 0 for a byte that
// cannot start a sequence.
int _lead(unsigned char b, unsigned char &low, unsigned char &high)
{
    low = 0x80;
    high = 0xBF;
    if (b < 0x80)
        return 1;
    if (_in(b, 0xC2, 0xDF))
        return 2;
    if (_in(b, 0xE0, 0xEF)) {
        low = b == 0xE0 ? 0xA0 : low;
        high = b == 0xED ? 0x9F : high;
        return 3;
    }
    if (_in(b, 0xF0, 0xF4)) {
        low = b == 0xF0 ? 0x90 : low;
        high = b == 0xF4 ? 0x8F : high;
        return 4;
    }
    return 0;
}

} // namespace

Utf8Step utf8_step(const unsigned char *bytes, int size, int at)
{
    unsigned char low = 0, high = 0;
    const int length = _lead(bytes[at], low, high);
    if (length == 0)
        return { 1, false };
    for (int j = 1; j < length; ++j) {
        const int k = at + j;
        // Only the second byte has a narrowed range; later continuation bytes always accept
        // 0x80–0xBF. A sequence cut off by the end of the buffer fails here too.
        const bool in_range = k < size && (j == 1 ? _in(bytes[k], low, high) : _in(bytes[k], 0x80, 0xBF));
        // The failing byte is not consumed: for E2 41 the step is {1, false}, and 41 is then read
        // as its own ASCII character.
        if (!in_range)
            return { j, false };
    }
    return { length, true };
}

int invalid_utf8_offset(const QByteArray &bytes)
{
    const auto *s = reinterpret_cast<const unsigned char *>(bytes.constData());
    const int n = int(bytes.size());
    for (int i = 0; i < n;) {
        const Utf8Step step = utf8_step(s, n, i);
        if (!step.valid)
            return i;
        i += step.length;
    }
    return -1;
}

QString decode_utf8_dropping_invalid(const char *bytes, int size)
{
    const auto *s = reinterpret_cast<const unsigned char *>(bytes);
    unsigned char high_bits = 0;
    for (int i = 0; i < size; ++i)
        high_bits |= s[i];
    // An OR of every byte below 0x80 means pure ASCII, which Latin-1 decodes identically and
    // faster.
    if (high_bits < 0x80)
        return QString::fromLatin1(bytes, size);
    QByteArray valid;
    valid.reserve(size);
    for (int i = 0; i < size;) {
        const Utf8Step step = utf8_step(s, size, i);
        if (step.valid)
            valid.append(bytes + i, step.length);
        i += step.length;
    }
    // With its size given, Qt 5 too decodes past a NUL byte.
    return QString::fromUtf8(valid.constData(), valid.size());
}

void print_line(const QString &line)
{
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fputc('\n', stdout);
    // Flushing after each line lets a reader on a pipe see it at once rather than when the buffer
    // fills.
    std::fflush(stdout);
}

QString LocalClockText::text(qint64 wall_ms)
{
    // Keeps the milliseconds in 0–999 for times before the epoch: -1 gives 999 and a second start
    // of -1000; 12345 gives 345 and 12000.
    const qint64 millis = ((wall_ms % 1000) + 1000) % 1000;
    // The formatted second is rebuilt only when the second changes, or on the first call while the
    // cache is empty.
    if (_second_ms != wall_ms - millis || _second.isEmpty()) {
        _second_ms = wall_ms - millis;
        _second = QDateTime::fromMSecsSinceEpoch(_second_ms).toString(QStringLiteral("hh:mm:ss."));
    }
    return _second + QString::number(millis).rightJustified(3, QLatin1Char('0'));
}
