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
    Station()
    {
        QFile file(dir.filePath("config.json"));
        file.open(QIODevice::WriteOnly);
        file.write(QStringLiteral(R"({"video": {"ip": "127.0.0.1"}, "data": {"save_path": "%1"}})")
                       .arg(dir.filePath("photos"))
                       .toUtf8());
        file.close();
        config = std::make_unique<ConfigManager>(dir.filePath("config.json"));
        logger = std::make_unique<Logger>(dir.filePath("logs"));
        manager = std::make_unique<VideoStreamManager>(*config, *logger);
    }

    QStringList log_lines() const { return ::log_lines(*logger); }

    QTemporaryDir dir;
    std::unique_ptr<ConfigManager> config;
    std::unique_ptr<Logger> logger;
    std::unique_ptr<VideoStreamManager> manager;
};

const QString disconnected = QStringLiteral("status:down:视频流已断开");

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

    QVERIFY(manager.connect("http", "127.0.0.1", camera.port, "", "", "/stream"));
    VideoStreamThread *first = manager.stream_thread;
    QVERIFY(manager.is_connected());
    Recorder rec(first);
    QTRY_VERIFY_WITH_TIMEOUT(rec.frames >= 2, 15000);

    QVERIFY(!manager.connect("http", "127.0.0.1", camera.port, "", "", "/stream"));
    QCOMPARE(manager.stream_thread, first);
    QVERIFY(first->isRunning());

    manager.disconnect();
    QVERIFY(!manager.stream_thread);
    QVERIFY(!manager.is_connected());
    manager.disconnect();

    const QString url = QStringLiteral("http://127.0.0.1:%1/stream").arg(camera.port);
    QTRY_COMPARE(station.log_lines().count(QStringLiteral("INFO - 视频流状态: 未连接 - 视频流已断开")), 1);
    QCOMPARE(station.log_lines(),
        (QStringList { "INFO - 正在连接视频流: " + url, "INFO - 视频流状态: 已连接 - 视频流连接成功",
            "WARNING - 视频流已在运行，请先断开", "INFO - 视频流已断开",
            "INFO - 视频流状态: 未连接 - 视频流已断开" }));
}

void TestVideo::reconnects_after_stream_ended()
{
    Station station;
    VideoStreamManager &manager = *station.manager;
    const int port = closed_port();
    QVERIFY(manager.connect("http", "127.0.0.1", port, "", "", "/stream"));
    QVERIFY(manager.stream_thread->wait(30000));
    QVERIFY(!manager.is_connected());
    QVERIFY(manager.connect("http", "127.0.0.1", port, "", "", "/stream"));
    QVERIFY(manager.stream_thread->wait(30000));
    QTRY_COMPARE(station.log_lines().count(QStringLiteral("INFO - 视频流状态: 未连接 - 视频流已断开")), 2);
    QCOMPARE(station.log_lines().count(QStringLiteral("INFO - 视频流状态: 未连接 - 无法打开视频流")), 2);
}

void TestVideo::worker_outliving_disconnect_is_kept_until_it_ends()
{
    // A silent camera holds the worker in its open for seconds, well past the 1000 ms stop wait.
    SimCamera camera({ "--stall" });
    Station station;
    QVERIFY(station.manager->connect("http", "127.0.0.1", camera.port, "", "", "/stream"));
    QPointer<VideoStreamThread> worker = station.manager->stream_thread;
    QTest::qWait(100);
    station.manager->disconnect();
    QVERIFY(worker);
    QVERIFY(worker->isRunning());
    QVERIFY(!station.manager->is_connected());

    // Its late signals still reach the manager, and the object goes once its thread has ended.
    QTRY_VERIFY_WITH_TIMEOUT(worker.isNull(), 20000);
    QTRY_COMPARE(station.log_lines().mid(1),
        (QStringList { "INFO - 视频流已断开", "INFO - 视频流状态: 未连接 - 无法打开视频流",
            "INFO - 视频流状态: 未连接 - 视频流已断开" }));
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

    QVERIFY(manager.connect("http", "127.0.0.1", camera.port, "", "", "/stream"));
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
    QVERIFY(manager.connect("http", "127.0.0.1", camera.port, "", "", "/stream"));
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
    QVERIFY(manager.connect("http", "127.0.0.1", camera.port, "", "", "/stream"));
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

QTEST_GUILESS_MAIN(TestVideo)
#include "test_video.moc"
