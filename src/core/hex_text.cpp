/*
 * Converts between typed hex text and bytes. hex_filter keeps letters and digits, parse_hex_text
 * turns the kept characters into bytes or says why it cannot, and hex_text_to_text also requires
 * those bytes to be complete UTF-8.
 */
#include "core/hex_text.h"

#include <QTextCodec>

namespace {

int _hex_value(QChar c)
{
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

} // namespace

QString hex_filter(const QString &text)
{
    QString kept;
    kept.reserve(text.size());
    // Works on code points, so a letter outside the BMP is kept whole, not as two surrogate
    // halves; spaces and punctuation are dropped.
    for (const uint c : text.toUcs4()) {
        if (QChar::isLetterOrNumber(c))
            kept += QString::fromUcs4(&c, 1);
    }
    return kept;
}

HexParse parse_hex_text(const QString &text)
{
    const QString digits = hex_filter(text);
    HexParse result;
    // Length is checked before characters, so "ABC" reports odd length while "AG" reports "G" at
    // position 1; positions count filtered characters only.
    if (digits.size() % 2 != 0) {
        result.odd_length = true;
        return result;
    }
    for (int i = 0; i < digits.size(); ++i) {
        if (_hex_value(digits[i]) < 0) {
            result.bad_position = i;
            result.bad_character = digits[i];
            return result;
        }
    }
    result.bytes.reserve(digits.size() / 2);
    for (int i = 0; i < digits.size(); i += 2)
        result.bytes.append(char(_hex_value(digits[i]) * 16 + _hex_value(digits[i + 1])));
    return result;
}

QString bytes_to_hex_text(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

std::optional<QString> hex_text_to_text(const QString &text)
{
    const HexParse parsed = parse_hex_text(text);
    if (!parsed.ok())
        return std::nullopt;
    QTextCodec::ConverterState state;
    const QString decoded
        = QTextCodec::codecForName("UTF-8")->toUnicode(parsed.bytes.constData(), parsed.bytes.size(), &state);
    // remainingChars catches a sequence cut off at the end, such as "E4 B8" alone.
    if (state.invalidChars > 0 || state.remainingChars > 0)
        return std::nullopt;
    return decoded;
}
