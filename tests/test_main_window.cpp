// The main window offscreen, against a real pseudo-terminal standing in for the flight controller.
#include "core/link/bluetooth_engine.h"
#include "core/record/recorder.h"
#include "core/shared/utils.h"
#include "core/station/ground_station.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"
#include "ui/pages/home_page.h"
#include "ui/pages/waveform_page.h"
#include "ui/panels/data_log_panel.h"
#include "ui/panels/status_panel.h"
#include "ui/platform.h"
#include "ui/review/review_window.h"

#include "pty_at_path.h"
#include "pty_peer.h"
#include "slow_open.h"
#include "station.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGraphicsDropShadowEffect>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextLayout>
#include <QtTest>

#include <qcustomplot.h>

#include <QTextBlock>

#include <memory>
#include <unistd.h>

namespace {

// The data log once lines held back for the next 100 ms tick have gone in.
QStringList data_log(const Station &s)
{
    // Polls for up to 5 s until no held-back lines remain, then splits the log's plain text into
    // lines with empty ones dropped. On timeout it returns one sentinel line, so any size or
    // content check that follows fails instead of reading a half-filled log.
    if (!QTest::qWaitFor([&] { return !s.window->log_flush_pending(); }, 5000))
        return { QStringLiteral("lines still held back") };
    return s.window->data_log()->log_text()->toPlainText().split('\n', Qt::SkipEmptyParts);
}

// Types a port name into the selector the way an operator does, then connects.
void connect_to(Station &s, const QString &device)
{
    // Clearing the list first leaves no enumerated entry whose data could be used in place of the
    // typed text.
    s.window->home_page()->port_combo->clear();
    s.window->home_page()->port_combo->setEditText(device);
    s.window->toggle_serial_connection();
}

bool data_line(const QString &line, const QString &text)
{
    // Every data-log line starts with a stamp such as "[12:34:56.789] ": a bracket, twelve
    // characters of time, a bracket and a space, 15 characters in all.
    static const QRegularExpression stamp(QStringLiteral(R"(^\[\d\d:\d\d:\d\d\.\d{3}\] )"));
    // The line matches only when the stamp is present and everything after those 15 characters
    // equals the expected text exactly.
    return stamp.match(line).hasMatch() && line.mid(15) == text;
}

} // namespace

// Each slot builds its own Station and, where a link is needed, its own pseudo-terminal, TCP
// server or device path, so no slot depends on state left by another. Slots ending in _data supply
// the rows that Qt Test feeds to the slot of the same name.
class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    // The live video page needs a model folder beside the executable.
    void initTestCase() { QVERIFY(QDir().mkpath(QCoreApplication::applicationDirPath() + "/model")); }
    void shell_at_start();
    void navigation_switches_pages();
    void style_sheet_choice_data();
    void style_sheet_choice();
    void windows_look_only_on_windows();
    void commands_reach_the_aircraft();
    void commands_need_a_running_link();
    void free_data_is_sent_data();
    void free_data_is_sent();
    void invalid_direction_is_logged_only();
    void no_port_chosen();
    void open_failure_returns_to_idle();
    void telemetry_feeds_battery_log_and_waveform();
    void battery_bands_data();
    void battery_bands();
    void losing_the_peer_resets_the_display();
    void data_log_trims_and_can_be_hidden();
    void data_log_trims_whole_lines_and_follows_the_end();
    void data_log_scroll_bar_paints_alone_what_the_frame_painted_behind_it();
    void data_log_shows_markup_as_text();
    void stale_telemetry_and_reconnection_are_shown();
    void dropped_worker_does_not_flip_the_button();
    void configured_port_is_offered_when_not_enumerated();
    void typed_network_address_connects_and_a_configured_one_is_offered();
    void a_record_opens_in_a_review_and_the_display_stays_live();
    void close_logs_and_stops_the_link();
};

// Checks the window as it stands before any connection: title, size, navigation entries, the home
// page on top, the red "not connected" status, the empty battery figure and the startup log line.
void TestMainWindow::shell_at_start()
{
    Station s;
    MainWindow &w = *s.window;
    QCOMPARE(w.windowTitle(), QStringLiteral("无人机控制软件"));
    QCOMPARE(w.geometry().size(), QSize(1600, 1000));
    const QListWidget *nav = w.findChild<QListWidget *>("navigation");
    QVERIFY(nav);
    QStringList entries;
    for (int i = 0; i < nav->count(); ++i)
        entries << nav->item(i)->text();
    QCOMPARE(entries,
        (QStringList { "首页", "实时数据", "数据波影", "语音控制", "图像识别", "飞行记录", "机群" }));
    QCOMPARE(nav->currentRow(), 0);
    QCOMPARE(w.findChild<QStackedWidget *>("pages")->currentWidget(), static_cast<QWidget *>(w.home_page()));
    QCOMPARE(w.status_panel()->status_label()->text(), QStringLiteral("● 未连接"));
    QVERIFY(w.status_panel()->status_label()->styleSheet().contains("#ff4444"));
    QCOMPARE(w.status_panel()->data_label()->text(), QStringLiteral("数据: 无"));
    QVERIFY(w.status_panel()->findChildren<QLabel *>().size() >= 3);
    QStringList groups;
    for (QGroupBox *box : w.findChildren<QGroupBox *>())
        groups << box->title();
    for (const char *title :
        { "视频流设置", "电量状态", "数据日志", "串口连接", "飞行控制", "数据发送", "数据波形" })
        QVERIFY2(groups.contains(QString::fromUtf8(title)), title);
    QCOMPARE(w.findChild<QLabel *>("battery_percent")->text(), QStringLiteral("0%"));
    QCOMPARE(w.findChild<QLabel *>("battery_icon")->text(), QStringLiteral("🔋"));
    QVERIFY(w.data_log()->log_checkbox()->isChecked());
    // The telemetry update timer is already running at 50 ms before any link exists.
    QVERIFY(w.station().flight_link->telemetry().update_timer()->isActive());
    QCOMPARE(w.station().flight_link->telemetry().update_timer()->interval(), 50);
    // The init message must be the last log line, so nothing else is logged during construction.
    QCOMPARE(s.log_lines().last(), QStringLiteral("INFO - 主窗口初始化完成"));
    QVERIFY(w.styleSheet().isEmpty());
    // Building the window creates a data folder inside the station's directory.
    QVERIFY(QDir(s.dir.filePath("data")).exists());
}

void TestMainWindow::navigation_switches_pages()
{
    Station s;
    // The stacked pages follow the navigation row: row 2 shows the waveform page, and row 0 goes
    // back to index 0.
    s.window->findChild<QListWidget *>("navigation")->setCurrentRow(2);
    QCOMPARE(s.window->findChild<QStackedWidget *>("pages")->currentWidget(),
        static_cast<QWidget *>(s.window->waveform_page()));
    s.window->findChild<QListWidget *>("navigation")->setCurrentRow(0);
    QCOMPARE(s.window->findChild<QStackedWidget *>("pages")->currentIndex(), 0);
}

// Rows cover each place a style sheet may sit. When both files exist, the one in the ui folder
// wins. With neither, the window's sheet stays empty.
void TestMainWindow::style_sheet_choice_data()
{
    QTest::addColumn<bool>("in_ui_folder");
    QTest::addColumn<bool>("beside");
    QTest::addColumn<QString>("expected");
    QTest::newRow("neither") << false << false << QString();
    QTest::newRow("only styles.qss") << false << true << QStringLiteral("QLabel { color: #010203; }");
    QTest::newRow("both: ui/styles.qss wins") << true << true << QStringLiteral("QLabel { color: #0a0b0c; }");
}

void TestMainWindow::style_sheet_choice()
{
    QFETCH(bool, in_ui_folder);
    QFETCH(bool, beside);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    // The parent folder is created first because QFile does not create missing directories when it
    // opens a file for writing.
    const auto write = [&](const QString &path, const QByteArray &text) {
        QDir(dir.path()).mkpath(QFileInfo(dir.filePath(path)).path());
        QFile f(dir.filePath(path));
        f.open(QIODevice::WriteOnly);
        f.write(text);
    };
    if (in_ui_folder)
        write("ui/styles.qss", "QLabel { color: #0a0b0c; }");
    if (beside)
        write("styles.qss", "QLabel { color: #010203; }");
    // Forcing a non-Windows platform keeps Windows-only rules out of the sheet, so it equals the
    // file's text exactly. Resetting to std::nullopt afterwards restores real detection for later
    // slots.
    platform::override_is_windows(false);
    Station s("{}", dir.path());
    QCOMPARE(s.window->styleSheet(), expected);
    platform::override_is_windows(std::nullopt);
}

// The same styles.qss is loaded twice. On Windows the file's rules come first and Windows rules, a
// font and drop shadows are added. Elsewhere the sheet is the file alone and no group box has an
// effect.
void TestMainWindow::windows_look_only_on_windows()
{
    QTemporaryDir dir;
    QFile f(dir.filePath("styles.qss"));
    f.open(QIODevice::WriteOnly);
    f.write("QLabel { color: #010203; }");
    f.close();

    platform::override_is_windows(true);
    {
        Station s("{}", dir.path());
        const QString sheet = s.window->styleSheet();
        QVERIFY(sheet.startsWith("QLabel { color: #010203; }"));
        QVERIFY(sheet.contains("QMainWindow { background: qlineargradient"));
        QVERIFY(sheet.contains("QTextEdit { background-color: #fafafa; border: 1px solid #ddd; }"));
        QCOMPARE(s.window->font().family(), QStringLiteral("Microsoft YaHei UI"));
        // Every home-page group box gets a shadow with blur 8 and alpha 50. The log's box gets a
        // stronger one with blur 10 and alpha 60, and the waveform page's box gets none.
        for (QGroupBox *box : s.window->home_page()->findChildren<QGroupBox *>()) {
            auto *shadow = qobject_cast<QGraphicsDropShadowEffect *>(box->graphicsEffect());
            QVERIFY(shadow);
            QCOMPARE(shadow->blurRadius(), 8.0);
            QCOMPARE(shadow->color(), QColor(0, 0, 0, 50));
        }
        // The log text's parent widget is the group box that carries the sidebar shadow.
        auto *log_box = s.window->data_log()->log_text()->parentWidget();
        auto *sidebar_shadow = qobject_cast<QGraphicsDropShadowEffect *>(log_box->graphicsEffect());
        QVERIFY(sidebar_shadow);
        QCOMPARE(sidebar_shadow->blurRadius(), 10.0);
        QCOMPARE(sidebar_shadow->color(), QColor(0, 0, 0, 60));
        QVERIFY(!s.window->waveform_page()->findChild<QGroupBox *>()->graphicsEffect());
    }
    platform::override_is_windows(false);
    {
        Station s("{}", dir.path());
        QCOMPARE(s.window->styleSheet(), QStringLiteral("QLabel { color: #010203; }"));
        for (QGroupBox *box : s.window->findChildren<QGroupBox *>())
            QVERIFY(!box->graphicsEffect());
    }
    platform::override_is_windows(std::nullopt);
}

// Connects to a pseudo-terminal, sends each flight command, and checks the exact bytes the peer
// reads, the data log, the program log, the recording label and the recording file.
void TestMainWindow::commands_reach_the_aircraft()
{
    PtyPeer peer;
    Station s;
    MainWindow &w = *s.window;
    // Text after the device path is ignored, as the log line checked further down names only the
    // device.
    connect_to(s, peer.device() + QStringLiteral(" typed by hand"));
    QVERIFY(w.station().flight_link->link_exists());
    QCOMPARE(w.home_page()->connect_btn->text(), QStringLiteral("断开"));
    // The status turns green only once the open has completed, so it is polled rather than
    // compared at once.
    QTRY_COMPARE(w.status_panel()->status_label()->text(), QStringLiteral("● 已连接"));
    QVERIFY(w.status_panel()->status_label()->styleSheet().contains("#44ff44"));

    w.send_takeoff();
    // The frame ends in the four characters backslash, r, backslash, n rather than CR and LF, so
    // "{M:1}" plus those four makes the 9 bytes read here.
    QCOMPARE(peer.read_exactly(9), QByteArray("{M:1}\\r\\n"));
    // A direction letter goes out as that single byte. "C" is logged with the right-turn label.
    w.send_direction_command("C");
    QCOMPARE(peer.read_exactly(1), QByteArray("C"));
    w.send_altitude_command(true);
    // Altitude up and down are each one raw byte. Only the bytes are compared.
    QCOMPARE(peer.read_exactly(1), QByteArray("\x18"));
    w.send_altitude_command(false);
    QCOMPARE(peer.read_exactly(1), QByteArray("\x19"));
    w.send_landing();
    QCOMPARE(peer.read_exactly(9), QByteArray("{M:2}\\r\\n"));
    w.send_emergency_stop();
    QCOMPARE(peer.read_exactly(9), QByteArray("{M:0}\\r\\n"));

    // One stamped line per command, in the order sent, and nothing else.
    const QStringList log = data_log(s);
    const QStringList expected { "[指令] 起飞", "[指令] 向右", "[指令] 上升", "[指令] 下降", "[指令] 降落",
        "[指令] 紧急停止" };
    QCOMPARE(log.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i)
        QVERIFY2(data_line(log[i], expected[i]), qPrintable(log[i]));
    const QStringList lines = s.log_lines();
    QVERIFY(lines.contains("INFO - 正在连接串口: " + peer.device()));
    for (const char *line : { "INFO - 发送起飞指令", "INFO - 发送方向指令: 向右", "INFO - 发送高度指令: 上升",
             "INFO - 发送高度指令: 下降", "INFO - 发送降落指令", "INFO - 发送紧急停止指令" })
        QVERIFY2(lines.contains(QString::fromUtf8(line)), line);
    // A successful send raises no message box.
    QVERIFY(s.boxes.isEmpty());

    // While the link is up a recording runs, and its label is shown.
    QVERIFY(!w.status_panel()->record_label()->isHidden());
    QCOMPARE(w.status_panel()->record_label()->text(), QStringLiteral("● 记录中"));

    // Toggling while connected disconnects at once: the link is gone and the button and status
    // revert synchronously.
    w.toggle_serial_connection();
    QVERIFY(!w.station().flight_link->link_exists());
    QCOMPARE(w.home_page()->connect_btn->text(), QStringLiteral("连接"));
    QCOMPARE(w.status_panel()->status_label()->text(), QStringLiteral("● 未连接"));
    QVERIFY(s.log_lines().contains("INFO - 串口连接已断开"));
    // The connection's recording holds the six commands.
    QVERIFY(w.status_panel()->record_label()->isHidden());
    QFile recording(w.station().flight_recorder->file_path());
    QVERIFY(recording.open(QIODevice::ReadOnly));
    // Each of the six commands appears in the recording as a transmitted command row.
    QCOMPARE(QString::fromUtf8(recording.readAll()).count(QStringLiteral(",tx,command,")), 6);
}

// The peer exists but is never connected to. Each of the three sends raises the same warning box
// and logs nothing, so the init line stays the last program log line.
void TestMainWindow::commands_need_a_running_link()
{
    PtyPeer peer;
    Station s;
    s.window->send_takeoff();
    s.window->send_direction_command("A");
    s.window->send_custom_data("x");
    const QString box = QStringLiteral("warning|警告|串口未连接");
    QCOMPARE(s.boxes, (QStringList { box, box, box }));
    QVERIFY(data_log(s).isEmpty());
    QCOMPARE(s.log_lines().last(), QStringLiteral("INFO - 主窗口初始化完成"));
}

// Rows with an empty box expect the bytes to be sent. The others expect that box and no bytes.
// Spaces between hex pairs are dropped. An odd length is reported before any character is checked.
// An even-length input then fails at the first non-hex character, counted from 0.
void TestMainWindow::free_data_is_sent_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("is_hex");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QString>("box");
    QTest::newRow("hex pairs with spaces") << "41 42 43" << true << QByteArray("ABC") << QString();
    QTest::newRow("text as UTF-8") << "你好" << false << QByteArray("\xE4\xBD\xA0\xE5\xA5\xBD") << QString();
    QTest::newRow("odd hex") << "414" << true << QByteArray()
                             << QStringLiteral("warning|错误|16进制数据长度必须是偶数");
    QTest::newRow("x survives the filter")
        << "0x41" << true << QByteArray()
        << QStringLiteral("warning|错误|无效的16进制数据: 位置 1 的字符 'x' 不是16进制数字");
    QTest::newRow("full-width digits are not hex")
        << "４１" << true << QByteArray()
        << QStringLiteral("warning|错误|无效的16进制数据: 位置 0 的字符 '４' 不是16进制数字");
    // A single code point outside the basic plane is one character, so the length is odd, even
    // though it takes two UTF-16 units.
    QTest::newRow("one digit outside the basic plane is odd") << QStringLiteral(
        "\U0001D7CF") << true << QByteArray() << QStringLiteral("warning|错误|16进制数据长度必须是偶数");
    // With "4" in front the length is two characters, which is even, and the bad character is
    // reported at position 1: positions count characters, not UTF-16 units.
    QTest::newRow("position counted in characters")
        << QStringLiteral("4\U0001D7CF") << true << QByteArray()
        << QStringLiteral("warning|错误|无效的16进制数据: 位置 1 的字符 '\U0001D7CF' 不是16进制数字");
    // Bytes that form a byte-order mark are sent as typed and not stripped.
    QTest::newRow("BOM bytes sent as typed")
        << "EF BB BF 41" << true << QByteArray("\xEF\xBB\xBF\x41") << QString();
}

void TestMainWindow::free_data_is_sent()
{
    QFETCH(QString, text);
    QFETCH(bool, is_hex);
    QFETCH(QByteArray, sent);
    QFETCH(QString, box);
    PtyPeer peer;
    Station s;
    connect_to(s, peer.device());
    // The mode label in the data log and the program log is taken from is_hex: hex or text.
    s.window->send_custom_data(text, is_hex);
    if (box.isEmpty()) {
        // Reading exactly the expected byte count both waits for the bytes and proves they are the
        // ones typed.
        QCOMPARE(peer.read_exactly(sent.size()), sent);
        const QString mode = is_hex ? QStringLiteral("16进制") : QStringLiteral("文本");
        QVERIFY(data_line(data_log(s).value(0), QStringLiteral("[发送] [%1] %2").arg(mode, text)));
        QCOMPARE(s.log_lines().last(), QStringLiteral("INFO - 发送自定义数据: %1 (%2)").arg(text, mode));
        QVERIFY(s.boxes.isEmpty());
    } else {
        QCOMPARE(s.boxes, QStringList { box });
        // Waiting 100 ms with nothing arriving shows a rejected input never reaches the link.
        QCOMPARE(peer.drain(100), QByteArray());
        QVERIFY(data_log(s).isEmpty());
    }
}

// A direction letter outside the known set is only logged as an error: no box, no data-log line
// and no byte on the wire.
void TestMainWindow::invalid_direction_is_logged_only()
{
    PtyPeer peer;
    Station s;
    connect_to(s, peer.device());
    s.window->send_direction_command("Z");
    QCOMPARE(s.log_lines().last(), QStringLiteral("ERROR - 方向指令错误: 无效的方向指令: Z"));
    QVERIFY(s.boxes.isEmpty());
    QVERIFY(data_log(s).isEmpty());
    QCOMPARE(peer.drain(100), QByteArray());
}

void TestMainWindow::no_port_chosen()
{
    Station s;
    // Whitespace-only text counts as no port chosen. A warning box appears and no transport is
    // created.
    s.window->home_page()->port_combo->clear();
    s.window->home_page()->port_combo->setEditText("   ");
    s.window->toggle_serial_connection();
    QCOMPARE(s.boxes, QStringList { "warning|警告|请选择串口" });
    QVERIFY(!s.window->station().flight_link->transport());
}

// The open fails off the window's thread. The critical box, the button text and the link teardown
// all arrive later, hence the polling.
void TestMainWindow::open_failure_returns_to_idle()
{
    Station s;
    connect_to(s, QStringLiteral("/dev/no-such-flight-controller"));
    QTRY_COMPARE(s.boxes, QStringList { "critical|串口错误|串口 /dev/no-such-flight-controller 不存在" });
    QTRY_COMPARE(s.window->home_page()->connect_btn->text(), QStringLiteral("连接"));
    QCOMPARE(s.window->status_panel()->status_label()->text(), QStringLiteral("● 未连接"));
    QVERIFY(s.log_lines().contains("ERROR - 串口 /dev/no-such-flight-controller 不存在"));
    QTRY_VERIFY(!s.window->station().flight_link->link_exists());
}

// Feeds frames through the real serial path and follows them into the battery label, the attitude,
// the data label, the data log, the sampled history and the plot.
void TestMainWindow::telemetry_feeds_battery_log_and_waveform()
{
    PtyPeer peer;
    Station s;
    MainWindow &w = *s.window;
    connect_to(s, peer.device());
    QTRY_COMPARE(w.status_panel()->status_label()->text(), QStringLiteral("● 已连接"));

    // The first write holds a whole A frame and only part of a B frame. The B frame must wait in
    // the parser until the rest arrives. The A frame's third field is the battery figure, here 85,
    // which falls in the green band.
    peer.write("{A0:0:85:-12}${B5:-7");
    QTRY_COMPARE(w.findChild<QLabel *>("battery_percent")->text(), QStringLiteral("85%"));
    QVERIFY(w.findChild<QLabel *>("battery_percent")->styleSheet().contains("border: 2px solid #4CAF50"));
    QVERIFY(w.findChild<QLabel *>("battery_percent")->styleSheet().contains("color: #4CAF50"));
    // The A frame's last field sets yaw, here -12, until the B frame replaces it.
    QCOMPARE(w.station().flight_link->telemetry().current_attitude().yaw, -12.0);
    QTRY_VERIFY2(w.status_panel()->data_label()->text().startsWith(QStringLiteral("数据: 接收中 ")),
        qPrintable(w.status_panel()->data_label()->text()));
    // Completing the B frame gives roll 5, pitch -7 and yaw 30. The C frame's 1500 and 11800
    // appear on the plot as 1.5 and 11.8.
    peer.write(":30}${C1500:11800:1}$");
    QTRY_COMPARE(w.station().flight_link->telemetry().current_attitude().roll, 5.0);
    QCOMPARE(w.station().flight_link->telemetry().current_attitude().pitch, -7.0);
    QCOMPARE(w.station().flight_link->telemetry().current_attitude().yaw, 30.0);
    const QStringList log = data_log(s);
    // The log holds each frame's content without the braces and the '$' that close it, even though
    // the B frame arrived across two writes.
    QCOMPARE(log.size(), 3);
    QVERIFY(data_line(log[0], "A0:0:85:-12"));
    QVERIFY(data_line(log[1], "B5:-7:30"));
    QVERIFY(data_line(log[2], "C1500:11800:1"));

    // The sampler holds the last attitude and feeds the plot from the second sample on. Samples taken
    // before the frames arrived hold zeros: the next one is the first to hold them.
    const double sampled = w.station().flight_link->telemetry().history().total_time_elapsed;
    QTRY_VERIFY(w.station().flight_link->telemetry().history().total_time_elapsed > sampled);
    QCOMPARE(w.station().flight_link->telemetry().history().attitude_data.pitch.last(), -7.0);
    // Returns NaN until a curve has two points. NaN never compares equal, so the polls below keep
    // waiting rather than passing on a single point.
    const auto last_value = [](QCPGraph *curve) {
        const auto *data = curve->data().data();
        return data->size() < 2 ? qQNaN() : (data->constEnd() - 1)->value;
    };
    QTRY_COMPARE(last_value(w.waveform_page()->roll_curve), 5.0);
    // Current and voltage of the power frame on the plot below.
    QTRY_COMPARE(last_value(w.waveform_page()->current_curve), 1.5);
    QTRY_COMPARE(last_value(w.waveform_page()->voltage_curve), 11.8);
}

// Rows trace the colour bands: 50 and above green, 20 to 49 orange, below 20 red. 0 falls in red.
// 150 is shown as it arrives and is green. A negative figure is dropped, so 30 stays in orange.
void TestMainWindow::battery_bands_data()
{
    QTest::addColumn<QByteArray>("frames");
    QTest::addColumn<QString>("figure");
    QTest::addColumn<QString>("colour");
    QTest::newRow("50") << QByteArray("{A0:0:50:0}$") << "50%"
                        << "#4CAF50";
    QTest::newRow("49") << QByteArray("{A0:0:49:0}$") << "49%"
                        << "#FF9800";
    QTest::newRow("20") << QByteArray("{A0:0:20:0}$") << "20%"
                        << "#FF9800";
    QTest::newRow("19") << QByteArray("{A0:0:19:0}$") << "19%"
                        << "#F44336";
    QTest::newRow("0 is red, not neutral") << QByteArray("{A0:0:0:0}$") << "0%"
                                           << "#F44336";
    QTest::newRow("150 as it arrives") << QByteArray("{A0:0:150:0}$") << "150%"
                                       << "#4CAF50";
    QTest::newRow("negative keeps the figure") << QByteArray("{A0:0:30:0}${A0:0:-5:44}$") << "30%"
                                               << "#FF9800";
}

void TestMainWindow::battery_bands()
{
    QFETCH(QByteArray, frames);
    QFETCH(QString, figure);
    QFETCH(QString, colour);
    Station s;
    // The frames go straight into telemetry with no link, and the label updates before the call
    // returns, so a plain compare is enough.
    s.window->station().flight_link->telemetry().on_data_received(frames);
    QCOMPARE(s.window->findChild<QLabel *>("battery_percent")->text(), figure);
    QVERIFY(s.window->findChild<QLabel *>("battery_percent")
                ->styleSheet()
                .contains("border: 2px solid " + colour));
    QVERIFY(s.window->findChild<QLabel *>("battery_percent")->styleSheet().contains("color: " + colour));
}

// With reconnection off, losing the peer is final. The error box appears, the link is torn down
// and the whole display goes back to its start state.
void TestMainWindow::losing_the_peer_resets_the_display()
{
    auto peer = std::make_unique<PtyPeer>();
    Station s(R"({"serial": {"auto_reconnect": false}})");
    MainWindow &w = *s.window;
    connect_to(s, peer->device());
    QTRY_COMPARE(w.status_panel()->status_label()->text(), QStringLiteral("● 已连接"));
    peer->write("{A0:0:77:0}${B1:2:3}$");
    QTRY_COMPARE(w.findChild<QLabel *>("battery_percent")->text(), QStringLiteral("77%"));
    QTRY_VERIFY(w.waveform_page()->pitch_curve->data()->size() >= 2);

    // Destroying the peer closes its end of the pseudo-terminal, and the next read fails.
    peer.reset();
    QTRY_COMPARE(s.boxes.size(), 1);
    QVERIFY2(s.boxes[0].startsWith("critical|串口错误|串口读取错误: "), qPrintable(s.boxes[0]));
    QTRY_COMPARE(w.status_panel()->status_label()->text(), QStringLiteral("● 未连接"));
    QTRY_VERIFY(!w.station().flight_link->link_exists());
    QCOMPARE(w.home_page()->connect_btn->text(), QStringLiteral("连接"));
    QVERIFY(!w.home_page()->connect_btn->styleSheet().contains("#4CAF50"));
    QCOMPARE(w.findChild<QLabel *>("battery_percent")->text(), QStringLiteral("0%"));
    // The battery border returns to the neutral grey rather than keeping its last band's colour.
    QVERIFY(w.findChild<QLabel *>("battery_percent")->styleSheet().contains("border: 2px solid #ddd"));
    QVERIFY(w.station().flight_link->telemetry().history().time_data.isEmpty());
    QCOMPARE(w.waveform_page()->pitch_curve->data()->size(), 0);
    // No link, no data: the last rate would read as a live link.
    QCOMPARE(w.status_panel()->data_label()->text(), QStringLiteral("数据: 无"));
    // Sampling stops with the link.
    QTest::qWait(200);
    // 200 ms covers several 50 ms ticks, so an empty history afterwards shows sampling stopped
    // with the link.
    QVERIFY(w.station().flight_link->telemetry().history().time_data.isEmpty());
}

void TestMainWindow::data_log_trims_and_can_be_hidden()
{
    Station s;
    for (int i = 1; i <= 501; ++i)
        s.window->append_log(QStringLiteral("line %1").arg(i));
    const QStringList log = data_log(s);
    QCOMPARE(log.size(), 401);
    QCOMPARE(log.first(), QStringLiteral("line 101"));
    QCOMPARE(log.last(), QStringLiteral("line 501"));

    // A line appended while the checkbox is off is dropped, not held, so rechecking it does not
    // bring "hidden" back.
    s.window->data_log()->log_checkbox()->setChecked(false);
    s.window->append_log("hidden");
    s.window->data_log()->log_checkbox()->setChecked(true);
    QCOMPARE(data_log(s).last(), QStringLiteral("line 501"));
}

// The window is shown so lines wrap at the real width. Trimming still counts log lines, not
// wrapped rows, and the view stays scrolled to the end.
void TestMainWindow::data_log_trims_whole_lines_and_follows_the_end()
{
    Station s;
    s.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(s.window.get()));
    // Each line is far wider than the log: shown over several rows, still one line of the log.
    const QString filler(300, QLatin1Char('x'));
    for (int i = 1; i <= 501; ++i)
        s.window->append_log(QStringLiteral("line %1 %2").arg(i).arg(filler));
    const QStringList log = data_log(s);
    QCOMPARE(log.size(), 401);
    QCOMPARE(log.first(), QStringLiteral("line 101 ") + filler);
    QCOMPARE(log.last(), QStringLiteral("line 501 ") + filler);
    // The last line wraps over several rows, which proves the 401 count above is of lines and not
    // of rows.
    QVERIFY(s.window->data_log()->log_text()->document()->lastBlock().layout()->lineCount() > 1);
    const QScrollBar *bar = s.window->data_log()->log_text()->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());
}

namespace {
// Counts the paint events a widget gets.
struct PaintCount : QObject
{
    // The filter returns false, so each paint event still reaches the widget after being counted.
    explicit PaintCount(QWidget *widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
    int paints = 0;
};
} // namespace

// First checks that appending lines repaints only the viewport and the scroll bar, never the
// frame. Then checks that the scroll bar's opaque painting leaves the same pixels as letting the
// parent paint behind it.
void TestMainWindow::data_log_scroll_bar_paints_alone_what_the_frame_painted_behind_it()
{
    Station s;
    s.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(s.window.get()));
    QPlainTextEdit *view = s.window->data_log()->log_text();
    QScrollBar *bar = view->verticalScrollBar();
    for (int i = 1; i <= 450; ++i)
        s.window->append_log(QStringLiteral("line %1").arg(i));
    // 450 lines are enough to make the bar visible with a nonzero range before the counters are
    // attached.
    QTRY_VERIFY(!s.window->log_flush_pending());
    QTRY_VERIFY(bar->isVisible() && bar->maximum() > 0);

    // A batch of new lines moves the bar and repaints the text, never the frame around them.
    PaintCount frame(view), text(view->viewport()), moved(bar);
    const int value = bar->value();
    for (int i = 451; i <= 470; ++i)
        s.window->append_log(QStringLiteral("line %1").arg(i));
    QTRY_VERIFY(
        !s.window->log_flush_pending() && bar->value() > value && moved.paints > 0 && text.paints > 0);
    // Lets any paint still queued for the frame arrive before asserting that there was none.
    QCoreApplication::processEvents();
    QCOMPARE(frame.paints, 0);

    // The bar alone covers every pixel that the frame and the group box painted behind it.
    QWidget *group = view->parentWidget();
    // With the attribute on, the parent does not paint under the bar. If the grab is unchanged
    // after switching it off, the bar alone covers its whole rectangle.
    QVERIFY(bar->testAttribute(Qt::WA_OpaquePaintEvent));
    const QImage alone = group->grab().toImage();
    bar->setAttribute(Qt::WA_OpaquePaintEvent, false);
    const QImage behind = group->grab().toImage();
    QCOMPARE(alone, behind);
}

// The second field of /proc/self/statm is the resident size in pages. Multiplying by the page size
// in kB gives kB, so 1000 pages of 4096 bytes are 4000 kB.
long resident_kb()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    statm.open(QIODevice::ReadOnly);
    return statm.readAll().split(' ').value(1).toLong() * (sysconf(_SC_PAGESIZE) / 1024);
}

// Frames and typed text containing markup must appear in the log as literal characters. Formatting
// must not carry to later lines, memory must not balloon and no undo history may be kept.
void TestMainWindow::data_log_shows_markup_as_text()
{
    PtyPeer peer;
    Station s;
    MainWindow &w = *s.window;
    connect_to(s, peer.device());
    QTRY_COMPARE(w.status_panel()->status_label()->text(), QStringLiteral("● 已连接"));
    const long before = resident_kb();

    // As rich text the first would read all of /dev/zero, the second recolour every later line.
    peer.write("{<img src=/dev/zero>}${<font color=red>B}${<b>x</b>}$");
    QTRY_COMPARE(data_log(s).size(), 3);
    w.send_custom_data(QStringLiteral("<i>typed</i>"));
    QTRY_COMPARE(data_log(s).size(), 4);
    const QStringList log = data_log(s);
    QVERIFY2(data_line(log[0], "<img src=/dev/zero>"), qPrintable(log[0]));
    QVERIFY2(data_line(log[1], "<font color=red>B"), qPrintable(log[1]));
    QVERIFY2(data_line(log[2], "<b>x</b>"), qPrintable(log[2]));
    QVERIFY2(data_line(log[3], "[发送] [文本] <i>typed</i>"), qPrintable(log[3]));
    const QTextBlock last = w.data_log()->log_text()->document()->lastBlock();
    QCOMPARE(last.charFormat().foreground().color(), QTextCharFormat().foreground().color());
    QVERIFY(last.begin().fragment().charFormat().fontWeight() != QFont::Bold);
    // 64 * 1024 kB is 64 MiB. Resident memory growing less than that shows the image source was
    // never read.
    QVERIFY(resident_kb() - before < 64 * 1024);
    // Nothing the program writes there can be undone, so nothing is kept for it.
    QCOMPARE(w.data_log()->log_text()->document()->availableUndoSteps(), 0);
}

// A short stale limit of 300 ms lets silence show within the test. The device sits at a path that
// can vanish and come back, which exercises reconnection.
void TestMainWindow::stale_telemetry_and_reconnection_are_shown()
{
    QTemporaryDir dir;
    PtyAtPath device(dir.filePath("fc.tty"));
    Station s(R"({"serial": {"stale_after_ms": 300}})");
    MainWindow &w = *s.window;
    connect_to(s, device.path);
    QTRY_COMPARE(w.status_panel()->status_label()->text(), QStringLiteral("● 已连接"));
    device.peer->write("{A0:0:77:0}${B1:2:3}$");
    QTRY_COMPARE(w.findChild<QLabel *>("battery_percent")->text(), QStringLiteral("77%"));
    QTRY_VERIFY2(w.status_panel()->data_label()->text().contains(
                     QRegularExpression(QStringLiteral("^数据: 接收中 \\d+ 帧/秒$"))),
        qPrintable(w.status_panel()->data_label()->text()));

    // Silence: the data label counts the gap in red, the figure and the plot are greyed but kept.
    QTRY_VERIFY2(w.status_panel()->data_label()->text().contains(
                     QRegularExpression(QStringLiteral("^数据: 中断 \\d+\\.\\d 秒$"))),
        qPrintable(w.status_panel()->data_label()->text()));
    QVERIFY(w.status_panel()->data_label()->styleSheet().contains("#ff4444"));
    QCOMPARE(w.findChild<QLabel *>("battery_percent")->text(), QStringLiteral("77%"));
    QVERIFY(w.findChild<QLabel *>("battery_percent")->styleSheet().contains("#9e9e9e"));
    QVERIFY(w.waveform_page()->stale_label->visible());
    QCOMPARE(w.waveform_page()->pitch_curve->pen().color(), QColor("#bdbdbd"));
    // One fresh A frame clears every stale mark: the data label, the battery colour, the stale
    // label and the curve pen.
    device.peer->write("{A0:0:76:0}$");
    QTRY_VERIFY(w.status_panel()->data_label()->text().startsWith(QStringLiteral("数据: 接收中")));
    QVERIFY(w.status_panel()->data_label()->styleSheet().isEmpty());
    QCOMPARE(w.findChild<QLabel *>("battery_percent")->text(), QStringLiteral("76%"));
    QVERIFY(w.findChild<QLabel *>("battery_percent")->styleSheet().contains("color: #4CAF50"));
    QVERIFY(!w.waveform_page()->stale_label->visible());
    QCOMPARE(w.waveform_page()->pitch_curve->pen().color(), QColor(255, 0, 0));

    // The device goes away: orange retries, one error box, the button still stops everything.
    device.vanish();
    QTRY_COMPARE(w.status_panel()->status_label()->text(), QStringLiteral("● 重连中 (第 1 次)"));
    QVERIFY(w.status_panel()->status_label()->styleSheet().contains("#FF9800"));
    QCOMPARE(w.home_page()->connect_btn->text(), QStringLiteral("断开"));
    QTRY_COMPARE(s.boxes.size(), 1);
    // A command during reconnection is refused with the not-connected box.
    w.send_takeoff();
    QCOMPARE(s.boxes.last(), QStringLiteral("warning|警告|串口未连接"));
    device.come_back();
    QTRY_COMPARE_WITH_TIMEOUT(w.status_panel()->status_label()->text(), QStringLiteral("● 已连接"), 5000);
    QCOMPARE(w.home_page()->connect_btn->text(), QStringLiteral("断开"));
    // Nothing reaches the device after it returns, so the command refused earlier was not queued.
    QCOMPARE(device.peer->drain(100), QByteArray());

    w.toggle_serial_connection();
    QCOMPARE(w.status_panel()->status_label()->text(), QStringLiteral("● 未连接"));
    QCOMPARE(w.home_page()->connect_btn->text(), QStringLiteral("连接"));
    QCOMPARE(w.status_panel()->data_label()->text(), QStringLiteral("数据: 无"));
    QCOMPARE(w.findChild<QLabel *>("battery_percent")->text(), QStringLiteral("0%"));
}

// The first open is held for 1500 ms, and the user disconnects and connects elsewhere meanwhile.
// When the dropped transport finally ends, the late result must not change the button or status or
// raise a box.
void TestMainWindow::dropped_worker_does_not_flip_the_button()
{
    QTemporaryDir dir;
    PtyAtPath slow(dir.filePath("slow.tty"));
    PtyPeer fast;
    slow_open::set(slow.path, 1500);
    const int opens_before = slow_open::entered;
    Station s;
    MainWindow &w = *s.window;
    connect_to(s, slow.path);
    // Waits until the slow open has actually started, so the transport being dropped is mid-open.
    QTRY_VERIFY(slow_open::entered > opens_before);
    QPointer<LinkTransport> dropped = w.station().flight_link->transport();
    w.toggle_serial_connection();
    connect_to(s, fast.device());
    QTRY_COMPARE(w.status_panel()->status_label()->text(), QStringLiteral("● 已连接"));
    // The dropped transport is destroyed only after its delayed open returns, hence the long
    // timeout.
    QTRY_VERIFY_WITH_TIMEOUT(dropped.isNull(), 10000);
    slow_open::set(QString(), 0);
    // Delivers any queued signal from the dropped transport before the state is checked.
    QCoreApplication::processEvents();

    QCOMPARE(w.home_page()->connect_btn->text(), QStringLiteral("断开"));
    QCOMPARE(w.status_panel()->status_label()->text(), QStringLiteral("● 已连接"));
    QVERIFY(s.boxes.isEmpty());
    w.send_landing();
    QCOMPARE(fast.read_exactly(9), QByteArray("{M:2}\\r\\n"));
}

// A configured port that enumeration does not report is still offered and selected, with its path
// as item data and a suffix on the shown text. A configured path that does not exist is not
// offered at all.
void TestMainWindow::configured_port_is_offered_when_not_enumerated()
{
    PtyPeer peer;
    Station s(QStringLiteral(R"({"serial": {"port": "%1"}})").arg(peer.device()).toUtf8());
    QComboBox *combo = s.window->home_page()->port_combo;
    QCOMPARE(combo->currentData().toString(), peer.device());
    QCOMPARE(combo->currentText(), peer.device() + QStringLiteral(" - 设置中的串口"));
    s.window->toggle_serial_connection();
    QTRY_COMPARE(s.window->status_panel()->status_label()->text(), QStringLiteral("● 已连接"));

    Station missing(R"({"serial": {"port": "/dev/no-such-flight-controller"}})");
    QCOMPARE(missing.window->home_page()->port_combo->findData("/dev/no-such-flight-controller"), -1);
}

void TestMainWindow::typed_network_address_connects_and_a_configured_one_is_offered()
{
    QTcpServer bridge;
    // Port 0 lets the system choose a free port, and the address is built from the port it chose.
    QVERIFY(bridge.listen(QHostAddress::LocalHost, 0));
    const QString address = QStringLiteral("tcp://127.0.0.1:%1").arg(bridge.serverPort());
    {
        Station s;
        connect_to(s, QStringLiteral("tcp://127.0.0.1"));
        // An address without a port is rejected at once with a critical box, and the button stays
        // on connect.
        QCOMPARE(s.boxes, QStringList { "critical|连接错误|地址缺少端口: tcp://127.0.0.1" });
        QCOMPARE(s.window->home_page()->connect_btn->text(), QStringLiteral("连接"));

        connect_to(s, address);
        QTRY_COMPARE(s.window->status_panel()->status_label()->text(), QStringLiteral("● 已连接"));
        QTRY_VERIFY(bridge.hasPendingConnections());
        QTcpSocket *peer = bridge.nextPendingConnection();
        s.window->send_takeoff();
        QByteArray got;
        // The read is appended on each poll, so the frame may arrive in pieces and still match in
        // full.
        QTRY_COMPARE(got += peer->readAll(), QByteArray("{M:1}\\r\\n"));
        s.window->toggle_serial_connection();
        QTRY_COMPARE(s.window->status_panel()->status_label()->text(), QStringLiteral("● 未连接"));
    }
    // An address in the settings is offered at start.
    {
        Station next(QStringLiteral(R"({"serial": {"port": "%1"}})").arg(address).toUtf8());
        QCOMPARE(next.window->home_page()->port_combo->currentData().toString(), address);
        QCOMPARE(
            next.window->home_page()->port_combo->currentText(), address + QStringLiteral(" - 设置中的地址"));
    }
}

// Writes a record by hand, opens it in a review window, and checks that the review and the live
// display never share state.
void TestMainWindow::a_record_opens_in_a_review_and_the_display_stays_live()
{
    // 30 s at 20 frames a second: the roll is the whole second, the battery 60 %.
    QTemporaryDir dir;
    const QString path = dir.filePath("flight.csv");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(record_header().toUtf8() + "\r\n");
    // 601 rows 50 ms apart span 0 to 30 s. Every fifth row is an A frame with battery 60, and the
    // rest are B frames whose roll is the whole second, so row 599 gives B29 and row 600 the
    // closing A frame.
    for (int i = 0; i <= 600; ++i) {
        RecordEvent event;
        event.wall_ms = 1800000000000 + i * 50;
        event.seconds = i / 20.0;
        const QString content = i % 5 ? QStringLiteral("B%1:0:0").arg(i / 20) : QStringLiteral("A0:0:60:0");
        event.frame = *ProtocolParser::_parse_frame_content(content);
        file.write(record_row(event, 0).toUtf8() + "\r\n");
    }
    file.close();

    PtyPeer peer;
    Station s(QStringLiteral(R"({"serial": {"port": "%1"}})").arg(peer.device()).toUtf8());
    MainWindow &w = *s.window;
    WaveformPage &page = *w.waveform_page();
    QVERIFY(page.open_record_btn->isEnabled());
    // The file dialog is answered with the record's path, so clicking opens it without user input.
    dialogs::set_file_answerer([&](const QString &, const QString &, const QString &) { return path; });
    page.open_record_btn->click();
    // Read off the window's thread: the review opens when the record has been read.
    QTRY_COMPARE(w.findChildren<ReviewWindow *>().size(), 1);
    const QList<ReviewWindow *> reviews = w.findChildren<ReviewWindow *>();
    ReviewWindow &review = *reviews[0];
    QCOMPARE(review.windowTitle(), QStringLiteral("飞行回看 — flight.csv"));
    QVERIFY(review.isVisible());
    // The live display keeps its own state and says nothing of a replay.
    QCOMPARE(w.status_panel()->status_label()->text(), QStringLiteral("● 未连接"));
    QVERIFY(page.open_record_btn->isEnabled());

    review.seek(review.core().end_ms());
    // Only the first 17 characters are compared: the position and the total.
    QCOMPARE(review.time_label->text().left(17), QStringLiteral("00:30.0 / 00:30.0"));
    QCOMPARE(review.battery_value->text(), QStringLiteral("60%"));
    QVERIFY(review.roll_curve->data()->size() > 100);
    const QStringList log = review.log_view->toPlainText().split('\n', Qt::SkipEmptyParts);
    // At the end the review log shows exactly log_before lines, ending with the last B frame and
    // then the A frame.
    QCOMPARE(log.size(), ReviewWindow::log_before);
    QVERIFY2(data_line(log.last(), "A0:0:60:0"), qPrintable(log.last()));
    QVERIFY2(data_line(log[log.size() - 2], "B29:0:0"), qPrintable(log[log.size() - 2]));

    // Nothing reaches the aircraft, and the commands are refused for the link's own reason.
    w.send_takeoff();
    w.send_direction_command("A");
    QCOMPARE(s.boxes, (QStringList { "warning|警告|串口未连接", "warning|警告|串口未连接" }));
    QCOMPARE(peer.drain(200), QByteArray());

    // At 10.5 s the latest B frame is row 209, and 209 / 20 gives roll 10 in integer division.
    review.seek(review.core().start_ms() + 10500);
    QCOMPARE(review.roll_value->text(), QStringLiteral("10.0°"));
    QCOMPARE(review.time_label->text().left(17), QStringLiteral("00:10.5 / 00:30.0"));
    // The review read the record into its own timeline; the link's telemetry and the display took none of it.
    QCOMPARE(GroundStation::subtitle_line(*w.station().flight_link), QStringLiteral("未连接"));
    QVERIFY(w.station().flight_link->telemetry().history().time_data.isEmpty());
    QVERIFY(!w.station().flight_link->telemetry().battery_percent());
    QCOMPARE(w.findChild<QLabel *>("battery_percent")->text(), QStringLiteral("0%"));
    QCOMPARE(page.roll_curve->data()->size(), 0);
    QCOMPARE(w.status_panel()->data_label()->text(), QStringLiteral("数据: 无"));
    QVERIFY(s.log_lines().contains("INFO - 打开飞行回看: " + QFileInfo(path).absoluteFilePath()));

    // The link connects while the review stays open.
    connect_to(s, peer.device());
    QTRY_VERIFY(w.station().flight_link->can_send());
    QVERIFY(review.isVisible());
    review.close();
    QTRY_COMPARE(w.findChildren<ReviewWindow *>().size(), 0);

    // What is not a record is said in a box, and no review opens.
    const QString other = dir.filePath("other.csv");
    QFile junk(other);
    QVERIFY(junk.open(QIODevice::WriteOnly));
    // A header that is not a record header makes the file be refused with a box, and no review
    // opens.
    junk.write("a,b\n");
    junk.close();
    dialogs::set_file_answerer([&](const QString &, const QString &, const QString &) { return other; });
    const int boxes_before = int(s.boxes.size());
    page.open_record_btn->click();
    QTRY_COMPARE(int(s.boxes.size()), boxes_before + 1);
    QCOMPARE(s.boxes.last(), QStringLiteral("warning|飞行回看|不是飞行记录文件"));
    QCOMPARE(w.findChildren<ReviewWindow *>().size(), 0);
}

// Closing logs the exit and stops the link: the transport is either gone or has finished running.
void TestMainWindow::close_logs_and_stops_the_link()
{
    PtyPeer peer;
    Station s;
    connect_to(s, peer.device());
    QTRY_COMPARE(s.window->status_panel()->status_label()->text(), QStringLiteral("● 已连接"));
    QPointer<LinkTransport> worker = s.window->station().flight_link->transport();
    s.window->close();
    QCOMPARE(s.log_lines().last(), QStringLiteral("INFO - 程序退出"));
    QVERIFY(worker.isNull() || worker->isFinished());
}

// Q_OBJECT is declared in this .cpp, so the moc output included on the next line is needed for the
// slots to link.
QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
