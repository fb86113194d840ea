#include "core/video/video_recorder.h"

#include "core/video/video_codecs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <opencv2/imgproc.hpp>
// The writer's constants only; its code is in the module that video_codecs() loads.
#include <opencv2/videoio.hpp>

#include <cmath>
#include <stdexcept>

namespace {

// Frames land under this name until the file is finished, so an interrupted recording never looks
// like a playable one.
QString _partial_name(const QString &path)
{
    const QFileInfo info(path);
    return info.dir().filePath(info.completeBaseName() + QStringLiteral(".recording.mp4"));
}

} // namespace

VideoRecorder::VideoRecorder(const QString &path_, cv::Size size_)
    : path(path_)
    , size(size_)
    , _partial_path(_partial_name(path_))
{
    const std::string target = QFile::encodeName(_partial_path).toStdString();
    const std::pair<int, const char *> codecs[]
        = { { video_fourcc('a', 'v', 'c', '1'), "H.264" }, { video_fourcc('m', 'p', '4', 'v'), "MPEG-4" } };
    for (const auto &[fourcc, name] : codecs) {
        try {
            _writer = video_codecs().open_sink(target, cv::CAP_FFMPEG, fourcc, frames_per_second, size);
        } catch (const std::exception &) {
            // The next codec, or the failure below.
        }
        if (_writer) {
            _codec = QString::fromLatin1(name);
            break;
        }
    }
    if (!_writer) {
        QFile::remove(_partial_path);
        throw std::runtime_error(
            QStringLiteral("无法写入 %1").arg(QDir::toNativeSeparators(path)).toStdString());
    }
    _encoder = std::thread([this] { _encode_loop(); });
}

VideoRecorder::~VideoRecorder()
{
    finish();
}

void VideoRecorder::push(const cv::Mat &frame, Clock::time_point when)
{
    {
        std::lock_guard lock(_mutex);
        if (_closing)
            return;
        if (_queue.size() >= queue_limit) {
            ++_dropped;
            return;
        }
        _queue.emplace_back(frame, when);
    }
    _wake.notify_one();
}

void VideoRecorder::close(std::function<void()> done)
{
    {
        std::lock_guard lock(_mutex);
        if (_closing)
            return;
        _closing = true;
        _done = std::move(done);
    }
    _wake.notify_one();
}

void VideoRecorder::finish()
{
    close();
    if (_encoder.joinable())
        _encoder.join();
}

void VideoRecorder::_close_file()
{
    _writer->release();
    if (written_frames() == 0) {
        QFile::remove(_partial_path);
        return;
    }
    QFile::remove(path);
    QFile::rename(_partial_path, path);
}

int VideoRecorder::dropped_frames() const
{
    std::lock_guard lock(_mutex);
    return _dropped;
}

int VideoRecorder::written_frames() const
{
    std::lock_guard lock(_mutex);
    return _written;
}

VideoRecorder::Clock::duration VideoRecorder::written_span() const
{
    std::lock_guard lock(_mutex);
    return _span;
}

void VideoRecorder::_encode_loop()
{
    std::unique_lock lock(_mutex);
    for (;;) {
        _wake.wait(lock, [this] { return _closing || !_queue.empty(); });
        if (_queue.empty()) {
            lock.unlock();
            _close_file();
            if (_done)
                _done();
            return;
        }
        auto [frame, when] = std::move(_queue.front());
        _queue.pop_front();
        lock.unlock();
        _write(frame, when);
        lock.lock();
    }
}

void VideoRecorder::_write(const cv::Mat &frame, Clock::time_point when)
{
    cv::Mat fitted = frame;
    if (frame.size() != size)
        cv::resize(frame, fitted, size);
    if (_previous.empty())
        _start = when;
    // The slot this frame belongs in; slots passed without a frame repeat the previous one.
    const double seconds = std::chrono::duration<double>(when - _start).count();
    const long slot = std::lround(seconds * frames_per_second);
    int written = written_frames();
    if (slot < written)
        return; // a second frame within one slot
    for (; written < slot; ++written)
        _writer->write(_previous);
    _writer->write(fitted);
    _previous = fitted;
    std::lock_guard lock(_mutex);
    _written = written + 1;
    _span = when - _start;
}
