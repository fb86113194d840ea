/*
 * Builds a FlightSummary from one record file by streaming its rows through SummaryReader, then
 * derives times, duration, warnings and completeness in _finish. It also matches recordings and
 * photos from a media folder to flights by overlapping wall-clock spans, and converts summaries to
 * and from JSON. read_flight_summary checks whether the record is being written before it opens
 * the file, and read_rows hands each row to SummaryReader::add until add returns false. The reader
 * writes into the summary it holds by reference, so that summary must outlive it.
 * match_flight_media needs start_ms and end_ms already set, by read_flight_summary or
 * flight_from_stored_json.
 */
#include "core/record/flight_summary.h"

#include "core/link/commands.h"
#include "core/record/record_lock.h"
#include "core/record/record_rows.h"
#include "core/record/recorder.h"
#include "core/shared/hex_text.h"
#include "core/video/recording_time.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

using namespace record_rows;

// Parses an ISO time with milliseconds. -1 marks an unparsable or empty time, the same value
// FlightSummary uses for a record without rows, so callers test for a negative result.
qint64 _epoch_ms(const QString &time)
{
    const QDateTime at = QDateTime::fromString(time, Qt::ISODateWithMs);
    return at.isValid() ? at.toMSecsSinceEpoch() : -1;
}

// Reads rows into the summary, one at a time.
class SummaryReader
{
public:
    SummaryReader(FlightSummary &summary, int stale_after_ms)
        : _summary(summary)
        , _stale_after_ms(stale_after_ms)
    {
    }

    // False once the rows cannot be a record any more.
    bool add(const std::vector<QByteArray> &fields)
    {
        // The first row must be the header, and nothing is counted before it. A first row that is
        // not a header stops the read at once and leaves header_seen false for _finish.
        if (!_header_seen)
            return _check_header(fields);
        if (_add_row(fields)) {
            _bad_in_a_row = 0;
            return true;
        }
        // A row that fails counts as bad, but only a run of max_bad_rows_in_a_row consecutive bad
        // rows ends the read, and any good row resets the run. If the limit were 3: bad, bad,
        // good, bad keeps reading, while three bad rows in a row give 1<3, 2<3, then 3<3 false on
        // the third.
        ++_bad_rows;
        return ++_bad_in_a_row < max_bad_rows_in_a_row;
    }

    bool header_seen() const { return _header_seen; }
    int bad_rows() const { return _bad_rows; }
    // A record of a recorder that writes the link's rows ends with its end mark; an older one has none.
    bool end_mark_missing() const { return _link_rows_seen && !_closed_last; }

private:
    bool _check_header(const std::vector<QByteArray> &fields)
    {
        _header_seen = is_header(fields);
        return _header_seen;
    }

    bool _add_row(const std::vector<QByteArray> &fields)
    {
        // A row without a readable time is rejected before any other field is used, so it changes
        // no count.
        const std::optional<double> seconds = row_seconds(fields);
        if (!seconds)
            return false;
        const QByteArray &direction = fields[direction_column];
        const bool link = direction == "link";
        if (direction == "rx")
            _add_received(fields);
        else if (direction == "tx")
            _add_sent(fields);
        else
            _add_link(fields);
        // Link rows stay out of the silence watch. Sent rows can open an episode, but only
        // received rows end one.
        if (!link)
            _watch_silence(qRound64(*seconds * 1000), direction == "rx");
        // Ends true only if the last good row is a link "closed" row; end_mark_missing reads it
        // once the whole record has been read.
        _closed_last = link && fields[kind_column] == "closed";
        const QString time = QString::fromLatin1(fields[time_column]);
        // start keeps the first good row's time text, and end is overwritten by every good row.
        // end is therefore the last row's time, not the latest one.
        if (_summary.start.isEmpty())
            _summary.start = time;
        _summary.end = time;
        return true;
    }

    void _add_received(const std::vector<QByteArray> &fields)
    {
        // Every received row counts as a frame, even one whose kind is neither status nor attitude
        // or whose values do not parse.
        ++_summary.frames;
        const QByteArray &kind = fields[kind_column];
        bool ok = false;
        if (kind == "status") {
            // A status row whose battery does not parse is skipped entirely. Otherwise first is
            // set once, last is overwritten, and min starts from the value itself through
            // value_or. Batteries 80, 75, 78 give first 80, last 78, min 75.
            const qint64 battery = fields[battery_column].toLongLong(&ok);
            if (!ok)
                return;
            if (!_summary.battery_first)
                _summary.battery_first = battery;
            _summary.battery_last = battery;
            _summary.battery_min = std::min(_summary.battery_min.value_or(battery), battery);
        } else if (kind == "attitude") {
            // Tilt is the larger of |roll| and |pitch|, counted only when both parse. Roll -12.5
            // and pitch 4 give 12.5.
            bool pitch_ok = false;
            const double tilt = std::max(std::abs(fields[roll_column].toDouble(&ok)),
                std::abs(fields[pitch_column].toDouble(&pitch_ok)));
            if (ok && pitch_ok)
                _summary.max_tilt_deg = std::max(_summary.max_tilt_deg.value_or(tilt), tilt);
        }
    }

    // The link's own rows: where it opened, each return after a loss. A loss of the link and its silence
    // are already counted by the frames' gap.
    void _add_link(const std::vector<QByteArray> &fields)
    {
        _link_rows_seen = true;
        const QByteArray &kind = fields[kind_column];
        // Only the first "open" row names the source, so a later reopen on another port does not
        // replace it.
        if (kind == "open" && _summary.source.isEmpty())
            _summary.source = QString::fromUtf8(fields[command_column]);
        else if (kind == "back")
            ++_summary.reconnections;
    }

    void _add_sent(const std::vector<QByteArray> &fields)
    {
        // A sent row counts only when its raw hex parses and command_of recognises the bytes. Any
        // other sent row leaves every counter unchanged.
        const HexParse bytes = parse_hex_text(QString::fromLatin1(fields[raw_column]));
        const std::optional<Command> command
            = bytes.ok() ? command_of(bytes.bytes) : std::optional<Command>();
        if (!command)
            return;
        ++_summary.commands;
        // Each comparison adds 1 when true and 0 otherwise.
        _summary.takeoffs += *command == Command::takeoff;
        _summary.landings += *command == Command::landing;
    }

    // As the link counts them: a silence longer than the limit since the last frame (or since the link
    // came up) is one episode, however many rows were sent during it.
    void _watch_silence(qint64 at_ms, bool received)
    {
        // _last_frame_ms starts at 0, the record clock's origin, so a long wait for the first
        // frame also opens an episode. With a limit of 1500, frames at 0 and 1000 ms, sent rows at
        // 2600 and 3000 and a frame at 3200: 2600−1000=1600 opens one episode, 3000 is skipped
        // while stale, and 3200 resets it.
        if (!_stale && at_ms - _last_frame_ms > _stale_after_ms) {
            ++_summary.stale_episodes;
            _stale = true;
        }
        if (received) {
            _last_frame_ms = at_ms;
            _stale = false;
        }
    }

    FlightSummary &_summary;
    const int _stale_after_ms;
    bool _header_seen = false;
    int _bad_rows = 0;
    int _bad_in_a_row = 0;
    qint64 _last_frame_ms = 0;
    bool _stale = false;
    bool _link_rows_seen = false;
    bool _closed_last = false;
};

void _finish(FlightSummary &summary, Ending ending, const SummaryReader &reader)
{
    // Duration is set only when both times parsed and end is not before start; otherwise seconds
    // stays 0. A start at 10:00:00.000 and an end at 10:02:30.500 give 150.5.
    summary.start_ms = _epoch_ms(summary.start);
    summary.end_ms = _epoch_ms(summary.end);
    if (summary.start_ms >= 0 && summary.end_ms >= summary.start_ms)
        summary.seconds = double(summary.end_ms - summary.start_ms) / 1000.0;
    // A record just opened has no header yet.
    if (!reader.header_seen() && !summary.being_written)
        summary.warnings << QStringLiteral("不是飞行记录文件");
    else if (reader.header_seen() && ending == Ending::damaged)
        summary.warnings << QStringLiteral("记录已损坏，其后的内容未读取");
    else if (ending == Ending::cut && !summary.being_written)
        summary.warnings << QStringLiteral("记录在一行中间中断");
    else if (ending == Ending::whole && reader.end_mark_missing() && !summary.being_written)
        summary.warnings << QStringLiteral("记录没有结束标记，可能未正常结束");
    // The bad-rows warning is added beside the single ending warning chosen above, so a record can
    // carry two warnings.
    if (reader.bad_rows() > 0)
        summary.warnings << QStringLiteral("%1 行无法读取").arg(reader.bad_rows());
    // complete needs both a finished writer and no warning at all, including the bad-rows one.
    summary.complete = !summary.being_written && summary.warnings.isEmpty();
}

} // namespace

FlightSummary read_flight_summary(const QString &path, int stale_after_ms)
{
    FlightSummary summary;
    // Stored absolute, so the same file read from different working folders gives one path.
    summary.file = QFileInfo(path).absoluteFilePath();
    // Asked before reading: a writer that finishes meanwhile leaves a record read as still in flight,
    // never one read as finished while rows were still coming.
    summary.being_written = record_is_being_written(path);
    QFile file(path);
    // An unopenable file returns only its path, being_written and one warning. complete stays
    // false and start_ms and end_ms stay -1, because _finish is not reached.
    if (!file.open(QIODevice::ReadOnly)) {
        summary.warnings << QStringLiteral("无法读取: ") + file.errorString();
        return summary;
    }
    SummaryReader reader(summary, stale_after_ms);
    // read_rows calls the lambda once per row until it returns false. Its Ending tells how the
    // file ended, and _finish turns that into a warning.
    const Ending ending
        = read_rows(file, [&reader](const std::vector<QByteArray> &fields) { return reader.add(fields); });
    _finish(summary, ending, reader);
    return summary;
}

namespace {

// A media file with the wall-clock span it covers, in ms since the epoch; a photo's span is one
// instant.
struct MediaFile
{
    QString path;
    qint64 from_ms;
    qint64 to_ms;
};

// "HH:MM:SS,mmm --> HH:MM:SS,mmm": the end of the last entry, from the file's tail.
qint64 _subtitles_length_ms(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    // Only the last 4096 bytes are read, or the whole file if it is smaller. Each match overwrites
    // length, so the last entry wins. "--> 00:02:05,250" gives ((0·60+2)·60+5)·1000+250 = 125250
    // ms. An unopenable or missing file gives 0.
    file.seek(std::max<qint64>(0, file.size() - 4096));
    static const QRegularExpression entry(QStringLiteral(R"(--> (\d+):(\d\d):(\d\d),(\d\d\d))"));
    qint64 length = 0;
    auto matches = entry.globalMatch(QString::fromUtf8(file.readAll()));
    while (matches.hasNext()) {
        const QRegularExpressionMatch m = matches.next();
        length = ((m.captured(1).toLongLong() * 60 + m.captured(2).toLongLong()) * 60
                     + m.captured(3).toLongLong())
                * 1000
            + m.captured(4).toLongLong();
    }
    return length;
}

// The station names its files by local time: recordings to the second, photos to the millisecond. A
// recording still being written has ".recording" before its extension.
std::vector<MediaFile> _media(const QString &media_dir, bool recordings)
{
    static const QRegularExpression video(
        QStringLiteral(R"(^video_(\d{8}_\d{6})(\.recording)?\.(avi|mp4)$)"));
    static const QRegularExpression photo(QStringLiteral(R"(^image_(\d{8}_\d{6}_\d{3})\.\w+$)"));
    const QDir dir(media_dir);
    std::vector<MediaFile> found;
    // The wildcard is only a coarse first pass. The regular expression then drops names that
    // merely start right, and a matching name with an invalid date is skipped too.
    const QStringList names
        = dir.entryList({ recordings ? QStringLiteral("video_*") : QStringLiteral("image_*") }, QDir::Files);
    for (const QString &name : names) {
        const QRegularExpressionMatch m = (recordings ? video : photo).match(name);
        if (!m.hasMatch())
            continue;
        const QDateTime at = QDateTime::fromString(m.captured(1),
            recordings ? QStringLiteral("yyyyMMdd_HHmmss") : QStringLiteral("yyyyMMdd_HHmmss_zzz"));
        if (!at.isValid())
            continue;
        const QString path = QFileInfo(dir.filePath(name)).absoluteFilePath();
        if (!recordings) {
            found.push_back({ path, at.toMSecsSinceEpoch(), at.toMSecsSinceEpoch() });
            continue;
        }
        // The first picture's time as the recording keeps it; an older one began within the second its name
        // gives.
        const std::optional<qint64> recorded = recorded_start_ms(path);
        // With a recorded start the span begins exactly there. Without one it starts at the named
        // second and is widened by 999 ms. A name giving 12:00:05, no recorded start and subtitles
        // ending at 125250 ms span 12:00:05.000 to 12:02:11.249; a missing subtitle file adds 0.
        const qint64 from = recorded.value_or(at.toMSecsSinceEpoch());
        const qint64 to = from + (recorded ? 0 : 999)
            + _subtitles_length_ms(dir.filePath("video_" + m.captured(1) + ".srt"));
        found.push_back({ path, from, to });
    }
    return found;
}

void _add_overlapping(const std::vector<MediaFile> &media, const FlightSummary &flight, QStringList &into)
{
    for (const MediaFile &each : media) {
        // Inclusive at both ends: a span touching the flight's first or last millisecond counts,
        // and a photo counts when taken from start to end inclusive.
        if (each.from_ms <= flight.end_ms && each.to_ms >= flight.start_ms)
            into << each.path;
    }
}

template <typename Value> nlohmann::json _or_null(const std::optional<Value> &value)
{
    // An empty optional becomes JSON null, which _optional turns back into nullopt.
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

nlohmann::json _paths(const QStringList &paths)
{
    nlohmann::json array = nlohmann::json::array();
    for (const QString &path : paths)
        array.push_back(path.toStdString());
    return array;
}

QStringList _paths_from(const nlohmann::json &array)
{
    QStringList paths;
    // get throws on any element that is not a string.
    for (const nlohmann::json &path : array)
        paths << QString::fromStdString(path.get<std::string>());
    return paths;
}

template <typename Value> std::optional<Value> _optional(const nlohmann::json &value)
{
    return value.is_null() ? std::nullopt : std::optional<Value>(value.get<Value>());
}

} // namespace

void match_flight_media(std::vector<FlightSummary> &flights, const QString &media_dir)
{
    // The folder is listed once for all flights. Each flight's lists are cleared first, so
    // matching again replaces them instead of appending. A flight lacking either time gets no
    // media.
    const std::vector<MediaFile> recordings = _media(media_dir, true);
    const std::vector<MediaFile> photos = _media(media_dir, false);
    for (FlightSummary &flight : flights) {
        flight.recordings.clear();
        flight.photos.clear();
        if (flight.start_ms < 0 || flight.end_ms < 0)
            continue;
        _add_overlapping(recordings, flight, flight.recordings);
        _add_overlapping(photos, flight, flight.photos);
    }
}

nlohmann::ordered_json flight_json(const FlightSummary &flight)
{
    // ordered_json keeps the insertion order below. start_ms, end_ms, being_written and warnings
    // are left out here and added only by stored_flight_json.
    nlohmann::ordered_json json;
    json["file"] = flight.file.toStdString();
    json["start"] = flight.start.toStdString();
    json["end"] = flight.end.toStdString();
    json["seconds"] = flight.seconds;
    json["frames"] = flight.frames;
    json["battery_first"] = _or_null(flight.battery_first);
    json["battery_last"] = _or_null(flight.battery_last);
    json["battery_min"] = _or_null(flight.battery_min);
    json["stale_episodes"] = flight.stale_episodes;
    json["reconnections"] = flight.reconnections;
    json["commands"] = flight.commands;
    json["takeoffs"] = flight.takeoffs;
    json["landings"] = flight.landings;
    json["max_tilt_deg"] = _or_null(flight.max_tilt_deg);
    json["source"] = flight.source.toStdString();
    json["recordings"] = _paths(flight.recordings);
    json["photos"] = _paths(flight.photos);
    json["complete"] = flight.complete;
    return json;
}

nlohmann::ordered_json stored_flight_json(const FlightSummary &flight)
{
    nlohmann::ordered_json json = flight_json(flight);
    json["start_ms"] = flight.start_ms;
    json["end_ms"] = flight.end_ms;
    json["being_written"] = flight.being_written;
    nlohmann::json warnings = nlohmann::json::array();
    for (const QString &warning : flight.warnings)
        warnings.push_back(warning.toStdString());
    json["warnings"] = warnings;
    return json;
}

FlightSummary flight_from_stored_json(const nlohmann::json &stored)
{
    FlightSummary flight;
    // Every key must be present: at throws on a missing key and get throws on a wrong type, so a
    // partial entry fails instead of giving defaults. recordings and photos are not read back and
    // stay empty until match_flight_media runs.
    flight.file = QString::fromStdString(stored.at("file").get<std::string>());
    flight.start = QString::fromStdString(stored.at("start").get<std::string>());
    flight.end = QString::fromStdString(stored.at("end").get<std::string>());
    flight.start_ms = stored.at("start_ms").get<qint64>();
    flight.end_ms = stored.at("end_ms").get<qint64>();
    flight.seconds = stored.at("seconds").get<double>();
    flight.frames = stored.at("frames").get<qint64>();
    flight.battery_first = _optional<qint64>(stored.at("battery_first"));
    flight.battery_last = _optional<qint64>(stored.at("battery_last"));
    flight.battery_min = _optional<qint64>(stored.at("battery_min"));
    flight.stale_episodes = stored.at("stale_episodes").get<int>();
    flight.commands = stored.at("commands").get<int>();
    flight.takeoffs = stored.at("takeoffs").get<int>();
    flight.landings = stored.at("landings").get<int>();
    flight.max_tilt_deg = _optional<double>(stored.at("max_tilt_deg"));
    flight.source = QString::fromStdString(stored.at("source").get<std::string>());
    flight.reconnections = stored.at("reconnections").get<int>();
    flight.complete = stored.at("complete").get<bool>();
    flight.being_written = stored.at("being_written").get<bool>();
    flight.warnings = _paths_from(stored.at("warnings"));
    return flight;
}
