// The camera's video stream: a worker that reads frames at a bounded pace and keeps the newest one,
// its owner that builds addresses and saves photos, and the conversion of a frame for display.
#pragma once

#include <QDateTime>
#include <QImage>
#include <QMutex>
#include <QString>
#include <QThread>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <atomic>
#include <memory>
#include <optional>

class ConfigManager;
class Logger;

Q_DECLARE_METATYPE(cv::Mat)

class VideoStreamThread : public QThread
{
    Q_OBJECT

public:
    // One frame per this many milliseconds at most; the read time counts towards it.
    static constexpr int frame_interval_ms = 33;
    // A camera that accepts and never answers gives up after this long instead of FFmpeg's 30 s.
    static constexpr int open_timeout_ms = 5000;
    static constexpr int read_timeout_ms = 5000;

    explicit VideoStreamThread(const QString &stream_url, QObject *parent = nullptr);
    ~VideoStreamThread() override;

    // Asks the loop to end and waits for it at most 1000 ms. Safe before start: the run then opens nothing.
    void stop();

    // A copy of the newest delivered frame, or nothing before the first one.
    std::optional<cv::Mat> capture_frame();

    const QString stream_url;
    // Set from construction so that a stop requested before the thread runs is not overwritten.
    std::atomic<bool> is_running { true };
    QMutex mutex;

signals:
    // The frame is the receiver's: the worker never writes to it again.
    void frame_ready(const cv::Mat &frame);
    void connection_status(bool connected, const QString &message);
    void error_occurred(const QString &message);

protected:
    void run() override;

private:
    void _stream(cv::VideoCapture &cap);

    cv::Mat _last_frame;
};

// Owns at most one stream worker; builds the stream address and writes photos. Lives as long as the window.
class VideoStreamManager
{
public:
    // Throws std::runtime_error when the photo directory cannot be created.
    VideoStreamManager(ConfigManager &config, Logger &logger);
    ~VideoStreamManager();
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
    bool is_connected() const;

    static QString _build_stream_url(const QString &connection_type, const QString &ip, int port,
        const QString &username, const QString &password, const QString &url_path);
    // "image_YYYYmmdd_HHMMSS_mmm.jpg" for the given local time.
    static QString _photo_name(const QDateTime &when);

    void _on_frame_ready(const cv::Mat &frame);
    void _on_connection_status(bool connected, const QString &message);
    void _on_error(const QString &message);

    ConfigManager &config;
    Logger &logger;
    QString save_path;
    VideoStreamThread *stream_thread = nullptr;

private:
    // Context of the worker connections: they end with the manager even if a retired worker lives on.
    std::unique_ptr<QObject> _receiver;
};

// Makes the C library keep and reuse large freed blocks (video frames, display images) instead of handing
// them back to the system: otherwise every 720p frame costs over a thousand fresh page faults, which on a
// virtual machine take longer than converting and scaling the frame. Call once at start; no-op off glibc.
void reuse_large_frame_buffers();

// Encodes the frame by the path's extension (OpenCV's default settings) and writes it in one step; throws
// std::runtime_error with the reason when either fails.
void write_image(const cv::Mat &frame, const QString &path);

// The frame (BGR, 8-bit, three channels) as an RGB888 image that owns its pixels; a null image for an empty
// frame.
QImage cv2_to_qimage(const cv::Mat &frame);
