#include "core/video/recording_subtitles.h"

#include <QDir>
#include <QFileInfo>

#include <stdexcept>

namespace {

// "HH:MM:SS,mmm".
QString _srt_time(std::chrono::milliseconds at)
{
    const long long ms = at.count();
    return QStringLiteral("%1:%2:%3,%4")
        .arg(ms / 3600000, 2, 10, QLatin1Char('0'))
        .arg(ms / 60000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

} // namespace

QString RecordingSubtitles::path_for(const QString &recording_path)
{
    const QFileInfo info(recording_path);
    return QDir::toNativeSeparators(info.dir().filePath(info.completeBaseName() + QStringLiteral(".srt")));
}

RecordingSubtitles::RecordingSubtitles(const QString &path_)
    : path(path_)
    , _file(path_)
{
    if (!_file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error(QStringLiteral("%1: %2").arg(path, _file.errorString()).toStdString());
    // UTF-8 with its mark: without it some players on Windows read the Chinese text in the local code page.
    _file.write("\xEF\xBB\xBF");
    _file.flush();
}

void RecordingSubtitles::add(std::chrono::milliseconds since_start, const QString &text)
{
    if (!_file.isOpen() || since_start.count() < 0)
        return;
    const long long slot = since_start / entry_length;
    // Entry numbers and line ends as SubRip has them; an empty line would end the entry early.
    QString body = text;
    body.replace(QStringLiteral("\n\n"), QStringLiteral("\n"))
        .replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    QByteArray entries;
    // Slots a late tick passed over get the numbers of now, so that the numbers never leave the picture.
    for (long long each = _last_slot + 1; each <= slot; ++each) {
        const auto from = entry_length * each;
        entries += QStringLiteral("%1\r\n%2 --> %3\r\n%4\r\n\r\n")
                       .arg(++_entries)
                       .arg(_srt_time(from), _srt_time(from + entry_length), body)
                       .toUtf8();
    }
    if (entries.isEmpty())
        return;
    _last_slot = slot;
    _file.write(entries);
    _file.flush();
}

void RecordingSubtitles::finish(bool keep)
{
    if (!_file.isOpen())
        return;
    _file.close();
    if (!keep || _entries == 0)
        _file.remove();
}
