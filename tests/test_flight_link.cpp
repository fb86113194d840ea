// The flight link without a window, against real pseudo-terminals standing in for the flight
// controller: commands, frames, stale telemetry, automatic reconnection and dropped workers.
#include "core/link/bluetooth_engine.h"
#include "core/link/commands.h"
#include "core/link/flight_link.h"
#include "core/shared/utils.h"
#include "core/station/ground_station.h"

#include "link_fixture.h"
#include "pty_at_path.h"
#include "pty_peer.h"
#include "slow_open.h"

#include <QFile>
#include <QPointer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// Exercises the flight link without a window, against pseudo-terminal peers standing in for the
// flight controller. Each test builds a Link fixture, connects it, writes frames from the peer
// side and checks the link's state, its log and its telemetry; errors, sent-command lines, frames,
// stale flips and resets all reach the fixture through signal connections. The data-driven tests
// carry Command values in QTest columns, which needs this metatype declaration. Frames and state
// changes arrive through the event loop from a worker, so checks on them either wait with QTRY
// macros or run on a telemetry clock that the test sets itself.
Q_DECLARE_METATYPE(Command)

namespace {

// A link in a scratch folder, and what it reports.
struct Link : LinkFixture
{
    // The default "{}" gives an empty configuration. The connections are made here, before any
    // connect, so nothing emitted during opening is missed.
    explicit Link(const QByteArray &config_json = "{}")
        : LinkFixture(config_json)
    {
        // Each error_occurred message goes into boxes. The tests count it to tell an error the
        // user is shown apart from one that is only logged.
        QObject::connect(link.get(), &FlightLink::error_occurred, [this](const QString &m) { boxes << m; });
        // data_log holds the "[指令] name" lines that command_sent emits, one per delivered command.
        QObject::connect(link.get(), &FlightLink::command_sent, [this](const QString &t) { data_log << t; });
        QObject::connect(
            &link->telemetry(), &Telemetry::frame_received, [this](const TelemetryFrame &f) { frames << f; });
        QObject::connect(
            &link->telemetry(), &Telemetry::stale_changed, [this](bool s) { stale_changes << s; });
        // resets counts telemetry_reset. A user's disconnect_port causes one; a lost port that is
        // being retried causes none.
        QObject::connect(&link->telemetry(), &Telemetry::telemetry_reset, [this] { ++resets; });
    }

    bool connected() const { return link->state() == FlightLink::State::connected; }
    FlightLink::State state() const { return link->state(); }

    QStringList boxes;
    QStringList data_log;
    QVector<TelemetryFrame> frames;
    QVector<bool> stale_changes;
    int resets = 0;
};

} // namespace

class TestFlightLink : public QObject
{
    Q_OBJECT

private slots:
    void commands_reach_the_peer_data();
    void commands_reach_the_peer();
    void direction_letters_data();
    void direction_letters();
    void voice_keywords_in_priority_order_data();
    void voice_keywords_in_priority_order();
    void frames_update_the_telemetry_state();
    void silence_makes_telemetry_stale_until_frames_return();
    void loss_then_return_reconnects_at_the_same_path();
    void disconnect_during_reconnection_stops_retrying();
    void failed_first_open_does_not_retry();
    void reconnect_pauses_grow_to_five_seconds();
    void dropped_worker_reports_change_nothing();
};

// Each row is a command, the exact bytes the peer must read, the INFO log text and the data_log
// line. The mode commands are nine bytes each, because the source escapes the backslashes: "{M:1}"
// is followed by a literal backslash, r, backslash, n.
void TestFlightLink::commands_reach_the_peer_data()
{
    QTest::addColumn<Command>("command");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("info");
    QTest::addColumn<QString>("data_log");
    QTest::newRow("take-off") << Command::takeoff << QByteArray("{M:1}\\r\\n") << "发送起飞指令"
                              << "[指令] 起飞";
    QTest::newRow("landing") << Command::landing << QByteArray("{M:2}\\r\\n") << "发送降落指令"
                             << "[指令] 降落";
    QTest::newRow("emergency stop") << Command::emergency_stop << QByteArray("{M:0}\\r\\n")
                                    << "发送紧急停止指令"
                                    << "[指令] 紧急停止";
    // The names follow the letters A to H. The loop relies on the eight moves being consecutive
    // enum values starting at Command::forward.
    const char *names[] = { "向前", "前右", "向右", "后右", "向后", "后左", "向左", "前左" };
    for (int i = 0; i < 8; ++i) {
        const QString name = QString::fromUtf8(names[i]);
        // For example, i = 2 gives Command::forward + 2, byte 'C' and name "向右". That agrees with
        // the "C right" row of direction_letters_data.
        QTest::addRow("direction %c", 'A' + i)
            << static_cast<Command>(int(Command::forward) + i) << QByteArray(1, char('A' + i))
            << "发送方向指令: " + name << "[指令] " + name;
    }
    // Height commands are one raw byte each, unlike the framed mode commands.
    QTest::newRow("climb") << Command::climb << QByteArray("\x18") << "发送高度指令: 上升"
                           << "[指令] 上升";
    QTest::newRow("descend") << Command::descend << QByteArray("\x19") << "发送高度指令: 下降"
                             << "[指令] 下降";
}

// Sending before any connection is refused and leaves data_log empty. Once connected, one send
// yields the bytes at the peer, one data_log line and an INFO line as the last log entry.
void TestFlightLink::commands_reach_the_peer()
{
    QFETCH(Command, command);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, info);
    QFETCH(QString, data_log);
    PtyPeer peer;
    Link l;
    QVERIFY(!l.link->send_command(command));
    QVERIFY(l.data_log.isEmpty());
    l.connect(peer.device());
    QTRY_VERIFY(l.connected());

    QVERIFY(l.link->send_command(command));
    QCOMPARE(peer.read_exactly(bytes.size()), bytes);
    QCOMPARE(l.data_log, QStringList { data_log });
    QCOMPARE(l.log().last(), "INFO - " + info);
    // mid(5) strips the five characters "[指令] ", so the display name in command_info matches the
    // logged one.
    QCOMPARE(command_info(command).name, data_log.mid(5));
}

void TestFlightLink::direction_letters_data()
{
    QTest::addColumn<QString>("letter");
    // -1 stands for "no command" because an empty optional cannot travel in an int column.
    QTest::addColumn<int>("command"); // -1: none
    QTest::newRow("A forward") << "A" << int(Command::forward);
    QTest::newRow("C right") << "C" << int(Command::right);
    QTest::newRow("H front left") << "H" << int(Command::front_left);
    QTest::newRow("lower case") << "a" << -1;
    QTest::newRow("past H") << "I" << -1;
    QTest::newRow("two letters") << "AB" << -1;
    QTest::newRow("empty") << "" << -1;
}

// Only a single upper-case letter from A to H maps to a move. For a match, the letter is checked
// both ways: it equals the command's bytes and comes back from direction_letter.
void TestFlightLink::direction_letters()
{
    QFETCH(QString, letter);
    QFETCH(int, command);
    const std::optional<Command> found = direction_command(letter);
    QCOMPARE(found ? int(*found) : -1, command);
    if (found) {
        QCOMPARE(command_info(*found).bytes, letter.toLatin1());
        QCOMPARE(direction_letter(*found), letter);
    }
    // Only the moves have letters.
    QVERIFY(direction_letter(Command::takeoff).isEmpty());
    QVERIFY(direction_letter(Command::climb).isEmpty());
}

// When a phrase holds two keywords, the one earlier in the matcher's priority order wins, whatever
// its place in the text. In "先降落再飞行", landing comes first in the text, yet take-off is chosen.
void TestFlightLink::voice_keywords_in_priority_order_data()
{
    QTest::addColumn<QString>("heard");
    QTest::addColumn<QString>("word");
    QTest::addColumn<int>("command");
    QTest::newRow("take-off wins over landing") << "先降落再飞行"
                                                << "飞行" << int(Command::takeoff);
    QTest::newRow("forward") << "请前进一点"
                             << "前进" << int(Command::forward);
    QTest::newRow("left before right") << "右转左转"
                                       << "左转" << int(Command::left);
    QTest::newRow("climb before descend") << "下降上升"
                                          << "上升" << int(Command::climb);
    QTest::newRow("nothing") << "你好"
                             << "" << -1;
}

void TestFlightLink::voice_keywords_in_priority_order()
{
    QFETCH(QString, heard);
    QFETCH(QString, word);
    QFETCH(int, command);
    const std::optional<VoiceKeyword> keyword = match_voice_keyword(heard);
    QCOMPARE(keyword ? keyword->word : QString(), word);
    QCOMPARE(keyword ? int(keyword->command) : -1, command);
}

// The five frames are written in one chunk. Four are accepted because "B+-5:1:2" fails the number
// rule.
void TestFlightLink::frames_update_the_telemetry_state()
{
    PtyPeer peer;
    Link l;
    QSignalSpy battery(&l.link->telemetry(), &Telemetry::battery_changed);
    l.connect(peer.device());
    QTRY_VERIFY(l.connected());

    // The fourth frame fails the number rule and is dropped; the fifth keeps the figure.
    peer.write("{A0:0:85:-12}${B5:-7:30}${C1500:11800:1}${B+-5:1:2}${A0:0:-5:44}$");
    QTRY_COMPARE(l.frames.size(), 4);
    QCOMPARE(l.frames[0].kind, FrameKind::status);
    QCOMPARE(l.frames[1].kind, FrameKind::attitude);
    QCOMPARE(l.frames[2].kind, FrameKind::power);
    QCOMPARE(l.frames[1].raw, QStringLiteral("B5:-7:30"));
    // The last status frame carries -5 for the battery, which leaves 85 in place. battery_changed
    // therefore fires only once.
    QCOMPARE(battery.size(), 1);
    QCOMPARE(battery[0][0].toLongLong(), 85);
    QCOMPARE(*l.link->telemetry().battery_percent(), 85);
    // Roll 5 and pitch -7 come from the B frame. Yaw 44 comes from the fourth field of the last A
    // frame, which overrides both the -12 and the B frame's 30.
    QCOMPARE(l.link->telemetry().current_attitude().roll, 5.0);
    QCOMPARE(l.link->telemetry().current_attitude().pitch, -7.0);
    QCOMPARE(l.link->telemetry().current_attitude().yaw, 44.0);
    // The C frame's 1500 and 11800 are read as 1.5 and 11.8, and its last field 1 is the lost
    // flag.
    QCOMPARE(l.link->telemetry().current(), 1.5);
    QCOMPARE(l.link->telemetry().voltage(), 11.8);
    QCOMPARE(l.link->telemetry().lost_flag(), 1);
    QCOMPARE(l.link->telemetry().health().frames_dropped, 1);
    QVERIFY(l.link->telemetry().health().last_frame_age_ms >= 0);
    // The sampler's next sample records the held attitude (earlier ones may predate the frames).
    const double sampled = l.link->telemetry().history().total_time_elapsed;
    QTRY_VERIFY(l.link->telemetry().history().total_time_elapsed > sampled);
    QCOMPARE(l.link->telemetry().history().attitude_data.pitch.last(), -7.0);
}

// The limit is set to 300 ms, and the clock is advanced by hand through the limit, past it, and on
// to the frames' return.
void TestFlightLink::silence_makes_telemetry_stale_until_frames_return()
{
    PtyPeer peer;
    Link l(R"({"serial": {"stale_after_ms": 300}})");
    // The link's clock moves only when the test says, so a busy machine cannot make the telemetry stale.
    qint64 now_ms = 0;
    l.link->telemetry()._set_clock([&now_ms] { return now_ms; });
    QSignalSpy ticks(&l.link->telemetry(), &Telemetry::health_changed);
    // The health check runs on its own timer: wait for one that saw the clock as it is now.
    const auto next_tick = [&ticks] {
        ticks.clear();
        return ticks.wait(5000);
    };
    // What a recording's subtitles say of the link meanwhile: its state until it brings numbers.
    QCOMPARE(GroundStation::subtitle_line(*l.link), QStringLiteral("未连接"));
    l.connect(peer.device());
    QTRY_VERIFY(l.connected());
    // All five writes happen before the event loop runs, so the clock already reads 100 when the
    // frames are read. That 100 is the last-frame time used below.
    for (int i = 0; i < 5; ++i) {
        peer.write("{B1:2:3}$");
        now_ms += 20;
    }
    QTRY_COMPARE(l.frames.size(), 5);
    // No status frame has arrived yet, so the battery shows "--".
    QCOMPARE(GroundStation::subtitle_line(*l.link),
        QStringLiteral("俯仰 2.0°  横滚 1.0°  偏航 3.0°\n电池 --  已连接"));

    // At the limit it is not stale yet; past it, it is.
    now_ms += 300;
    QVERIFY(next_tick());
    QVERIFY(l.stale_changes.isEmpty());
    QVERIFY(!l.link->telemetry().health().stale);
    now_ms += 1;
    QTRY_COMPARE(l.stale_changes, QVector<bool> { true });
    QVERIFY(l.link->telemetry().health().stale);
    // Old numbers over the picture would pass for the flight's.
    QCOMPARE(GroundStation::subtitle_line(*l.link), QStringLiteral("数据中断"));
    // The episode is counted up and logged once however long it lasts.
    now_ms += 299;
    QVERIFY(next_tick());
    QCOMPARE(l.link->telemetry().health().stale_seconds, 0.6);
    QCOMPARE(l.log().count("WARNING - 遥测数据中断"), 1);
    // Stale telemetry does not stop commands.
    QVERIFY(l.link->send_command(Command::climb));
    QCOMPARE(peer.read_exactly(1), QByteArray("\x18"));

    // The frames return at 751, 651 ms after the last one. That is logged rounded to "0.7 秒".
    now_ms += 51;
    peer.write("{B4:5:6}${A0:0:85:-6}$");
    // The first returning frame clears staleness, so exactly one true and one false are recorded.
    QTRY_COMPARE(l.stale_changes, (QVector<bool> { true, false }));
    QVERIFY(!l.link->telemetry().health().stale);
    QTRY_COMPARE(GroundStation::subtitle_line(*l.link),
        QStringLiteral("俯仰 5.0°  横滚 4.0°  偏航 -6.0°\n电池 85%  已连接"));
    QCOMPARE(l.log().filter(QStringLiteral("遥测数据")),
        (QStringList { "WARNING - 遥测数据中断", "INFO - 遥测数据恢复，中断 0.7 秒" }));
}

// PtyAtPath keeps one file path while the pseudo-terminal behind it disappears and returns, so
// reconnection must reuse the same path.
void TestFlightLink::loss_then_return_reconnects_at_the_same_path()
{
    QTemporaryDir dir;
    PtyAtPath device(dir.filePath("fc.tty"));
    Link l;
    l.connect(device.path);
    QTRY_VERIFY(l.connected());
    device.peer->write("{A0:0:77:0}$");
    QTRY_COMPARE(l.frames.size(), 1);

    device.vanish();
    QTRY_COMPARE(l.state(), FlightLink::State::reconnecting);
    QCOMPARE(l.log().count("WARNING - 串口连接中断，正在重连: " + device.path), 1);
    // The read error on loss is shown once. Failed retries after it are only logged.
    QCOMPARE(l.boxes.size(), 1);
    QVERIFY2(l.boxes[0].startsWith("串口读取错误: "), qPrintable(l.boxes[0]));
    // The figure stays (greyed by the window) while the link tries again; nothing was reset.
    QCOMPARE(l.resets, 0);
    QCOMPARE(*l.link->telemetry().battery_percent(), 77);
    // The first retry meets the missing device: logged, but no second box.
    QTRY_VERIFY_WITH_TIMEOUT(l.link->attempt() >= 2, 5000);
    QVERIFY(l.log().contains("ERROR - 串口 " + device.path + " 不存在"));
    QCOMPARE(l.boxes.size(), 1);

    // Refused while reconnecting, and never delivered later.
    QVERIFY(!l.link->send_command(Command::takeoff));
    QVERIFY(l.data_log.isEmpty());

    // The success line reports the attempt count that was current at the moment of reconnection,
    // and the count then resets to 0.
    const int attempt = l.link->attempt();
    device.come_back();
    QTRY_VERIFY_WITH_TIMEOUT(l.connected(), 5000);
    QCOMPARE(l.log().filter("串口已重新连接").value(0),
        QStringLiteral("INFO - 串口已重新连接: %1 (第 %2 次尝试)").arg(device.path).arg(attempt));
    QCOMPARE(l.link->attempt(), 0);
    QVERIFY(l.link->send_command(Command::landing));
    QCOMPARE(device.peer->read_exactly(9), QByteArray("{M:2}\\r\\n"));
    QCOMPARE(device.peer->drain(100), QByteArray());
    device.peer->write("{B1:1:1}$");
    QTRY_COMPARE(l.frames.size(), 2);
}

// A disconnect while reconnecting must cancel the pending retry and any path watch, and reset
// telemetry once.
void TestFlightLink::disconnect_during_reconnection_stops_retrying()
{
    QTemporaryDir dir;
    PtyAtPath device(dir.filePath("fc.tty"));
    Link l;
    l.connect(device.path);
    QTRY_VERIFY(l.connected());
    device.vanish();
    QTRY_COMPARE(l.state(), FlightLink::State::reconnecting);

    l.link->disconnect_port();
    QCOMPARE(l.state(), FlightLink::State::idle);
    QCOMPARE(l.resets, 1);
    QCOMPARE(l.log().last(), QStringLiteral("INFO - 串口连接已断开"));
    device.come_back();
    // Longer than the first pause and the path watch together: no attempt follows.
    QTest::qWait(FlightLink::reconnect_policy.pause_ms(1) + 500);
    QCOMPARE(l.state(), FlightLink::State::idle);
    QVERIFY(!l.link->transport());
    QCOMPARE(l.log().filter("串口已重新连接").size(), 0);
}

// Opening starts synchronously and fails on a worker. A failed first open is reported in a box and
// is never retried.
void TestFlightLink::failed_first_open_does_not_retry()
{
    Link l;
    l.connect(QStringLiteral("/dev/no-such-flight-controller"));
    QCOMPARE(l.state(), FlightLink::State::opening);
    QTRY_COMPARE(l.state(), FlightLink::State::idle);
    QCOMPARE(l.boxes, QStringList { "串口 /dev/no-such-flight-controller 不存在" });
    // Longer than the first reconnect pause, so a retry would have shown by now.
    QTest::qWait(FlightLink::reconnect_policy.pause_ms(1) + 300);
    QCOMPARE(l.state(), FlightLink::State::idle);
    QCOMPARE(l.log().filter("ERROR - 串口 /dev/no-such-flight-controller 不存在").size(), 1);
}

// The pause doubles from 1000 ms per attempt and is capped at 5000. Attempt 4 would be 8000 and is
// cut to 5000.
void TestFlightLink::reconnect_pauses_grow_to_five_seconds()
{
    QCOMPARE(FlightLink::reconnect_policy.pause_ms(1), 1000);
    QCOMPARE(FlightLink::reconnect_policy.pause_ms(2), 2000);
    QCOMPARE(FlightLink::reconnect_policy.pause_ms(3), 4000);
    QCOMPARE(FlightLink::reconnect_policy.pause_ms(4), 5000);
    QCOMPARE(FlightLink::reconnect_policy.pause_ms(40), 5000);
}

void TestFlightLink::dropped_worker_reports_change_nothing()
{
    // The first port takes 1.5 s to open, longer than a disconnect waits for its worker.
    QTemporaryDir dir;
    PtyAtPath slow(dir.filePath("slow.tty"));
    PtyPeer fast;
    slow_open::set(slow.path, 1500);
    // The counter is shared by all tests, so only an increase over this baseline shows that this
    // link's worker is inside its open.
    const int opens_before = slow_open::entered;
    Link l;
    QSignalSpy status(l.link.get(), &FlightLink::connection_status);
    l.connect(slow.path);
    QTRY_VERIFY(slow_open::entered > opens_before);
    // The QPointer becomes null when the dropped worker object is deleted, which is how the test
    // knows it has ended.
    QPointer<LinkTransport> dropped = l.link->transport();
    l.link->disconnect_port();
    // disconnect_port returns while the worker is still inside its slow open; the link stops
    // waiting for it and lets it go.
    QVERIFY(!dropped.isNull() && dropped->isRunning());

    l.connect(fast.device());
    QTRY_VERIFY(l.connected());
    // The new connection's own status reports are cleared, so only reports from the dropped worker
    // could show up after this point.
    status.clear();
    // The dropped worker opens its port, finds itself stopped, reports the disconnection and ends.
    QTRY_VERIFY_WITH_TIMEOUT(dropped.isNull(), 10000);
    // Clearing the delay keeps later opens of any path fast.
    slow_open::set(QString(), 0);
    // Flushes any queued signals from the dropped worker before checking that none of them changed
    // the link.
    QCoreApplication::processEvents();

    QVERIFY(l.connected());
    QCOMPARE(status.size(), 0);
    QVERIFY(l.boxes.isEmpty());
    QVERIFY(l.link->send_command(Command::takeoff));
    QCOMPARE(fast.read_exactly(9), QByteArray("{M:1}\\r\\n"));
    // The dropped worker opened its port but must never write to it.
    QCOMPARE(slow.peer->drain(100), QByteArray());
}

QTEST_GUILESS_MAIN(TestFlightLink)
#include "test_flight_link.moc"
