// The camera's video stream: a worker that reads the camera's compressed pictures, copies them into a
// recording, decodes them only as large as the view shows them and keeps the newest one; its owner that
// builds addresses, saves photos, watches for stalls, reconnects and records.
#pragma once

#include "core/shared/reconnect_policy.h"
#include "core/shared/worker_supervisor.h"
#include "core/video/recording_subtitles.h"
#include "core/video/video_recorder.h"

#include <QDateTime>
#include <QImage>
#include <QMutex>
#include <QSize>
#include <QString>

#include <opencv2/core.hpp>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class ConfigManager;
class Logger;
class QTimer;
class VideoDecoder;
class VideoSource;

// How long the stream waits before it gives up on something. The program keeps these figures; a test
// of what happens when a wait runs out may shorten them.
struct VideoTimings
{
    // A camera that accepts and never answers gives up after this long instead of FFmpeg's 30 s.
    int open_timeout_ms = 5000;
    // A stream that gives no picture for this long has ended.
    int read_timeout_ms = 5000;
    // A connected stream without a frame for this long counts as lost; looked for this often.
    int stall_after_ms = 3000;
    int stall_check_ms = 250;
    // The pauses before reconnection attempts.
    ReconnectPolicy reconnect;
};

class VideoStreamThread : public SupervisedWorker
{
    Q_OBJECT

public:
    // Reads that give no picture in a row before the stream counts as ended; fewer are skipped.
    static constexpr int failure_run_limit = 30;

    explicit VideoStreamThread(
        const QString &stream_url, const VideoTimings &timings = VideoTimings(), QObject *parent = nullptr);
    ~VideoStreamThread() override;

    // Asks the loop to end and returns at once; the owner retires the worker. Safe before start: the run
    // then opens nothing.
    void request_stop() override { is_running = false; }

    // The newest picture at full size (BGR), decoded now on the calling thread, or nothing before the
    // first one.
    std::optional<cv::Mat> capture_frame();
    // A picture has come.
    bool has_frame();
    // The newest picture for display not yet taken, or nothing; frame_waiting comes again only after this.
    std::optional<QImage> take_frame();
    // From here on every packet also goes to `recorder` (nothing when null), from this worker's thread.
    void set_recorder(std::shared_ptr<VideoRecorder> recorder);
    // Pictures for display are decoded and scaled to this size from the next one on; an empty size gives
    // the picture's own size.
    void set_view_size(const QSize &size);
    // What the stream carries and how to record it; nothing until the stream is open.
    std::optional<StreamInfo> stream_info();
    std::shared_ptr<const RecordingFormat> recording_format();

    const QString stream_url;
    // Its open and read time-outs.
    const VideoTimings timings;
    // Set from construction so that a stop requested before the thread runs is not overwritten.
    std::atomic<bool> is_running { true };
    QMutex mutex;
    // Reads that gave no picture and were skipped.
    std::atomic<int> damaged_frames { 0 };
    // Frames replaced by a newer one before anybody took them.
    std::atomic<int> replaced_frames { 0 };

    // Milliseconds since the last picture was read (or the stream opened), measured in this worker: a
    // window busy for seconds does not make a live stream look stalled.
    qint64 ms_since_frame() const;

signals:
    // Every picture decoded for display (RGB32, the view's size). A receiver that may fall behind listens
    // to frame_waiting instead.
    void frame_ready(const QImage &frame);
    // A frame waits for take_frame(); not repeated while it waits, so at most one such report is queued.
    void frame_waiting();
    void connection_status(bool connected, const QString &message);
    void error_occurred(const QString &message);

protected:
    void run() override;

private:
    void _stream(VideoSource &source, VideoDecoder &decoder);
    // The next picture, skipping reads that give none; false once the stream counts as ended.
    bool _read_frame(VideoSource &source, VideoDecoder &decoder, QImage &view);
    void _deliver(const QImage &view);

    void _note_picture();

    std::shared_ptr<const StillPicture> _last_still;
    QImage _waiting_frame;
    QSize _view_size;
    std::optional<StreamInfo> _info;
    std::shared_ptr<const RecordingFormat> _format;
    // Steady-clock milliseconds of the last picture read.
    std::atomic<qint64> _picture_at_ms { 0 };
    std::shared_ptr<VideoRecorder> _recorder;
};

// Owns at most one stream worker; builds the stream address and writes photos, restarts a stream that
// stalls or drops, and records it. Lives as long as the window. Reports only its current worker's news.
class VideoStreamManager : public QObject
{
    Q_OBJECT

public:
    enum class State
    {
        idle,
        connecting, // the operator's stream is opening
        connected, // frames are coming
        reconnecting, // the stream was lost; reopening it until it works or the operator disconnects
    };
    // Throws std::runtime_error when the photo directory cannot be created.
    VideoStreamManager(ConfigManager &config, Logger &logger);
    ~VideoStreamManager() override;
    VideoStreamManager(const VideoStreamManager &) = delete;
    VideoStreamManager &operator=(const VideoStreamManager &) = delete;

    bool connect(const QString &connection_type = QStringLiteral("http"), const QString &ip = QString(),
        int port = 80, const QString &username = QString(), const QString &password = QString(),
        const QString &url_path = QStringLiteral("/video"));
    void disconnect();
    // At exit: disconnects and drops whatever the worker still has to report.
    void shutdown();
    std::optional<QString> capture_photo(const QString &custom_path = QString());
    std::optional<QString> capture_photo_to(const QString &filepath) { return capture_photo(filepath); }
    // Frames are coming from the current worker.
    bool is_connected() const;
    State state() const { return _state; }

    // Starts recording to data/video_YYYYmmdd_HHMMSS.avi (MJPEG) or .mp4 (H.264) in the photo folder;
    // on a stream that is lost, recording goes on in a new file when it returns. Throws std::runtime_error
    // with the reason when the stream is not connected or the file cannot be written (reported by
    // recording_failed instead when the file waits for the stream's first frame).
    void start_recording();
    // Finishes the file; a no-op when not recording.
    void stop_recording();
    // The operator asked for recording (a file is open, or will be when the stream returns).
    bool is_recording() const { return _recording_wanted; }
    // The open file, or nothing.
    std::shared_ptr<VideoRecorder> recorder() const { return _recorder; }
    // Frames the display never took because a newer one replaced them, over every worker.
    int replaced_frames() const;

    static QString _build_stream_url(const QString &connection_type, const QString &ip, int port,
        const QString &username, const QString &password, const QString &url_path);
    // "image_YYYYmmdd_HHMMSS_mmm.jpg" for the given local time.
    static QString _photo_name(const QDateTime &when);
    // "video_YYYYmmdd_HHMMSS.<extension>".
    static QString _video_name(const QDateTime &when, const QString &extension = QStringLiteral("mp4"));

    // Pictures for display are decoded at this size from now on (the view's contents size); empty for
    // their own size.
    void set_view_size(const QSize &size);

    void _on_frame_ready(const QImage &frame);
    void _on_connection_status(bool connected, const QString &message);
    void _on_error(const QString &message);

    // A copy of the current worker's newest full-size frame, or nothing without a worker or a frame.
    std::optional<cv::Mat> newest_frame() const;

    ConfigManager &config;
    Logger &logger;
    QString save_path;
    VideoStreamThread *stream_thread = nullptr;
    // Reads video.auto_reconnect.
    const bool auto_reconnect;
    // The stall watch and reconnection pauses, and the time-outs of the workers started from now on.
    VideoTimings timings;
    // The flight's numbers as they are now, for the subtitles beside each recording; none without it.
    std::function<QString()> subtitle_text;

signals:
    // The current worker's newest picture for display, in the GUI thread; at most one waits at a time.
    void frame_ready(const QImage &frame);
    // The current worker's reports, except those of reconnection attempts that fail.
    void connection_status(bool connected, const QString &message);
    void state_changed(VideoStreamManager::State state);
    // A recording file was opened (true) or finished (false).
    void recording_changed(bool recording);
    // A recording waiting for a frame (at its start or after the stream returned) could not open its file.
    void recording_failed(const QString &message);

private:
    void _start_worker();
    void _on_worker_status(bool connected, const QString &message);
    void _on_worker_finished();
    void _on_frame_waiting();
    void _check_stall();
    void _lose_stream();
    void _set_state(State state);
    // Opens a new file for the current worker's stream; the reason when it cannot, else nothing.
    QString _open_recording();
    // Stops feeding the file; the encoder finishes it on its own thread.
    void _close_recording();
    // Waits for a closed file to be finished and logs it.
    void _finish_recording(VideoRecorder *recorder);
    void _finish_recordings();
    void _write_subtitle();

    State _state = State::idle;
    QString _url;
    QString _logged_url;
    int _retired_replaced = 0;
    QTimer *_watch_timer = nullptr;
    // The stream worker's life, its reports and the reconnection attempts.
    WorkerSupervisor *_supervisor = nullptr;
    bool _recording_wanted = false;
    QSize _view_size;
    std::shared_ptr<VideoRecorder> _recorder;
    // Closed files whose writer is still finishing them, and their subtitles.
    std::vector<std::shared_ptr<VideoRecorder>> _finishing;
    std::unique_ptr<RecordingSubtitles> _subtitles;
    std::map<VideoRecorder *, std::unique_ptr<RecordingSubtitles>> _finishing_subtitles;
    QTimer *_subtitle_timer = nullptr;
    // Context of the encoders' reports; they are all waited for before it goes.
    std::unique_ptr<QObject> _recordings_context;
};

Q_DECLARE_METATYPE(VideoStreamManager::State)

// Makes the C library keep and reuse large freed blocks (video frames, display images) instead of handing
// them back to the system: otherwise every 720p frame costs over a thousand fresh page faults, which on a
// virtual machine take longer than converting and scaling the frame. Call once at start; no-op off glibc.
void reuse_large_frame_buffers();

// Encodes the frame by the path's extension (OpenCV's default settings) and writes it in one step; throws
// std::runtime_error with the reason when either fails.
void write_image(const cv::Mat &frame, const QString &path);
