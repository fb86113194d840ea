/*
 * Reads a camera stream on a worker thread and keeps its newest frame, while the manager builds
 * the stream address, starts and retires the worker, and saves that frame as a photo. The worker's
 * run opens the stream through FFmpeg, proves it with one read, then loops: it reads, stores the
 * frame under its mutex and emits it, paced by a fixed interval. Its signals reach the manager
 * only through lambdas bound to _receiver, so replacing or destroying that object cuts them off.
 * capture_photo copies the stored frame and write_image encodes and commits it; cv2_to_qimage
 * turns a BGR frame into an RGB image for display.
 */
#include "core/video_engine.h"

#include "core/utils.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <chrono>
#include <stdexcept>
#include <vector>

VideoStreamThread::VideoStreamThread(const QString &stream_url_, QObject *parent)
    : QThread(parent)
    , stream_url(stream_url_)
{
    // Registration lets cv::Mat travel as an argument of the queued signals between the worker and
    // the receiver's thread.
    qRegisterMetaType<cv::Mat>("cv::Mat");
}

VideoStreamThread::~VideoStreamThread()
{
    // Owners retire a worker that may still run (retire_worker); this only guards misuse.
    is_running = false;
    // Waits without a limit; with is_running cleared the loop ends after its current read, which
    // the read time-out bounds.
    wait();
}

void VideoStreamThread::stop()
{
    is_running = false;
    // An open or read in progress can outlast the 1000 ms, so the thread may still run when this
    // returns.
    wait(1000);
}

std::optional<cv::Mat> VideoStreamThread::capture_frame()
{
    QMutexLocker lock(&mutex);
    if (_last_frame.empty())
        return std::nullopt;
    // The clone gives the caller its own pixels, so the result stays valid whatever the worker
    // stores next, and the lock covers only the copy.
    return _last_frame.clone();
}

void VideoStreamThread::run()
{
    // is_running starts true, so a stop() before start skips the open and goes straight to the
    // final disconnect report.
    if (is_running) {
        std::unique_ptr<cv::VideoCapture> cap;
        try {
            // FFmpeg explicitly, with time-outs: the default back end list tries an image-sequence reader
            // first, and without time-outs a silent camera holds the open for 30 s.
            const std::vector<int> params { cv::CAP_PROP_OPEN_TIMEOUT_MSEC, open_timeout_ms,
                cv::CAP_PROP_READ_TIMEOUT_MSEC, read_timeout_ms };
            cap = std::make_unique<cv::VideoCapture>(stream_url.toStdString(), cv::CAP_FFMPEG, params);
            // A one-frame buffer asks the back end to hand out a recent frame rather than a queued
            // backlog.
            cap->set(cv::CAP_PROP_BUFFERSIZE, 1);
            if (!cap->isOpened()) {
                emit connection_status(false, QStringLiteral("无法打开视频流"));
            } else {
                cv::Mat check;
                // An opened capture can still deliver nothing, so one frame is read before success
                // is reported; this frame is discarded, not stored.
                if (!cap->read(check) || check.empty()) {
                    emit connection_status(false, QStringLiteral("无法读取视频流"));
                } else {
                    emit connection_status(true, QStringLiteral("视频流连接成功"));
                    _stream(*cap);
                }
            }
        } catch (const std::exception &e) {
            const QString description = QString::fromUtf8(e.what()).trimmed();
            emit connection_status(false, QStringLiteral("视频流错误: ") + description);
            emit error_occurred(description);
        }
        // cap lives outside the try, so it is released after an exception too.
        if (cap)
            cap->release();
    }
    is_running = false;
    // Every run ends with this report, also after a failure report or a stop, so the receiver
    // always gets a final not-connected status.
    emit connection_status(false, QStringLiteral("视频流已断开"));
}

void VideoStreamThread::_stream(cv::VideoCapture &cap)
{
    using clock = std::chrono::steady_clock;
    const auto interval = std::chrono::milliseconds(frame_interval_ms);
    // The pause after a frame is what remains of the interval since the previous pass began, so the
    // time spent reading counts and the worker keeps up with a camera of up to 30 frames per second.
    auto pass_start = clock::now();
    while (is_running && cap.isOpened()) {
        cv::Mat frame;
        if (!cap.read(frame) || frame.empty()) {
            emit error_occurred(QStringLiteral("视频流读取失败"));
            emit connection_status(false, QStringLiteral("视频流读取失败，连接已断开"));
            return;
        }
        {
            // Frames are never written after delivery, so keeping a reference is as good as a copy.
            QMutexLocker lock(&mutex);
            _last_frame = frame;
        }
        emit frame_ready(frame);

        // Example with a 33 ms interval: a pass starting at 0 ms that finishes its read at 20 ms
        // sleeps 13 ms and the next pass starts at 33 ms; a read that takes 50 ms gets no sleep
        // and the next pass counts from 50 ms, so a slow frame never causes a burst of catching
        // up.
        const auto due = pass_start + interval;
        const auto now = clock::now();
        if (due > now)
            usleep(static_cast<unsigned long>(
                std::chrono::duration_cast<std::chrono::microseconds>(due - now).count()));
        pass_start = std::max(due, now);
    }
}

VideoStreamManager::VideoStreamManager(ConfigManager &config_, Logger &logger_)
    : config(config_)
    , logger(logger_)
    , _receiver(std::make_unique<QObject>())
{
    // mkdir creates only the last level, so a missing parent directory makes it fail and the
    // constructor throw.
    save_path = config.get_text("data.save_path", QStringLiteral("data"));
    if (!QDir(save_path).exists() && !QDir().mkdir(save_path))
        throw std::runtime_error(QStringLiteral("无法创建照片目录: %1").arg(save_path).toStdString());
}

VideoStreamManager::~VideoStreamManager()
{
    // Receivers go with _receiver, so a retired worker can no longer reach this object.
    if (stream_thread) {
        stream_thread->stop();
        retire_worker(stream_thread);
        stream_thread = nullptr;
    }
}

QString VideoStreamManager::_build_stream_url(const QString &connection_type, const QString &ip, int port,
    const QString &username, const QString &password, const QString &url_path)
{
    const bool credentials = !username.isEmpty() && !password.isEmpty();
    const QString user_part
        = credentials ? username + QLatin1Char(':') + password + QLatin1Char('@') : QString();
    const QString host = ip + QLatin1Char(':') + QString::number(port);
    if (connection_type == QLatin1String("rtsp"))
        return QStringLiteral("rtsp://") + user_part + host + QStringLiteral("/stream");
    if (connection_type == QLatin1String("http"))
        return QStringLiteral("http://") + user_part + host + url_path;
    return QStringLiteral("http://") + host + url_path;
}

QString VideoStreamManager::_photo_name(const QDateTime &when)
{
    // The millisecond field keeps two photos taken within the same second apart.
    return QStringLiteral("image_%1.jpg").arg(when.toString(QStringLiteral("yyyyMMdd_HHmmss_zzz")));
}

bool VideoStreamManager::connect(const QString &connection_type, const QString &ip, int port,
    const QString &username, const QString &password, const QString &url_path)
{
    // A running worker is refused, not replaced; one that has ended is retired before a new one is
    // made.
    if (stream_thread && stream_thread->isRunning()) {
        logger.warning(QStringLiteral("视频流已在运行，请先断开"));
        return false;
    }
    if (stream_thread) {
        retire_worker(stream_thread);
        stream_thread = nullptr;
    }

    const QString url = _build_stream_url(connection_type, ip, port, username, password, url_path);
    // The password must never reach the log: the logged address is built without credentials.
    logger.info(QStringLiteral("正在连接视频流: ")
        + _build_stream_url(connection_type, ip, port, QString(), QString(), url_path));

    // Created without a parent; the manager keeps only the raw pointer in stream_thread.
    auto *worker = new VideoStreamThread(url);
    // The lambdas capture this and use _receiver as context, so they run in _receiver's thread and
    // stop once _receiver is destroyed.
    QObject::connect(worker, &VideoStreamThread::frame_ready, _receiver.get(),
        [this](const cv::Mat &frame) { _on_frame_ready(frame); });
    QObject::connect(worker, &VideoStreamThread::connection_status, _receiver.get(),
        [this](bool connected, const QString &message) { _on_connection_status(connected, message); });
    QObject::connect(worker, &VideoStreamThread::error_occurred, _receiver.get(),
        [this](const QString &message) { _on_error(message); });
    stream_thread = worker;
    // Connections are made before start so that the first status report cannot be missed.
    worker->start();
    return true;
}

void VideoStreamManager::disconnect()
{
    // Without a worker this does nothing and logs nothing.
    if (!stream_thread)
        return;
    stream_thread->stop();
    retire_worker(stream_thread);
    stream_thread = nullptr;
    logger.info(QStringLiteral("视频流已断开"));
}

void VideoStreamManager::shutdown()
{
    disconnect();
    // The ended worker's last reports would otherwise be logged after the program has said it exits.
    _receiver = std::make_unique<QObject>();
}

bool VideoStreamManager::is_connected() const
{
    // Running includes the open and the first check read, before success has been reported.
    return stream_thread && stream_thread->isRunning();
}

std::optional<QString> VideoStreamManager::capture_photo(const QString &custom_path)
{
    if (!is_connected()) {
        logger.error(QStringLiteral("视频流未连接，无法拍照"));
        return std::nullopt;
    }
    // Even while running there is no frame until the loop delivers its first one, because the
    // check frame is never stored.
    const std::optional<cv::Mat> frame = stream_thread->capture_frame();
    if (!frame) {
        logger.error(QStringLiteral("无法捕获当前帧"));
        return std::nullopt;
    }

    QString path;
    if (!custom_path.isEmpty()) {
        path = custom_path;
        // mkpath's result is not checked; a directory that cannot be made shows up as a write
        // failure below.
        QDir().mkpath(QFileInfo(path).absolutePath());
    } else {
        path = QDir(save_path).filePath(_photo_name(QDateTime::currentDateTime()));
    }
    path = QDir::toNativeSeparators(path);

    try {
        write_image(*frame, path);
    } catch (const std::exception &e) {
        logger.error(QStringLiteral("保存照片失败: ") + QString::fromUtf8(e.what()).trimmed());
        return std::nullopt;
    }
    logger.info(QStringLiteral("照片已保存: ") + path);
    return path;
}

void VideoStreamManager::_on_frame_ready(const cv::Mat &) { }

void VideoStreamManager::_on_connection_status(bool connected, const QString &message)
{
    logger.info(QStringLiteral("视频流状态: %1 - %2")
                    .arg(connected ? QStringLiteral("已连接") : QStringLiteral("未连接"), message));
}

void VideoStreamManager::_on_error(const QString &message)
{
    logger.error(QStringLiteral("视频流错误: ") + message);
}

void write_image(const cv::Mat &frame, const QString &path)
{
    // Encoded here and written through Qt, so that paths outside the local code page work on every system.
    std::vector<uchar> encoded;
    // The suffix picks the encoder: "shot.png" is encoded as PNG, "shot.jpg" as JPEG.
    const std::string extension = '.' + QFileInfo(path).suffix().toStdString();
    if (!cv::imencode(extension, frame, encoded))
        throw std::runtime_error(QStringLiteral("无法编码图像: %1").arg(path).toStdString());
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves an earlier file at path as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)
        || file.write(reinterpret_cast<const char *>(encoded.data()), qint64(encoded.size()))
            != qint64(encoded.size())
        || !file.commit())
        throw std::runtime_error(QStringLiteral("%1: %2").arg(path, file.errorString()).toStdString());
}

QImage cv2_to_qimage(const cv::Mat &frame)
{
    // Frames of any other type, grayscale for one, also give a null image.
    if (frame.empty() || frame.type() != CV_8UC3)
        return QImage();
    // Converted straight into the image's own buffer: one pass, and the result owns its pixels.
    QImage image(frame.cols, frame.rows, QImage::Format_RGB888);
    // The wrapper uses the image's own stride because QImage pads each row to 4 bytes: a width of
    // 641 gives 1923 pixel bytes but 1924 per line; size and type match, so cvtColor writes in
    // place without reallocating.
    cv::Mat target(frame.rows, frame.cols, CV_8UC3, image.bits(), static_cast<size_t>(image.bytesPerLine()));
    cv::cvtColor(frame, target, cv::COLOR_BGR2RGB);
    return image;
}

void reuse_large_frame_buffers()
{
#ifdef __GLIBC__
    // A 1280×720 BGR frame takes 2,764,800 bytes, under 32 MiB, so it comes from the heap and is
    // reused instead of being mapped fresh each time.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    // Free memory at the top of the heap is returned to the system only once it exceeds 128 MiB.
    mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);
#endif
}
