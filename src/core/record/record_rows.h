// What every reader of a flight record agrees on: its columns, the bounds that keep a damaged file from
// costing more than a record would, and how a row's time and a sent command are recognised.
#pragma once

#include "core/link/commands.h"

#include <QByteArray>

#include <functional>
#include <optional>
#include <vector>

class QIODevice;

namespace record_rows {

// No row the recorder writes comes near this; junk without line ends (or a zero-filled tail) is read no
// further.
constexpr int max_row_bytes = 64 * 1024;
// So many unreadable rows in a row end the reading: what follows is not a record any more.
constexpr int max_bad_rows_in_a_row = 1000;

enum Column
{
    time_column = 0,
    seconds_column = 1,
    direction_column = 2,
    kind_column = 3,
    roll_column = 4,
    pitch_column = 5,
    battery_column = 7,
    command_column = 13,
    raw_column = 14,
    column_count = 15,
};

// A time as the recorder writes it: "2026-12-15T17:51:22.123+08:00" (or "Z").
bool looks_like_time(const QByteArray &text);

// Whether a row is the record's header (a byte-order mark before it allowed).
bool is_header(std::vector<QByteArray> fields);

// A row's seconds since the link came up when it has a record row's shape (every column, a time, finite
// seconds, a known direction); nothing for any other row.
std::optional<double> row_seconds(const std::vector<QByteArray> &fields);

// The command of the table whose bytes these are; nothing for custom data.
std::optional<Command> command_of(const QByteArray &bytes);

// How the reading of a record's rows ended: at the end of its last whole row, in a row no line end closed
// (a killed writer), or where what follows cannot be a record (an overlong row, or `row` said so).
enum class Ending
{
    whole,
    cut,
    damaged,
};

// Reads the rows of `file` from where it stands, a chunk at a time with constant memory, and hands each
// row's fields (CSV as RFC 4180 has it: quoted fields may hold separators, doubled quotes and line ends)
// to `row`, which says false to stop as damaged.
Ending read_rows(QIODevice &file, const std::function<bool(const std::vector<QByteArray> &fields)> &row);

} // namespace record_rows
