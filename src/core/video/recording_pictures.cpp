#include "core/video/recording_pictures.h"

#include "core/video/video_codecs.h"

#include <QFile>

#include <cmath>
#include <stdexcept>

RecordingPictures::RecordingPictures(QObject *parent)
    : QThread(parent)
{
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
        _wake.wait(lock, [this] { return _stopping || _pending; });
        if (_stopping)
            return;
        const Request request = *std::exchange(_pending, std::nullopt);
        const std::vector<RecordingSpan> spans = _spans;
        lock.unlock();
        _answer(request, spans);
        lock.lock();
    }
}

void RecordingPictures::_answer(const Request &request, const std::vector<RecordingSpan> &spans)
{
    const RecordingSpan *span = span_at(spans, request.wall_ms);
    if (span && span->path != _open_path) {
        _open.reset();
        _open_path = span->path;
        std::string reason;
        try {
            _open = video_codecs().open_recording(QFile::encodeName(span->path).toStdString(), reason);
        } catch (const std::runtime_error &) {
        }
    }
    if (!span || !_open) {
        emit picture_ready(request.generation, request.wall_ms, -1, QImage());
        return;
    }
    cv::Mat picture;
    if (!request.fit.isEmpty()) {
        const QSize size = QSize(span->width, span->height).scaled(request.fit, Qt::KeepAspectRatio);
        picture.create(std::max(1, size.height()), std::max(1, size.width()), CV_8UC3);
    }
    double picture_seconds = 0;
    if (!_open->picture_at(double(request.wall_ms - span->start_ms) / 1000, picture, picture_seconds)) {
        emit picture_ready(request.generation, request.wall_ms, -1, QImage());
        return;
    }
    // Made ready for painting here, not on the window's thread.
    const QImage image
        = QImage(picture.data, picture.cols, picture.rows, int(picture.step[0]), QImage::Format_BGR888)
              .convertToFormat(QImage::Format_RGB32);
    emit picture_ready(
        request.generation, request.wall_ms, span->start_ms + std::llround(picture_seconds * 1000), image);
}
