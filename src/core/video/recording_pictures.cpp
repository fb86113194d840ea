/*
 * Decodes review pictures on a worker thread. request stores the newest wanted moment under the
 * mutex and wakes run, which takes it, copies the spans and answers unlocked, so a newer request
 * replaces one not yet taken. set_spans bumps the generation and drops the pending request, and
 * each answer carries the generation it was asked under, so the receiver can tell a stale answer.
 * The open recording and the last answer are touched only on the worker thread.
 */
#include "core/video/recording_pictures.h"

#include "core/video/video_codecs.h"

#include <QFile>

#include <cmath>
#include <stdexcept>

RecordingPictures::RecordingPictures(QObject *parent)
    : QThread(parent)
{
    // The image crosses threads in a queued signal, so its type must be registered.
    qRegisterMetaType<QImage>("QImage");
}

RecordingPictures::~RecordingPictures()
{
    stop();
    wait();
}

void RecordingPictures::set_spans(std::vector<RecordingSpan> spans)
{
    std::lock_guard lock(_mutex);
    _spans = std::move(spans);
    ++_generation;
    // A request made under the old spans would otherwise be answered from the wrong recordings.
    _pending.reset();
}

quint64 RecordingPictures::generation() const
{
    std::lock_guard lock(_mutex);
    return _generation;
}

void RecordingPictures::request(qint64 wall_ms, const QSize &fit)
{
    {
        std::lock_guard lock(_mutex);
        _pending = Request { _generation, wall_ms, fit };
    }
    _wake.notify_one();
}

void RecordingPictures::stop()
{
    {
        std::lock_guard lock(_mutex);
        _stopping = true;
    }
    _wake.notify_one();
}

void RecordingPictures::run()
{
    std::unique_lock lock(_mutex);
    for (;;) {
        // Stopping is checked before any pending request, so stop ends the loop even with work
        // still queued.
        _wake.wait(lock, [this] { return _stopping || _pending; });
        if (_stopping)
            return;
        const Request request = *std::exchange(_pending, std::nullopt);
        const std::vector<RecordingSpan> spans = _spans;
        // The lock is released while decoding, so request and set_spans never wait on a slow
        // picture.
        lock.unlock();
        _answer(request, spans);
        lock.lock();
    }
}

void RecordingPictures::_answer(const Request &request, const std::vector<RecordingSpan> &spans)
{
    const RecordingSpan *span = span_at(spans, request.wall_ms);
    // The path is recorded even when opening fails or throws, so the same failing file is not
    // retried until a different recording is asked for.
    if (span && span->path != _open_path) {
        _open.reset();
        _open_path = span->path;
        _answered.reset();
        std::string reason;
        try {
            _open = video_codecs().open_recording(QFile::encodeName(span->path).toStdString(), reason);
        } catch (const std::runtime_error &) {
        }
    }
    if (!span || !_open) {
        _answered.reset();
        emit picture_ready(request.generation, request.wall_ms, -1, QImage());
        return;
    }
    const double seconds = double(request.wall_ms - span->start_ms) / 1000;
    const std::optional<double> begins = _open->picture_start_at(seconds);
    if (!begins) {
        _answered.reset();
        emit picture_ready(request.generation, request.wall_ms, -1, QImage());
        return;
    }
    // The start of the picture showing at that moment serves as its identity: requests that fall
    // within one filmed picture share it.
    const qint64 filmed_ms = span->start_ms + std::llround(*begins * 1000);
    // Playing asks more often than the camera filmed: the picture on show is still the right one, and
    // is neither converted nor painted again.
    const Answered answered { request.generation, filmed_ms, request.fit };
    if (_answered == answered) {
        emit picture_ready(request.generation, request.wall_ms, filmed_ms, QImage());
        return;
    }
    const QSize own(_open->width(), _open->height());
    // The fit keeps proportions: a 1920×1080 recording in an 800×800 fit becomes 800×450.
    const QSize size = request.fit.isEmpty() ? own : own.scaled(request.fit, Qt::KeepAspectRatio);
    // Decoded straight into the picture painted: RGB32 is BGRA in memory here.
    QImage image(std::max(1, size.width()), std::max(1, size.height()), QImage::Format_RGB32);
    // The Mat shares the image's buffer and row stride, so picture_at writes directly into the
    // image that is sent.
    cv::Mat picture(image.height(), image.width(), CV_8UC4, image.bits(), size_t(image.bytesPerLine()));
    double picture_seconds = 0;
    if (image.isNull() || !_open->picture_at(seconds, picture, picture_seconds)) {
        _answered.reset();
        emit picture_ready(request.generation, request.wall_ms, -1, QImage());
        return;
    }
    _answered = answered;
    emit picture_ready(
        request.generation, request.wall_ms, span->start_ms + std::llround(picture_seconds * 1000), image);
}
