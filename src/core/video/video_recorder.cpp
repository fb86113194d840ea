#include "core/video/video_recorder.h"

#include "core/video/recording_time.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef __linux__
#include <pthread.h>
#endif

#include <cmath>
#include <stdexcept>

namespace {

// Pictures land under this name until the file is finished, so an interrupted recording never looks
// like a finished one.
QString _partial_name(const QString &path)
{
    const QFileInfo info(path);
    return info.dir().filePath(info.completeBaseName() + QStringLiteral(".recording.") + info.suffix());
}

} // namespace

QString VideoRecorder::extension_for(const StreamInfo &stream)
{
    return stream.intra_only ? QStringLiteral("avi") : QStringLiteral("mp4");
}

VideoRecorder::VideoRecorder(const QString &path_, const StreamInfo &stream_, const RecordingFormat &format)
    : path(path_)
    , stream(stream_)
    , _partial_path(_partial_name(path_))
{
    if (!stream.intra_only) {
        _time_base_num = stream.time_base_num;
        _time_base_den = stream.time_base_den;
    }
    std::string reason;
    _sink = format.open(_partial_path.toUtf8().toStdString(), _time_base_num, _time_base_den, reason);
    if (!_sink) {
        QFile::remove(_partial_path);
        throw std::runtime_error(QStringLiteral("无法写入 %1: %2")
                                     .arg(QDir::toNativeSeparators(path), QString::fromStdString(reason))
                                     .toStdString());
    }
    _writer = std::thread([this] {
#ifdef __linux__
        // The thread's name in the system's tools (top -H, perf).
        pthread_setname_np(pthread_self(), "VideoRecorder");
#endif
        _write_loop();
    });
}

VideoRecorder::~VideoRecorder()
{
    finish();
}

QString VideoRecorder::codec() const
{
    if (stream.codec == "mjpeg")
        return QStringLiteral("MJPEG");
    if (stream.codec == "h264")
        return QStringLiteral("H.264");
    return QString::fromStdString(stream.codec);
}

void VideoRecorder::push(const VideoPacket &packet, Clock::time_point when)
{
    {
        std::lock_guard lock(_mutex);
        if (_closing)
            return;
        if (_queue.size() >= queue_limit) {
            if (stream.intra_only) {
                ++_dropped;
                return;
            }
            // Pictures that depend on a dropped one would show its absence: the file goes on at the next
            // picture that stands alone. An empty packet marks the gap.
            _dropped += int(_queue.size()) + 1;
            _queue.clear();
            _queue.emplace_back(VideoPacket(), when);
            return;
        }
        _queue.emplace_back(packet, when);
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
    if (_writer.joinable())
        _writer.join();
}

void VideoRecorder::_close_file()
{
    const bool finished = _sink->finish();
    if (written_frames() == 0 || !finished) {
        // A file whose index could not be written is kept under its partial name: its pictures are there.
        if (written_frames() == 0) {
            QFile::remove(_partial_path);
            QFile::remove(first_picture_side_path(path));
        }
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

std::optional<VideoRecorder::Clock::time_point> VideoRecorder::first_frame_at() const
{
    std::lock_guard lock(_mutex);
    return _start;
}

std::optional<qint64> VideoRecorder::first_picture_wall_ms() const
{
    std::lock_guard lock(_mutex);
    return _start_wall_ms;
}

void VideoRecorder::_write_loop()
{
    std::unique_lock lock(_mutex);
    for (;;) {
        _wake.wait(lock, [this] { return _closing || !_queue.empty(); });
        if (_queue.empty()) {
            lock.unlock();
            if (_held) {
                const auto [held, held_when] = *std::exchange(_held, std::nullopt);
                _write_at(held, held_when, 0, 0);
            }
            _store_picture();
            _close_file();
            if (_done)
                _done();
            return;
        }
        auto [packet, when] = std::move(_queue.front());
        _queue.pop_front();
        lock.unlock();
        if (packet.empty()) {
            // The mark of dropped packets: the picture being gathered may lack some of its own.
            _need_key = true;
            _picture.clear();
        } else
            _write(packet, when);
        lock.lock();
    }
}

void VideoRecorder::_write(const VideoPacket &packet, Clock::time_point when)
{
    if (stream.intra_only) {
        const Clock::time_point start = first_frame_at().value_or(when);
        // The slot this picture belongs in; a second picture within one slot is left out.
        const double seconds = std::chrono::duration<double>(when - start).count();
        const std::int64_t slot = std::llround(seconds * frames_per_second);
        if (slot < _next_slot)
            return;
        _next_slot = slot + 1;
        _write_at(packet, when, slot, slot);
        return;
    }
    if (_need_key && !packet.key)
        return;
    _need_key = false;
    std::int64_t time = packet.dts != VideoPacket::no_time ? packet.dts : packet.pts;
    if (time == VideoPacket::no_time) {
        if (_last_dts == VideoPacket::no_time) {
            // A stream's first picture may come before the stream has times (RTP before its first
            // report): it waits for the next one, whose time and arrival place it.
            _held = std::make_pair(packet, when);
            return;
        }
        time = _first_time + _last_dts + _in_stream_units(when - _last_when);
    }
    if (_held) {
        const auto [held, held_when] = *std::exchange(_held, std::nullopt);
        const std::int64_t held_time = time - std::max<std::int64_t>(1, _in_stream_units(when - held_when));
        _write_at(held, held_when, held_time, held_time);
    }
    _write_at(packet, when, time, packet.pts != VideoPacket::no_time ? packet.pts : time);
}

std::int64_t VideoRecorder::_in_stream_units(Clock::duration span) const
{
    return std::llround(std::chrono::duration<double>(span).count() * _time_base_den / _time_base_num);
}

void VideoRecorder::_write_at(
    const VideoPacket &packet, Clock::time_point when, std::int64_t time, std::int64_t pts)
{
    if (stream.intra_only) {
        _store({ packet }, when, time, pts);
        return;
    }
    // A picture may come in several packets with its time (parameter sets, slices, a payload split on the
    // way): they go into the file as one sample, as a container expects a picture to be.
    if (!_picture.empty() && time == _picture_time) {
        _picture.push_back(packet);
        return;
    }
    _store_picture();
    _picture = { packet };
    _picture_when = when;
    _picture_time = time;
    _picture_pts = pts;
}

void VideoRecorder::_store_picture()
{
    if (_picture.empty())
        return;
    const std::vector<VideoPacket> picture = std::exchange(_picture, {});
    _store(picture, _picture_when, _picture_time, _picture_pts);
}

void VideoRecorder::_store(
    const std::vector<VideoPacket> &packets, Clock::time_point when, std::int64_t time, std::int64_t pts)
{
    std::optional<Clock::time_point> start = first_frame_at();
    std::optional<qint64> start_wall_ms = first_picture_wall_ms();
    if (!start) {
        start = when;
        _first_time = stream.intra_only ? 0 : time;
        // The read time on the wall clock: the steady clock's distance to now, taken off the wall's now.
        const auto ago = Clock::now() - when;
        start_wall_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
            (std::chrono::system_clock::now() - ago).time_since_epoch())
                            .count();
        const QString text = first_picture_text(*start_wall_ms);
        _sink->set_tag(stream.intra_only ? first_picture_avi_tag : first_picture_tag, text.toStdString());
        write_first_picture_side_file(path, *start_wall_ms);
    }
    std::int64_t dts = time - _first_time;
    pts -= _first_time;
    // A container takes only rising decoding times.
    if (_last_dts != VideoPacket::no_time && dts <= _last_dts)
        dts = _last_dts + 1;
    pts = std::max(pts, dts);
    // Each picture shows as long as the one before it did: the next one's time is not known yet.
    if (_last_dts != VideoPacket::no_time)
        _duration = dts - _last_dts;
    _last_dts = dts;
    _last_when = when;
    if (!_sink->write(packets, pts, dts, stream.intra_only ? 1 : _duration))
        return;
    std::lock_guard lock(_mutex);
    _start = start;
    _start_wall_ms = start_wall_ms;
    ++_written;
    _span = when - *start;
}
