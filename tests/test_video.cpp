// The video worker and its owner against the simulated camera, a real MJPEG server on loopback.
#include "core/shared/utils.h"
#include "core/video/video_codecs.h"
#include "core/video/video_engine.h"

#include <QCryptographicHash>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <set>
#include <vector>

#include "log_lines.h"
#include "sim_camera.h"

Q_DECLARE_METATYPE(VideoTimings)

namespace {

// Short enough that a test of what a time-out or a reconnection does need not sit through the real
// waits, long enough that a loaded machine does not run into them by accident.
VideoTimings quick_timings()
{
    VideoTimings timings;
    timings.open_timeout_ms = 1000;
    timings.read_timeout_ms = 1000;
    timings.stall_after_ms = 1000;
    timings.stall_check_ms = 50;
    timings.reconnect.first_pause_ms = 100;
    timings.reconnect.longest_pause_ms = 400;
    return timings;
}

// Waits that do not run out within a test: only the camera ends them.
VideoTimings endless_waits()
{
    VideoTimings timings;
    timings.open_timeout_ms = 60000;
    timings.read_timeout_ms = 60000;
    timings.stall_after_ms = 60000;
    return timings;
}

// A loopback port with nobody listening.
int closed_port()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const int port = probe.serverPort();
    probe.close();
    return port;
}

// Receives the worker's signals in this thread, in order.
struct Recorder : QObject
{
    explicit Recorder(VideoStreamThread *worker)
    {
        connect(worker, &VideoStreamThread::connection_status, this, [this](bool up, const QString &text) {
            events << QStringLiteral("status:%1:%2").arg(up ? "up" : "down", text);
        });
        connect(worker, &VideoStreamThread::error_occurred, this,
            [this](const QString &text) { events << QStringLiteral("error:") + text; });
        connect(worker, &VideoStreamThread::frame_ready, this, [this](const QImage &frame) {
            last_frame = frame;
            ++frames;
        });
    }
    bool ended() const
    {
        return !events.isEmpty() && events.last() == QStringLiteral("status:down:视频流已断开");
    }

    QStringList events;
    QImage last_frame;
    int frames = 0;
};

// A manager with its own settings, log and photo folder in a scratch directory.
struct Station
{
    explicit Station(bool auto_reconnect = true)
    {
        QFile file(dir.filePath("config.json"));
        file.open(QIODevice::WriteOnly);
        file.write(QStringLiteral(R"({"video": {"ip": "127.0.0.1", "auto_reconnect": %2},)"
                                  R"( "data": {"save_path": "%1"}})")
                       .arg(dir.filePath("photos"), auto_reconnect ? "true" : "false")
                       .toUtf8());
        file.close();
        config = std::make_unique<ConfigManager>(dir.filePath("config.json"));
        logger = std::make_unique<Logger>(dir.filePath("logs"));
        manager = std::make_unique<VideoStreamManager>(*config, *logger);
    }

    QStringList log_lines() const { return ::log_lines(*logger); }
    // Connects the manager to a camera on this machine, as the window does.
    bool open(int port) { return manager->connect("http", "127.0.0.1", port, "", "", "/stream"); }

    QTemporaryDir dir;
    std::unique_ptr<ConfigManager> config;
    std::unique_ptr<Logger> logger;
    std::unique_ptr<VideoStreamManager> manager;
};

const QString disconnected = QStringLiteral("status:down:视频流已断开");

using State = VideoStreamManager::State;

// One of the two codes the simulated camera draws into a frame's top-left corner: row 0 its number, row 1
// its capture time.
constexpr int code_cell = 12;
constexpr int code_bits = 32;
quint32 frame_code(const cv::Mat &frame, int row)
{
    quint32 code = 0;
    for (int bit = 0; bit < code_bits; ++bit) {
        const cv::Vec3b px
            = frame.at<cv::Vec3b>(row * code_cell + code_cell / 2, bit * code_cell + code_cell / 2);
        code = (code << 1) | ((px[0] + px[1] + px[2]) > 3 * 128 ? 1u : 0u);
    }
    return code;
}

// The same from a picture shown at `scale` times the camera's size.
quint32 frame_code(const QImage &frame, int row, double scale = 1.0)
{
    quint32 code = 0;
    for (int bit = 0; bit < code_bits; ++bit) {
        const QRgb px = frame.pixel(
            int((bit * code_cell + code_cell / 2) * scale), int((row * code_cell + code_cell / 2) * scale));
        code = (code << 1) | ((qRed(px) + qGreen(px) + qBlue(px)) > 3 * 128 ? 1u : 0u);
    }
    return code;
}

QByteArray sha1(const void *data, int size)
{
    return QCryptographicHash::hash(
        QByteArray::fromRawData(static_cast<const char *>(data), size), QCryptographicHash::Sha1)
        .toHex();
}

// What OpenCV reads back from a video file.
struct VideoFile
{
    explicit VideoFile(const QString &path)
    {
        cv::VideoCapture cap(path.toStdString(), cv::CAP_FFMPEG);
        fps = cap.get(cv::CAP_PROP_FPS);
        cv::Mat frame;
        while (cap.read(frame)) {
            size = frame.size();
            times_ms.push_back(std::lround(cap.get(cv::CAP_PROP_POS_MSEC)));
            if (frame.cols >= code_bits * code_cell)
                numbers.push_back(frame_code(frame, 0));
            ++frames;
        }
        // The file's packets as stored: the camera's own bytes when nothing was encoded again.
        cv::VideoCapture raw(path.toStdString(), cv::CAP_FFMPEG);
        raw.set(cv::CAP_PROP_FORMAT, -1);
        cv::Mat packet;
        while (raw.read(packet)) {
            if (!packet.empty())
                packet_hashes.push_back(sha1(packet.data, int(packet.total() * packet.elemSize())));
        }
    }
    int frames = 0;
    double fps = 0;
    cv::Size size;
    // When each picture is shown, from the file's start.
    std::vector<long> times_ms;
    std::vector<QByteArray> packet_hashes;
    // The simulated camera's frame numbers, one a frame; none for pictures too small to carry them.
    std::vector<quint32> numbers;
};

// A recording from the simulated camera at `camera_fps` plays at the pace it was filmed: as many pictures
// as the camera sent over the span its recorder wrote (within a tenth), each once and in order, the last
// shown when it was read, and every one of them the very bytes a camera sent.
void check_paced(
    const VideoFile &file, const VideoRecorder &recorder, double camera_fps, const std::set<QByteArray> &sent)
{
    QCOMPARE(file.fps, double(VideoRecorder::frames_per_second));
    QCOMPARE(file.frames, recorder.written_frames());
    const double seconds = std::chrono::duration<double>(recorder.written_span()).count();
    const double expected = seconds * camera_fps + 1;
    // The span runs between read times, and on a loaded machine the first or the last picture may be
    // read up to a camera interval late: one picture more or less on top of the tenth.
    QVERIFY2(std::abs(file.frames - expected) <= expected / 10 + 1,
        qPrintable(QStringLiteral("%1 pictures over %2 s").arg(file.frames).arg(seconds)));
    QCOMPARE(int(file.numbers.size()), file.frames);
    QVERIFY(std::adjacent_find(file.numbers.begin(), file.numbers.end(), std::greater_equal<quint32>())
        == file.numbers.end());
    QVERIFY(std::abs(file.times_ms.back() - seconds * 1000) <= 1000.0 / VideoRecorder::frames_per_second);
    QCOMPARE(int(file.packet_hashes.size()), file.frames);
    for (const QByteArray &hash : file.packet_hashes)
        QVERIFY2(sent.count(hash), hash.constData());
}

// The SHA-1 of each part the simulated camera sent, from its --sent-log.
std::set<QByteArray> sent_parts(const QString &log)
{
    QFile file(log);
    std::set<QByteArray> hashes;
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : file.readAll().split('\n'))
            hashes.insert(line.trimmed());
    }
    return hashes;
}

// A SubRip file's entries: (number, start ms, end ms, text).
struct Subtitle
{
    int number = 0;
    long start_ms = 0;
    long end_ms = 0;
    QString text;
};
std::vector<Subtitle> read_subtitles(const QString &path)
{
    QFile file(path);
    std::vector<Subtitle> entries;
    if (!file.open(QIODevice::ReadOnly))
        return entries;
    const QString all = QString::fromUtf8(file.readAll());
    const QRegularExpression entry(
        QStringLiteral(
            R"((\d+)\r\n(\d\d):(\d\d):(\d\d),(\d\d\d) --> (\d\d):(\d\d):(\d\d),(\d\d\d)\r\n(.*?)\r\n\r\n)"),
        QRegularExpression::DotMatchesEverythingOption);
    const auto ms = [](const QRegularExpressionMatch &m, int first) {
        return ((m.captured(first).toLong() * 60 + m.captured(first + 1).toLong()) * 60
                   + m.captured(first + 2).toLong())
            * 1000
            + m.captured(first + 3).toLong();
    };
    for (auto it = entry.globalMatch(all); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        entries.push_back({ m.captured(1).toInt(), ms(m, 2), ms(m, 6), m.captured(10) });
    }
    return entries;
}

QStringList videos_in(const QString &dir)
{
    return QDir(dir).entryList({ "*.avi", "*.mp4" }, QDir::Files, QDir::Name);
}

} // namespace

class TestVideo : public QObject
{
    Q_OBJECT

private slots:
    void stream_delivers_frames_and_stops_last();
    void failures_data();
    void failures();
    void manager_connects_once_and_logs();
    void reconnects_after_stream_ended();
    void disconnect_ends_a_worker_waiting_for_a_silent_camera();
    void rtsp_stream();
    void photos();
    void photo_of_the_only_picture();
    void photo_failures_data();
    void photo_failures();
    void stream_urls_data();
    void stream_urls();
    void password_never_logged();
    void photo_name_has_milliseconds();
    void pictures_are_decoded_at_the_view_size();
    void damaged_parts_are_skipped_data();
    void damaged_parts_are_skipped();
    void stale_worker_reports_are_dropped();
    void latest_frame_wins_over_a_busy_gui();
    void lost_stream_is_reopened_data();
    void lost_stream_is_reopened();
    void disconnect_stops_reconnection();
    void lost_stream_without_reconnection_ends();
    void waits_are_the_program_figures_and_reach_each_worker();
    void recording_keeps_real_timing();
    void recording_on_a_stream_data();
    void recording_on_a_stream();
    void recording_that_cannot_be_written();
    void recording_an_h264_stream();
};

void TestVideo::stream_delivers_frames_and_stops_last()
{
    SimCamera camera;
    QVERIFY(camera.port > 0);
    VideoStreamThread worker(QStringLiteral("http://127.0.0.1:%1/stream").arg(camera.port));
    Recorder rec(&worker);
    QVERIFY(!worker.capture_frame());
    worker.start();
    QTRY_VERIFY_WITH_TIMEOUT(rec.frames >= 5, 15000);
    QCOMPARE(rec.events, QStringList { "status:up:视频流连接成功" });
    // Without a view size, pictures come at their own size.
    QCOMPARE(rec.last_frame.format(), QImage::Format_RGB32);
    QCOMPARE(rec.last_frame.size(), QSize(640, 480));

    const auto kept = worker.capture_frame();
    QVERIFY(kept);
    QCOMPARE(kept->type(), CV_8UC3);
    QCOMPARE(kept->size(), cv::Size(640, 480));

    worker.stop();
    QVERIFY(worker.isFinished());
    QTRY_VERIFY(rec.ended());
    QCOMPARE(rec.events, (QStringList { "status:up:视频流连接成功", disconnected }));
}

void TestVideo::failures_data()
{
    QTest::addColumn<QStringList>("camera_options");
    QTest::addColumn<VideoTimings>("timings");
    QTest::addColumn<QStringList>("events");
    // Where a time-out ends the wait, the worker waits a second, not the program's five.
    QTest::newRow("nobody listening") << QStringList { "closed" } << VideoTimings()
                                      << QStringList { "status:down:无法打开视频流", disconnected };
    // Accepts and never answers: the open time-out ends the wait, long before FFmpeg's own 30 s.
    QTest::newRow("silent camera") << QStringList { "--stall" } << quick_timings()
                                   << QStringList { "status:down:无法打开视频流", disconnected };
    // Probing for a picture that never comes, the open gives up at its time-out but counts as done.
    QTest::newRow("answers without a picture") << QStringList { "--garbage" } << quick_timings()
                                               << QStringList { "status:down:无法读取视频流", disconnected };
    QTest::newRow("drops the connection") << QStringList { "--drop-after", "8" } << VideoTimings()
                                          << QStringList { "status:up:视频流连接成功", "error:视频流读取失败",
                                                 "status:down:视频流读取失败，连接已断开", disconnected };
    QTest::newRow("goes silent") << QStringList { "--stall-after", "8" } << quick_timings()
                                 << QStringList { "status:up:视频流连接成功", "error:视频流读取失败",
                                        "status:down:视频流读取失败，连接已断开", disconnected };
}

void TestVideo::failures()
{
    QFETCH(QStringList, camera_options);
    QFETCH(VideoTimings, timings);
    QFETCH(QStringList, events);
    std::unique_ptr<SimCamera> camera;
    int port = 0;
    if (camera_options == QStringList { "closed" }) {
        port = closed_port();
    } else {
        camera = std::make_unique<SimCamera>(camera_options);
        port = camera->port;
    }
    QVERIFY(port > 0);
    VideoStreamThread worker(QStringLiteral("http://127.0.0.1:%1/stream").arg(port), timings);
    Recorder rec(&worker);
    worker.start();
    // Well within OpenCV's own 30 s time-outs, which would end a wait that ignored the ones given.
    QVERIFY(worker.wait(20000));
    QTRY_VERIFY(rec.ended());
    QCOMPARE(rec.events, events);
}

void TestVideo::manager_connects_once_and_logs()
{
    SimCamera camera;
    Station station;
    VideoStreamManager &manager = *station.manager;
    QVERIFY(QDir(station.dir.filePath("photos")).exists());
    QVERIFY(!manager.is_connected());

    QVERIFY(station.open(camera.port));
    VideoStreamThread *first = manager.stream_thread;
    QCOMPARE(manager.state(), VideoStreamManager::State::connecting);
    Recorder rec(first);
    QTRY_VERIFY_WITH_TIMEOUT(rec.frames >= 2, 15000);
    QVERIFY(manager.is_connected());

    QVERIFY(!station.open(camera.port));
    QCOMPARE(manager.stream_thread, first);
    QVERIFY(first->isRunning());

    manager.disconnect();
    QVERIFY(!manager.stream_thread);
    QVERIFY(!manager.is_connected());
    manager.disconnect();

    const QString url = QStringLiteral("http://127.0.0.1:%1/stream").arg(camera.port);
    // The worker's own last report comes after it was let go: not the manager's news any more.
    QCoreApplication::processEvents();
    QCOMPARE(station.log_lines(),
        (QStringList { "INFO - 正在连接视频流: " + url, "INFO - 视频流状态: 已连接 - 视频流连接成功",
            "WARNING - 视频流已在运行，请先断开", "INFO - 视频流已断开" }));
}

void TestVideo::reconnects_after_stream_ended()
{
    Station station;
    VideoStreamManager &manager = *station.manager;
    const int port = closed_port();
    QVERIFY(station.open(port));
    QTRY_COMPARE_WITH_TIMEOUT(manager.state(), VideoStreamManager::State::idle, 30000);
    QVERIFY(!manager.is_connected());
    QVERIFY(station.open(port));
    // Ended before its end was reported: a new connection is still taken.
    QVERIFY(manager.stream_thread->wait(30000));
    QVERIFY(station.open(port));
    QTRY_COMPARE_WITH_TIMEOUT(manager.state(), VideoStreamManager::State::idle, 30000);
    QCOMPARE(station.log_lines().count(QStringLiteral("INFO - 视频流状态: 未连接 - 视频流已断开")), 2);
    QCOMPARE(station.log_lines().count(QStringLiteral("INFO - 视频流状态: 未连接 - 无法打开视频流")), 2);
    QCOMPARE(station.log_lines().count(QStringLiteral("WARNING - 视频流已在运行，请先断开")), 0);
}

void TestVideo::disconnect_ends_a_worker_waiting_for_a_silent_camera()
{
    // A camera gone silent holds the worker in its open, and the time-outs are far off: the disconnect
    // itself ends the wait, without the camera dropping the connection.
    SimCamera camera;
    QVERIFY(camera.command("stall"));
    Station station;
    station.manager->timings = endless_waits();
    QVERIFY(station.open(camera.port));
    QPointer<VideoStreamThread> worker = station.manager->stream_thread;
    QVERIFY(camera.command("await-client"));
    station.manager->disconnect();
    QVERIFY(!station.manager->is_connected());

    // The object goes once its thread has ended; its last reports are no longer the manager's news.
    QSignalSpy reports(station.manager.get(), &VideoStreamManager::connection_status);
    QTRY_VERIFY_WITH_TIMEOUT(worker.isNull(), 20000);
    QCoreApplication::processEvents();
    QCOMPARE(reports.count(), 0);
    QCOMPARE(station.log_lines().mid(1), QStringList { "INFO - 视频流已断开" });
}

void TestVideo::rtsp_stream()
{
    SimCamera camera({ "--width", "320", "--height", "240" }, QStringLiteral("rtsp_camera.py"));
    QVERIFY(camera.port > 0);
    Station station;
    QVERIFY(station.manager->connect("rtsp", "127.0.0.1", camera.port, "", "", "/not-used"));
    QCOMPARE(station.manager->stream_thread->stream_url,
        QStringLiteral("rtsp://127.0.0.1:%1/stream").arg(camera.port));
    Recorder rec(station.manager->stream_thread);
    QTRY_VERIFY_WITH_TIMEOUT(rec.frames >= 3, 20000);
    QCOMPARE(rec.last_frame.size(), QSize(320, 240));
    station.manager->disconnect();
}

void TestVideo::photos()
{
    SimCamera camera;
    Station station;
    VideoStreamManager &manager = *station.manager;
    QVERIFY(!manager.capture_photo());
    QCOMPARE(station.log_lines().last(), QStringLiteral("ERROR - 视频流未连接，无法拍照"));

    QVERIFY(station.open(camera.port));
    Recorder rec(manager.stream_thread);
    QTRY_VERIFY_WITH_TIMEOUT(rec.frames >= 1, 15000);

    const auto photo = manager.capture_photo();
    QVERIFY(photo);
    QVERIFY2(QRegularExpression(R"(/photos/image_\d{8}_\d{6}_\d{3}\.jpg$)").match(*photo).hasMatch(),
        qPrintable(*photo));
    const cv::Mat written = cv::imread(photo->toStdString());
    QCOMPARE(written.cols, 640);
    QCOMPARE(written.rows, 480);
    QCOMPARE(station.log_lines().last(), "INFO - 照片已保存: " + *photo);

    const QString nested = station.dir.filePath("new/deeper/照片.png");
    QCOMPARE(manager.capture_photo_to(nested), std::optional<QString>(nested));
    QCOMPARE(cv::imread(nested.toStdString()).cols, 640);
    manager.disconnect();
}

void TestVideo::photo_of_the_only_picture()
{
    // One picture only, the one that showed the stream works: it is shown and a photo takes it.
    SimCamera camera({ "--stall-after", "1" });
    Station station;
    VideoStreamManager &manager = *station.manager;
    QSignalSpy frames(&manager, &VideoStreamManager::frame_ready);
    QVERIFY(station.open(camera.port));
    QTRY_COMPARE_WITH_TIMEOUT(manager.state(), State::connected, 15000);
    QTRY_COMPARE(frames.count(), 1);
    const std::optional<QString> photo = manager.capture_photo();
    QVERIFY(photo);
    const cv::Mat saved = cv::imread(photo->toStdString());
    QCOMPARE(saved.cols, 640);
    QCOMPARE(frame_code(saved, 0), frame_code(frames[0][0].value<QImage>(), 0));
    QCOMPARE(frames.count(), 1);
    manager.disconnect();
}

void TestVideo::photo_failures_data()
{
    QTest::addColumn<QString>("relative_path");
    QTest::newRow("folder below a file") << QStringLiteral("plain-file/sub/x.jpg");
    QTest::newRow("unknown picture format") << QStringLiteral("x.notanimage");
    QTest::newRow("path is a folder") << QStringLiteral("plain-dir.jpg");
}

void TestVideo::photo_failures()
{
    QFETCH(QString, relative_path);
    SimCamera camera;
    Station station;
    QFile blocker(station.dir.filePath("plain-file"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QVERIFY(QDir(station.dir.path()).mkdir("plain-dir.jpg"));

    VideoStreamManager &manager = *station.manager;
    QVERIFY(station.open(camera.port));
    Recorder rec(manager.stream_thread);
    QTRY_VERIFY_WITH_TIMEOUT(rec.frames >= 1, 15000);
    QVERIFY(!manager.capture_photo(station.dir.filePath(relative_path)));
    const QString last = station.log_lines().last();
    QVERIFY2(last.startsWith(QStringLiteral("ERROR - 保存照片失败: ")) && last.size() > 20, qPrintable(last));
    manager.disconnect();
}

void TestVideo::stream_urls_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("url");
    QTest::newRow("http") << "http"
                          << ""
                          << ""
                          << "http://127.0.0.1:81/stream";
    QTest::newRow("http with credentials") << "http"
                                           << "u"
                                           << "p@ss"
                                           << "http://u:p@ss@127.0.0.1:81/stream";
    QTest::newRow("http with user only") << "http"
                                         << "u"
                                         << ""
                                         << "http://127.0.0.1:81/stream";
    QTest::newRow("rtsp ignores the http path") << "rtsp"
                                                << ""
                                                << ""
                                                << "rtsp://127.0.0.1:81/stream";
    QTest::newRow("rtsp with credentials") << "rtsp"
                                           << "u"
                                           << "p"
                                           << "rtsp://u:p@127.0.0.1:81/stream";
    QTest::newRow("other type: http, no credentials") << "mjpeg"
                                                      << "u"
                                                      << "p"
                                                      << "http://127.0.0.1:81/stream";
}

void TestVideo::stream_urls()
{
    QFETCH(QString, type);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, url);
    const QString path = type == "rtsp" ? QStringLiteral("/video") : QStringLiteral("/stream");
    QCOMPARE(VideoStreamManager::_build_stream_url(type, "127.0.0.1", 81, user, password, path), url);
}

void TestVideo::password_never_logged()
{
    Station station;
    const int port = closed_port();
    QVERIFY(station.manager->connect("rtsp", "127.0.0.1", port, "pilot", "s3cret-pw", "/video"));
    QCOMPARE(station.manager->stream_thread->stream_url,
        QStringLiteral("rtsp://pilot:s3cret-pw@127.0.0.1:%1/stream").arg(port));
    QVERIFY(station.manager->stream_thread->wait(30000));
    QTRY_COMPARE(station.log_lines().size(), 3);
    QCOMPARE(station.log_lines().first(),
        QStringLiteral("INFO - 正在连接视频流: rtsp://127.0.0.1:%1/stream").arg(port));
    QVERIFY(!station.log_lines().join('\n').contains("s3cret"));
}

void TestVideo::photo_name_has_milliseconds()
{
    const QDateTime when(QDate(2026, 12, 5), QTime(8, 9, 10, 7));
    QCOMPARE(VideoStreamManager::_photo_name(when), QStringLiteral("image_20261205_080910_007.jpg"));
}

void TestVideo::pictures_are_decoded_at_the_view_size()
{
    SimCamera camera;
    VideoStreamThread worker(QStringLiteral("http://127.0.0.1:%1/stream").arg(camera.port));
    Recorder rec(&worker);
    // Half the picture each way (the decoder's own reduction), then a size no reduction gives.
    worker.set_view_size(QSize(320, 240));
    worker.start();
    QTRY_VERIFY_WITH_TIMEOUT(rec.frames >= 3, 15000);
    QCOMPARE(rec.last_frame.size(), QSize(320, 240));
    QCOMPARE(rec.last_frame.format(), QImage::Format_RGB32);
    // The picture itself, not just its size: the camera's frame numbers read at half scale rise.
    const quint32 first = frame_code(rec.last_frame, 0, 0.5);
    QTRY_VERIFY_WITH_TIMEOUT(frame_code(rec.last_frame, 0, 0.5) > first, 15000);
    QVERIFY(frame_code(rec.last_frame, 0, 0.5) < first + 1000);
    // Photos keep the full picture.
    const auto full = worker.capture_frame();
    QVERIFY(full);
    QCOMPARE(full->size(), cv::Size(640, 480));
    QVERIFY(frame_code(*full, 0) >= first);

    // Frames decoded before the change may still be on their way: the next ones come at the new size.
    worker.set_view_size(QSize(500, 300));
    QTRY_COMPARE_WITH_TIMEOUT(rec.last_frame.size(), QSize(500, 300), 15000);
    worker.stop();
}

void TestVideo::damaged_parts_are_skipped_data()
{
    QTest::addColumn<QStringList>("camera_options");
    QTest::newRow("corrupt picture header") << QStringList { "--damage-every", "10" };
    QTest::newRow("empty part") << QStringList { "--empty-every", "10" };
}

void TestVideo::damaged_parts_are_skipped()
{
    QFETCH(QStringList, camera_options);
    SimCamera camera(camera_options);
    VideoStreamThread worker(QStringLiteral("http://127.0.0.1:%1/stream").arg(camera.port));
    Recorder rec(&worker);
    worker.start();
    // One part in ten is damaged: 60 frames cross six of them.
    QTRY_VERIFY_WITH_TIMEOUT(rec.frames >= 60, 20000);
    QCOMPARE(rec.events, QStringList { "status:up:视频流连接成功" });
    QVERIFY(worker.damaged_frames >= 4);
    worker.stop();
}

void TestVideo::stale_worker_reports_are_dropped()
{
    // The first camera sends one picture, then nothing: its worker, connected and waiting for the next
    // one, reports its end after the disconnect, while the second stream plays.
    auto silent = std::make_unique<SimCamera>(QStringList { "--stall-after", "1" });
    SimCamera good;
    Station station;
    VideoStreamManager &manager = *station.manager;
    manager.timings = endless_waits();
    QVERIFY(station.open(silent->port));
    QTRY_COMPARE_WITH_TIMEOUT(manager.state(), State::connected, 15000);
    QPointer<VideoStreamThread> stale = manager.stream_thread;
    manager.disconnect();
    manager.timings = VideoTimings();
    QSignalSpy reports(&manager, &VideoStreamManager::connection_status);
    QVERIFY(station.open(good.port));
    QTRY_COMPARE_WITH_TIMEOUT(manager.state(), State::connected, 15000);
    silent.reset();
    QTRY_VERIFY_WITH_TIMEOUT(stale.isNull(), 20000);
    QCoreApplication::processEvents();
    QCOMPARE(reports.count(), 1);
    QCOMPARE(reports[0][0].toBool(), true);
    QVERIFY(manager.is_connected());
    manager.disconnect();
}

void TestVideo::latest_frame_wins_over_a_busy_gui()
{
    SimCamera camera;
    Station station;
    VideoStreamManager &manager = *station.manager;
    manager.timings = quick_timings();
    QList<quint32> shown;
    QObject::connect(&manager, &VideoStreamManager::frame_ready, &manager,
        [&](const QImage &frame) { shown << frame_code(frame, 0); });
    QVERIFY(station.open(camera.port));
    QTRY_VERIFY_WITH_TIMEOUT(shown.size() >= 10, 15000);
    // Frames the worker read, counted in its own thread; shared, as the worker may outlive this test.
    const auto read = std::make_shared<std::atomic<int>>(0);
    QObject::connect(
        manager.stream_thread, &VideoStreamThread::frame_ready, manager.stream_thread, [read] { ++*read; },
        Qt::DirectConnection);

    // The GUI thread busy for half the stall time, then for twice it, as during a Wi-Fi scan's network
    // check; and at least until the worker has read a few frames meanwhile.
    for (const int busy_ms : { manager.timings.stall_after_ms / 2, manager.timings.stall_after_ms * 2 }) {
        const int replaced_before = manager.replaced_frames();
        const int read_before = *read;
        shown.clear();
        QElapsedTimer busy;
        busy.start();
        while ((busy.elapsed() < busy_ms || *read - read_before < 3) && busy.elapsed() < 20000)
            QThread::msleep(10);
        const int read_meanwhile = *read - read_before;
        QVERIFY(read_meanwhile >= 3);
        const quint32 newest = frame_code(*manager.stream_thread->capture_frame(), 0);
        QTRY_VERIFY(!shown.isEmpty());
        // The first frame shown afterwards is the newest, not one from the start of the wait.
        QVERIFY2(
            shown.first() >= newest, qPrintable(QStringLiteral("#%1 < #%2").arg(shown.first()).arg(newest)));
        // All frames read meanwhile but the last one were replaced unseen.
        QTRY_VERIFY(manager.replaced_frames() - replaced_before >= read_meanwhile - 1);
        // A busy window is no stalled camera: the stall watch has looked again by now.
        QTest::qWait(3 * manager.timings.stall_check_ms);
        QCOMPARE(manager.state(), State::connected);
    }
    QCOMPARE(station.log_lines().filter("视频流中断").size(), 0);
    manager.disconnect();
}

void TestVideo::lost_stream_is_reopened_data()
{
    QTest::addColumn<QString>("outage");
    QTest::addColumn<QString>("recovery");
    QTest::addColumn<VideoTimings>("timings");
    // Reads that never time out: only the stall watch can notice the silence.
    VideoTimings watch_only = quick_timings();
    watch_only.read_timeout_ms = endless_waits().read_timeout_ms;
    QTest::newRow("camera stalls") << "stall"
                                   << "resume" << watch_only;
    QTest::newRow("camera drops off and comes back") << "drop"
                                                     << "back" << quick_timings();
    QTest::newRow("camera stalls, the program's own waits") << "stall"
                                                            << "resume" << VideoTimings();
}

void TestVideo::lost_stream_is_reopened()
{
    QFETCH(QString, outage);
    QFETCH(QString, recovery);
    QFETCH(VideoTimings, timings);
    SimCamera camera;
    Station station;
    VideoStreamManager &manager = *station.manager;
    manager.timings = timings;
    QSignalSpy frames(&manager, &VideoStreamManager::frame_ready);
    QSignalSpy reports(&manager, &VideoStreamManager::connection_status);
    QVERIFY(station.open(camera.port));
    QTRY_VERIFY_WITH_TIMEOUT(frames.count() >= 5, 15000);
    // How long the lost worker had gone without a picture when the stream counted as lost, by its clock.
    QPointer<VideoStreamThread> lost = manager.stream_thread;
    qint64 silence_ms = -1;
    QObject::connect(&manager, &VideoStreamManager::state_changed, &manager, [&](State state) {
        if (state == State::reconnecting && silence_ms < 0 && lost)
            silence_ms = lost->ms_since_frame();
    });

    QVERIFY(camera.command(outage));
    QTRY_COMPARE_WITH_TIMEOUT(manager.state(), State::reconnecting, 10000);
    if (outage == "stall")
        QVERIFY2(silence_ms >= timings.stall_after_ms, qPrintable(QString::number(silence_ms)));
    const QString url = QStringLiteral("http://127.0.0.1:%1/stream").arg(camera.port);
    QVERIFY(station.log_lines().contains("WARNING - 视频流中断，正在重连: " + url));
    QVERIFY(!manager.is_connected());

    QVERIFY(camera.command(recovery));
    QTRY_COMPARE_WITH_TIMEOUT(manager.state(), State::connected, 20000);
    frames.clear();
    QTRY_VERIFY_WITH_TIMEOUT(frames.count() >= 5, 15000);
    const QStringList returned = station.log_lines().filter("视频流已重新连接");
    QCOMPARE(returned.size(), 1);
    QVERIFY2(QRegularExpression(
                 "^INFO - 视频流已重新连接: " + QRegularExpression::escape(url) + R"( \(第 \d+ 次尝试\)$)")
                 .match(returned[0])
                 .hasMatch(),
        qPrintable(returned[0]));
    // The window heard of the return only, never of the loss or of the failed attempts.
    for (const QList<QVariant> &report : reports)
        QVERIFY(report[0].toBool());
    manager.disconnect();
}

void TestVideo::disconnect_stops_reconnection()
{
    SimCamera camera;
    Station station;
    VideoStreamManager &manager = *station.manager;
    manager.timings = quick_timings();
    QVERIFY(station.open(camera.port));
    QTRY_COMPARE_WITH_TIMEOUT(manager.state(), State::connected, 15000);
    QVERIFY(camera.command("drop"));
    QTRY_COMPARE_WITH_TIMEOUT(manager.state(), State::reconnecting, 10000);
    manager.disconnect();
    QCOMPARE(manager.state(), State::idle);
    QVERIFY(!manager.stream_thread);

    // Several times the longest pause: nothing reopens the stream once the camera is back. (A late
    // machine can only make this miss a fault, never fail a sound manager.)
    QVERIFY(camera.command("back"));
    QTest::qWait(4 * manager.timings.reconnect.longest_pause_ms);
    QCOMPARE(manager.state(), State::idle);
    QVERIFY(!manager.stream_thread);
    QCOMPARE(station.log_lines().last(), QStringLiteral("INFO - 视频流已断开"));
}

void TestVideo::lost_stream_without_reconnection_ends()
{
    SimCamera camera;
    Station station(false);
    VideoStreamManager &manager = *station.manager;
    QSignalSpy reports(&manager, &VideoStreamManager::connection_status);
    QVERIFY(station.open(camera.port));
    QTRY_COMPARE_WITH_TIMEOUT(manager.state(), State::connected, 15000);
    QVERIFY(camera.command("drop"));
    QTRY_COMPARE_WITH_TIMEOUT(manager.state(), State::idle, 15000);
    QCOMPARE(reports.last()[1].toString(), QStringLiteral("视频流已断开"));
    QCOMPARE(station.log_lines().filter("正在重连").size(), 0);
}

void TestVideo::waits_are_the_program_figures_and_reach_each_worker()
{
    // What a manager waits unless a test shortens it.
    Station station;
    VideoTimings &timings = station.manager->timings;
    QCOMPARE(timings.open_timeout_ms, 5000);
    QCOMPARE(timings.read_timeout_ms, 5000);
    QCOMPARE(timings.stall_after_ms, 3000);
    QCOMPARE(timings.stall_check_ms, 250);
    QCOMPARE(timings.reconnect.first_pause_ms, 1000);
    QCOMPARE(timings.reconnect.longest_pause_ms, 5000);

    // Each worker it starts takes its time-outs as they are then.
    timings.open_timeout_ms = 1234;
    timings.read_timeout_ms = 4321;
    QVERIFY(station.open(closed_port()));
    QCOMPARE(station.manager->stream_thread->timings.open_timeout_ms, 1234);
    QCOMPARE(station.manager->stream_thread->timings.read_timeout_ms, 4321);
    QTRY_COMPARE_WITH_TIMEOUT(station.manager->state(), State::idle, 15000);
}

void TestVideo::recording_keeps_real_timing()
{
    SimCamera camera({ "--width", "320", "--height", "240" });
    const std::atomic<bool> keep_going { true };
    std::string reason;
    const std::unique_ptr<VideoSource> source = video_codecs().open_source(
        QStringLiteral("http://127.0.0.1:%1/stream").arg(camera.port).toStdString(), 10000, 10000, keep_going,
        reason);
    QVERIFY2(source, reason.c_str());
    QVERIFY(source->info().intra_only);
    std::vector<VideoPacket> packets(4);
    for (VideoPacket &packet : packets)
        QVERIFY2(source->read(packet, reason), reason.c_str());

    QTemporaryDir dir;
    const QString path = dir.filePath("timing.avi");
    {
        VideoRecorder recorder(path, source->info(), *source->recording_format());
        const auto start = VideoRecorder::Clock::now();
        // Three pictures over one second, and a fourth in the last one's slot: the file lasts one second
        // and shows each of the three when it was read.
        for (int i = 0; i < 4; ++i)
            recorder.push(
                packets[i], start + std::chrono::milliseconds(std::array { 0, 100, 1000, 1010 }[i]));
        QVERIFY(QFileInfo::exists(dir.filePath("timing.recording.avi")));
        recorder.finish();
        QCOMPARE(recorder.codec(), QStringLiteral("MJPEG"));
        QCOMPARE(recorder.dropped_frames(), 0);
        QCOMPARE(recorder.written_frames(), 3);
        QCOMPARE(
            std::chrono::duration_cast<std::chrono::milliseconds>(recorder.written_span()).count(), 1000);
        QVERIFY(!QFileInfo::exists(dir.filePath("timing.recording.avi")));
    }
    const VideoFile file(path);
    QCOMPARE(file.frames, 3);
    QCOMPARE(file.fps, double(VideoRecorder::frames_per_second));
    QCOMPARE(file.size, cv::Size(320, 240));
    QCOMPARE(file.times_ms, (std::vector<long> { 0, 100, 1000 }));
    // The camera's own bytes, nothing encoded again.
    QCOMPARE(file.packet_hashes,
        (std::vector<QByteArray> { sha1(packets[0].data, packets[0].size),
            sha1(packets[1].data, packets[1].size), sha1(packets[2].data, packets[2].size) }));

    // Nothing written: no file at all.
    VideoRecorder empty(dir.filePath("empty.avi"), source->info(), *source->recording_format());
    empty.finish();
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), (QStringList { "timing.avi", "timing.json" }));
}

void TestVideo::recording_on_a_stream_data()
{
    QTest::addColumn<QString>("ending");
    QTest::addColumn<QString>("recovery");
    QTest::addColumn<QStringList>("camera_options");
    // The pictures a second that reach the file.
    QTest::addColumn<double>("pictures_per_second");
    QTest::newRow("operator stops") << "stop" << QString() << QStringList() << 10.0;
    QTest::newRow("stream is lost, then returns") << "drop"
                                                  << "back" << QStringList() << 10.0;
    QTest::newRow("camera stalls, then resumes") << "stall"
                                                 << "resume" << QStringList() << 10.0;
    QTest::newRow("window closes") << "shutdown" << QString() << QStringList() << 10.0;
    // One part in five does not decode: it is left out of the file as it is of the display.
    QTest::newRow("damaged parts") << "stop" << QString() << QStringList { "--damage-every", "5" } << 8.0;
}

void TestVideo::recording_on_a_stream()
{
    QFETCH(QString, ending);
    QFETCH(QString, recovery);
    QFETCH(QStringList, camera_options);
    QFETCH(double, pictures_per_second);
    // A third of the file's rate: two slots in three of the file show the picture before them.
    QTemporaryDir logs;
    const QString sent_log = logs.filePath("sent");
    SimCamera camera(QStringList { "--fps", "10", "--sent-log", sent_log } + camera_options);
    Station station;
    VideoStreamManager &manager = *station.manager;
    manager.timings = quick_timings();
    QVERIFY_EXCEPTION_THROWN(manager.start_recording(), std::runtime_error);
    QVERIFY(station.open(camera.port));
    QList<quint32> shown;
    QObject::connect(&manager, &VideoStreamManager::frame_ready, &manager,
        [&](const QImage &frame) { shown << frame_code(frame, 0); });
    QTRY_VERIFY_WITH_TIMEOUT(shown.size() >= 3, 15000);

    // Numbers that change with every entry, as a flight's would.
    int sample = 0;
    manager.subtitle_text = [&sample] { return QStringLiteral("俯仰 %1\n电池 50%").arg(++sample); };
    QSignalSpy files(&manager, &VideoStreamManager::recording_changed);
    shown.clear();
    manager.start_recording();
    QVERIFY(manager.is_recording());
    QCOMPARE(files.count(), 1);
    const std::shared_ptr<VideoRecorder> first_recorder = manager.recorder();
    QVERIFY(first_recorder);
    // Photos go on while recording.
    QVERIFY(manager.capture_photo());
    // The second frame shown was read after the file opened, so the file has it or an earlier one.
    QTRY_VERIFY_WITH_TIMEOUT(shown.size() >= 15, 15000);
    const quint32 recorded = shown[1];

    if (ending == "stop")
        manager.stop_recording();
    else if (ending == "shutdown")
        manager.shutdown();
    else
        QVERIFY(camera.command(ending));
    QTRY_COMPARE_WITH_TIMEOUT(files.count(), 2, 10000);
    // The encoder finishes the file on its own thread.
    QTRY_COMPARE_WITH_TIMEOUT(station.log_lines().filter("录像已保存").size(), 1, 15000);
    const QString photos = station.dir.filePath("photos");
    QStringList names = videos_in(photos);
    QCOMPARE(names.size(), 1);
    QVERIFY(QRegularExpression(R"(^video_\d{8}_\d{6}\.avi$)").match(names[0]).hasMatch());
    const VideoFile first(QDir(photos).filePath(names[0]));
    QCOMPARE(first.size, cv::Size(640, 480));
    check_paced(first, *first_recorder, pictures_per_second, sent_parts(sent_log));
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(first.numbers.front() <= recorded,
        qPrintable(QStringLiteral("#%1 > #%2").arg(first.numbers.front()).arg(recorded)));
    // Beside it, under its name: two entries a second from the first picture over the span it covers, in
    // time order, each with the numbers of its moment.
    const std::vector<Subtitle> subtitles
        = read_subtitles(QDir(photos).filePath(QFileInfo(names[0]).completeBaseName() + ".srt"));
    const double span_s = std::chrono::duration<double>(first_recorder->written_span()).count();
    // Every half second of the picture has its entry; the numbers may run on until the file was closed
    // (a stall is noticed a second later).
    QVERIFY2(!subtitles.empty() && subtitles.back().end_ms >= span_s * 1000
            && subtitles.back().start_ms <= span_s * 1000 + 2000,
        qPrintable(QStringLiteral("%1 entries over %2 s").arg(subtitles.size()).arg(span_s)));
    int previous_sample = 0;
    for (std::size_t i = 0; i < subtitles.size(); ++i) {
        const Subtitle &entry = subtitles[i];
        QCOMPARE(entry.number, int(i) + 1);
        QCOMPARE(entry.start_ms, long(i) * 500);
        QCOMPARE(entry.end_ms, entry.start_ms + 500);
        const QRegularExpressionMatch m
            = QRegularExpression(QStringLiteral("^俯仰 (\\d+)\r\n电池 50%$")).match(entry.text);
        QVERIFY2(m.hasMatch(), qPrintable(entry.text));
        // A slot a late tick passed over repeats the numbers that followed it.
        QVERIFY(m.captured(1).toInt() >= previous_sample);
        previous_sample = m.captured(1).toInt();
    }
    QVERIFY(previous_sample > 1);
    if (recovery.isEmpty()) {
        QVERIFY(!manager.is_recording());
        return;
    }
    // Still wanted: a new file starts when the stream is back.
    QVERIFY(manager.is_recording());
    QVERIFY(camera.command(recovery));
    QTRY_COMPARE_WITH_TIMEOUT(files.count(), 3, 20000);
    const std::shared_ptr<VideoRecorder> second_recorder = manager.recorder();
    QVERIFY(second_recorder);
    shown.clear();
    QTRY_VERIFY_WITH_TIMEOUT(shown.size() >= 15, 15000);
    manager.stop_recording();
    QTRY_COMPARE_WITH_TIMEOUT(station.log_lines().filter("录像已保存").size(), 2, 15000);
    names = videos_in(photos);
    QVERIFY2(names.size() == 2, qPrintable(names.join(' ')));
    const VideoFile second(QDir(photos).filePath(names[1]));
    check_paced(second, *second_recorder, pictures_per_second, sent_parts(sent_log));
    if (QTest::currentTestFailed())
        return;
    QVERIFY(second.numbers.front() > first.numbers.back());
}

void TestVideo::recording_that_cannot_be_written()
{
    SimCamera camera;
    Station station;
    VideoStreamManager &manager = *station.manager;
    QVERIFY(station.open(camera.port));
    QTRY_COMPARE_WITH_TIMEOUT(manager.state(), State::connected, 15000);
    QTRY_VERIFY(manager.stream_thread->capture_frame());
    // The photo folder has become a file.
    const QString photos = station.dir.filePath("photos");
    QVERIFY(QDir(photos).removeRecursively());
    QFile blocker(photos);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QVERIFY_EXCEPTION_THROWN(manager.start_recording(), std::runtime_error);
    QVERIFY(!manager.is_recording());
    QVERIFY(!manager.recorder());
    QCOMPARE(QDir(station.dir.path()).entryList({ "*.avi", "*.mp4" }, QDir::Files), QStringList());
    QVERIFY(station.log_lines().last().startsWith("ERROR - 录像失败: "));
    manager.disconnect();
}

void TestVideo::recording_an_h264_stream()
{
    // As a flying camera sends it over RTSP: H.264 without B-frames, a key picture every second.
    SimCamera camera(
        { "--codec", "h264", "--width", "320", "--height", "240" }, QStringLiteral("rtsp_camera.py"));
    QVERIFY(camera.port > 0);
    Station station;
    VideoStreamManager &manager = *station.manager;
    QSignalSpy frames(&manager, &VideoStreamManager::frame_ready);
    QVERIFY(manager.connect("rtsp", "127.0.0.1", camera.port, "", "", "/not-used"));
    QTRY_VERIFY_WITH_TIMEOUT(frames.count() >= 3, 20000);
    QCOMPARE(manager.stream_thread->stream_info()->codec, std::string("h264"));

    manager.start_recording();
    const std::shared_ptr<VideoRecorder> recorder = manager.recorder();
    QVERIFY(recorder);
    // Three seconds and more from the first key picture on.
    QTRY_VERIFY_WITH_TIMEOUT(recorder->written_span() >= std::chrono::seconds(3), 20000);
    manager.stop_recording();
    QTRY_COMPARE_WITH_TIMEOUT(station.log_lines().filter("录像已保存").size(), 1, 15000);
    const QString photos = station.dir.filePath("photos");
    const QStringList names = videos_in(photos);
    QCOMPARE(names.size(), 1);
    QVERIFY2(
        QRegularExpression(R"(^video_\d{8}_\d{6}\.mp4$)").match(names[0]).hasMatch(), qPrintable(names[0]));
    QVERIFY(station.log_lines().contains(
        "INFO - 开始录像: " + QDir::toNativeSeparators(QDir(photos).filePath(names[0])) + " (H.264)"));

    // The file starts at a key picture, so that its first seconds are not grey, and holds one packet a
    // picture, each to be shown: FFmpeg's own reader says so.
    QProcess probe;
    probe.start("ffprobe",
        { "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=flags", "-of", "csv=p=0",
            QDir(photos).filePath(names[0]) });
    QVERIFY(probe.waitForFinished(30000));
    const QList<QByteArray> flags = probe.readAllStandardOutput().trimmed().split('\n');
    QCOMPARE(flags.size(), recorder->written_frames());
    QVERIFY2(flags.front().startsWith('K'), flags.front().constData());
    // None is marked to be left out (an MP4's last picture without a duration would be).
    for (const QByteArray &flag : flags)
        QVERIFY2(!flag.contains('D'), flag.constData());

    // Every picture written plays, at the camera's 30 a second.
    const VideoFile file(QDir(photos).filePath(names[0]));
    QCOMPARE(file.size, cv::Size(320, 240));
    QCOMPARE(file.frames, recorder->written_frames());
    const double seconds = std::chrono::duration<double>(recorder->written_span()).count();
    const double expected = seconds * 30 + 1;
    QVERIFY2(std::abs(file.frames - expected) <= expected / 10,
        qPrintable(QStringLiteral("%1 pictures over %2 s").arg(file.frames).arg(seconds)));
    QCOMPARE(file.times_ms.front(), 0L);
    QVERIFY(std::is_sorted(file.times_ms.begin(), file.times_ms.end()));
    // The stream's own times: the last picture plays when it was filmed (within a few frames of when it
    // was read).
    QVERIFY2(std::abs(file.times_ms.back() - seconds * 1000) <= 150,
        qPrintable(QStringLiteral("%1 ms, read at %2 s").arg(file.times_ms.back()).arg(seconds)));
    manager.disconnect();
}

QTEST_GUILESS_MAIN(TestVideo)
#include "test_video.moc"
