// The video worker and its owner against the simulated camera, a real MJPEG server on loopback.
#include "core/utils.h"
#include "core/video_engine.h"

#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include <cmath>

#include <memory>

#include "log_lines.h"
#include "sim_camera.h"

namespace {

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
        connect(worker, &VideoStreamThread::frame_ready, this, [this](const cv::Mat &frame) {
            last_frame = frame;
            ++frames;
        });
    }
    bool ended() const
    {
        return !events.isEmpty() && events.last() == QStringLiteral("status:down:视频流已断开");
    }

    QStringList events;
    cv::Mat last_frame;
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

// How many frames OpenCV reads back from a video file, and their size.
struct VideoFile
{
    explicit VideoFile(const QString &path)
    {
        cv::VideoCapture cap(path.toStdString(), cv::CAP_FFMPEG);
        cv::Mat frame;
        while (cap.read(frame)) {
            size = frame.size();
            ++frames;
        }
    }
    int frames = 0;
    cv::Size size;
};

QStringList videos_in(const QString &dir)
{
    return QDir(dir).entryList({ "*.mp4" }, QDir::Files, QDir::Name);
}

// Age of a frame by the capture stamp the simulated camera draws into it.
qint32 age_ms(const cv::Mat &frame)
{
    constexpr int cell = 12;
    quint32 stamp = 0;
    for (int bit = 0; bit < 32; ++bit) {
        const cv::Vec3b px = frame.at<cv::Vec3b>(cell + cell / 2, bit * cell + cell / 2);
        stamp = (stamp << 1) | ((px[0] + px[1] + px[2]) > 3 * 128 ? 1u : 0u);
    }
    return qint32(quint32(QDateTime::currentMSecsSinceEpoch() & 0xFFFFFFFF) - stamp);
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
    void worker_outliving_disconnect_is_kept_until_it_ends();
    void rtsp_stream();
    void photos();
    void photo_before_first_frame();
    void photo_failures_data();
    void photo_failures();
    void stream_urls_data();
    void stream_urls();
    void password_never_logged();
    void photo_name_has_milliseconds();
    void qimage_owns_converted_pixels();
    void damaged_parts_are_skipped_data();
    void damaged_parts_are_skipped();
    void stale_worker_reports_are_dropped();
    void latest_frame_wins_over_a_busy_gui();
    void lost_stream_is_reopened_data();
    void lost_stream_is_reopened();
    void disconnect_stops_reconnection();
    void lost_stream_without_reconnection_ends();
    void reconnect_pauses_grow_to_five_seconds();
    void recording_keeps_real_timing();
    void recording_on_a_stream_data();
    void recording_on_a_stream();
    void recording_that_cannot_be_written();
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
    QCOMPARE(rec.last_frame.type(), CV_8UC3);
    QCOMPARE(rec.last_frame.cols, 640);
    QCOMPARE(rec.last_frame.rows, 480);

    const auto kept = worker.capture_frame();
    QVERIFY(kept);
    QCOMPARE(kept->size(), rec.last_frame.size());
    QVERIFY(kept->data != rec.last_frame.data);

    worker.stop();
    QVERIFY(worker.isFinished());
    QTRY_VERIFY(rec.ended());
    QCOMPARE(rec.events, (QStringList { "status:up:视频流连接成功", disconnected }));
}

void TestVideo::failures_data()
{
    QTest::addColumn<QStringList>("camera_options");
    QTest::addColumn<QStringList>("events");
    QTest::newRow("nobody listening")
        << QStringList { "closed" } << QStringList { "status:down:无法打开视频流", disconnected };
    // Accepts and never answers: the open time-out ends the wait, long before FFmpeg's own 30 s.
    QTest::newRow("silent camera") << QStringList { "--stall" }
                                   << QStringList { "status:down:无法打开视频流", disconnected };
    QTest::newRow("answers without a picture")
        << QStringList { "--garbage" } << QStringList { "status:down:无法读取视频流", disconnected };
    QTest::newRow("drops the connection") << QStringList { "--drop-after", "8" }
                                          << QStringList { "status:up:视频流连接成功", "error:视频流读取失败",
                                                 "status:down:视频流读取失败，连接已断开", disconnected };
    QTest::newRow("goes silent") << QStringList { "--stall-after", "8" }
                                 << QStringList { "status:up:视频流连接成功", "error:视频流读取失败",
                                        "status:down:视频流读取失败，连接已断开", disconnected };
}

void TestVideo::failures()
{
    QFETCH(QStringList, camera_options);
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
    VideoStreamThread worker(QStringLiteral("http://127.0.0.1:%1/stream").arg(port));
    Recorder rec(&worker);
    worker.start();
    QVERIFY(worker.wait(30000));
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

void TestVideo::worker_outliving_disconnect_is_kept_until_it_ends()
{
    // A silent camera holds the worker in its open for seconds, well past the 1000 ms stop wait.
    SimCamera camera({ "--stall" });
    Station station;
    QVERIFY(station.open(camera.port));
    QPointer<VideoStreamThread> worker = station.manager->stream_thread;
    QTest::qWait(100);
    station.manager->disconnect();
    QVERIFY(worker);
    QVERIFY(worker->isRunning());
    QVERIFY(!station.manager->is_connected());

    // The object goes once its thread has ended; its late reports are no longer the manager's news.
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
    QCOMPARE(rec.last_frame.cols, 320);
    QCOMPARE(rec.last_frame.rows, 240);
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

void TestVideo::photo_before_first_frame()
{
    // One picture only: the worker's check read takes it, so no frame is ever delivered.
    SimCamera camera({ "--stall-after", "1" });
    Station station;
    VideoStreamManager &manager = *station.manager;
    QVERIFY(station.open(camera.port));
    Recorder rec(manager.stream_thread);
    QTRY_COMPARE_WITH_TIMEOUT(rec.events, QStringList { "status:up:视频流连接成功" }, 15000);
    QVERIFY(!manager.capture_photo());
    QCOMPARE(station.log_lines().last(), QStringLiteral("ERROR - 无法捕获当前帧"));
    QCOMPARE(rec.frames, 0);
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

void TestVideo::qimage_owns_converted_pixels()
{
    QImage image;
    {
        cv::Mat frame(2, 3, CV_8UC3, cv::Scalar(10, 20, 30));
        frame.at<cv::Vec3b>(1, 2) = cv::Vec3b(200, 100, 50);
        image = cv2_to_qimage(frame);
        frame.setTo(cv::Scalar(0, 0, 0));
    }
    QCOMPARE(image.format(), QImage::Format_RGB888);
    QCOMPARE(image.size(), QSize(3, 2));
    QCOMPARE(image.pixel(0, 0), qRgb(30, 20, 10));
    QCOMPARE(image.pixel(2, 1), qRgb(50, 100, 200));
    QVERIFY(cv2_to_qimage(cv::Mat()).isNull());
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
    // The first camera holds the connection open without a word, so its worker outlives the disconnect
    // and reports its failure while the second stream plays.
    SimCamera silent({ "--stall" });
    SimCamera good;
    Station station;
    VideoStreamManager &manager = *station.manager;
    QVERIFY(station.open(silent.port));
    QPointer<VideoStreamThread> stale = manager.stream_thread;
    manager.disconnect();
    QVERIFY(stale);
    QSignalSpy reports(&manager, &VideoStreamManager::connection_status);
    QVERIFY(station.open(good.port));
    QTRY_COMPARE_WITH_TIMEOUT(manager.state(), State::connected, 15000);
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
    QList<qint32> ages;
    QObject::connect(&manager, &VideoStreamManager::frame_ready, &manager,
        [&](const cv::Mat &frame) { ages << age_ms(frame); });
    QVERIFY(station.open(camera.port));
    QTRY_VERIFY_WITH_TIMEOUT(ages.size() >= 10, 15000);

    // The GUI thread busy for 2 s, then for 4 s, as during a Wi-Fi scan's network check.
    for (const unsigned long busy_ms : { 2000, 4000 }) {
        const int replaced_before = manager.replaced_frames();
        ages.clear();
        QThread::msleep(busy_ms);
        QTRY_VERIFY(!ages.isEmpty());
        // The first frame shown afterwards is the newest, not one from the start of the stall.
        QVERIFY2(ages.first() < 500, qPrintable(QString::number(ages.first())));
        QVERIFY(manager.replaced_frames() - replaced_before >= int(busy_ms / 1000 * 15));
        // A busy window is no stalled camera.
        QCOMPARE(manager.state(), State::connected);
    }
    QCOMPARE(station.log_lines().filter("视频流中断").size(), 0);
    manager.disconnect();
}

void TestVideo::lost_stream_is_reopened_data()
{
    QTest::addColumn<QString>("outage");
    QTest::addColumn<QString>("recovery");
    QTest::newRow("camera stalls") << "stall"
                                   << "resume";
    QTest::newRow("camera drops off and comes back") << "drop"
                                                     << "back";
}

void TestVideo::lost_stream_is_reopened()
{
    QFETCH(QString, outage);
    QFETCH(QString, recovery);
    SimCamera camera;
    Station station;
    VideoStreamManager &manager = *station.manager;
    QSignalSpy frames(&manager, &VideoStreamManager::frame_ready);
    QSignalSpy reports(&manager, &VideoStreamManager::connection_status);
    QVERIFY(station.open(camera.port));
    QTRY_VERIFY_WITH_TIMEOUT(frames.count() >= 5, 15000);

    QVERIFY(camera.command(outage));
    QTRY_COMPARE_WITH_TIMEOUT(manager.state(), State::reconnecting, 10000);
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
    QVERIFY(station.open(camera.port));
    QTRY_COMPARE_WITH_TIMEOUT(manager.state(), State::connected, 15000);
    QVERIFY(camera.command("drop"));
    QTRY_COMPARE_WITH_TIMEOUT(manager.state(), State::reconnecting, 10000);
    manager.disconnect();
    QCOMPARE(manager.state(), State::idle);
    QVERIFY(!manager.stream_thread);

    // Longer than the first pause: nothing reopens the stream once the camera is back.
    QVERIFY(camera.command("back"));
    QTest::qWait(VideoStreamManager::reconnect_pause_ms(1) + 1500);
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

void TestVideo::reconnect_pauses_grow_to_five_seconds()
{
    QCOMPARE(VideoStreamManager::reconnect_pause_ms(1), 1000);
    QCOMPARE(VideoStreamManager::reconnect_pause_ms(2), 2000);
    QCOMPARE(VideoStreamManager::reconnect_pause_ms(3), 4000);
    QCOMPARE(VideoStreamManager::reconnect_pause_ms(4), 5000);
    QCOMPARE(VideoStreamManager::reconnect_pause_ms(400), 5000);
}

void TestVideo::recording_keeps_real_timing()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("timing.mp4");
    {
        VideoRecorder recorder(path, cv::Size(320, 240));
        const auto start = VideoRecorder::Clock::now();
        // Three frames over one second: the file still lasts one second at its own rate.
        for (int ms : { 0, 100, 1000 }) {
            recorder.push(cv::Mat(240, 320, CV_8UC3, cv::Scalar(ms % 256, 0, 0)),
                start + std::chrono::milliseconds(ms));
            QTRY_COMPARE(recorder.dropped_frames(), 0);
        }
        recorder.finish();
        QCOMPARE(recorder.written_frames(), 31);
        QVERIFY(!QFileInfo::exists(dir.filePath("timing.recording.mp4")));
    }
    const VideoFile file(path);
    QCOMPARE(file.frames, 31);
    QCOMPARE(file.size, cv::Size(320, 240));

    // Nothing written: no file at all.
    VideoRecorder empty(dir.filePath("empty.mp4"), cv::Size(320, 240));
    empty.finish();
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList { "timing.mp4" });
}

void TestVideo::recording_on_a_stream_data()
{
    QTest::addColumn<QString>("ending");
    QTest::newRow("operator stops") << "stop";
    QTest::newRow("stream is lost, then returns") << "drop";
    QTest::newRow("window closes") << "shutdown";
}

void TestVideo::recording_on_a_stream()
{
    QFETCH(QString, ending);
    SimCamera camera;
    Station station;
    VideoStreamManager &manager = *station.manager;
    QVERIFY_EXCEPTION_THROWN(manager.start_recording(), std::runtime_error);
    QVERIFY(station.open(camera.port));
    QSignalSpy frames(&manager, &VideoStreamManager::frame_ready);
    QTRY_VERIFY_WITH_TIMEOUT(frames.count() >= 3, 15000);

    QSignalSpy files(&manager, &VideoStreamManager::recording_changed);
    QElapsedTimer elapsed;
    elapsed.start();
    manager.start_recording();
    QVERIFY(manager.is_recording());
    QCOMPARE(files.count(), 1);
    // Photos go on while recording.
    QVERIFY(manager.capture_photo());
    QTest::qWait(3000);

    const double seconds = double(elapsed.elapsed()) / 1000.0;
    if (ending == "stop")
        manager.stop_recording();
    else if (ending == "shutdown")
        manager.shutdown();
    else
        QVERIFY(camera.command("drop"));
    QTRY_COMPARE_WITH_TIMEOUT(files.count(), 2, 10000);
    // The encoder finishes the file on its own thread.
    QTRY_COMPARE_WITH_TIMEOUT(station.log_lines().filter("录像已保存").size(), 1, 15000);
    const QString photos = station.dir.filePath("photos");
    QStringList names = videos_in(photos);
    QCOMPARE(names.size(), 1);
    QVERIFY(QRegularExpression(R"(^video_\d{8}_\d{6}\.mp4$)").match(names[0]).hasMatch());
    const VideoFile first(QDir(photos).filePath(names[0]));
    QCOMPARE(first.size, cv::Size(640, 480));
    // Within 10 % of the rate times the time recorded (the loss is noticed at most 3 s late).
    const double expected = VideoRecorder::frames_per_second * (ending == "drop" ? 3.0 : seconds);
    QVERIFY2(std::abs(first.frames - expected) <= expected / 10 + (ending == "drop" ? 3 : 0),
        qPrintable(QStringLiteral("%1 frames, %2 expected").arg(first.frames).arg(expected)));
    if (ending != "drop") {
        QVERIFY(!manager.is_recording());
        return;
    }
    // Still wanted: a new file starts when the stream is back.
    QVERIFY(manager.is_recording());
    QVERIFY(camera.command("back"));
    QTRY_COMPARE_WITH_TIMEOUT(files.count(), 3, 20000);
    QTest::qWait(1000);
    manager.stop_recording();
    QTRY_COMPARE_WITH_TIMEOUT(station.log_lines().filter("录像已保存").size(), 2, 15000);
    names = videos_in(photos);
    QVERIFY2(names.size() == 2, qPrintable(names.join(' ')));
    QVERIFY(VideoFile(QDir(photos).filePath(names[1])).frames > 10);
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
    QCOMPARE(QDir(station.dir.path()).entryList({ "*.mp4" }, QDir::Files), QStringList());
    QVERIFY(station.log_lines().last().startsWith("ERROR - 录像失败: "));
    manager.disconnect();
}

QTEST_GUILESS_MAIN(TestVideo)
#include "test_video.moc"
