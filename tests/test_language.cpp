// The interface language: the whole window in English with no Chinese left outside the operator's own data,
// a switch back to Chinese at run time that gives exactly what a Chinese start shows, the "system" choice
// following the locale, the picker keeping the choice, and the core's messages shown in the chosen language
// while the log keeps them in Chinese.
#include "core/input/input.h"
#include "core/link/commands.h"
#include "core/shared/messages.h"
#include "core/shared/utils.h"
#include "core/station/ground_station.h"
#include "ui/language.h"
#include "ui/main_window.h"
#include "ui/pages/home_page.h"
#include "ui/pages/pic_page.h"
#include "ui/pages/realtime_data_page.h"
#include "ui/pages/voice_page.h"
#include "ui/pages/waveform_page.h"
#include "ui/panels/data_log_panel.h"
#include "ui/panels/video_panel.h"

#include "station.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMap>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTcpServer>
#include <QTextEdit>
#include <QtTest>

#include <qcustomplot.h>

namespace {

const QRegularExpression chinese(QStringLiteral(
    "[\\x{3000}-\\x{303F}\\x{3400}-\\x{4DBF}\\x{4E00}-\\x{9FFF}\\x{F900}-\\x{FAFF}\\x{FF00}-\\x{FFEF}]"));

// Delivers the LanguageChange events that installing or removing a translator posts to the windows.
void settle()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
    QCoreApplication::processEvents();
}

QByteArray language_config(const char *setting)
{
    return QByteArray(R"({"ui": {"language": ")") + setting + R"("}})";
}

// Where a widget sits in the window, the same for the same widget of two windows built alike.
QString path_of(const QObject *object, const QObject *root)
{
    QStringList steps;
    for (const QObject *o = object; o && o != root; o = o->parent()) {
        const QObjectList siblings = o->parent() ? o->parent()->children() : QObjectList();
        steps.prepend(QStringLiteral("%1#%2")
                          .arg(QLatin1String(o->metaObject()->className()))
                          .arg(siblings.indexOf(const_cast<QObject *>(o))));
    }
    return steps.join(QLatin1Char('/'));
}

// Every text the window shows, by where it is: labels, buttons, group titles, tool tips, placeholders, combo
// and navigation entries, text views, the status bar, and the plot's title, axes, legend and marker. A
// text's key says what it is, for the failure messages.
QMap<QString, QString> window_texts(const MainWindow &window)
{
    QMap<QString, QString> texts;
    texts[QStringLiteral("window title")] = window.windowTitle();
    const auto add = [&](const QObject *object, const QString &what, const QString &text) {
        if (!text.isEmpty())
            texts[path_of(object, &window) + QLatin1Char(':') + what] = text;
    };
    const auto widgets = window.findChildren<QWidget *>();
    for (const QWidget *widget : widgets) {
        add(widget, QStringLiteral("tool tip"), widget->toolTip());
        if (const auto *label = qobject_cast<const QLabel *>(widget))
            add(widget, QStringLiteral("label"), label->text());
        if (const auto *button = qobject_cast<const QAbstractButton *>(widget))
            add(widget, QStringLiteral("button"), button->text());
        if (const auto *group = qobject_cast<const QGroupBox *>(widget))
            add(widget, QStringLiteral("group"), group->title());
        if (const auto *edit = qobject_cast<const QLineEdit *>(widget))
            add(widget, QStringLiteral("placeholder"), edit->placeholderText());
        if (const auto *edit = qobject_cast<const QTextEdit *>(widget)) {
            add(widget, QStringLiteral("placeholder"), edit->placeholderText());
            add(widget, QStringLiteral("text"), edit->toPlainText());
        }
        if (const auto *edit = qobject_cast<const QPlainTextEdit *>(widget)) {
            add(widget, QStringLiteral("placeholder"), edit->placeholderText());
            add(widget, QStringLiteral("text"), edit->toPlainText());
        }
        if (const auto *combo = qobject_cast<const QComboBox *>(widget)) {
            for (int i = 0; i < combo->count(); ++i)
                add(widget, QStringLiteral("entry %1").arg(i), combo->itemText(i));
        }
        if (const auto *list = qobject_cast<const QListWidget *>(widget)) {
            for (int i = 0; i < list->count(); ++i)
                add(widget, QStringLiteral("entry %1").arg(i), list->item(i)->text());
        }
    }
    const WaveformPage *plot = window.waveform_page();
    const QCustomPlot *canvas = plot->waveform_widget;
    if (auto *title = qobject_cast<QCPTextElement *>(canvas->plotLayout()->element(0, 0)))
        add(canvas, QStringLiteral("plot title"), title->text());
    for (QCPAxisRect *rect : { plot->attitude_plot, plot->power_plot }) {
        for (QCPAxis *axis : rect->axes())
            add(canvas, QStringLiteral("axis %1 %2").arg(rect == plot->attitude_plot).arg(axis->axisType()),
                axis->label());
    }
    for (int i = 0; i < canvas->graphCount(); ++i)
        add(canvas, QStringLiteral("curve %1").arg(i), canvas->graph(i)->name());
    add(canvas, QStringLiteral("stale marker"), plot->stale_label->text());
    return texts;
}

// What the operator's own data holds: port names and descriptions, the networks found, what is typed, the
// data log and the voice results, which read as they were written. The picker names each language in its
// own tongue.
bool operators_own(const MainWindow &window, const QString &key)
{
    for (const QObject *object : std::initializer_list<const QObject *> { window.home_page()->port_combo,
             window.video_panel()->wifi_combo(), window.data_log()->log_text(), window.home_page()->send_text,
             window.voice_page()->result_text }) {
        if (key.startsWith(path_of(object, &window) + QLatin1Char(':'))
            && !key.endsWith(QLatin1String(":placeholder")) && !key.endsWith(QLatin1String(":tool tip")))
            return true;
    }
    return key == path_of(window.findChild<QComboBox *>("language"), &window) + QStringLiteral(":entry 0");
}

// The Mandarin keywords the voice help quotes are what the recogniser listens for, in every language.
QString without_spoken_keywords(QString text)
{
    for (const VoiceKeyword &keyword : voice_keywords())
        text.remove(QLatin1Char('"') + keyword.word + QLatin1Char('"'));
    return text;
}

// The same states for any window: texts that follow state must come back right after a switch.
void put_in_states(MainWindow &window)
{
    window.home_page()->update_connect_button(true);
    window.waveform_page()->set_view_paused(true);
    window.realtime_data_page()->show_recording(false, true);
    window.realtime_data_page()->on_detection_status_changed(
        QStringLiteral("检测过程出错: 无法创建目录: /data"));
    window.voice_page()->on_status_changed(
        QStringLiteral("正在监听语音..."), VoiceRecognitionThread::Status::listening);
    window.pic_page()->on_status_changed(QStringLiteral("正在加载模型..."));
    window.waveform_page()->set_stale(true);
    // A job's outcome whose result picture is missing: the picture page's panels and the live page's overlay.
    window.pic_page()->on_recognition_finished(QStringLiteral("/nonexistent/result.jpg"));
    window.realtime_data_page()->show_detection_overlay(QStringLiteral("/nonexistent/result.jpg"));
}

QString box_of(const Station &s)
{
    return s.boxes.isEmpty() ? QString() : s.boxes.last();
}

} // namespace

class TestLanguage : public QObject
{
    Q_OBJECT

private slots:
    // The live video page needs a model folder beside the executable.
    void initTestCase() { QVERIFY(QDir().mkpath(QCoreApplication::applicationDirPath() + "/model")); }
    void cleanup() { QLocale::setDefault(QLocale::system()); }
    void english_leaves_no_chinese_but_the_operators_own();
    void switching_at_run_time_gives_what_a_start_shows();
    void setting_and_locale_choose_the_language_data();
    void setting_and_locale_choose_the_language();
    void picker_switches_and_keeps_the_choice();
    void shown_in_english_logged_in_chinese();
    void link_errors_say_what_failed_and_where_data();
    void link_errors_say_what_failed_and_where();
    void core_messages_by_form_data();
    void core_messages_by_form();
};

void TestLanguage::english_leaves_no_chinese_but_the_operators_own()
{
    Station s(language_config("en"));
    settle();
    QTRY_VERIFY_WITH_TIMEOUT(s.window->video_panel()->wifi_combo()->isEnabled(), 15000);
    put_in_states(*s.window);
    const QMap<QString, QString> texts = window_texts(*s.window);
    QStringList left;
    for (auto it = texts.cbegin(); it != texts.cend(); ++it) {
        if (!operators_own(*s.window, it.key()) && without_spoken_keywords(it.value()).contains(chinese))
            left << it.key() + QStringLiteral(" = ") + it.value();
    }
    QVERIFY2(left.isEmpty(), qPrintable(left.join('\n')));
    // The state texts were among them, in English.
    QCOMPARE(s.window->home_page()->connect_btn->text(), QStringLiteral("Disconnect"));
    QCOMPARE(s.window->realtime_data_page()->status_label->text(),
        QStringLiteral("Error during detection: Cannot create the folder: /data"));

    // The key help, and a box.
    s.window->home_page()->on_keys_help_clicked();
    QVERIFY2(!box_of(s).contains(chinese), qPrintable(box_of(s)));
    QVERIFY(box_of(s).startsWith(QStringLiteral("information|Keyboard controls|Forward: W / ↑\n")));
    s.window->send_takeoff();
    QCOMPARE(box_of(s), QStringLiteral("warning|Warning|The link port is not connected"));
}

// Each language reached by a switch at run time shows exactly what a start in it shows: a window started in
// Chinese switched to English, and one started in English switched to Chinese, both in the same states. A
// text set only when the window is built, or made from its old text instead of from state, differs.
void TestLanguage::switching_at_run_time_gives_what_a_start_shows()
{
    const auto compare = [](const QMap<QString, QString> &switched, const QMap<QString, QString> &started) {
        QStringList differ;
        for (auto it = started.cbegin(); it != started.cend(); ++it) {
            if (switched.value(it.key()) != it.value())
                differ << QStringLiteral("%1: %2 / %3").arg(it.key(), it.value(), switched.value(it.key()));
        }
        return differ.join('\n');
    };
    // Each station works in a folder of its own, which the library shows: the same text in both.
    const auto texts_of = [](Station &s) {
        QMap<QString, QString> texts = window_texts(*s.window);
        for (QString &text : texts)
            text.replace(s.dir.path(), QStringLiteral("<station folder>"));
        return texts;
    };
    QMap<QString, QString> chinese_start, switched_to_english;
    {
        Station s;
        settle();
        QTRY_VERIFY_WITH_TIMEOUT(s.window->video_panel()->wifi_combo()->isEnabled(), 15000);
        put_in_states(*s.window);
        chinese_start = texts_of(s);
        s.window->set_language(language::Choice::english);
        settle();
        switched_to_english = texts_of(s);
    }
    QVERIFY(chinese_start.size() > 80);
    QVERIFY(switched_to_english != chinese_start);

    Station s(language_config("en"));
    settle();
    QTRY_VERIFY_WITH_TIMEOUT(s.window->video_panel()->wifi_combo()->isEnabled(), 15000);
    put_in_states(*s.window);
    const QMap<QString, QString> english_start = texts_of(s);
    s.window->set_language(language::Choice::chinese);
    settle();
    const QMap<QString, QString> switched_to_chinese = texts_of(s);

    QCOMPARE(switched_to_chinese.keys(), chinese_start.keys());
    QCOMPARE(switched_to_english.keys(), english_start.keys());
    const QString chinese_differs = compare(switched_to_chinese, chinese_start);
    QVERIFY2(chinese_differs.isEmpty(), qPrintable(chinese_differs));
    const QString english_differs = compare(switched_to_english, english_start);
    QVERIFY2(english_differs.isEmpty(), qPrintable(english_differs));
}

void TestLanguage::setting_and_locale_choose_the_language_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<bool>("english");
    QTest::newRow("no setting, English system") << QByteArray("{}") << "en_US" << false;
    QTest::newRow("zh_CN, English system") << language_config("zh_CN") << "en_US" << false;
    QTest::newRow("en, Chinese system") << language_config("en") << "zh_CN" << true;
    QTest::newRow("system, American English") << language_config("system") << "en_US" << true;
    QTest::newRow("system, British English") << language_config("system") << "en_GB" << true;
    QTest::newRow("system, Simplified Chinese") << language_config("system") << "zh_CN" << false;
    QTest::newRow("system, Traditional Chinese") << language_config("system") << "zh_TW" << false;
    QTest::newRow("system, German") << language_config("system") << "de_DE" << false;
    QTest::newRow("unknown setting") << language_config("fr") << "fr_FR" << false;
    QTest::newRow("not text") << QByteArray(R"({"ui": {"language": 1}})") << "en_US" << false;
}

void TestLanguage::setting_and_locale_choose_the_language()
{
    QFETCH(QByteArray, config);
    QFETCH(QString, locale);
    QFETCH(bool, english);
    QLocale::setDefault(QLocale(locale));
    Station s(config);
    settle();
    QCOMPARE(s.window->windowTitle(),
        english ? QStringLiteral("Drone Ground Station") : QStringLiteral("无人机控制软件"));
    QCOMPARE(s.window->findChild<QListWidget *>("navigation")->item(2)->text(),
        english ? QStringLiteral("Telemetry plot") : QStringLiteral("数据波影"));
    // Reading the setting never writes it.
    QFile file(QStringLiteral("config.json"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), config);
}

void TestLanguage::picker_switches_and_keeps_the_choice()
{
    Station s;
    settle();
    QComboBox *picker = s.window->findChild<QComboBox *>("language");
    QCOMPARE(picker->currentText(), QStringLiteral("中文"));
    QCOMPARE(picker->itemText(2), QStringLiteral("跟随系统"));
    // Qt's own boxes and dialogs follow the language; Qt's error texts, which reach the log, do not.
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "OK"), QStringLiteral("确定"));
    QCOMPARE(QCoreApplication::translate("QFileDialog", "Files of type:"), QStringLiteral("文件类型："));
    QCOMPARE(QCoreApplication::translate("QAbstractSocket", "Connection refused"),
        QStringLiteral("Connection refused"));

    picker->setCurrentIndex(picker->findData(int(language::Choice::english)));
    settle();
    QCOMPARE(s.window->home_page()->takeoff_btn->text(), QStringLiteral("Take off"));
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "OK"), QStringLiteral("OK"));
    QCOMPARE(picker->itemText(2), QStringLiteral("System language"));
    QCOMPARE(ConfigManager(QStringLiteral("config.json")).get_text("ui.language", QString()),
        QStringLiteral("en"));

    QLocale::setDefault(QLocale(QStringLiteral("zh_CN")));
    picker->setCurrentIndex(picker->findData(int(language::Choice::system)));
    settle();
    QCOMPARE(s.window->home_page()->takeoff_btn->text(), QStringLiteral("起飞"));
    QCOMPARE(ConfigManager(QStringLiteral("config.json")).get_text("ui.language", QString()),
        QStringLiteral("system"));

    // The next start reads the kept choice from the file, and the picker shows it.
    s.window.reset();
    s.ground_station.reset();
    QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    s.config = std::make_unique<ConfigManager>();
    s.ground_station
        = std::make_unique<GroundStation>(*s.config, *s.logger, GroundStation::Parts::flight_and_video);
    s.window = std::make_unique<MainWindow>(*s.ground_station);
    settle();
    QCOMPARE(
        s.window->findChild<QComboBox *>("language")->currentData().toInt(), int(language::Choice::system));
    QCOMPARE(s.window->home_page()->takeoff_btn->text(), QStringLiteral("Take off"));
    QVERIFY(s.log_lines().contains(QStringLiteral("INFO - 界面语言: system")));
}

void TestLanguage::link_errors_say_what_failed_and_where_data()
{
    QTest::addColumn<QByteArray>("language");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("log");
    // ADDRESS stands for the address the row connects to.
    const QString refused_zh = QStringLiteral("无法连接 ADDRESS：对方拒绝连接");
    QTest::newRow("refused tcp, zh") << QByteArray("zh_CN") << "tcp"
                                     << "critical|连接错误|" + refused_zh << "ERROR - " + refused_zh;
    QTest::newRow("refused tcp, en")
        << QByteArray("en") << "tcp"
        << "critical|Connection error|Cannot connect to ADDRESS: connection refused"
        << "ERROR - " + refused_zh;
    const QString missing_zh = QStringLiteral("串口 ADDRESS 不存在");
    QTest::newRow("missing port, zh") << QByteArray("zh_CN") << "serial"
                                      << "critical|串口错误|" + missing_zh << "ERROR - " + missing_zh;
    QTest::newRow("missing port, en") << QByteArray("en") << "serial"
                                      << "critical|Link port error|Port ADDRESS does not exist"
                                      << "ERROR - " + missing_zh;
    const QString silent_zh = QStringLiteral("无法连接 ADDRESS：对方没有应答");
    QTest::newRow("silent broker, zh") << QByteArray("zh_CN") << "mqtt"
                                       << "critical|连接错误|" + silent_zh << "ERROR - " + silent_zh;
    QTest::newRow("silent broker, en") << QByteArray("en") << "mqtt"
                                       << "critical|Connection error|Cannot connect to ADDRESS: no answer"
                                       << "ERROR - " + silent_zh;
}

// A link that cannot open says what failed and where, in the operator's language; the log says it in
// Chinese with the address.
void TestLanguage::link_errors_say_what_failed_and_where()
{
    QFETCH(QByteArray, language);
    QFETCH(QString, kind);
    QFETCH(QString, box);
    QFETCH(QString, log);
    // A port nobody listens on refuses; a broker that takes the connection and never answers is silent.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    const quint16 port = server.serverPort();
    if (kind == QLatin1String("tcp"))
        server.close();
    const QString address = kind == QLatin1String("serial") ? QStringLiteral("/dev/no-such-flight-controller")
        : kind == QLatin1String("tcp")                      ? QStringLiteral("tcp://127.0.0.1:%1").arg(port)
                                       : QStringLiteral("mqtt://127.0.0.1:%1/drone").arg(port);
    Station s(R"({"ui": {"language": ")" + language + R"("}})");
    settle();
    s.window->home_page()->port_combo->clear();
    s.window->home_page()->port_combo->setEditText(address);
    s.window->toggle_serial_connection();
    QTRY_VERIFY_WITH_TIMEOUT(!s.boxes.isEmpty(), 20000);
    QCOMPARE(s.boxes, QStringList { QString(box).replace("ADDRESS", address) });
    QVERIFY2(s.log_lines().contains(QString(log).replace("ADDRESS", address)),
        qPrintable(s.log_lines().join('\n')));
    QTRY_VERIFY(!s.window->station().flight_link->link_exists());
}

void TestLanguage::shown_in_english_logged_in_chinese()
{
    Station s(language_config("en"));
    settle();
    s.window->home_page()->port_combo->clear();
    s.window->home_page()->port_combo->setEditText(QStringLiteral("tcp://192.0.2.1"));
    s.window->toggle_serial_connection();
    QCOMPARE(box_of(s), QStringLiteral("critical|Connection error|The address has no port: tcp://192.0.2.1"));
    QVERIFY(s.log_lines().contains(QStringLiteral("ERROR - 地址缺少端口: tcp://192.0.2.1")));
    // The command's own log line and data-log text are the record's, in Chinese.
    QCOMPARE(command_info(Command::takeoff).data_log_text, QStringLiteral("[指令] 起飞"));
    QCOMPARE(shown_command_name(Command::takeoff), QStringLiteral("Take off"));
}

void TestLanguage::core_messages_by_form_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("english");
    QTest::newRow("plain") << "正在识别图像..."
                           << "Recognizing the picture...";
    QTest::newRow("one part") << "地址无效: udp://x?y"
                              << "Invalid address: udp://x?y";
    QTest::newRow("nested three deep")
        << "错误：识别进程意外退出 (信号 SIGSEGV)"
        << "Error: The recognition process ended unexpectedly (signal SIGSEGV)";
    QTest::newRow("a path stays as it is") << "检测过程出错: 无法创建目录: /数据/结果"
                                           << "Error during detection: Cannot create the folder: /数据/结果";
    QTest::newRow("the package's own words") << "识别失败: 没有找到目标"
                                             << "Recognition failed: 没有找到目标";
    QTest::newRow("two parts, the first short")
        << "无法启动识别进程 python3: execvp: No such file"
        << "Cannot start the recognition process python3: execvp: No such file";
    QTest::newRow("a part over two lines")
        << "错误：模型路径不存在: /m\n请确保vosk模型已下载到项目目录"
        << "Error: Model folder not found: /m\nMake sure the Vosk model is downloaded "
           "and unpacked beside the program";
    QTest::newRow("a part holding %2") << "连接失败: 100%2 %1 done"
                                       << "Connection failed: 100%2 %1 done";
    QTest::newRow("unknown signal") << "未知"
                                    << "unknown";
    QTest::newRow("outside text") << "No such file or directory"
                                  << "No such file or directory";
    QTest::newRow("empty") << ""
                           << "";
}

void TestLanguage::core_messages_by_form()
{
    QFETCH(QString, message);
    QFETCH(QString, english);
    language::Translations translations;
    QVERIFY(translations.apply(true));
    QCOMPARE(translated_message(message), english);
    // In Chinese every message is shown as written.
    translations.apply(false);
    QCOMPARE(translated_message(message), message);
}

QTEST_MAIN(TestLanguage)
#include "test_language.moc"
