// Subtitles beside a recording: the flight's numbers over the picture in any player, without burning them
// into it. SubRip (.srt), the format every player and editor reads.
#pragma once

#include <QFile>
#include <QString>

#include <chrono>

class RecordingSubtitles
{
public:
    // Two entries a second, each shown until the next.
    static constexpr std::chrono::milliseconds entry_length { 500 };

    // The subtitle file beside a recording: its base name with ".srt".
    static QString path_for(const QString &recording_path);

    // Opens `path` for writing. Throws std::runtime_error with the reason when it cannot.
    explicit RecordingSubtitles(const QString &path);
    RecordingSubtitles(const RecordingSubtitles &) = delete;
    RecordingSubtitles &operator=(const RecordingSubtitles &) = delete;

    // The entry for the slot of `since_start` (time since the recording's first picture) and for any slot
    // before it without one; nothing when that slot has one already. Written at once, so an interrupted
    // recording keeps its subtitles up to then.
    void add(std::chrono::milliseconds since_start, const QString &text);
    // Closes the file; removes it when `keep` is false (the recording came to nothing).
    void finish(bool keep);

    const QString path;
    int entries() const { return _entries; }

private:
    QFile _file;
    int _entries = 0;
    long long _last_slot = -1;
};
