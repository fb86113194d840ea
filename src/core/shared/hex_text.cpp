#include "core/shared/hex_text.h"

#include "core/shared/text_helpers.h"

#include <QVector>

namespace {

int _hex_value(char32_t u)
{
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

QString _character(char32_t c)
{
    return QString::fromUcs4(&c, 1);
}

} // namespace

QString hex_filter(const QString &text)
{
    QString kept;
    kept.reserve(text.size());
    for (const auto c : text.toUcs4()) {
        if (QChar::isLetterOrNumber(c))
            kept += _character(c);
    }
    return kept;
}

HexParse parse_hex_text(const QString &text)
{
    // Counted in characters, not UTF-16 units: a digit outside the basic plane is one character.
    const auto digits = hex_filter(text).toUcs4();
    HexParse result;
    if (digits.size() % 2 != 0) {
        result.odd_length = true;
        return result;
    }
    for (int i = 0; i < digits.size(); ++i) {
        if (_hex_value(digits[i]) < 0) {
            result.bad_position = i;
            result.bad_character = _character(digits[i]);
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
    if (!parsed.ok() || invalid_utf8_offset(parsed.bytes) >= 0)
        return std::nullopt;
    // With its size given, Qt 5 too decodes past a NUL byte.
    QString decoded = QString::fromUtf8(parsed.bytes.constData(), parsed.bytes.size());
    // fromUtf8 drops one leading byte-order mark, which is part of what the operator typed.
    if (parsed.bytes.startsWith("\xEF\xBB\xBF"))
        decoded.prepend(QChar(0xFEFF));
    return decoded;
}
