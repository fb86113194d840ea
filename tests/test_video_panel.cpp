// The video connection panel and the live video page in an offscreen window, with the stand-in nmcli
// first on PATH (it lists and joins a simulated camera network) and the simulated camera on 127.0.0.1.
#include "core/shared/utils.h"
#include "core/shared/workers.h"
#include "core/station/ground_station.h"
#include "core/video/video_engine.h"
#include "core/wifi/wifi_manager.h"
#include "core/wifi/wifi_threads.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"
#include "ui/pages/realtime_data_page.h"
#include "ui/panels/video_panel.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

#include <opencv2/videoio.hpp>

#include <memory>

#include "sim_camera.h"
#include "station.h"
#include "test_paths.h"

namespace {

const QString camera_network = QStringLiteral("Drone-CAM-7F3A");

// The window with the helpers of these tests.
struct PanelStation : Station
{
    explicit PanelStation(const QByteArray &config_json)
        : Station(config_json)
        , page(window->realtime_data_page())
    {
    }
    ~PanelStation() { window->close(); }

    bool scanned() const { return window->video_panel()->wifi_combo()->isEnabled(); }

    void choose(const QString &ssid, const QString &password)
    {
        window->video_panel()->wifi_combo()->setCurrentIndex(
            window->video_panel()->wifi_combo()->findData(ssid));
        window->video_panel()->password_edit()->setText(password);
    }

    // As if the camera's network had just been joined, with the stream at `port`.
    void open_stream(int port)
    {
        window->video_panel()->port_edit()->setText(QString::number(port));
        window->on_wifi_connected(true, QString());
    }

    bool interrupted() const { return page->interrupted_label->isVisibleTo(page); }

    bool buttons_enabled(bool enabled) const
    {
        for (QPushButton *b :
            { page->capture_btn, page->capture_to_btn, page->detect_btn, page->realtime_detect_btn }) {
            if (b->isEnabled() != enabled)
                return false;
        }
        return true;
    }

    RealtimeDataPage *page;
};

QByteArray config_for(int port, const QString &ip = QStringLiteral("127.0.0.1"))
{
    return QStringLiteral(R"({"video": {"ip": "%1", "port": %2}})").arg(ip).arg(port).toUtf8();
}

// The window's pixels as the screen shows them (its backing store), not a fresh rendering of its widgets:
// what a widget left unpainted shows here as whatever was there before.
QImage screen_pixels(QWidget *window)
{
    return window->screen()->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

// The pixels of the view that are not what it should show: its border, its background outside the picture,
// the text and its child notes (whose own pixels are not judged), and the picture (`picture` given: exactly
// its pixels). Each as "x,y=#rrggbb", at most a few.
QStringList stray_pixels(const QImage &shot, VideoView *view, const QImage &picture = QImage())
{
    const QPoint origin = view->mapTo(view->window(), QPoint(0, 0));
    const QRect inner = view->contentsRect();
    const QRect picture_rect = view->picture_rect();
    QRegion free_form;
    if (!view->text().isEmpty())
        free_form += view->fontMetrics()
                         .boundingRect(inner, int(view->alignment()), view->text())
                         .adjusted(-4, -4, 4, 4);
    for (QWidget *note : view->findChildren<QWidget *>()) {
        if (note->isVisible())
            free_form += note->geometry();
    }
    const QRgb border = view->border().rgb();
    const QRgb background = view->background().rgb();
    QStringList stray;
    for (int y = 0; y < view->height() && stray.size() < 5; ++y) {
        for (int x = 0; x < view->width() && stray.size() < 5; ++x) {
            const QPoint p(x, y);
            const QRgb got = shot.pixel(origin + p) | 0xff000000;
            QRgb want = background;
            if (!inner.contains(p))
                want = border;
            else if (free_form.contains(p))
                continue;
            else if (picture_rect.contains(p)) {
                if (picture.isNull())
                    continue;
                want = picture.pixel(p - picture_rect.topLeft()) | 0xff000000;
            }
            if (got != want)
                stray << QStringLiteral("%1,%2=%3").arg(x).arg(y).arg(QColor(got).name());
        }
    }
    return stray;
}

// Shows the page at `index` and lets everything it needs be painted.
void show_page(PanelStation &s, int index)
{
    s.window->findChild<QListWidget *>("navigation")->setCurrentRow(index);
    QTest::qWait(100);
}

bool is_jpeg(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) && f.read(3) == QByteArray("\xFF\xD8\xFF");
}

} // namespace

class TestVideoPanel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void scan_lists_networks_and_selects_current();
    void scan_worker_reports_the_joined_network();
    void join_stream_photos_and_disconnect();
    void join_failure_and_empty_address();
    void no_network_chosen_and_photo_without_stream();
    void port_text_that_is_no_number_uses_the_setting();
    void stale_worker_leaves_new_stream_buttons_enabled();
    void stall_shows_note_and_pauses_periodic_detection();
    void recording_from_the_page();
    void recording_that_cannot_be_written_says_so();
    void picture_fills_the_view_after_a_resize();
    void live_view_shows_only_its_own_pixels();

private:
    QTemporaryDir tools;
    std::unique_ptr<SimCamera> camera;
};

void TestVideoPanel::initTestCase()
{
    QVERIFY(QDir().mkpath(QCoreApplication::applicationDirPath() + "/model"));
    // The stand-ins start through "python3"; the one on PATH may be a slow wrapper, so link the real one.
    QVERIFY(QFile::link(QStringLiteral(GS_PYTHON), tools.filePath("python3")));
    qputenv("PATH", (tools.path() + ":" + source_dir() + "/sim/wifi:" + qgetenv("PATH")).toUtf8());
    qputenv("GS_SIM_WIFI_STATE", tools.filePath("joined").toUtf8());
    qputenv("GS_PYTHON", GS_PYTHON);
    WiFiManager::environment().join_wait_ms = 0;
    camera = std::make_unique<SimCamera>();
    QVERIFY(camera->port > 0);
}

void TestVideoPanel::scan_lists_networks_and_selects_current()
{
    QFile state(tools.filePath("joined"));
    QVERIFY(state.open(QIODevice::WriteOnly));
    state.write("Office-5G\n");
    state.close();

    PanelStation s(config_for(camera->port));
    QCOMPARE(s.window->video_panel()->type_combo()->currentText(), QStringLiteral("http"));
    QCOMPARE(s.window->video_panel()->ip_edit()->text(), QStringLiteral("127.0.0.1"));
    QCOMPARE(s.window->video_panel()->port_edit()->text(), QString::number(camera->port));
    QCOMPARE(s.window->video_panel()->password_edit()->echoMode(), QLineEdit::Password);
    QTRY_VERIFY_WITH_TIMEOUT(s.scanned(), 15000);
    QStringList entries;
    for (int i = 0; i < s.window->video_panel()->wifi_combo()->count(); ++i)
        entries << s.window->video_panel()->wifi_combo()->itemText(i);
    QCOMPARE(entries, (QStringList { "Drone-CAM-7F3A (82%)", "Office-5G (67%)", "Guest (未知)" }));
    QCOMPARE(s.window->video_panel()->wifi_combo()->currentData().toString(), QStringLiteral("Office-5G"));

    // A second scan replaces the list the same way.
    s.window->scan_wifi_networks();
    QCOMPARE(s.window->video_panel()->wifi_combo()->count(), 0);
    QCOMPARE(
        s.window->video_panel()->wifi_combo()->lineEdit()->placeholderText(), QStringLiteral("正在扫描..."));
    QVERIFY(!s.window->video_panel()->wifi_combo()->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(s.scanned(), 15000);
    QCOMPARE(s.window->video_panel()->wifi_combo()->count(), 3);
    QFile::remove(tools.filePath("joined"));
}

// The worker asks which network is joined, so that the window's thread never runs the tool.
void TestVideoPanel::scan_worker_reports_the_joined_network()
{
    for (const QString &joined : { QStringLiteral("Office-5G"), QString() }) {
        QFile::remove(tools.filePath("joined"));
        if (!joined.isEmpty()) {
            QFile state(tools.filePath("joined"));
            QVERIFY(state.open(QIODevice::WriteOnly));
            state.write(joined.toUtf8() + "\n");
        }
        WiFiScanThread scan;
        QSignalSpy scanned(&scan, &WiFiScanThread::scanned);
        scan.start();
        QVERIFY(scanned.wait(15000));
        QVERIFY(scan.wait(15000));
        QCOMPARE(scanned.first().at(0).value<QVector<WifiNetwork>>().size(), 3);
        QCOMPARE(scanned.first().at(1).toString(), joined);
    }
}

void TestVideoPanel::join_stream_photos_and_disconnect()
{
    PanelStation s(config_for(camera->port));
    QTRY_VERIFY_WITH_TIMEOUT(s.scanned(), 15000);
    QVERIFY(s.buttons_enabled(false));
    QCOMPARE(s.page->video_label->text(), QStringLiteral("等待连接视频流..."));

    s.choose(camera_network, "  12345678 ");
    s.window->toggle_video_connection();
    QCOMPARE(s.window->video_panel()->connect_button()->text(), QStringLiteral("正在连接Wi-Fi..."));
    QVERIFY(!s.window->video_panel()->connect_button()->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(
        s.window->video_panel()->connect_button()->text(), QStringLiteral("断开视频流"), 15000);
    QVERIFY(s.window->video_panel()->connect_button()->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(s.buttons_enabled(true), 15000);
    QTRY_VERIFY_WITH_TIMEOUT(!s.page->video_label->pixmap(Qt::ReturnByValue).isNull(), 15000);
    QVERIFY(s.boxes.isEmpty());

    s.window->capture_photo();
    QCOMPARE(s.boxes.size(), 1);
    QVERIFY2(s.boxes[0].startsWith("information|成功|照片已保存到:\n"), qPrintable(s.boxes[0]));
    const QString saved = s.boxes[0].section('\n', 1);
    QVERIFY(saved.contains("image_"));
    QVERIFY(is_jpeg(saved));

    QString proposed;
    const QString chosen = s.dir.filePath("chosen/shot.jpg");
    dialogs::set_file_answerer([&](const QString &title, const QString &name, const QString &filter) {
        proposed = title + "|" + name + "|" + filter;
        return chosen;
    });
    s.window->capture_photo_to();
    QVERIFY2(
        QRegularExpression(
            R"(^保存照片\|image_\d{8}_\d{6}\.jpg\|图片文件 \(\*\.jpg \*\.jpeg \*\.png\);;所有文件 \(\*\)$)")
            .match(proposed)
            .hasMatch(),
        qPrintable(proposed));
    QCOMPARE(s.boxes.last(), "information|成功|照片已保存到:\n" + chosen);
    QVERIFY(is_jpeg(chosen));

    dialogs::set_file_answerer([](const QString &, const QString &, const QString &) { return QString(); });
    s.window->capture_photo_to();
    QCOMPARE(s.boxes.size(), 2);

    s.window->toggle_video_connection();
    QCOMPARE(s.window->video_panel()->connect_button()->text(), QStringLiteral("连接视频流"));
    QVERIFY(s.buttons_enabled(false));
    QCOMPARE(s.page->video_label->text(), QStringLiteral("等待连接视频流..."));
    QVERIFY(s.page->video_label->pixmap(Qt::ReturnByValue).isNull());
    QVERIFY(!s.window->station().video_manager()->is_connected());
}

void TestVideoPanel::join_failure_and_empty_address()
{
    PanelStation s(config_for(camera->port));
    QTRY_VERIFY_WITH_TIMEOUT(s.scanned(), 15000);
    s.choose(camera_network, "wrong-password");
    s.window->toggle_video_connection();
    QTRY_COMPARE_WITH_TIMEOUT(s.boxes.size(), 1, 15000);
    QCOMPARE(s.boxes[0],
        QStringLiteral("warning|Wi-Fi连接失败|连接失败: Error: Connection activation failed: (7) "
                       "Secrets were required, but not provided.\n"));
    QCOMPARE(s.window->video_panel()->connect_button()->text(), QStringLiteral("连接视频流"));
    QVERIFY(s.window->video_panel()->connect_button()->isEnabled());

    s.boxes.clear();
    s.window->video_panel()->ip_edit()->setText("   ");
    s.choose(camera_network, "12345678");
    s.window->toggle_video_connection();
    QTRY_COMPARE_WITH_TIMEOUT(s.boxes, QStringList { "warning|警告|请输入IP地址" }, 15000);
    QCOMPARE(s.window->video_panel()->connect_button()->text(), QStringLiteral("连接视频流"));
    QVERIFY(!s.window->station().video_manager()->stream_thread);
}

void TestVideoPanel::no_network_chosen_and_photo_without_stream()
{
    PanelStation s(config_for(camera->port));
    QTRY_VERIFY_WITH_TIMEOUT(s.scanned(), 15000);
    s.window->on_wifi_networks_scanned({});
    QCOMPARE(s.window->video_panel()->wifi_combo()->currentText(), QString());
    QCOMPARE(s.window->video_panel()->wifi_combo()->lineEdit()->placeholderText(),
        QStringLiteral("未找到Wi-Fi网络"));
    s.window->toggle_video_connection();
    QCOMPARE(s.boxes, QStringList { "warning|警告|请选择Wi-Fi网络" });

    s.boxes.clear();
    s.window->capture_photo_to();
    s.window->capture_photo();
    QCOMPARE(s.boxes,
        (QStringList { "warning|失败|视频流未连接，无法拍照", "warning|失败|拍照失败，请检查视频流连接" }));
}

void TestVideoPanel::port_text_that_is_no_number_uses_the_setting()
{
    PanelStation s(config_for(camera->port));
    QTRY_VERIFY_WITH_TIMEOUT(s.scanned(), 15000);
    s.window->video_panel()->port_edit()->setText("8o8o");
    // A typed name without item data is cut at its first "(" and trimmed.
    s.window->video_panel()->wifi_combo()->setEditText("  Drone-CAM-7F3A  (82%)");
    s.window->video_panel()->password_edit()->setText("12345678");
    s.window->toggle_video_connection();
    QTRY_VERIFY_WITH_TIMEOUT(s.buttons_enabled(true), 15000);
    QCOMPARE(s.window->station().video_manager()->stream_thread->stream_url,
        QStringLiteral("http://127.0.0.1:%1/stream").arg(camera->port));
}

void TestVideoPanel::stale_worker_leaves_new_stream_buttons_enabled()
{
    // This camera sends one picture, then nothing: its worker, connected and waiting for the next one,
    // reports its end after the disconnect, while the new stream plays.
    auto silent = std::make_unique<SimCamera>(QStringList { "--stall-after", "1" });
    PanelStation s(config_for(camera->port));
    VideoStreamManager &manager = *s.window->station().video_manager();
    // Waits that do not run out first.
    manager.timings.open_timeout_ms = 60000;
    manager.timings.read_timeout_ms = 60000;
    manager.timings.stall_after_ms = 60000;
    s.open_stream(silent->port);
    QTRY_COMPARE_WITH_TIMEOUT(manager.state(), VideoStreamManager::State::connected, 15000);
    QPointer<VideoStreamThread> stale = manager.stream_thread;
    s.window->toggle_video_connection();
    QCOMPARE(s.window->video_panel()->connect_button()->text(), QStringLiteral("连接视频流"));

    manager.timings = VideoTimings();
    s.open_stream(camera->port);
    QTRY_VERIFY_WITH_TIMEOUT(s.buttons_enabled(true), 15000);
    silent.reset();
    QTRY_VERIFY_WITH_TIMEOUT(stale.isNull(), 20000);
    QCoreApplication::processEvents();
    QVERIFY(s.buttons_enabled(true));
    QVERIFY(s.page->record_btn->isEnabled());
    QCOMPARE(s.window->video_panel()->connect_button()->text(), QStringLiteral("断开视频流"));
    QVERIFY(s.window->station().video_manager()->is_connected());
}

void TestVideoPanel::stall_shows_note_and_pauses_periodic_detection()
{
    SimCamera own;
    PanelStation s(config_for(own.port));
    // A stall noticed after a second, reconnection after a tenth: the waits are not what is shown here.
    VideoTimings &timings = s.window->station().video_manager()->timings;
    timings.stall_after_ms = 1000;
    timings.stall_check_ms = 50;
    timings.reconnect.first_pause_ms = 100;
    timings.reconnect.longest_pause_ms = 400;
    s.open_stream(own.port);
    QTRY_VERIFY_WITH_TIMEOUT(s.buttons_enabled(true), 15000);
    QTRY_VERIFY_WITH_TIMEOUT(s.page->fps_label->text().endsWith(QStringLiteral(" 帧/秒")), 5000);
    s.page->realtime_detect_btn->click();
    QVERIFY(s.page->is_realtime_detecting);
    QTRY_VERIFY_WITH_TIMEOUT(!(s.page->detection_thread && s.page->detection_thread->isRunning()), 30000);

    QVERIFY(own.command("stall"));
    QTRY_VERIFY_WITH_TIMEOUT(s.interrupted(), 10000);
    QCOMPARE(s.page->interrupted_label->text(), QStringLiteral("视频中断，正在重连…"));
    // The last frame stays under the note; photos and detection wait for the stream.
    QVERIFY(!s.page->video_label->pixmap(Qt::ReturnByValue).isNull());
    QVERIFY(s.buttons_enabled(false));
    QVERIFY(s.page->is_realtime_detecting);
    QVERIFY(s.page->realtime_timer && s.page->realtime_timer->isActive());

    QVERIFY(own.command("resume"));
    QTRY_VERIFY_WITH_TIMEOUT(!s.interrupted(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(s.page->capture_btn->isEnabled(), 5000);
    // Periodic detection resumes: the next tick runs a job again.
    const QString marker = QStringLiteral("-");
    s.page->status_label->setText(marker);
    QTRY_VERIFY_WITH_TIMEOUT(s.page->status_label->text() != marker, 15000);
    QVERIFY(s.page->is_realtime_detecting);

    // 断开视频流 while reconnecting ends it all.
    QVERIFY(own.command("drop"));
    QTRY_VERIFY_WITH_TIMEOUT(s.interrupted(), 10000);
    s.window->toggle_video_connection();
    QCOMPARE(s.window->video_panel()->connect_button()->text(), QStringLiteral("连接视频流"));
    QCOMPARE(s.window->station().video_manager()->state(), VideoStreamManager::State::idle);
    QVERIFY(!s.interrupted());
    QVERIFY(!s.page->is_realtime_detecting);
    QCOMPARE(s.page->video_label->text(), QStringLiteral("等待连接视频流..."));
    QVERIFY(s.buttons_enabled(false));
}

void TestVideoPanel::recording_from_the_page()
{
    PanelStation s(config_for(camera->port));
    QVERIFY(!s.page->record_btn->isEnabled());
    s.open_stream(camera->port);
    QTRY_VERIFY_WITH_TIMEOUT(s.page->record_btn->isEnabled(), 15000);
    QCOMPARE(s.page->record_btn->text(), QStringLiteral("录像"));
    QVERIFY(!s.page->record_label->isVisibleTo(s.page));

    // Clicked as soon as it is enabled: the file may wait for the first frame.
    s.page->record_btn->click();
    QCOMPARE(s.page->record_btn->text(), QStringLiteral("停止录像"));
    QTRY_VERIFY_WITH_TIMEOUT(s.page->record_label->isVisibleTo(s.page), 5000);
    const QRegularExpression shown_time(QStringLiteral("^● 录像 00:(\\d\\d)$"));
    const auto seconds_shown = [&] {
        const QRegularExpressionMatch match = shown_time.match(s.page->record_label->text());
        return match.hasMatch() ? match.captured(1).toInt() : -1;
    };
    QVERIFY2(seconds_shown() >= 0, qPrintable(s.page->record_label->text()));
    // The time goes on, once a second.
    QTRY_VERIFY_WITH_TIMEOUT(seconds_shown() >= 1, 10000);
    s.page->capture_btn->click();
    QVERIFY2(s.boxes.last().startsWith("information|成功|"), qPrintable(s.boxes.last()));

    s.page->record_btn->click();
    QCOMPARE(s.page->record_btn->text(), QStringLiteral("录像"));
    QVERIFY(!s.page->record_label->isVisibleTo(s.page));
    QTRY_COMPARE_WITH_TIMEOUT(s.log_lines().filter("录像已保存").size(), 1, 15000);
    QStringList videos = QDir("data").entryList({ "video_*.avi" }, QDir::Files);
    QCOMPARE(videos.size(), 1);
    QVERIFY(cv::VideoCapture(("data/" + videos[0]).toStdString(), cv::CAP_FFMPEG).isOpened());
    // The flight's numbers beside it, under the same name: no link here, so the state alone.
    QFile subtitles("data/" + QFileInfo(videos[0]).completeBaseName() + ".srt");
    QVERIFY(subtitles.open(QIODevice::ReadOnly));
    const QByteArray srt = subtitles.readAll();
    // UTF-8 with its mark, then the first entry: the first half second.
    QVERIFY2(srt.startsWith("\xEF\xBB\xBF"
                 + QStringLiteral("1\r\n00:00:00,000 --> 00:00:00,500\r\n未连接\r\n\r\n").toUtf8()),
        srt.left(120).toPercentEncoding(" :,->").constData());

    // Closing the window finishes a recording under way.
    QTest::qWait(1100); // a new second, so a new file name
    s.page->record_btn->click();
    QTRY_VERIFY_WITH_TIMEOUT(seconds_shown() >= 1, 10000);
    s.window->close();
    videos = QDir("data").entryList({ "*.avi" }, QDir::Files, QDir::Name);
    QCOMPARE(videos.size(), 2);
    QCOMPARE(QDir("data").entryList({ "*.recording.*" }, QDir::Files), QStringList());
    cv::VideoCapture last(("data/" + videos[1]).toStdString(), cv::CAP_FFMPEG);
    cv::Mat frame;
    QVERIFY(last.read(frame));
    QCOMPARE(frame.cols, 640);
}

void TestVideoPanel::recording_that_cannot_be_written_says_so()
{
    PanelStation s(config_for(camera->port));
    s.open_stream(camera->port);
    QTRY_VERIFY_WITH_TIMEOUT(s.page->record_btn->isEnabled(), 15000);
    QTRY_VERIFY(s.window->station().video_manager()->stream_thread->capture_frame());
    QVERIFY(QDir("data").removeRecursively());
    QFile blocker("data");
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    s.page->record_btn->click();
    QCOMPARE(s.boxes.size(), 1);
    QVERIFY2(s.boxes[0].startsWith(QStringLiteral("warning|录像失败|无法写入 ")), qPrintable(s.boxes[0]));
    QCOMPARE(s.page->record_btn->text(), QStringLiteral("录像"));
    QVERIFY(!s.page->record_label->isVisibleTo(s.page));
    QCOMPARE(QDir().entryList({ "*.avi", "*.mp4", "*.srt" }, QDir::Files), QStringList());
}

void TestVideoPanel::picture_fills_the_view_after_a_resize()
{
    PanelStation s(config_for(camera->port));
    QImage decoded;
    QObject::connect(s.window->station().video_manager(), &VideoStreamManager::frame_ready, s.window.get(),
        [&](const QImage &frame) { decoded = frame; });
    s.open_stream(camera->port);
    QTRY_VERIFY_WITH_TIMEOUT(!decoded.isNull(), 15000);
    QLabel *view = s.page->video_label;
    const auto shown_size = [view] { return view->pixmap(Qt::ReturnByValue).size(); };
    QTRY_COMPARE(shown_size(), view->contentsRect().size());
    for (const QSize window_size : { QSize(1300, 900), QSize(1700, 1050) }) {
        s.window->resize(window_size);
        QCoreApplication::processEvents();
        const QSize target = view->contentsRect().size();
        // The worker decodes at the view's new size: the window only hands the picture over.
        QTRY_COMPARE_WITH_TIMEOUT(decoded.size(), target, 10000);
        QTRY_COMPARE(shown_size(), target);
    }
}

// The live view paints every one of its pixels: after another page was shown in its place, without a stream,
// with one, with a picture smaller than the view and after the stream is gone.
void TestVideoPanel::live_view_shows_only_its_own_pixels()
{
    PanelStation s(config_for(camera->port));
    s.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(s.window.get()));
    VideoView *view = s.page->video_label;
    const auto check = [&](const char *state) {
        const QStringList stray = stray_pixels(screen_pixels(s.window.get()), view);
        QVERIFY2(stray.isEmpty(), qPrintable(QStringLiteral("%1: %2").arg(state, stray.join(' '))));
    };
    // The picture page's panels and button, then the home page's, lay where the view now is.
    for (int other : { 4, 0 }) {
        show_page(s, other);
        show_page(s, 1);
        check("no stream");
    }

    s.open_stream(camera->port);
    QTRY_VERIFY_WITH_TIMEOUT(s.page->frames_shown > 2, 15000);
    show_page(s, 4);
    show_page(s, 1);
    // Painted now, with the picture the view holds at this moment.
    view->repaint();
    const QStringList with_picture
        = stray_pixels(screen_pixels(s.window.get()), view, view->pixmap(Qt::ReturnByValue).toImage());
    QVERIFY2(with_picture.isEmpty(), qPrintable(with_picture.join(' ')));
    QVERIFY(!view->picture_rect().isEmpty());

    s.window->toggle_video_connection();
    QTRY_COMPARE(view->text(), QStringLiteral("等待连接视频流..."));
    show_page(s, 4);
    show_page(s, 1);
    check("stream gone");

    // A picture smaller than the view, as one decoded before the view grew: the rest is background.
    QPixmap small(120, 80);
    small.fill(Qt::red);
    view->setPixmap(small);
    show_page(s, 4);
    show_page(s, 1);
    QCOMPARE(view->picture_rect().size(), QSize(120, 80));
    const QStringList around = stray_pixels(screen_pixels(s.window.get()), view, small.toImage());
    QVERIFY2(around.isEmpty(), qPrintable(around.join(' ')));
}

void TestVideoPanel::cleanupTestCase()
{
    // As the program does before it exits: a stream worker let go by a closed window may still be ending,
    // and must not run on while the process tears its libraries down.
    QVERIFY2(wait_for_retired_workers(20000),
        qPrintable("still running: " + running_retired_workers().join(", ")));
}

QTEST_MAIN(TestVideoPanel)
#include "test_video_panel.moc"
