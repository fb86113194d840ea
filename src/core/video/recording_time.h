// When a recording's first picture was filmed, to the millisecond: the file's own tag, else the small file
// beside it, else (recordings from before either existed) the second its name gives.
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>
#include <vector>

// The tag that holds the first picture's time in an MP4 (written with the muxer's own metadata tags).
inline constexpr const char *first_picture_tag = "first_picture";
// AVI keeps only RIFF's INFO tags: the date tag (ICRD) holds it there.
inline constexpr const char *first_picture_avi_tag = "date";

// "2026-12-16T19:50:50.123Z": ISO 8601 in UTC with milliseconds.
QString first_picture_text(qint64 wall_ms);
// The time such a text names; nothing for anything else (a date alone, another format).
std::optional<qint64> first_picture_from_text(const QString &text);

// The file beside a recording that holds the same time: its base name with ".json".
QString first_picture_side_path(const QString &recording_path);
// Writes that file ({"first_picture":"..."}); false when it cannot be written.
bool write_first_picture_side_file(const QString &recording_path, qint64 wall_ms);

// The wall-clock time (ms since the epoch) of the recording's first picture as the file's tag or the side
// file keeps it; nothing for a recording made before they did.
std::optional<qint64> recorded_start_ms(const QString &path);
// The same, else the start of the second the recording's name gives; nothing when none of them tells it.
std::optional<qint64> recording_start_ms(const QString &path);

// Where a recording lies on the wall clock, and its picture size.
struct RecordingSpan
{
    QString path;
    qint64 start_ms = 0; // its first picture
    qint64 end_ms = 0; // the end of its last picture
    int width = 0;
    int height = 0;
};

// The spans of the recordings that can be read, in the order they were filmed; each file is opened to read
// its length and size.
std::vector<RecordingSpan> recording_spans(const QStringList &paths);
// The recording filmed at `wall_ms` (the later one where two overlap); nullptr in a gap.
const RecordingSpan *span_at(const std::vector<RecordingSpan> &spans, qint64 wall_ms);
