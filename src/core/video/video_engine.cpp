/*
 * Runs a network video stream on a worker thread and manages its connection, reconnection, photos
 * and recordings from the owning thread. VideoStreamThread opens a source and reads packets. It
 * decodes each one into a display image and a still, and feeds packets to any attached recorder.
 * Each new image goes into a single waiting slot that the manager drains when frame_waiting
 * arrives. VideoStreamManager moves between idle, connecting, connected and reconnecting on the
 * worker's status and finish reports, and a watch timer treats a stream with no new picture for
 * too long as lost. Recordings open once a picture is in hand, close off the owning thread, and
 * are finished back on it through a queued call.
 */
#include "core/video/video_engine.h"

#include "core/shared/utils.h"
#include "core/video/video_codecs.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTimer>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <vector>

VideoStreamThread::VideoStreamThread(
    const QString &stream_url_, const VideoTimings &timings_, QObject *parent)
    : SupervisedWorker(parent)
    , stream_url(stream_url_)
    , timings(timings_)
{
    // The thread's name in the system's tools (top -H, perf).
    setObjectName(QStringLiteral("VideoStream"));
}

VideoStreamThread::~VideoStreamThread()
{
    // Owners retire a worker that may still run (retire_worker); this only guards misuse.
    is_running = false;
    // wait blocks until run returns; is_running is cleared first so the read loops can end on
    // their next check instead of reading on.
    wait();
}

std::optional<cv::Mat> VideoStreamThread::capture_frame()
{
    // Only the shared pointer is copied under the lock, so the still stays alive while it is
    // converted outside the lock even if the worker replaces it meanwhile.
    std::shared_ptr<const StillPicture> still;
    {
        QMutexLocker lock(&mutex);
        still = _last_still;
    }
    if (!still)
        return std::nullopt;
    cv::Mat picture = still->bgr();
    if (picture.empty())
        return std::nullopt;
    return picture;
}

namespace {

// A steady clock, so a change of the wall clock cannot make a stream look stalled or fresh.
qint64 _steady_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

qint64 VideoStreamThread::ms_since_frame() const
{
    // Age of the newest decoded picture; the manager's watch timer compares it with
    // stall_after_ms.
    return _steady_ms() - _picture_at_ms;
}

void VideoStreamThread::_note_picture()
{
    _picture_at_ms = _steady_ms();
}

bool VideoStreamThread::has_frame()
{
    QMutexLocker lock(&mutex);
    return bool(_last_still);
}

std::optional<QImage> VideoStreamThread::take_frame()
{
    QMutexLocker lock(&mutex);
    if (_waiting_frame.isNull())
        return std::nullopt;
    // The slot is left null, so the next _deliver sees it was taken and signals frame_waiting
    // again rather than counting a replaced frame.
    return std::exchange(_waiting_frame, QImage());
}

void VideoStreamThread::set_recorder(std::shared_ptr<VideoRecorder> recorder)
{
    QMutexLocker lock(&mutex);
    _recorder = std::move(recorder);
}

void VideoStreamThread::set_view_size(const QSize &size)
{
    QMutexLocker lock(&mutex);
    _view_size = size;
}

std::optional<StreamInfo> VideoStreamThread::stream_info()
{
    QMutexLocker lock(&mutex);
    return _info;
}

std::shared_ptr<const RecordingFormat> VideoStreamThread::recording_format()
{
    QMutexLocker lock(&mutex);
    return _format;
}

void VideoStreamThread::run()
{
    // A worker stopped before it started skips the open but still sends the final disconnected
    // report.
    if (is_running) {
        std::unique_ptr<VideoSource> source;
        try {
            std::string reason;
            source = video_codecs().open_source(stream_url.toStdString(), timings.open_timeout_ms,
                timings.read_timeout_ms, is_running, reason);
            if (!source) {
                emit connection_status(false, QStringLiteral("无法打开视频流"));
            } else {
                {
                    // Info and format are stored before the first read because _read_frame checks
                    // _info->intra_only and recordings need both; the lock is needed because the
                    // manager reads them through stream_info and recording_format.
                    QMutexLocker lock(&mutex);
                    _info = source->info();
                    _format = source->recording_format();
                }
                const std::unique_ptr<VideoDecoder> decoder = source->decoder();
                QImage view;
                // Success is reported only after a first picture has decoded, so "connected" means
                // pictures actually arrive.
                if (!_read_frame(*source, *decoder, view)) {
                    emit connection_status(false, QStringLiteral("无法读取视频流"));
                } else {
                    emit connection_status(true, QStringLiteral("视频流连接成功"));
                    _deliver(view);
                    _stream(*source, *decoder);
                }
            }
        } catch (const std::exception &e) {
            const QString description = QString::fromUtf8(e.what()).trimmed();
            emit connection_status(false, QStringLiteral("视频流错误: ") + description);
            emit error_occurred(description);
        }
        // The source is released before is_running clears and the last report goes out.
        source.reset();
    }
    // Every run ends with a disconnected report, even after a success or error report; the manager
    // tells these apart by its own state.
    is_running = false;
    emit connection_status(false, QStringLiteral("视频流已断开"));
}

void VideoStreamThread::_stream(VideoSource &source, VideoDecoder &decoder)
{
    // The camera sets the pace: each read waits for its next picture.
    while (is_running) {
        QImage view;
        if (!_read_frame(source, decoder, view)) {
            // A read that failed because the worker was asked to stop ends quietly; any other
            // failure is reported as a lost connection.
            if (!is_running)
                return;
            emit error_occurred(QStringLiteral("视频流读取失败"));
            emit connection_status(false, QStringLiteral("视频流读取失败，连接已断开"));
            return;
        }
        _deliver(view);
    }
}

bool VideoStreamThread::_read_frame(VideoSource &source, VideoDecoder &decoder, QImage &view)
{
    // A damaged part fails at once and the next one may be fine; a stalled camera fails after the
    // read time-out, a closed connection fails at once every time.
    const auto start = std::chrono::steady_clock::now();
    // The deadline covers the whole picture, not each packet: with read_timeout_ms at 5000,
    // packets that keep arriving without completing a picture still fail after five seconds.
    const auto give_up = start + std::chrono::milliseconds(timings.read_timeout_ms);
    int failures = 0;
    while (is_running) {
        VideoPacket packet;
        std::string reason;
        // Starts true so a failed read or an empty packet counts as a failure just like a damaged
        // decode.
        bool damaged = true;
        if (source.read(packet, reason) && !packet.empty()) {
            // Taken before decoding, so recorded packets carry their arrival time.
            const auto read_at = VideoRecorder::Clock::now();
            std::shared_ptr<VideoRecorder> recorder;
            QSize size;
            {
                // Copied under the lock because the manager may swap the recorder or the view size
                // at any time.
                QMutexLocker lock(&mutex);
                recorder = _recorder;
                size = _view_size;
            }
            // Packets go into the file as they came. A picture that stands alone goes in once it has
            // decoded, so that a damaged one is left out of the file as it is of the display; a packet
            // that later pictures build on goes in whatever its own decoding gave.
            const bool stands_alone = _info && _info->intra_only;
            if (recorder && !stands_alone)
                recorder->push(packet, read_at);
            cv::Mat pixels;
            // With a known view size the decoder writes straight into the QImage's buffer (four
            // bytes per pixel, the image's own row stride); otherwise pixels stays empty and the
            // decoder fills it from its own buffer.
            if (size.isValid() && !size.isEmpty()) {
                view = QImage(size, QImage::Format_RGB32);
                pixels
                    = cv::Mat(view.height(), view.width(), CV_8UC4, view.bits(), size_t(view.bytesPerLine()));
            }
            std::shared_ptr<const StillPicture> still;
            if (decoder.decode(packet, pixels, still, damaged)) {
                if (recorder && stands_alone)
                    recorder->push(packet, read_at);
                // copy() gives the image its own pixels instead of pointing into the decoder's
                // Mat.
                if (view.isNull())
                    view = QImage(
                        pixels.data, pixels.cols, pixels.rows, int(pixels.step[0]), QImage::Format_RGB32)
                               .copy();
                {
                    QMutexLocker lock(&mutex);
                    _last_still = std::move(still);
                }
                _note_picture();
                return true;
            }
        }
        // Failures are counted only within this call, since any picture returns at once; so
        // failure_run_limit damaged packets in a row, or the deadline, end the read.
        if (damaged && (++failures >= failure_run_limit || std::chrono::steady_clock::now() >= give_up))
            return false;
        // A packet that decoded without damage but finished no picture does not count toward the
        // limit; only the deadline ends that wait.
        if (damaged)
            ++damaged_frames;
        else if (std::chrono::steady_clock::now() >= give_up)
            return false; // packets that never complete a picture
    }
    return false;
}

void VideoStreamThread::_deliver(const QImage &view)
{
    // The slot holds only the newest image: an untaken one is overwritten and counted in
    // replaced_frames, and frame_waiting goes out only when the slot was empty, so the manager
    // gets one queued call per take instead of a backlog.
    bool was_waiting = false;
    {
        QMutexLocker lock(&mutex);
        was_waiting = !_waiting_frame.isNull();
        _waiting_frame = view;
    }
    emit frame_ready(view);
    if (was_waiting)
        ++replaced_frames;
    else
        emit frame_waiting();
}

VideoStreamManager::VideoStreamManager(ConfigManager &config_, Logger &logger_)
    : config(config_)
    , logger(logger_)
    , auto_reconnect(config_.get_flag(QStringLiteral("video.auto_reconnect"), true))
    , _watch_timer(new QTimer(this))
    , _supervisor(new WorkerSupervisor(this))
    , _subtitle_timer(new QTimer(this))
    , _recordings_context(std::make_unique<QObject>())
{
    // Needed for queued signals that carry a State.
    qRegisterMetaType<VideoStreamManager::State>("VideoStreamManager::State");
    save_path = config.get_text("data.save_path", QStringLiteral("data"));
    // Only the last directory level is created; a failure throws out of the constructor.
    if (!QDir(save_path).exists() && !QDir().mkdir(save_path))
        throw std::runtime_error(QStringLiteral("无法创建照片目录: %1").arg(save_path).toStdString());
    QObject::connect(_watch_timer, &QTimer::timeout, this, &VideoStreamManager::_check_stall);
    QObject::connect(_supervisor, &WorkerSupervisor::attempt_due, this, &VideoStreamManager::_start_worker);
    // When the supervisor lets a worker go, its replaced count is folded into _retired_replaced so
    // replaced_frames keeps a running total, and the recorder is detached so that worker stops
    // feeding a file.
    _supervisor->set_let_go([this](SupervisedWorker *worker) {
        auto *stream = static_cast<VideoStreamThread *>(worker);
        _retired_replaced += stream->replaced_frames;
        stream->set_recorder(nullptr);
        stream_thread = nullptr;
    });
    // Twice in each entry's half second, so that a late tick still lands in its slot.
    _subtitle_timer->setInterval(int(RecordingSubtitles::entry_length.count() / 4));
    QObject::connect(_subtitle_timer, &QTimer::timeout, this, &VideoStreamManager::_write_subtitle);
}

VideoStreamManager::~VideoStreamManager()
{
    // The window that listens to this one is being torn down too.
    blockSignals(true);
    // The open recording is handed over to close first, then every closing recording is finished
    // here, since queued finish calls can no longer arrive once this object is gone.
    _close_recording();
    _finish_recordings();
    _supervisor->retire();
}

QString VideoStreamManager::_build_stream_url(const QString &connection_type, const QString &ip, int port,
    const QString &username, const QString &password, const QString &url_path)
{
    // Credentials go into the address only when both name and password are set.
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
    // The millisecond stamp keeps photos taken within the same second apart; video names stop at
    // seconds.
    return QStringLiteral("image_%1.jpg").arg(when.toString(QStringLiteral("yyyyMMdd_HHmmss_zzz")));
}

QString VideoStreamManager::_video_name(const QDateTime &when, const QString &extension)
{
    return QStringLiteral("video_%1.%2").arg(when.toString(QStringLiteral("yyyyMMdd_HHmmss")), extension);
}

void VideoStreamManager::set_view_size(const QSize &size)
{
    // Remembered so each new worker starts with the current size.
    _view_size = size;
    if (stream_thread)
        stream_thread->set_view_size(size);
}

bool VideoStreamManager::connect(const QString &connection_type, const QString &ip, int port,
    const QString &username, const QString &password, const QString &url_path)
{
    // A worker that has ended may not have had its end reported yet.
    if (stream_thread && stream_thread->isFinished())
        _on_worker_finished();
    if (_state != State::idle) {
        logger.warning(QStringLiteral("视频流已在运行，请先断开"));
        return false;
    }
    // Drops any leftover worker from an earlier run before the new one is adopted.
    _supervisor->retire();
    _url = _build_stream_url(connection_type, ip, port, username, password, url_path);
    // The password must never reach the log: the logged address is built without credentials.
    _logged_url = _build_stream_url(connection_type, ip, port, QString(), QString(), url_path);
    logger.info(QStringLiteral("正在连接视频流: ") + _logged_url);
    _supervisor->reset_attempts();
    _set_state(State::connecting);
    _start_worker();
    return true;
}

void VideoStreamManager::_start_worker()
{
    // Each attempt gets a fresh worker with the current address and timings; stream_thread is a
    // plain pointer that the let_go callback clears.
    auto *worker = new VideoStreamThread(_url, timings);
    worker->set_view_size(_view_size);
    _supervisor->adopt(worker);
    stream_thread = worker;
    // Attached before the worker starts, so no report is missed.
    _supervisor->report(&VideoStreamThread::frame_waiting, [this] { _on_frame_waiting(); });
    _supervisor->report(&VideoStreamThread::connection_status,
        [this](bool connected, const QString &message) { _on_worker_status(connected, message); });
    _supervisor->report(
        &VideoStreamThread::error_occurred, [this](const QString &message) { _on_error(message); });
    _supervisor->on_finished([this] { _on_worker_finished(); });
    _supervisor->start();
}

void VideoStreamManager::disconnect()
{
    // Nothing to undo when idle with no worker.
    if (_state == State::idle && !stream_thread)
        return;
    _supervisor->reset_attempts();
    _watch_timer->stop();
    // Cleared so the first picture after a later connect does not reopen a file.
    _recording_wanted = false;
    _close_recording();
    // Let go without waiting: a stream still opening can hold its thread for seconds.
    _supervisor->retire();
    _set_state(State::idle);
    logger.info(QStringLiteral("视频流已断开"));
}

void VideoStreamManager::shutdown()
{
    // At exit the close gives the stream worker its bounded time to end (a disconnect does not wait).
    _supervisor->stop_and_wait();
    // Lets go of the worker: its last reports would otherwise be logged after the program has said it exits.
    disconnect();
    // Files are finished before the program ends.
    _finish_recordings();
}

bool VideoStreamManager::is_connected() const
{
    // The state alone can lag behind a worker that has already ended, so the thread is checked
    // too.
    return _state == State::connected && stream_thread && stream_thread->isRunning();
}

int VideoStreamManager::replaced_frames() const
{
    return _retired_replaced + (stream_thread ? stream_thread->replaced_frames.load() : 0);
}

void VideoStreamManager::_set_state(State state)
{
    if (state == _state)
        return;
    _state = state;
    emit state_changed(state);
}

void VideoStreamManager::_on_worker_status(bool connected, const QString &message)
{
    _on_connection_status(connected, message);
    if (connected) {
        // The attempt number is logged before reset_attempts clears it.
        if (_state == State::reconnecting)
            logger.info(QStringLiteral("视频流已重新连接: %1 (第 %2 次尝试)")
                            .arg(_logged_url)
                            .arg(_supervisor->attempt()));
        _supervisor->reset_attempts();
        // The stall watch runs only while a stream is live.
        _watch_timer->start(timings.stall_check_ms);
        _set_state(State::connected);
        emit connection_status(true, message);
        return;
    }
    if (_state == State::reconnecting)
        return; // this attempt failed; its end schedules the next
    // Losing a live stream triggers reconnection; a failure while still connecting is only passed
    // on.
    if (_state == State::connected && auto_reconnect) {
        _lose_stream();
        return;
    }
    emit connection_status(false, message);
}

void VideoStreamManager::_on_worker_finished()
{
    switch (_state) {
    // An end reported after disconnect is ignored.
    case State::idle:
        return;
    case State::connecting:
    case State::connected:
        // A first connection that fails goes idle without retrying; only a stream that was live
        // reconnects.
        if (_state == State::connected && auto_reconnect) {
            _lose_stream();
            return;
        }
        _watch_timer->stop();
        _recording_wanted = false;
        _close_recording();
        _supervisor->retire();
        _set_state(State::idle);
        return;
    case State::reconnecting:
        // Each failed attempt drops its worker, advances the count and queues the next attempt,
        // which comes back through attempt_due to _start_worker.
        _supervisor->retire();
        _supervisor->next_attempt();
        _supervisor->schedule_attempt();
        return;
    }
}

void VideoStreamManager::_on_frame_waiting()
{
    // A report arriving after the worker was let go is ignored.
    if (!stream_thread)
        return;
    if (const std::optional<QImage> frame = stream_thread->take_frame())
        _on_frame_ready(*frame);
}

void VideoStreamManager::_on_frame_ready(const QImage &frame)
{
    // A recording asked for before any picture opens here with the first one; on failure the
    // request is dropped so it is not retried on every frame.
    if (_recording_wanted && !_recorder) {
        const QString failure = _open_recording();
        if (!failure.isEmpty()) {
            _recording_wanted = false;
            emit recording_failed(failure);
        }
    }
    emit frame_ready(frame);
}

void VideoStreamManager::_check_stall()
{
    if (_state != State::connected || !stream_thread
        || stream_thread->ms_since_frame() < timings.stall_after_ms)
        return;
    if (!auto_reconnect) {
        // Without reconnection the worker's own read time-out ends the stream.
        return;
    }
    // The stalled worker is dropped even if it is still blocked in a read.
    _lose_stream();
}

// Each loss closes the recording, so every connection gets its own file; the state turns to
// reconnecting before the attempt is scheduled so that the attempt's reports are read as a
// reconnect.
void VideoStreamManager::_lose_stream()
{
    _watch_timer->stop();
    _close_recording();
    _supervisor->retire();
    logger.warning(QStringLiteral("视频流中断，正在重连: ") + _logged_url);
    _supervisor->set_policy(timings.reconnect);
    _supervisor->first_attempt();
    _set_state(State::reconnecting);
    _supervisor->schedule_attempt();
}

void VideoStreamManager::start_recording()
{
    if (!is_connected())
        throw std::runtime_error("视频流未连接，无法录像");
    _recording_wanted = true;
    // Right after the stream opened no picture may have come yet: the file opens with the first one.
    if (!stream_thread->has_frame())
        return;
    const QString failure = _open_recording();
    if (failure.isEmpty())
        return;
    _recording_wanted = false;
    throw std::runtime_error(failure.toStdString());
}

void VideoStreamManager::stop_recording()
{
    _recording_wanted = false;
    _close_recording();
}

QString VideoStreamManager::_open_recording()
{
    // Both come from the current worker; missing either means no source has opened yet.
    const std::optional<StreamInfo> stream = stream_thread ? stream_thread->stream_info() : std::nullopt;
    const std::shared_ptr<const RecordingFormat> format
        = stream_thread ? stream_thread->recording_format() : nullptr;
    if (!stream || !format)
        return QStringLiteral("视频流未连接，无法录像");
    const QString path = QDir::toNativeSeparators(QDir(save_path).filePath(
        _video_name(QDateTime::currentDateTime(), VideoRecorder::extension_for(*stream))));
    try {
        _recorder = std::make_shared<VideoRecorder>(path, *stream, *format);
    } catch (const std::exception &e) {
        const QString message = QString::fromUtf8(e.what());
        logger.error(QStringLiteral("录像失败: ") + message);
        return message;
    }
    // From here on the worker pushes packets into the new file.
    if (stream_thread)
        stream_thread->set_recorder(_recorder);
    logger.info(QStringLiteral("开始录像: %1 (%2)").arg(path, _recorder->codec()));
    // Subtitles are written only when a text source is set; their failure does not stop the
    // recording.
    if (subtitle_text) {
        try {
            _subtitles = std::make_unique<RecordingSubtitles>(RecordingSubtitles::path_for(path));
            _subtitle_timer->start();
        } catch (const std::exception &e) {
            // The picture matters more than its numbers: the recording goes on without them.
            logger.warning(QStringLiteral("无法写入字幕: ") + QString::fromUtf8(e.what()));
        }
    }
    emit recording_changed(true);
    return QString();
}

void VideoStreamManager::_close_recording()
{
    if (!_recorder)
        return;
    if (stream_thread)
        stream_thread->set_recorder(nullptr);
    // The numbers run up to the end of the picture.
    _write_subtitle();
    _subtitle_timer->stop();
    VideoRecorder *closing = _recorder.get();
    // Parked under the recorder's pointer so _finish_recording can find and finish them with it.
    if (_subtitles)
        _finishing_subtitles[closing] = std::move(_subtitles);
    // _finishing keeps the recorder alive until it is finished, which keeps the raw pointer in the
    // callback valid.
    _finishing.push_back(std::move(_recorder));
    // The encoder's last frames take a while: the file is finished on its thread, which then reports back.
    QObject *context = _recordings_context.get();
    // The callback may run on another thread, so it only queues _finish_recording on the context
    // object; if the manager and its context are gone, Qt drops the queued call.
    closing->close([context, closing, this] {
        QMetaObject::invokeMethod(
            context, [this, closing] { _finish_recording(closing); }, Qt::QueuedConnection);
    });
    emit recording_changed(false);
}

void VideoStreamManager::_finish_recording(VideoRecorder *recorder)
{
    const auto found = std::find_if(_finishing.begin(), _finishing.end(),
        [recorder](const std::shared_ptr<VideoRecorder> &each) { return each.get() == recorder; });
    // A recorder already finished, e.g. by _finish_recordings at shutdown before its queued call
    // arrived, is not found and the call does nothing.
    if (found == _finishing.end())
        return;
    recorder->finish();
    if (const auto subtitles = _finishing_subtitles.find(recorder); subtitles != _finishing_subtitles.end()) {
        // The subtitle file is told whether the video got any frames.
        subtitles->second->finish(recorder->written_frames() > 0);
        _finishing_subtitles.erase(subtitles);
    }
    // Recordings that got no frames are not logged as saved.
    if (recorder->written_frames() > 0) {
        logger.info(QStringLiteral("录像已保存: %1 (%2 帧，丢弃 %3 帧)")
                        .arg(recorder->path)
                        .arg(recorder->written_frames())
                        .arg(recorder->dropped_frames()));
    }
    _finishing.erase(found);
}

void VideoStreamManager::_write_subtitle()
{
    if (!_recorder || !_subtitles || !subtitle_text)
        return;
    // Times count from the recorder's first frame so entries line up with the video; until a frame
    // is written nothing is added.
    const std::optional<VideoRecorder::Clock::time_point> start = _recorder->first_frame_at();
    if (!start)
        return;
    _subtitles->add(
        std::chrono::duration_cast<std::chrono::milliseconds>(VideoRecorder::Clock::now() - *start),
        subtitle_text());
}

void VideoStreamManager::_finish_recordings()
{
    // Each call erases its entry, so the loop ends once every closing recording is finished.
    while (!_finishing.empty())
        _finish_recording(_finishing.front().get());
}

std::optional<QString> VideoStreamManager::capture_photo(const QString &custom_path)
{
    if (!is_connected()) {
        logger.error(QStringLiteral("视频流未连接，无法拍照"));
        return std::nullopt;
    }
    // The photo comes from the worker's last still, not from the display image.
    const std::optional<cv::Mat> frame = stream_thread->capture_frame();
    if (!frame) {
        logger.error(QStringLiteral("无法捕获当前帧"));
        return std::nullopt;
    }

    QString path;
    if (!custom_path.isEmpty()) {
        path = custom_path;
        // All missing folder levels are created; the result is not checked, and a failure surfaces
        // when writing.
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
    // The suffix picks the encoding: a name from _photo_name ends in .jpg, so the frame is encoded
    // as JPEG.
    const std::string extension = '.' + QFileInfo(path).suffix().toStdString();
    if (!video_codecs().encode(extension, frame, encoded))
        throw std::runtime_error(QStringLiteral("无法编码图像: %1").arg(path).toStdString());
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves any existing file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)
        || file.write(reinterpret_cast<const char *>(encoded.data()), qint64(encoded.size()))
            != qint64(encoded.size())
        || !file.commit())
        throw std::runtime_error(QStringLiteral("%1: %2").arg(path, file.errorString()).toStdString());
}

void reuse_large_frame_buffers()
{
#ifdef __GLIBC__
    // Allocations up to 32 MiB stay on the heap instead of getting their own mapping, and free
    // memory goes back to the system only past 128 MiB at the top, so frame buffers freed and
    // reallocated every picture are reused; fixed values also turn off glibc's own adjustment of
    // these thresholds.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);
#endif
}

std::optional<cv::Mat> VideoStreamManager::newest_frame() const
{
    // Unlike capture_photo this needs no connected state and logs nothing.
    if (!stream_thread)
        return std::nullopt;
    return stream_thread->capture_frame();
}
