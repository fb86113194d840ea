// Writes a live stream's compressed pictures into a file as the camera sent them, at their real timing,
// on its own thread: nothing is decoded or encoded again.
#pragma once

#include "core/video/video_codecs.h"

#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class VideoRecorder
{
public:
    using Clock = std::chrono::steady_clock;
    // Pictures that stand alone (MJPEG) go into an AVI file of this rate, each in the slot of the time it
    // was read: a slot without a picture shows the one before, so the file plays at the pace it was filmed.
    static constexpr int frames_per_second = 30;
    // Pictures waiting to be written; more are dropped from the recording, never from the display. Only a
    // stalled disk fills it: writing a picture is copying its bytes.
    static constexpr std::size_t queue_limit = 64;

    // The file's extension for a stream: "avi" for pictures that stand alone, else "mp4".
    static QString extension_for(const StreamInfo &stream);

    // Opens `path` (its extension as extension_for gives) for the stream's packets. Throws
    // std::runtime_error when it cannot be written; nothing is left on disk then.
    VideoRecorder(const QString &path, const StreamInfo &stream, const RecordingFormat &format);
    // Finishes the file.
    ~VideoRecorder();
    VideoRecorder(const VideoRecorder &) = delete;
    VideoRecorder &operator=(const VideoRecorder &) = delete;

    // From any thread: queues the packet read at `when`, or counts it dropped when the queue is full.
    void push(const VideoPacket &packet, Clock::time_point when);
    // Takes no more packets; the writer thread writes what is queued, closes the file (a file without any
    // picture is removed) and then calls `done` on that thread. Returns at once. Only the first call counts.
    void close(std::function<void()> done = nullptr);
    // Closes and waits until the file is finished. Idempotent.
    void finish();

    const QString path;
    const StreamInfo stream;
    // The codec's name for the log ("MJPEG", "H.264", or FFmpeg's name for another).
    QString codec() const;
    int dropped_frames() const;
    // Pictures in the file. Final after finish().
    int written_frames() const;
    // How long after the file's first picture its last one was read. Final after finish().
    Clock::duration written_span() const;
    // When the file's first picture was read: its time zero. Nothing before it.
    std::optional<Clock::time_point> first_frame_at() const;
    // The same moment on the wall clock (ms since the epoch), as the file's tag and the side file beside it
    // keep it (core/video/recording_time).
    std::optional<qint64> first_picture_wall_ms() const;

private:
    void _write_loop();
    void _close_file();
    void _write(const VideoPacket &packet, Clock::time_point when);
    // Writes the packet at stream time `time` (decoding) and `pts` (showing), both before the file's start
    // is taken off.
    void _write_at(const VideoPacket &packet, Clock::time_point when, std::int64_t time, std::int64_t pts);
    std::int64_t _in_stream_units(Clock::duration span) const;
    // Writes the gathered picture, if any.
    void _store_picture();
    void _store(
        const std::vector<VideoPacket> &packets, Clock::time_point when, std::int64_t time, std::int64_t pts);

    std::unique_ptr<PacketSink> _sink;
    QString _partial_path;
    int _time_base_num = 1;
    int _time_base_den = frames_per_second;
    mutable std::mutex _mutex;
    std::condition_variable _wake;
    std::deque<std::pair<VideoPacket, Clock::time_point>> _queue;
    bool _closing = false;
    std::function<void()> _done;
    int _dropped = 0;
    int _written = 0;
    Clock::duration _span {};
    std::optional<Clock::time_point> _start;
    std::optional<qint64> _start_wall_ms;
    // Writer thread only.
    bool _need_key = true;
    std::int64_t _next_slot = 0;
    std::int64_t _first_time = 0;
    std::int64_t _last_dts = VideoPacket::no_time;
    // The packets of the picture being gathered (streams whose pictures depend on each other).
    std::vector<VideoPacket> _picture;
    Clock::time_point _picture_when;
    std::int64_t _picture_time = 0;
    std::int64_t _picture_pts = 0;
    std::int64_t _duration = 0;
    Clock::time_point _last_when;
    std::optional<std::pair<VideoPacket, Clock::time_point>> _held;
    std::thread _writer;
};
