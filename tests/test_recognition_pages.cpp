// Live detection on the video page and the picture recognition page, offscreen, with a real Python
// package in the model folder beside this executable and the simulated camera. The package copies the
// picture it is given to result.jpg; a test can make it hold inside myProcess until released, so that
// what happens during a job is seen without relying on timing.
#include "core/recognition/recognition.h"
#include "core/video/video_engine.h"
#include "ui/main_window.h"
#include "ui/pages/pic_page.h"
#include "ui/pages/realtime_data_page.h"
#include "ui/panels/video_panel.h"

#include <QDropEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QtTest>
#include <opencv2/imgcodecs.hpp>

#include "sim_camera.h"
#include "station.h"

namespace {

// The model, data and results folders all sit beside the test executable, so every test in this
// file shares them, and init resets them.
const QString app_dir()
{
    return QCoreApplication::applicationDirPath();
}

QString model_file(const QString &name)
{
    return app_dir() + "/model/" + name;
}

// Behaviour comes from behaviour.json at every call (the script itself is imported once per host). Each
// call appends the picture it was given to calls.txt before anything else.
const QByteArray run_py = R"(import json, os, shutil, time
import configparser

def myProcess():
    config = configparser.ConfigParser()
    config.read('runConfig.ini', encoding='utf-8')
    picture = config['config']['data_path']
    out = os.path.join(os.path.dirname(os.getcwd()), config['config']['result_path'])
    with open('behaviour.json', encoding='utf-8') as f:
        b = json.load(f)
    with open('calls.txt', 'a', encoding='utf-8') as f:
        f.write(picture + '\n')
    if b.get('hold'):
        while not os.path.exists('release'):
            time.sleep(0.02)
        os.remove('release')
    result = os.path.join(out, 'result.jpg')
    if b.get('picture', True):
        shutil.copyfile(picture, result)
    elif os.path.exists(result):
        os.remove(result)
    text = os.path.join(out, 'result.txt')
    if 'text' in b:
        with open(text, 'w', encoding='utf-8') as f:
            f.write(b['text'])
    elif 'raw_text' in b:
        with open(text, 'wb') as f:
            f.write(bytes.fromhex(b['raw_text']))
    elif os.path.exists(text):
        os.remove(text)
    return b.get('return', 'success')
)";

// This creates missing parent folders before writing. On a failed open, QVERIFY returns from this
// helper only.
void write_file(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
}

// behaviour.json is read on every call, so rewriting it changes the next job without restarting
// the host. The keys used are hold, picture, text, raw_text and return.
void behave(const QByteArray &json)
{
    write_file(model_file("behaviour.json"), json);
}

// Returns one entry per myProcess call, holding the data_path it read. It gives an empty list
// while calls.txt does not exist, as after init.
QStringList calls()
{
    QFile f(model_file("calls.txt"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
}

// An empty file named release lets one held myProcess go on. The package deletes the file, so each
// release frees one held call.
void release()
{
    write_file(model_file("release"), "");
}

// The video page's snapshots live in data/ beside the executable. Native separators make these
// paths compare equal to what the package read from runConfig.ini.
QString data_file(const QString &name)
{
    return QDir::toNativeSeparators(app_dir() + "/data/" + name);
}

// This is the result path in the native-separator form the overlay stores.
QString result_picture()
{
    return QDir::toNativeSeparators(app_dir() + "/results/result.jpg");
}

// A window whose stream is connected to the simulated camera (the Wi-Fi step is taken as done).
struct LiveStation : Station
{
    // The constructor shows the window, selects navigation row 1, fills in the simulated camera's
    // address and port, and reports the Wi-Fi connection as made so the stream can start.
    explicit LiveStation(int port)
        : page(window->realtime_data_page())
        , pic(window->pic_page())
    {
        window->resize(1400, 900);
        window->show();
        window->findChild<QListWidget *>("navigation")->setCurrentRow(1);
        window->video_panel()->ip_edit()->setText("127.0.0.1");
        window->video_panel()->port_edit()->setText(QString::number(port));
        window->on_wifi_connected(true, QString());
    }
    ~LiveStation()
    {
        // No job may outlive the test that started it: the next test reuses the one-job slot.
        release();
        for (QThread *worker :
            std::initializer_list<QThread *> { page->detection_thread, pic->recognition_thread })
            if (worker)
                worker->wait(30000);
        QFile::remove(model_file("release"));
    }

    // Single-shot detection once the previous worker has ended (its outcome arrives just before).
    void detect()
    {
        // Waits up to 10 s for the page's previous detection thread to stop before clicking, so
        // the click starts a new job.
        QTRY_VERIFY_WITH_TIMEOUT(!page->detection_thread || !page->detection_thread->isRunning(), 10000);
        page->on_detect_clicked();
    }

    bool streaming() const
    {
        // The stream counts as live once the detect button is enabled and at least one frame has
        // been shown.
        return page->detect_btn->isEnabled() && !page->video_label->pixmap(Qt::ReturnByValue).isNull();
    }

    RealtimeDataPage *page;
    PicPage *pic;
};

// Like a real drag, this sends a drag-enter to the widget's centre and sends the drop only if the
// enter was accepted. A widget that refuses the enter never sees the drop.
void drop(QWidget *target, const QList<QUrl> &urls)
{
    QMimeData data;
    data.setUrls(urls);
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    if (!enter.isAccepted())
        return;
    QDropEvent dropped(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &dropped);
}

QString write_picture(const QString &path, int width, int height)
{
    // Writes a width × height picture of a single colour. The format follows the file extension
    // through imwrite, and the path is returned so calls can be nested.
    cv::imwrite(path.toStdString(), cv::Mat(height, width, CV_8UC3, cv::Scalar(30, 140, 220)));
    return path;
}

} // namespace

class TestRecognitionPages : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void single_shot_detection_shows_result_and_overlay();
    void failed_detection_shows_no_overlay();
    void detection_without_stream();
    void periodic_detection_skips_ticks_and_stops_on_overlay_close();
    void stream_loss_stops_periodic_detection_and_job_still_reports();
    void one_job_across_both_pages();
    void periodic_detection_whose_jobs_fail_can_be_stopped();
    void cancel_on_both_pages();
    void timeout_setting_ends_a_hanging_job();

    void picture_page_runs_a_dropped_file();
    void failing_job_keeps_the_earlier_result();
    void picture_page_refusals();
    void picture_choice_by_dialog_and_unreadable_file();

    void closing_the_window_during_a_job_ends_it();

private:
    // One simulated camera serves every test in this file.
    std::unique_ptr<SimCamera> camera;
    // Holds the pictures written for the picture page and is removed with the test object.
    QTemporaryDir pictures;
};

void TestRecognitionPages::initTestCase()
{
    qputenv("GS_PYTHON", GS_PYTHON);
    QVERIFY(QDir().mkpath(app_dir() + "/model"));
    // Wider than the overlay's 800 × 600 box, so the shown picture is a scaled one.
    camera = std::make_unique<SimCamera>(QStringList { "--width", "1280", "--height", "720", "--fps", "15" });
    // A port above zero is required before any test may connect to the camera.
    QVERIFY(camera->port > 0);
}

void TestRecognitionPages::cleanupTestCase()
{
    camera.reset();
    // The host is stopped last, so no Python child outlives the run.
    stop_recognition_host();
}

void TestRecognitionPages::init()
{
    // Each test starts with a fresh host, no leftover calls or release file, an empty results
    // folder, the test run.py, and a config whose data_path the job replaces.
    stop_recognition_host();
    for (const char *name : { "calls.txt", "release" })
        QFile::remove(model_file(name));
    QDir(app_dir() + "/results").removeRecursively();
    write_file(model_file("run.py"), run_py);
    write_file(model_file("runConfig.ini"), "[config]\ndata_path = none\nresult_path = results\n");
    // By default the package copies the picture and writes "  face x1\n". The pages show this text
    // trimmed.
    behave(R"({"text": "  face x1\n"})");
}

void TestRecognitionPages::single_shot_detection_shows_result_and_overlay()
{
    LiveStation s(camera->port);
    QTRY_VERIFY_WITH_TIMEOUT(s.streaming(), 20000);
    QTest::mouseClick(s.page->detect_btn, Qt::LeftButton);
    // The status changes synchronously on the click, and both buttons stay disabled until the job
    // reports.
    QCOMPARE(s.page->status_label->text(), QStringLiteral("正在检测..."));
    QVERIFY(!s.page->detect_btn->isEnabled());
    QVERIFY(!s.page->realtime_detect_btn->isEnabled());
    // The result text is shown without its surrounding spaces and line end.
    QTRY_COMPARE_WITH_TIMEOUT(
        s.page->status_label->text(), QStringLiteral("检测完成 - 识别结果: face x1"), 30000);

    // The snapshot is a JPEG of the camera's size, and it is what the package was given.
    QCOMPARE(calls(), QStringList { data_file("detect.jpg") });
    // 1280 is the camera's width set by --width, so the snapshot is the full frame, not a scaled
    // one.
    QCOMPARE(cv::imread(data_file("detect.jpg").toStdString()).cols, 1280);
    QVERIFY(s.page->detect_btn->isEnabled());
    QVERIFY(s.page->realtime_detect_btn->isEnabled());

    DetectionOverlay *overlay = s.page->detection_overlay;
    QVERIFY(overlay && overlay->isVisible());
    QCOMPARE(overlay->result_image_path, result_picture());
    // The overlay covers the page exactly.
    QCOMPARE(overlay->geometry(), s.page->rect());
    // The 1280 × 720 snapshot scaled into the 800 × 600 box keeps its aspect ratio: 800 wide and
    // 720 × 800 / 1280 = 450 high.
    QCOMPARE(overlay->result_label->pixmap(Qt::ReturnByValue).size(), QSize(800, 450));

    // The overlay follows the page's size.
    s.window->resize(1200, 800);
    QTRY_COMPARE(overlay->geometry(), s.page->rect());

    // A second result replaces the overlay; closing it outside periodic detection leaves the status.
    QTest::mouseClick(overlay->close_btn, Qt::LeftButton);
    QVERIFY(!overlay->isVisible());
    QCOMPARE(s.page->status_label->text(), QStringLiteral("检测完成 - 识别结果: face x1"));
    // Text made only of spaces and line ends reads as "no target found".
    behave(R"({"text": " \n "})");
    s.detect();
    QTRY_COMPARE_WITH_TIMEOUT(
        s.page->status_label->text(), QStringLiteral("检测完成 - 未检测到目标物品"), 30000);
    // A new overlay object is made rather than the closed one being reused.
    QVERIFY(s.page->detection_overlay != overlay);
    QVERIFY(s.page->detection_overlay->isVisible());
}

void TestRecognitionPages::failed_detection_shows_no_overlay()
{
    LiveStation s(camera->port);
    QTRY_VERIFY_WITH_TIMEOUT(s.streaming(), 20000);

    // Success reported without a picture, then a package that says something other than "success".
    behave(R"({"picture": false})");
    s.detect();
    QTRY_COMPARE_WITH_TIMEOUT(
        s.page->status_label->text(), QStringLiteral("检测失败: 错误：结果图片未生成"), 30000);
    // A failed job shows no overlay, and both buttons are enabled again.
    QVERIFY(!s.page->detection_overlay);
    QVERIFY(s.page->detect_btn->isEnabled());
    QVERIFY(s.page->realtime_detect_btn->isEnabled());

    behave(R"({"return": "SUCCESS"})");
    s.detect();
    QTRY_COMPARE_WITH_TIMEOUT(
        s.page->status_label->text(), QStringLiteral("检测失败: 识别失败: SUCCESS"), 30000);
    QVERIFY(!s.page->detection_overlay);

    // Success without result.txt, and with one that is not UTF-8.
    behave(R"({})");
    s.detect();
    QTRY_COMPARE_WITH_TIMEOUT(
        s.page->status_label->text(), QStringLiteral("检测完成 - 未找到结果文件"), 30000);
    // A missing result.txt still counts as a completion, and an overlay is shown for the picture.
    QVERIFY(s.page->detection_overlay);
    behave(R"({"raw_text": "e4bda0ff"})");
    s.detect();
    // Only the prefix is checked. The decoder's message after it is not fixed.
    QTRY_VERIFY_WITH_TIMEOUT(
        s.page->status_label->text().startsWith(QStringLiteral("检测完成 - 读取结果失败: ")), 30000);
}

void TestRecognitionPages::detection_without_stream()
{
    // A plain Station has no stream connected.
    Station s;
    RealtimeDataPage *page = s.window->realtime_data_page();
    page->on_detect_clicked();
    QCOMPARE(page->status_label->text(), QStringLiteral("视频流未连接"));
    // The button is enabled by hand so the click reaches the page's handler.
    page->realtime_detect_btn->setEnabled(true);
    page->realtime_detect_btn->click();
    QCOMPARE(page->status_label->text(), QStringLiteral("视频流未连接"));
    // The refused start leaves the button unchecked, creates no timer and starts no job.
    QVERIFY(!page->realtime_detect_btn->isChecked());
    QVERIFY(!page->is_realtime_detecting);
    QVERIFY(!page->realtime_timer);
    QVERIFY(calls().isEmpty());
}

void TestRecognitionPages::periodic_detection_skips_ticks_and_stops_on_overlay_close()
{
    LiveStation s(camera->port);
    QTRY_VERIFY_WITH_TIMEOUT(s.streaming(), 20000);
    behave(R"({"hold": true, "text": "car"})");

    // The first job starts at once, not after the first 5 s.
    QTest::mouseClick(s.page->realtime_detect_btn, Qt::LeftButton);
    QVERIFY(s.page->is_realtime_detecting);
    QVERIFY(s.page->realtime_detect_btn->isChecked());
    QVERIFY(s.page->realtime_detect_btn->isEnabled());
    QVERIFY(s.page->realtime_timer && s.page->realtime_timer->isActive());
    // Later jobs are requested every 5000 ms.
    QCOMPARE(s.page->realtime_timer->interval(), 5000);
    QCOMPARE(s.page->status_label->text(), QStringLiteral("正在检测..."));
    QTRY_COMPARE_WITH_TIMEOUT(calls().size(), 1, 30000);
    QCOMPARE(calls().first(), data_file("detect_realtime.jpg"));

    // Ticks during the job change nothing: no snapshot, no second job.
    const QDateTime written = QFileInfo(data_file("detect_realtime.jpg")).lastModified();
    // The short wait comes before the forced ticks. The unchanged modification time afterwards
    // shows no new snapshot was written.
    QTest::qWait(50);
    s.page->on_realtime_detect_timer();
    s.page->on_realtime_detect_timer();
    QTest::qWait(300);
    QCOMPARE(QFileInfo(data_file("detect_realtime.jpg")).lastModified(), written);
    QCOMPARE(calls().size(), 1);
    // While the job is held, the status shows the worker's third step.
    QCOMPARE(s.page->status_label->text(), QStringLiteral("正在识别图像..."));

    release();
    QTRY_COMPARE_WITH_TIMEOUT(
        s.page->status_label->text(), QStringLiteral("检测完成 - 识别结果: car"), 30000);
    QVERIFY(s.page->detection_overlay && s.page->detection_overlay->isVisible());
    // Between jobs: single-shot allowed, the periodic button stays checked, ready to stop it.
    QVERIFY(s.page->detect_btn->isEnabled());
    QVERIFY(s.page->realtime_detect_btn->isEnabled());
    QVERIFY(s.page->realtime_detect_btn->isChecked());

    // The next tick after the job starts the next job.
    QTRY_VERIFY_WITH_TIMEOUT(!s.page->detection_thread->isRunning(), 10000);
    s.page->on_realtime_detect_timer();
    QTRY_COMPARE_WITH_TIMEOUT(calls().size(), 2, 30000);

    // Closing the overlay stops periodic detection; the running job still ends and shows its result.
    s.page->detection_overlay->close_overlay();
    QCOMPARE(s.page->status_label->text(), QStringLiteral("实时检测已停止"));
    QVERIFY(!s.page->is_realtime_detecting);
    QVERIFY(!s.page->realtime_timer);
    QVERIFY(!s.page->realtime_detect_btn->isChecked());
    QVERIFY(s.page->realtime_detect_btn->isEnabled());
    // The closed overlay is remembered so the test can check that the result opens a new one.
    DetectionOverlay *closed = s.page->detection_overlay;
    release();
    QTRY_COMPARE_WITH_TIMEOUT(
        s.page->status_label->text(), QStringLiteral("检测完成 - 识别结果: car"), 30000);
    QVERIFY(s.page->detection_overlay != closed && s.page->detection_overlay->isVisible());
    s.page->on_realtime_detect_timer(); // a stray tick after the stop does nothing
    QTest::qWait(300);
    QCOMPARE(calls().size(), 2);
}

void TestRecognitionPages::stream_loss_stops_periodic_detection_and_job_still_reports()
{
    LiveStation s(camera->port);
    QTRY_VERIFY_WITH_TIMEOUT(s.streaming(), 20000);
    behave(R"({"hold": true, "text": "tree"})");
    QTest::mouseClick(s.page->realtime_detect_btn, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(calls().size(), 1, 30000);

    s.window->toggle_video_connection(); // the operator disconnects the stream
    QCOMPARE(s.page->status_label->text(), QStringLiteral("实时检测已停止"));
    QVERIFY(!s.page->is_realtime_detecting);
    QVERIFY(!s.page->realtime_detect_btn->isChecked());
    // Without a stream both buttons are disabled, and they stay disabled after the held job
    // reports.
    QVERIFY(!s.page->realtime_detect_btn->isEnabled());
    QVERIFY(!s.page->detect_btn->isEnabled());

    release();
    QTRY_COMPARE_WITH_TIMEOUT(
        s.page->status_label->text(), QStringLiteral("检测完成 - 识别结果: tree"), 30000);
    QVERIFY(s.page->detection_overlay && s.page->detection_overlay->isVisible());
    QVERIFY(!s.page->detect_btn->isEnabled());
    QVERIFY(!s.page->realtime_detect_btn->isEnabled());
}

void TestRecognitionPages::one_job_across_both_pages()
{
    LiveStation s(camera->port);
    QTRY_VERIFY_WITH_TIMEOUT(s.streaming(), 20000);
    const QString picture = write_picture(pictures.filePath("a.png"), 64, 48);
    s.pic->set_selected_image(picture);
    behave(R"({"hold": true, "text": "x"})");

    // The picture page's job runs: the video page is refused with a clear status and starts nothing.
    s.pic->on_start_recognition();
    QTRY_COMPARE_WITH_TIMEOUT(calls().size(), 1, 30000);
    s.detect();
    // The refused video page shows busy_text, keeps its detect button enabled and creates no
    // thread.
    QCOMPARE(s.page->status_label->text(), RecognitionThread::busy_text());
    QVERIFY(s.page->detect_btn->isEnabled());
    QVERIFY(!s.page->detection_thread);
    release();
    QTRY_COMPARE_WITH_TIMEOUT(s.pic->status_label->text(), QStringLiteral("识别完成"), 30000);
    // The picture thread must stop before the reverse check, or the video page would be refused
    // again.
    QTRY_VERIFY_WITH_TIMEOUT(!s.pic->recognition_thread->isRunning(), 10000);

    // And the other way round.
    s.detect();
    QTRY_COMPARE_WITH_TIMEOUT(calls().size(), 2, 30000);
    s.pic->on_start_recognition();
    // The refused picture page keeps its controls enabled and starts nothing.
    QCOMPARE(s.pic->status_label->text(), RecognitionThread::busy_text());
    QVERIFY(s.pic->recognize_btn->isEnabled());
    QVERIFY(s.pic->original_image_label->isEnabled());
    release();
    QTRY_COMPARE_WITH_TIMEOUT(s.page->status_label->text(), QStringLiteral("检测完成 - 识别结果: x"), 30000);
    // After a short wait the count is still 2, so the refused picture job never reached the
    // package.
    QTest::qWait(200);
    QCOMPARE(calls().size(), 2);
}

void TestRecognitionPages::periodic_detection_whose_jobs_fail_can_be_stopped()
{
    LiveStation s(camera->port);
    QTRY_VERIFY_WITH_TIMEOUT(s.streaming(), 20000);
    // Returning "SUCCESS" makes every periodic job fail once it is released.
    behave(R"({"hold": true, "return": "SUCCESS"})");
    QTest::mouseClick(s.page->realtime_detect_btn, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(calls().size(), 1, 30000);
    // Stoppable while a job runs, and after it failed (no overlay appears to stop it from).
    QVERIFY(s.page->realtime_detect_btn->isEnabled());
    release();
    QTRY_COMPARE_WITH_TIMEOUT(
        s.page->status_label->text(), QStringLiteral("检测失败: 识别失败: SUCCESS"), 30000);
    QVERIFY(!s.page->detection_overlay);
    QVERIFY(s.page->realtime_detect_btn->isEnabled());
    // Clicking the checked button again stops periodic detection.
    QTest::mouseClick(s.page->realtime_detect_btn, Qt::LeftButton);
    QCOMPARE(s.page->status_label->text(), QStringLiteral("实时检测已停止"));
    QVERIFY(!s.page->is_realtime_detecting);
    QVERIFY(!s.page->realtime_timer);
    QVERIFY(!s.page->realtime_detect_btn->isChecked());
}

void TestRecognitionPages::cancel_on_both_pages()
{
    LiveStation s(camera->port);
    QTRY_VERIFY_WITH_TIMEOUT(s.streaming(), 20000);
    behave(R"({"hold": true, "text": "x"})"); // never released: only the cancel ends these jobs
    // Both cancel buttons stay hidden until a job is running.
    QVERIFY(s.page->cancel_btn->isHidden());
    QVERIFY(s.pic->cancel_btn->isHidden());

    s.detect();
    QTRY_COMPARE_WITH_TIMEOUT(calls().size(), 1, 30000);
    QVERIFY(!s.page->cancel_btn->isHidden());
    QCOMPARE(s.page->cancel_btn->text(), QStringLiteral("取消识别"));
    s.page->cancel_btn->click();
    // After the cancel the status reads "检测已取消". The button is hidden again and no overlay
    // appears.
    QTRY_COMPARE_WITH_TIMEOUT(s.page->status_label->text(), QStringLiteral("检测已取消"), 30000);
    QVERIFY(s.page->cancel_btn->isHidden());
    QVERIFY(s.page->detect_btn->isEnabled());
    QVERIFY(!s.page->detection_overlay);

    s.pic->set_selected_image(write_picture(pictures.filePath("cancel.png"), 32, 24));
    s.pic->on_start_recognition();
    QTRY_COMPARE_WITH_TIMEOUT(calls().size(), 2, 30000);
    QVERIFY(!s.pic->cancel_btn->isHidden());
    QCOMPARE(s.pic->cancel_btn->text(), QStringLiteral("取消识别"));
    s.pic->cancel_btn->click();
    QTRY_COMPARE_WITH_TIMEOUT(s.pic->status_label->text(), QStringLiteral("识别已取消"), 30000);
    // A cancel raises no message box.
    QVERIFY(s.boxes.isEmpty());
    QVERIFY(s.pic->cancel_btn->isHidden());
    QVERIFY(s.pic->recognize_btn->isEnabled());

    // The next job runs in a new host.
    QTRY_VERIFY_WITH_TIMEOUT(!s.pic->recognition_thread->isRunning(), 10000);
    behave(R"({"text": "after"})");
    s.pic->on_start_recognition();
    QTRY_COMPARE_WITH_TIMEOUT(s.pic->status_label->text(), QStringLiteral("识别完成"), 30000);
    QCOMPARE(s.pic->result_text_label->text(), QStringLiteral("after"));
}

void TestRecognitionPages::timeout_setting_ends_a_hanging_job()
{
    // The settings text sets a 2 s recognition timeout. The held job is ended by it and reported
    // as a single warning box.
    Station s(R"({"recognition": {"timeout_s": 2}})");
    behave(R"({"hold": true})");
    s.window->pic_page()->set_selected_image(write_picture(pictures.filePath("slow.png"), 20, 20));
    s.window->pic_page()->on_start_recognition();
    QTRY_COMPARE_WITH_TIMEOUT(
        s.boxes, QStringList { "warning|识别失败|错误：识别超时 (超过 2 秒)，已结束识别进程" }, 30000);
    // One call only: the timed-out job is not retried.
    QCOMPARE(calls().size(), 1);
}

void TestRecognitionPages::picture_page_runs_a_dropped_file()
{
    Station s;
    PicPage *pic = s.window->pic_page();
    s.window->resize(1400, 900);
    s.window->show();
    s.window->findChild<QListWidget *>("navigation")->setCurrentRow(4);
    // With no picture chosen, the recognise button is disabled.
    QVERIFY(!pic->recognize_btn->isEnabled());
    const QString first = write_picture(pictures.filePath("first shot.png"), 640, 480);
    const QString second = write_picture(pictures.filePath("second.png"), 32, 32);

    // Something that is not a local file is ignored; of three files only the first counts.
    drop(pic->original_image_label, { QUrl("https://example.com/a.png") });
    QVERIFY(pic->selected_image_path.isEmpty());
    drop(pic->original_image_label,
        { QUrl::fromLocalFile(first), QUrl::fromLocalFile(second), QUrl::fromLocalFile(second) });
    QCOMPARE(pic->selected_image_path, first);
    QVERIFY(pic->recognize_btn->isEnabled());
    const QSize preview = pic->original_image_label->pixmap(Qt::ReturnByValue).size();
    QVERIFY(!preview.isEmpty());
    // 640 × 480 is 4:3, so width × 3 equals height × 4 within a rounding margin of 4. For example,
    // a 400 × 300 preview gives 1200 on both sides.
    QVERIFY(qAbs(preview.width() * 3 - preview.height() * 4) <= 4); // aspect kept
    QVERIFY(preview.width() <= pic->original_image_label->width());

    behave(R"({"hold": true, "text": "person x2\n"})");
    QTest::mouseClick(pic->recognize_btn, Qt::LeftButton);
    // The first status is set synchronously by the click. The worker's step text follows once the
    // job is running.
    QCOMPARE(pic->status_label->text(), QStringLiteral("正在启动识别任务..."));
    QTRY_COMPARE_WITH_TIMEOUT(pic->status_label->text(), QStringLiteral("正在识别图像..."), 30000);
    QVERIFY(!pic->recognize_btn->isEnabled());
    QVERIFY(!pic->original_image_label->isEnabled());
    // A drop while the job runs is refused.
    drop(pic->original_image_label, { QUrl::fromLocalFile(second) });
    QCOMPARE(pic->selected_image_path, first);

    release();
    QTRY_COMPARE_WITH_TIMEOUT(pic->status_label->text(), QStringLiteral("识别完成"), 30000);
    // The package received the first dropped file, in native separators.
    QCOMPARE(calls(), QStringList { QDir::toNativeSeparators(first) });
    QCOMPARE(pic->result_text_label->text(), QStringLiteral("person x2"));
    QVERIFY(!pic->result_image_label->pixmap(Qt::ReturnByValue).isNull());
    QVERIFY(pic->recognize_btn->isEnabled());
    QVERIFY(pic->original_image_label->isEnabled());
    QVERIFY(s.boxes.isEmpty());
}

void TestRecognitionPages::failing_job_keeps_the_earlier_result()
{
    Station s;
    PicPage *pic = s.window->pic_page();
    // A 100 × 50 JPEG is written. Text made only of spaces and a line end becomes "未检测到目标物品".
    pic->set_selected_image(write_picture(pictures.filePath("b.jpg"), 100, 50));
    behave(R"({"text": "  \n"})");
    pic->on_start_recognition();
    QTRY_COMPARE_WITH_TIMEOUT(pic->status_label->text(), QStringLiteral("识别完成"), 30000);
    QCOMPARE(pic->result_text_label->text(), QStringLiteral("未检测到目标物品"));
    const QImage shown = pic->result_image_label->pixmap(Qt::ReturnByValue).toImage();
    QVERIFY(!shown.isNull());

    // Each case holds the behaviour to set, the one message box expected as "kind|title|text", and
    // the status left showing.
    struct Case
    {
        QByteArray behaviour;
        QString box;
        QString status;
    };
    // For both failures the status stays on the last progress step, and the earlier result text
    // and picture remain.
    const Case cases[] = {
        { R"({"return": "success\n"})", "warning|识别失败|识别失败: success\n", "正在识别图像..." },
        { R"({"return": "maybe", "text": "other"})", "warning|识别失败|识别失败: maybe", "正在识别图像..." },
    };
    for (const Case &c : cases) {
        s.boxes.clear();
        behave(c.behaviour);
        // The previous worker must have stopped before the next start, or the page would be
        // refused as busy.
        QTRY_VERIFY_WITH_TIMEOUT(!pic->recognition_thread->isRunning(), 10000);
        pic->on_start_recognition();
        QTRY_COMPARE_WITH_TIMEOUT(s.boxes, QStringList { c.box }, 30000);
        QCOMPARE(pic->status_label->text(), c.status);
        QCOMPARE(pic->result_text_label->text(), QStringLiteral("未检测到目标物品"));
        // The shown result picture is exactly the one from the successful run.
        QCOMPARE(pic->result_image_label->pixmap(Qt::ReturnByValue).toImage(), shown);
        QVERIFY(pic->recognize_btn->isEnabled());
    }

    // A failure raised in the job: the status is the worker's failure text.
    s.boxes.clear();
    // Removing run.py and stopping the host forces the next job to load the package again, which
    // then fails on the missing file.
    QFile::remove(model_file("run.py"));
    stop_recognition_host();
    QTRY_VERIFY_WITH_TIMEOUT(!pic->recognition_thread->isRunning(), 10000);
    pic->on_start_recognition();
    const QString missing = "未找到run.py文件: " + QDir::toNativeSeparators(model_file("run.py"));
    QTRY_COMPARE_WITH_TIMEOUT(s.boxes, QStringList { "warning|识别失败|错误：" + missing }, 30000);
    // The status uses the "识别过程出错: " prefix with the same message, without "错误：".
    QCOMPARE(pic->status_label->text(), "识别过程出错: " + missing);
    QCOMPARE(pic->result_text_label->text(), QStringLiteral("未检测到目标物品"));
}

void TestRecognitionPages::picture_page_refusals()
{
    Station s;
    PicPage *pic = s.window->pic_page();
    pic->on_start_recognition();
    // Starting with no picture chosen gives only a warning box.
    QCOMPARE(s.boxes, QStringList { "warning|警告|请先选择图片" });

    pic->set_selected_image(write_picture(pictures.filePath("c.png"), 20, 20));
    // With the config removed, the page refuses before creating any thread.
    QVERIFY(QFile::remove(model_file("runConfig.ini")));
    s.boxes.clear();
    pic->on_start_recognition();
    QCOMPARE(s.boxes,
        QStringList {
            "critical|错误|配置文件不存在: " + QDir::toNativeSeparators(model_file("runConfig.ini")) });
    QVERIFY(pic->recognize_btn->isEnabled());
    QVERIFY(pic->original_image_label->isEnabled());
    QCOMPARE(pic->status_label->text(), QStringLiteral("就绪"));
    // No worker was created, so recognition_thread stays null.
    QVERIFY(!pic->recognition_thread);
}

void TestRecognitionPages::picture_choice_by_dialog_and_unreadable_file()
{
    Station s;
    PicPage *pic = s.window->pic_page();
    s.window->resize(1400, 900);
    s.window->show();
    s.window->findChild<QListWidget *>("navigation")->setCurrentRow(4);
    QString answer;
    QStringList asked;
    // The file dialog is replaced by a lambda that records the title, folder and filter and
    // returns `answer`. An empty answer stands for a cancelled dialog.
    dialogs::set_file_answerer([&](const QString &title, const QString &folder, const QString &filter) {
        asked << title << folder << filter;
        return answer;
    });

    // A press (not a release) opens the dialog; a cancelled dialog changes nothing.
    QTest::mousePress(pic->original_image_label, Qt::LeftButton);
    QCOMPARE(asked, (QStringList { "选择图片", "", "图片文件 (*.jpg *.jpeg *.png *.bmp);;所有文件 (*.*)" }));
    QVERIFY(pic->selected_image_path.isEmpty());
    QVERIFY(!pic->recognize_btn->isEnabled());
    QTest::mouseRelease(pic->original_image_label, Qt::LeftButton);
    QTest::mousePress(pic->original_image_label, Qt::RightButton);
    // Neither the release nor the right-button press opened the dialog again, so only the three
    // entries of the first call remain.
    QCOMPARE(asked.size(), 3);

    answer = write_picture(pictures.filePath("d.png"), 200, 100);
    QTest::mousePress(pic->original_image_label, Qt::LeftButton);
    // A non-empty answer selects the file at once.
    QCOMPARE(pic->selected_image_path, answer);
    const QImage preview = pic->original_image_label->pixmap(Qt::ReturnByValue).toImage();
    QVERIFY(!preview.isNull());

    // A file that is no picture is still selected; the preview keeps the former picture.
    const QString text_file = pictures.filePath("notes.txt");
    write_file(text_file, "not a picture");
    // The text file is accepted as the selection and enables the button, even though no preview
    // can be made from it.
    pic->set_selected_image(text_file);
    QCOMPARE(pic->selected_image_path, text_file);
    QCOMPARE(pic->original_image_label->pixmap(Qt::ReturnByValue).toImage(), preview);
    QVERIFY(pic->recognize_btn->isEnabled());
    // A path where nothing exists is ignored.
    pic->set_selected_image(pictures.filePath("gone.png"));
    QCOMPARE(pic->selected_image_path, text_file);
}

void TestRecognitionPages::closing_the_window_during_a_job_ends_it()
{
    const QString picture = write_picture(pictures.filePath("e.png"), 20, 20);
    behave(R"({"hold": true})"); // never released: only the end of the Python child ends such a job
    // Selects the picture and starts the job, keeping the worker in a QPointer that turns null
    // when the worker is deleted. It then waits for the call count to grow by one, which shows
    // myProcess is held.
    const auto start_held_job = [&](Station &s, QPointer<ImageRecognitionThread> &worker) {
        const int before = calls().size();
        s.window->pic_page()->set_selected_image(picture);
        s.window->pic_page()->on_start_recognition();
        worker = s.window->pic_page()->recognition_thread;
        QTRY_COMPARE_WITH_TIMEOUT(calls().size(), before + 1, 30000);
    };

    // Closing the window ends the job at once.
    auto s = std::make_unique<Station>();
    QPointer<ImageRecognitionThread> worker;
    start_held_job(*s, worker);
    QVERIFY(worker && worker->isRunning());
    // Closing the window must end the held job within 20 s.
    s->window->close();
    QVERIFY(worker->wait(20000));
    // The station is destroyed only after its worker has finished.
    s.reset();

    // A page that goes while its job runs leaves the worker running on its own until the job ends.
    s = std::make_unique<Station>();
    start_held_job(*s, worker);
    // Only the window is destroyed. The held worker keeps running.
    s->window.reset();
    QVERIFY(worker && worker->isRunning());
    // Stopping the host ends the held Python child, so the retired worker can finish.
    stop_recognition_host();
    QVERIFY2(wait_for_retired_workers(20000),
        qPrintable("still running: " + running_retired_workers().join(", ")));
    // The QPointer turning null shows that the retired worker was deleted after it ended.
    QTRY_VERIFY(!worker);

    // The slot is free again and the next job starts a new host.
    behave(R"({"text": "again"})");
    // A fresh station's job succeeds, so the slot was freed and a new host was started.
    s = std::make_unique<Station>();
    s->window->pic_page()->set_selected_image(picture);
    s->window->pic_page()->on_start_recognition();
    QTRY_COMPARE_WITH_TIMEOUT(s->window->pic_page()->status_label->text(), QStringLiteral("识别完成"), 30000);
    QCOMPARE(s->window->pic_page()->result_text_label->text(), QStringLiteral("again"));
}

QTEST_MAIN(TestRecognitionPages)
#include "test_recognition_pages.moc"
