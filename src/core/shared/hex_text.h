// Text <-> hexadecimal byte notation, as the operator types it in the free-data sender.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Keeps every character that is a letter or a number in the Unicode sense (any script); drops the rest.
QString hex_filter(const QString &text);

struct HexParse
{
    QByteArray bytes;
    bool odd_length = false;
    // Position in the filtered text (from 0, in characters) of the first character that is not a hex
    // digit, or -1.
    int bad_position = -1;
    QString bad_character;

    bool ok() const { return !odd_length && bad_position < 0; }
};

// Pairs of hexadecimal digits, high digit first, read from the text after hex_filter.
HexParse parse_hex_text(const QString &text);

// "41 42": upper-case pairs separated by single spaces.
QString bytes_to_hex_text(const QByteArray &bytes);

// The text that hex notation stands for, or nothing when it is not whole pairs of hex digits or the
// bytes are not valid UTF-8.
std::optional<QString> hex_text_to_text(const QString &text);
