// Writes a live stream's frames to an MP4 file at their real timing, encoding on its own thread.
#pragma once

#include <QString>

#include <opencv2/core.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class VideoSink;

class VideoRecorder
{
public:
    using Clock = std::chrono::steady_clock;
    // The file's frame rate: the stream's at most. A late or missing frame is filled with the previous
    // one, so the file plays at the pace it was filmed.
    static constexpr double frames_per_second = 30.0;
    // Frames waiting for the encoder; more are dropped from the recording, never from the display.
    static constexpr std::size_t queue_limit = 8;

    // Opens `path` (an .mp4) for frames of `size`: H.264 where the FFmpeg build offers it, else MPEG-4
    // Part 2. Throws std::runtime_error when it cannot be written; nothing is left on disk then.
    VideoRecorder(const QString &path, cv::Size size);
    // Finishes the file.
    ~VideoRecorder();
    VideoRecorder(const VideoRecorder &) = delete;
    VideoRecorder &operator=(const VideoRecorder &) = delete;

    // From any thread: queues the frame read at `when`, or counts it dropped when the queue is full.
    void push(const cv::Mat &frame, Clock::time_point when);
    // Takes no more frames; the encoder thread encodes what is queued, closes the file (a file without
    // any frame is removed) and then calls `done` on that thread. Returns at once: an encoder's last
    // frames can take a second or more. Only the first call counts.
    void close(std::function<void()> done = nullptr);
    // Closes and waits until the file is finished. Idempotent.
    void finish();

    const QString path;
    const cv::Size size;
    // "H.264" or "MPEG-4".
    QString codec() const { return _codec; }
    int dropped_frames() const;
    // Frames in the file, repeats that keep the timing included. Final after finish().
    int written_frames() const;
    // How long after the first frame in the file the last one was read: the span the file covers at its
    // rate. Final after finish().
    Clock::duration written_span() const;

private:
    void _encode_loop();
    void _close_file();
    void _write(const cv::Mat &frame, Clock::time_point when);

    std::unique_ptr<VideoSink> _writer;
    QString _partial_path;
    QString _codec;
    mutable std::mutex _mutex;
    std::condition_variable _wake;
    std::deque<std::pair<cv::Mat, Clock::time_point>> _queue;
    bool _closing = false;
    std::function<void()> _done;
    int _dropped = 0;
    int _written = 0;
    Clock::duration _span {};
    // Encoder thread only.
    cv::Mat _previous;
    Clock::time_point _start;
    std::thread _encoder;
};
