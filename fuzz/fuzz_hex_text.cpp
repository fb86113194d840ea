// Hex notation as the operator types it. The input is used twice: as typed text (UTF-8), which must filter,
// parse and decode consistently, and as bytes, which must survive being written as hex and read back.
#include "core/shared/hex_text.h"
#include "core/shared/text_helpers.h"
#include "fuzz_check.h"

#include <QVector>

namespace {

// Only ASCII hex digits count, in either case, so a full-width or other-script digit that the
// filter keeps as a number is still reported as bad.
bool _is_hex_digit(char32_t c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

void _check_filter(const QString &text)
{
    for (const char32_t c : hex_filter(text).toUcs4())
        fuzz_require(QChar::isLetterOrNumber(c), "the filter keeps letters and numbers only");
    // Filtering must be idempotent: text already filtered passes through a second filter
    // unchanged.
    fuzz_require(hex_filter(hex_filter(text)) == hex_filter(text), "filtering twice changes nothing");
}

void _check_parse(const QString &text)
{
    const HexParse parsed = parse_hex_text(text);
    // The parser's positions count code points of the filtered text, so the text is compared as
    // UCS-4, where a character outside the basic plane takes one slot, not two.
    const QVector<uint> digits = hex_filter(text).toUcs4();
    // An odd digit count is reported before anything else; for example, "abc" filters to three
    // digits, and the check ends without looking at positions or bytes.
    if (parsed.odd_length) {
        fuzz_require(digits.size() % 2 == 1, "an odd length is reported only for one");
        return;
    }
    if (parsed.bad_position >= 0) {
        fuzz_require(parsed.bad_position < digits.size(), "the bad position lies in the filtered text");
        const char32_t bad = digits[parsed.bad_position];
        fuzz_require(!_is_hex_digit(bad), "the bad character is not a hex digit");
        fuzz_require(
            parsed.bad_character == QString::fromUcs4(&bad, 1), "the bad character is the one there");
        // Every digit before the reported one must be hex, so the parser must report the first bad
        // character, not just any of them.
        for (int i = 0; i < parsed.bad_position; ++i)
            fuzz_require(_is_hex_digit(digits[i]), "the first bad character is reported");
        return;
    }
    fuzz_require(parsed.ok(), "no failure reported means success");
    // For example, "0a ff" filters to four digits and must give two bytes.
    fuzz_require(parsed.bytes.size() * 2 == digits.size(), "one byte per pair of digits");
    // Writing the parsed bytes out and parsing them again ties the writer and the parser to one
    // notation.
    const HexParse again = parse_hex_text(bytes_to_hex_text(parsed.bytes));
    fuzz_require(again.ok() && again.bytes == parsed.bytes, "the bytes written as hex read back");
}

// The text the notation stands for: exactly its bytes when they are UTF-8, nothing when they are not.
void _check_decode(const QString &text)
{
    const HexParse parsed = parse_hex_text(text);
    const std::optional<QString> decoded = hex_text_to_text(text);
    const bool decodable = parsed.ok() && invalid_utf8_offset(parsed.bytes) < 0;
    fuzz_require(decoded.has_value() == decodable, "whole pairs of UTF-8 decode, nothing else does");
    if (decoded)
        fuzz_require(decoded->toUtf8() == parsed.bytes, "the decoded text is every byte typed");
}

void _check_bytes(const QByteArray &bytes)
{
    const QString hex = bytes_to_hex_text(bytes);
    // For example, three bytes give "xx xx xx", which is 3 * 3 - 1 = 8 characters; no bytes give
    // empty text.
    fuzz_require(
        hex.size() == (bytes.isEmpty() ? 0 : bytes.size() * 3 - 1), "pairs separated by single spaces");
    const HexParse parsed = parse_hex_text(hex);
    fuzz_require(parsed.ok() && parsed.bytes == bytes, "any bytes written as hex read back");
    // Bytes that are not UTF-8 are checked only for the hex round trip.
    if (invalid_utf8_offset(bytes) < 0) {
        const std::optional<QString> decoded = hex_text_to_text(hex);
        fuzz_require(
            decoded && decoded->toUtf8() == bytes, "UTF-8 bytes written as hex decode to their text");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = fuzz_bytes(data, size);
    // Ill-formed bytes become replacement characters here, so the text checks see different
    // content from the byte check.
    const QString text = fuzz_text(bytes);
    _check_filter(text);
    _check_parse(text);
    _check_decode(text);
    _check_bytes(bytes);
    return 0;
}
