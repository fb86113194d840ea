// The voice page in an offscreen window: a scripted recognizer and microphone behind the real worker,
// and the flight link open to a real pseudo-terminal peer, so a spoken keyword is followed all the way
// to the bytes the aircraft receives.
#include "core/link/protocol.h"
#include "ui/main_window.h"
#include "ui/pages/home_page.h"
#include "ui/pages/voice_page.h"
#include "ui/panels/status_panel.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryFile>
#include <QTextBlock>
#include <QTextEdit>
#include <QtTest>

#include <cstdio>
#include <unistd.h>

#include "capture_fd.h"
#include "pty_peer.h"
#include "scripted_speech.h"
#include "station.h"

namespace {

void connect_link(Station &s, const QString &device)
{
    s.window->home_page()->port_combo->clear();
    s.window->home_page()->port_combo->setEditText(device);
    s.window->toggle_serial_connection();
}

QStringList log_lines(const VoicePage *page)
{
    return page->result_text->toPlainText().split('\n');
}

// The colour the paragraph holding `line` is drawn in, or an invalid colour when there is no such line.
QColor line_color(const VoicePage *page, const QString &line)
{
    for (QTextBlock b = page->result_text->document()->begin(); b.isValid(); b = b.next()) {
        if (b.text() == line && b.begin() != b.end())
            return b.begin().fragment().charFormat().foreground().color();
    }
    return QColor();
}

QString status_color(const VoicePage *page)
{
    static const QRegularExpression color(QStringLiteral("(?:^|[; ])color: (#[0-9A-Fa-f]+)"));
    return color.match(page->status_label->styleSheet()).captured(1);
}

} // namespace

class TestVoicePage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void keywords_data();
    void keywords();
    void error_reports_are_logged_and_never_matched();
    void keyword_while_the_link_is_down();
    void status_colours_and_buttons();
    void destroying_the_window_stops_the_worker();
    void stop_lets_go_of_a_busy_worker_at_once();
};

void TestVoicePage::initTestCase()
{
    // The live video page needs a model folder beside the executable; the voice page looks for its
    // speech model folder there too (the scripted library loads any folder).
    QVERIFY(QDir().mkpath(QCoreApplication::applicationDirPath() + "/model"));
    QVERIFY(QDir().mkpath(QCoreApplication::applicationDirPath() + "/vosk-model-small-cn-0.22"));
}

void TestVoicePage::keywords_data()
{
    QTest::addColumn<QString>("spoken");
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<QString>("echo");
    QTest::addColumn<QByteArray>("sent");
    const QByteArray takeoff = ProtocolParser::create_takeoff_command();
    QTest::newRow("飞行") << "飞行"
                          << "飞行"
                          << "起飞" << takeoff;
    QTest::newRow("降落") << "降落"
                          << "降落"
                          << "降落" << ProtocolParser::create_landing_command();
    QTest::newRow("前进") << "前进"
                          << "前进"
                          << "前进" << QByteArray("A");
    QTest::newRow("后退") << "后退"
                          << "后退"
                          << "后退" << QByteArray("E");
    QTest::newRow("左转") << "左转"
                          << "左转"
                          << "左行" << QByteArray("G");
    QTest::newRow("右转") << "右转"
                          << "右转"
                          << "右行" << QByteArray("C");
    QTest::newRow("上升") << "上升"
                          << "上升"
                          << "上升" << QByteArray("\x18");
    QTest::newRow("下降") << "下降"
                          << "下降"
                          << "下降" << QByteArray("\x19");
    // The table's order decides, not the position in the sentence; a keyword inside a phrase counts.
    QTest::newRow("landing before flying") << "降落 飞行"
                                           << "飞行"
                                           << "起飞" << takeoff;
    QTest::newRow("climb and descend") << "下降 上升下降"
                                       << "上升"
                                       << "上升" << QByteArray("\x18");
    QTest::newRow("inside a phrase") << "请 向左转弯 一下"
                                     << "左转"
                                     << "左行" << QByteArray("G");
}

void TestVoicePage::keywords()
{
    QFETCH(QString, spoken);
    QFETCH(QString, keyword);
    QFETCH(QString, echo);
    QFETCH(QByteArray, sent);

    PtyPeer peer;
    ScriptedSpeech speech;
    Station s;
    VoicePage *page = s.window->voice_page();
    connect_link(s, peer.device());
    QTRY_COMPARE(s.window->status_panel()->status_label()->text(), QStringLiteral("● 已连接"));

    QTest::mouseClick(page->start_btn, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(page->status_label->text(), QStringLiteral("● 正在监听语音..."), 10000);
    speech.script.queue("hum"); // no utterance: nothing logged or sent
    speech.script.queue(QStringLiteral(R"({"text": "%1"})").arg(spoken).toUtf8());

    const QString echo_line = QStringLiteral("[指令] 检测到\"%1\"，发送%2指令").arg(keyword, echo);
    QTRY_COMPARE_WITH_TIMEOUT(log_lines(page), (QStringList { "[识别] " + spoken, echo_line }), 10000);
    QCOMPARE(line_color(page, echo_line), QColor(Qt::blue));
    QCOMPARE(line_color(page, "[识别] " + spoken), QColor(Qt::black));
    QByteArray received;
    for (const auto &r : peer.read_bytes(sent.size(), 5000))
        received += r.bytes;
    QCOMPARE(received, sent);
    QCOMPARE(peer.drain(200), QByteArray()); // exactly one command
    QVERIFY(s.boxes.isEmpty());
}

void TestVoicePage::error_reports_are_logged_and_never_matched()
{
    PtyPeer peer;
    ScriptedSpeech speech;
    speech.script.fail_at = "model";
    speech.script.fail_text = "无法从该目录加载语音模型: /opt/飞行 前进/vosk-model-small-cn-0.22";
    Station s;
    VoicePage *page = s.window->voice_page();
    connect_link(s, peer.device());
    QTRY_COMPARE(s.window->status_panel()->status_label()->text(), QStringLiteral("● 已连接"));

    page->on_start_clicked();
    const QString message = "初始化错误: " + speech.script.fail_text;
    QTRY_COMPARE_WITH_TIMEOUT(log_lines(page), QStringList { "[识别] [错误] " + message }, 10000);
    QCOMPARE(page->status_label->text(), "● " + message);
    QCOMPARE(status_color(page), QStringLiteral("#f44336"));
    QCOMPARE(peer.drain(300), QByteArray());
    // The run ended by itself; the buttons stay as listening until the operator stops.
    QTRY_VERIFY(!page->recognition_thread->isRunning());
    QVERIFY(!page->start_btn->isEnabled());
    QVERIFY(page->stop_btn->isEnabled());
    page->on_stop_clicked();
    QCOMPARE(page->status_label->text(), QStringLiteral("● 已停止"));
    QCOMPARE(status_color(page), QStringLiteral("#666"));
    QVERIFY(page->start_btn->isEnabled());
    QVERIFY(!page->stop_btn->isEnabled());
    QVERIFY(!page->recognition_thread);
}

void TestVoicePage::keyword_while_the_link_is_down()
{
    ScriptedSpeech speech;
    Station s;
    VoicePage *page = s.window->voice_page();
    page->on_start_clicked();
    speech.script.queue(R"({"text": "降落"})");
    const QString echo_line = QStringLiteral("[指令] 检测到\"降落\"，发送降落指令");
    QTRY_COMPARE_WITH_TIMEOUT(log_lines(page), (QStringList { "[识别] 降落", echo_line }), 10000);
    QCOMPARE(s.boxes, QStringList { "warning|警告|串口未连接" });

    // Without a window the echo is still shown and nothing is sent.
    VoicePage alone;
    alone.on_text_recognized("前进");
    QCOMPARE(log_lines(&alone), (QStringList { "[识别] 前进", "[指令] 检测到\"前进\"，发送前进指令" }));
    QCOMPARE(s.boxes.size(), 1);
}

void TestVoicePage::status_colours_and_buttons()
{
    ScriptedSpeech speech;
    Station s;
    VoicePage *page = s.window->voice_page();
    QCOMPARE(page->status_label->text(), QStringLiteral("● 未启动"));
    QVERIFY(page->start_btn->isEnabled());
    QVERIFY(!page->stop_btn->isEnabled());

    // The colour follows what the worker says the status is, never the status's words: a failure that
    // does not say 错误 is still red, and a text that says 错误 while loading is not.
    using Status = VoiceRecognitionThread::Status;
    struct Case
    {
        const char *status;
        Status kind;
        const char *color;
    };
    for (const Case &c : { Case { "正在加载模型...", Status::loading, "#666" },
             Case { "正在监听语音...", Status::listening, "#4CAF50" },
             Case { "识别错误: Device read failed", Status::failed, "#f44336" },
             Case { "已停止", Status::stopped, "#666" },
             Case { "无法创建语音识别器", Status::failed, "#f44336" },
             Case { "错误 in a model name", Status::loading, "#666" } }) {
        page->on_status_changed(QString::fromUtf8(c.status), c.kind);
        QCOMPARE(page->status_label->text(), "● " + QString::fromUtf8(c.status));
        QCOMPARE(status_color(page), QString::fromLatin1(c.color));
        QVERIFY(page->status_label->styleSheet().contains("font-size: 16px; font-weight: bold;"));
    }
    QVERIFY(page->result_text->toPlainText().isEmpty());
    // A run that cannot start leaves its reason among the results too, where no keyword in it is matched.
    page->on_status_changed(
        "错误：模型路径不存在: /飞行\n请确保vosk模型已下载到项目目录", Status::start_failed);
    QCOMPARE(status_color(page), QStringLiteral("#f44336"));
    QCOMPARE(log_lines(page),
        (QStringList { "[识别] [错误] 错误：模型路径不存在: /飞行", "请确保vosk模型已下载到项目目录" }));
    QTest::mouseClick(page->clear_btn, Qt::LeftButton);

    // Start, clear while listening (the run goes on), stop: one worker per run, let go on stop.
    page->on_start_clicked();
    QVERIFY(!page->start_btn->isEnabled());
    QVERIFY(page->stop_btn->isEnabled());
    QPointer<VoiceRecognitionThread> first = page->recognition_thread;
    QTRY_COMPARE_WITH_TIMEOUT(page->status_label->text(), QStringLiteral("● 正在监听语音..."), 10000);
    speech.script.queue(R"({"text": "你好"})");
    QTRY_COMPARE_WITH_TIMEOUT(log_lines(page), QStringList { "[识别] 你好" }, 10000);
    QTest::mouseClick(page->clear_btn, Qt::LeftButton);
    QCOMPARE(page->result_text->toPlainText(), QString());
    speech.script.queue(R"({"text": "再见"})");
    QTRY_COMPARE_WITH_TIMEOUT(log_lines(page), QStringList { "[识别] 再见" }, 10000);

    QTest::mouseClick(page->stop_btn, Qt::LeftButton);
    QVERIFY(!page->recognition_thread);
    QVERIFY(page->start_btn->isEnabled());
    QVERIFY(!page->stop_btn->isEnabled());
    // The page lets go at once; the worker closes the microphone on its way out, once.
    QTRY_COMPARE(speech.script.get(&SpeechScript::close_calls), 1);
    // The worker's own late "已停止" still arrives and is shown in grey.
    QTRY_COMPARE(page->status_label->text(), QStringLiteral("● 已停止"));
    QTRY_VERIFY(!first); // released once its thread ended
}

void TestVoicePage::destroying_the_window_stops_the_worker()
{
    ScriptedSpeech speech;
    auto s = std::make_unique<Station>();
    VoicePage *page = s->window->voice_page();
    page->on_start_clicked();
    QTRY_COMPARE_WITH_TIMEOUT(speech.script.get(&SpeechScript::reads), 1, 10000); // blocked in a read
    QPointer<VoiceRecognitionThread> worker = page->recognition_thread;
    s->window->close();
    s.reset();
    // Stopped and waited for before the page went: the stream was stopped and closed in the run.
    QCOMPARE(speech.script.get(&SpeechScript::close_calls), 1);
    QCOMPARE(speech.script.get(&SpeechScript::terminate_calls), 1);
    QVERIFY(worker.isNull() || worker->isFinished());
    QTRY_VERIFY(!worker);
}

void TestVoicePage::stop_lets_go_of_a_busy_worker_at_once()
{
    ScriptedSpeech speech;
    speech.script.hold_model_load = true;
    Station s;
    VoicePage *page = s.window->voice_page();
    CaptureFd out(STDOUT_FILENO);
    page->on_start_clicked();
    QTRY_VERIFY_WITH_TIMEOUT(speech.script.get(&SpeechScript::model_load_started), 10000);
    QPointer<VoiceRecognitionThread> worker = page->recognition_thread;

    // A model load cannot be interrupted: the page lets go without waiting for it, and says so only
    // once the worker has outlived its time.
    QTest::mouseClick(page->stop_btn, Qt::LeftButton);
    QVERIFY(worker && worker->isRunning());
    QVERIFY(!page->recognition_thread);
    QVERIFY(page->start_btn->isEnabled());
    QCOMPARE(page->status_label->text(), QStringLiteral("● 已停止"));
    QCOMPARE(out.so_far(), QByteArray());
    QTRY_COMPARE_WITH_TIMEOUT(
        QString::fromUtf8(out.so_far()), QStringLiteral("警告：线程未在预期时间内结束\n"), 10000);

    speech.script.release_model_load();
    QTRY_VERIFY_WITH_TIMEOUT(!worker, 10000);
    QCOMPARE(QString::fromUtf8(out.text()), QStringLiteral("警告：线程未在预期时间内结束\n"));
}

QTEST_MAIN(TestVoicePage)
#include "test_voice_page.moc"
