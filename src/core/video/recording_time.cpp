/*
 * Finds when each recording's first picture was filmed and where the recordings lie on the wall
 * clock. The start is looked up in order: the file's own tags, then the JSON side file beside it,
 * and last the recording's name. recording_spans turns a list of paths into spans sorted by start,
 * each with its duration and size, and span_at picks the span that covers a moment. Times are
 * written and read as ISO text with milliseconds and a zone, so a start written in UTC reads back
 * as the same instant.
 */
#include "core/video/recording_time.h"

#include "core/video/video_codecs.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {

std::optional<qint64> _from_tags(const QString &path)
{
    // Any failure reading the tags counts as having no tag, so the side file is tried next.
    std::map<std::string, std::string> tags;
    try {
        tags = video_codecs().file_tags(QFile::encodeName(path).toStdString());
    } catch (const std::runtime_error &) {
        return std::nullopt;
    }
    // The first key holding a well-formed time wins; a malformed value falls through to the next
    // key.
    for (const char *key : { first_picture_tag, first_picture_avi_tag }) {
        const auto found = tags.find(key);
        if (found == tags.end())
            continue;
        if (const auto at = first_picture_from_text(QString::fromStdString(found->second)))
            return at;
    }
    return std::nullopt;
}

std::optional<qint64> _from_side_file(const QString &path)
{
    QFile file(first_picture_side_path(path));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Only the first 4096 bytes are read. A file that is not a JSON object yields an empty string,
    // which the form check then rejects.
    const QJsonDocument document = QJsonDocument::fromJson(file.read(4096));
    return first_picture_from_text(document.object().value(QLatin1String(first_picture_tag)).toString());
}

// The station names its recordings by local time to the second; one being written has ".recording"
// before its extension.
std::optional<qint64> _from_name(const QString &path)
{
    static const QRegularExpression name(QStringLiteral(R"(^video_(\d{8}_\d{6})(\.recording)?\.\w+$)"));
    const QRegularExpressionMatch m = name.match(QFileInfo(path).fileName());
    if (!m.hasMatch())
        return std::nullopt;
    // The name holds local time to the second, so this start is only as exact as the name and the
    // station's time zone.
    const QDateTime at = QDateTime::fromString(m.captured(1), QStringLiteral("yyyyMMdd_HHmmss"));
    if (!at.isValid())
        return std::nullopt;
    return at.toMSecsSinceEpoch();
}

} // namespace

QString first_picture_text(qint64 wall_ms)
{
    // Written in UTC with milliseconds and a trailing Z, a form that first_picture_from_text
    // accepts.
    return QDateTime::fromMSecsSinceEpoch(wall_ms, Qt::UTC).toString(Qt::ISODateWithMs);
}

std::optional<qint64> first_picture_from_text(const QString &text)
{
    // A time with its zone: a date alone or a local time without one would be guessed, not read.
    static const QRegularExpression form(
        QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,3})?(Z|[+-]\d\d:\d\d)$)"));
    if (!form.match(text).hasMatch())
        return std::nullopt;
    const QDateTime at = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!at.isValid())
        return std::nullopt;
    return at.toMSecsSinceEpoch();
}

QString first_picture_side_path(const QString &recording_path)
{
    const QFileInfo info(recording_path);
    QString base = info.completeBaseName();
    // The partial name of a recording being written shares the finished one's side file.
    if (base.endsWith(QLatin1String(".recording")))
        base.chop(int(qstrlen(".recording")));
    return info.dir().filePath(base + QStringLiteral(".json"));
}

bool write_first_picture_side_file(const QString &recording_path, qint64 wall_ms)
{
    // QSaveFile writes to a temporary file and replaces the side file only on commit, so a reader
    // never sees a half-written one.
    QSaveFile file(first_picture_side_path(recording_path));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QJsonObject object;
    object.insert(QLatin1String(first_picture_tag), first_picture_text(wall_ms));
    file.write(QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n');
    return file.commit();
}

std::optional<qint64> recorded_start_ms(const QString &path)
{
    if (const auto at = _from_tags(path))
        return at;
    return _from_side_file(path);
}

// recorded_start_ms gives only what the recording itself stored; this one falls back to the name.
std::optional<qint64> recording_start_ms(const QString &path)
{
    if (const auto at = recorded_start_ms(path))
        return at;
    return _from_name(path);
}

std::vector<RecordingSpan> recording_spans(const QStringList &paths)
{
    std::vector<RecordingSpan> spans;
    for (const QString &path : paths) {
        const std::optional<qint64> start = recording_start_ms(path);
        if (!start)
            continue;
        std::string reason;
        std::unique_ptr<RecordedVideo> video;
        // A throwing codec ends the scan and returns only the spans found so far, while a
        // recording that merely fails to open is skipped.
        try {
            video = video_codecs().open_recording(QFile::encodeName(path).toStdString(), reason);
        } catch (const std::runtime_error &) {
            return spans;
        }
        if (!video)
            continue;
        // The duration is in seconds and is rounded to milliseconds: 12.3456 s ends 12346 ms after
        // the start.
        spans.push_back({ path, *start, *start + qint64(std::llround(video->duration() * 1000)),
            video->width(), video->height() });
    }
    // A stable sort keeps recordings with equal starts in the order they were given.
    std::stable_sort(spans.begin(), spans.end(),
        [](const RecordingSpan &a, const RecordingSpan &b) { return a.start_ms < b.start_ms; });
    return spans;
}

const RecordingSpan *span_at(const std::vector<RecordingSpan> &spans, qint64 wall_ms)
{
    const RecordingSpan *found = nullptr;
    // Every span is checked and the last match kept, so where spans overlap, the latest-starting
    // one wins; both ends count as inside.
    for (const RecordingSpan &span : spans) {
        if (span.start_ms <= wall_ms && wall_ms <= span.end_ms)
            found = &span;
    }
    return found;
}
