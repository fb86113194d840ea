// Remote control through a real mosquitto broker: seats publish signed messages on the station's control
// topic, and what reaches the aircraft is read at a pseudo-terminal peer. A window station hands control
// over and takes it back; a relay process grants the seats of control.auto_grant; hostile messages and a
// key folder others can read leave the aircraft without a byte.
#include "core/link/commands.h"
#include "core/link/flight_link.h"
#include "core/share/control_inbox.h"
#include "core/share/control_protocol.h"
#include "core/share/pilot_in_command.h"
#include "core/share/remote_seat.h"
#include "core/share/telemetry_publisher.h"
#include "core/station/ground_station.h"
#include "ui/main_window.h"
#include "ui/pages/home_page.h"
#include "ui/panels/data_log_panel.h"
#include "ui/panels/status_panel.h"
#include "ui/widgets/pilot_bar.h"

#include "control_seat.h"
#include "mqtt_broker.h"
#include "pty_peer.h"
#include "station.h"
#include "test_paths.h"
#include "tied_process.h"

#include <QComboBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

namespace {

// Seat keys that KeysDir writes as A.key and B.key; the ControlSeats of WindowStation sign with
// the same bytes, so the station's verifier and these seats agree on every signature.
const QByteArray key_a = "seat-a-key-0123456789-abcdefghijklmnop";
const QByteArray key_b = "seat-b-key-9876543210-qrstuvwxyzabcdef";

// A folder of seat keys, owner-only as the station wants it.
struct KeysDir
{
    // The folder is narrowed to owner read, write and search before any key is written, and add()
    // narrows each key file after writing it, so a fresh KeysDir passes the station's permission
    // check.
    KeysDir()
    {
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        add("A", key_a);
        add("B", key_b);
    }
    // One key per seat, in a file named after the seat plus ".key", ending in a newline.
    // Permissions are set after close, and open and write are not checked.
    void add(const QString &seat, const QByteArray &key)
    {
        QFile file(dir.filePath(seat + ".key"));
        file.open(QIODevice::WriteOnly);
        file.write(key + '\n');
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }
    // What control_config writes as keys_dir. QTemporaryDir deletes the folder and its keys when
    // KeysDir is destroyed.
    QString path() const { return dir.path(); }
    QTemporaryDir dir;
};

// Builds a station config whose mqtt section points at the test broker on 127.0.0.1. `extra` is
// spliced verbatim after keys_dir inside the control object, so it must begin with a comma: `,
// "auto_grant": ["A"]` gives `"keys_dir": "<path>", "auto_grant": ["A"]}}`. The station name and
// path are inserted without JSON escaping.
QByteArray control_config(const Broker &broker, const QString &keys_dir, const QString &station = "drone-1",
    const QString &extra = QString())
{
    return QStringLiteral(R"({"mqtt": {"enabled": true, "host": "127.0.0.1", "port": %1, "station": "%2"},)"
                          R"( "control": {"enabled": true, "keys_dir": "%3"%4}})")
        .arg(broker.port)
        .arg(station, keys_dir, extra)
        .toUtf8();
}

// Clears the combo's items and types the pseudo-terminal's path as its text, so the toggle opens
// the link on that path and not on a listed port.
void connect_window(Station &s, const QString &address)
{
    s.window->home_page()->port_combo->clear();
    s.window->home_page()->port_combo->setEditText(address);
    s.window->toggle_serial_connection();
}

QStringList data_log_texts(const Station &s)
{
    // Waits up to 5 s for held-back lines to reach the panel. On timeout, a single marker line is
    // returned, so a later contains() fails with a readable log.
    if (!QTest::qWaitFor([&] { return !s.window->log_flush_pending(); }, 5000))
        return { QStringLiteral("lines still held back") };
    QStringList texts;
    for (const QString &line :
        s.window->data_log()->log_text()->toPlainText().split('\n', Qt::SkipEmptyParts))
        texts << line.mid(15);
    return texts;
}

// Until the station hears its control topic, a message would pass it by: junk goes out until one is
// counted as dropped. Returns the dropped count then.
qint64 wait_until_listening(ControlInbox &inbox, ControlSeat &seat)
{
    // Each round publishes a payload that is no control message and waits 300 ms for the dropped
    // count to rise, for at most 20 s in all. The returned count is the baseline that later checks
    // add to, such as dropped + 1. Zero means the station was never heard, which start() treats as
    // a failure.
    const qint64 before = inbox.dropped();
    const bool listening = QTest::qWaitFor(
        [&] {
            seat.publish("probe");
            return QTest::qWaitFor([&] { return inbox.dropped() > before; }, 300);
        },
        20000);
    return listening ? inbox.dropped() : 0;
}

// The station's retained state, read by a fresh subscriber.
QJsonObject retained_state(const Broker &broker, const QString &station)
{
    // -C 1 makes mosquitto_sub exit after one message and -W 10 after 10 s. The state is retained,
    // so the broker delivers its latest copy on subscribe. On timeout or bad output the object is
    // empty, and ["pilot"] then reads as an empty string.
    QProcess sub;
    sub.start(QStringLiteral("mosquitto_sub"),
        { "-h", "127.0.0.1", "-p", QString::number(broker.port), "-t", "groundstation/" + station + "/state",
            "-C", "1", "-W", "10" });
    sub.waitForFinished(15000);
    return QJsonDocument::fromJson(sub.readAllStandardOutput().trimmed()).object();
}

// A window station flying through a pseudo-terminal, with remote control on and seat A's and B's keys.
struct WindowStation
{
    // Members are built in declaration order: broker, keys, peer, s, then the seats. So
    // broker.port and keys.path() already exist when the station and seats use them, and
    // reordering the fields below would break that.
    explicit WindowStation(const QString &extra = QString())
        : s(control_config(broker, keys.path(), "drone-1", extra))
        , seat_a(broker.port, "drone-1", "A", key_a)
        , seat_b(broker.port, "drone-1", "B", key_b)
    {
    }
    bool start()
    {
        // A null inbox means the station refused to turn control on; the pointers stay owned by
        // the ground station.
        inbox = s.ground_station->control_inbox();
        pilot = s.ground_station->pilot_in_command();
        if (!inbox || !seat_a.connected || !seat_b.connected)
            return false;
        connect_window(s, peer.device());
        if (!QTest::qWaitFor(
                [&] { return s.ground_station->flight_link->state() == FlightLink::State::connected; },
                10000))
            return false;
        // A nonzero count proves the station hears its control topic before any test message is
        // sent.
        dropped = wait_until_listening(*inbox, seat_a);
        return dropped > 0;
    }
    // Seat A asks, the operator grants with the bar's button.
    bool hand_to_a()
    {
        seat_a.send("request_control", inbox->session());
        if (!QTest::qWaitFor([&] { return pilot->pending_request() == "A"; }, 10000))
            return false;
        // The click is handled at once on this thread, so the pilot is checked without waiting.
        s.window->pilot_bar()->grant_button->click();
        return pilot->pilot() == "A";
    }

    Broker broker;
    KeysDir keys;
    PtyPeer peer;
    Station s;
    ControlSeat seat_a;
    ControlSeat seat_b;
    ControlInbox *inbox = nullptr;
    PilotInCommand *pilot = nullptr;
    qint64 dropped = 0;
};

QByteArray bytes_of(Command command)
{
    // The raw bytes the link writes for a command, compared with what the peer reads.
    return command_info(command).bytes;
}

// What reaches the aircraft while this thread runs the station (a seat's command is decided here), until
// `count` bytes came or 10 s passed.
QByteArray read_at(PtyPeer &peer, int count)
{
    // Collects in 20 ms drains until at least `count` bytes arrived. On timeout, the appended
    // marker makes the caller's QCOMPARE fail while showing what did come. Because the caller
    // compares for equality, bytes beyond `count` in the last drain also fail it.
    QByteArray got;
    if (!QTest::qWaitFor(
            [&] {
                got += peer.drain(20);
                return got.size() >= count;
            },
            10000))
        got += " (no more came)";
    return got;
}

} // namespace

class TestRemoteControl : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before all tests. mkpath also succeeds when the folder already exists, so a rerun
    // does not fail here.
    void initTestCase() { QVERIFY(QDir().mkpath(QCoreApplication::applicationDirPath() + "/model")); }
    void handover_requested_granted_used_and_handed_back();
    void local_command_takes_control_back_before_a_remote_one_in_flight();
    void silent_seat_loses_control_and_nothing_is_sent();
    void seat_whose_connection_dies_loses_control_by_its_will();
    void landing_from_a_seat_without_control_is_sent_and_shown();
    void hostile_messages_send_nothing();
    void key_file_others_can_read_keeps_control_off();
    void control_without_the_broker_publisher_stays_off();
    void relay_grants_only_the_seats_of_auto_grant();
};

void TestRemoteControl::handover_requested_granted_used_and_handed_back()
{
    WindowStation w;
    QVERIFY(w.start());
    QCOMPARE(w.s.window->status_panel()->pilot_label()->text(), QStringLiteral("控制: 本地"));
    const QJsonObject before = retained_state(w.broker, "drone-1");
    QCOMPARE(before["pilot"].toString(), QStringLiteral("local"));
    QCOMPARE(before["session"].toString(), w.inbox->session());
    // The session the station announces in its retained state is 32 characters long.
    QCOMPARE(w.inbox->session().size(), 32);

    // Asked: the bar shows the seat, nothing goes to the aircraft meanwhile.
    QVERIFY(w.seat_a.send("request_control", w.inbox->session()));
    QTRY_VERIFY_WITH_TIMEOUT(!w.s.window->pilot_bar()->isHidden(), 10000);
    QCOMPARE(w.s.window->pilot_bar()->text_label->text(), QStringLiteral("席位 A 请求控制"));
    QVERIFY(!w.s.window->pilot_bar()->grant_button->isHidden());
    QCOMPARE(w.s.window->pilot_bar()->grant_button->text(), QStringLiteral("同意"));
    QCOMPARE(w.s.window->pilot_bar()->refuse_button->text(), QStringLiteral("拒绝"));
    QVERIFY(w.s.window->pilot_bar()->grant_button->focusPolicy() & Qt::TabFocus);
    QVERIFY(w.seat_a.send("forward", w.inbox->session()));
    // A move sent while the request is only pending is refused, and counted as one more than the
    // baseline.
    QTRY_COMPARE_WITH_TIMEOUT(w.inbox->dropped(), w.dropped + 1, 10000);

    // Granted, then used: exactly the command's bytes at the aircraft.
    w.s.window->pilot_bar()->grant_button->click();
    QCOMPARE(w.pilot->pilot(), QStringLiteral("A"));
    QCOMPARE(w.s.window->status_panel()->pilot_label()->text(), QStringLiteral("控制: 席位 A"));
    QVERIFY(!w.s.window->pilot_bar()->take_back_button->isHidden());
    QCOMPARE(w.s.window->pilot_bar()->take_back_button->text(), QStringLiteral("收回控制"));
    QVERIFY(w.seat_a.send("forward", w.inbox->session()));
    QVERIFY(w.seat_a.send("climb", w.inbox->session()));
    const QByteArray expected = bytes_of(Command::forward) + bytes_of(Command::climb);
    QCOMPARE(read_at(w.peer, expected.size()), expected);
    // The retained state is republished later than the pilot changes, hence the retry for up to 20
    // s.
    QTRY_COMPARE_WITH_TIMEOUT(
        retained_state(w.broker, "drone-1")["pilot"].toString(), QStringLiteral("A"), 20000);

    // Handed back: the next move is not sent.
    QVERIFY(w.seat_a.send("release_control", w.inbox->session()));
    QTRY_COMPARE_WITH_TIMEOUT(w.pilot->pilot(), QStringLiteral("local"), 10000);
    QVERIFY(w.seat_a.send("back", w.inbox->session()));
    // The move after hand-back is the second refusal since the baseline.
    QTRY_COMPARE_WITH_TIMEOUT(w.inbox->dropped(), w.dropped + 2, 10000);
    QCOMPARE(w.peer.drain(300), QByteArray());

    const QString forward = command_info(Command::forward).data_log_text;
    const QString climb = command_info(Command::climb).data_log_text;
    const QStringList log = data_log_texts(w.s);
    QVERIFY2(
        log.contains("[远程 A] " + forward) && log.contains("[远程 A] " + climb), qPrintable(log.join('\n')));
    const QStringList lines = w.s.log_lines();
    // The station log carries the seat-tagged info line of the forward move exactly once, and the
    // handover to A exactly once.
    QVERIFY(lines.filter("[远程 A] " + command_info(Command::forward).info_line).size() == 1);
    QVERIFY(lines.filter(QStringLiteral("远程控制: 控制权 -> A")).size() == 1);
    // The refused move after hand-back is logged as a warning.
    QTRY_VERIFY_WITH_TIMEOUT(
        !w.s.log_lines().filter(QStringLiteral("WARNING")).filter("无控制权").isEmpty(), 10000);
    // The label's count includes the probes from wait_until_listening, which is why it is compared
    // with w.dropped + 2.
    QTRY_VERIFY_WITH_TIMEOUT(w.s.window->status_panel()->sharing_label()->text().endsWith(
                                 QStringLiteral(" · 已拒绝 %1 条控制消息").arg(w.dropped + 2)),
        10000);
}

void TestRemoteControl::local_command_takes_control_back_before_a_remote_one_in_flight()
{
    WindowStation w;
    QVERIFY(w.start());
    QVERIFY(w.hand_to_a());
    // The seat's move is on its way while the window's thread is busy with the operator's key: whenever
    // the station's broker thread gets it, the window's thread sees it after the key.
    QVERIFY(w.seat_a.send("forward", w.inbox->session()));
    // send_command runs on this thread before the event loop delivers the seat's queued move, so
    // control is already local when that move is judged, and it is refused.
    QVERIFY(w.s.window->send_command(Command::climb));
    QCOMPARE(w.pilot->pilot(), QStringLiteral("local"));
    QTRY_COMPARE_WITH_TIMEOUT(w.inbox->dropped(), w.dropped + 1, 10000);
    // Only the operator's climb reaches the aircraft; the 300 ms drain after it shows that the
    // seat's forward never followed.
    QCOMPARE(read_at(w.peer, bytes_of(Command::climb).size()), bytes_of(Command::climb));
    QCOMPARE(w.peer.drain(300), QByteArray());
    // From then on the seat's moves are refused until the operator hands over again; its keep-alive asks.
    QVERIFY(w.seat_a.send("left", w.inbox->session()));
    QTRY_COMPARE_WITH_TIMEOUT(w.inbox->dropped(), w.dropped + 2, 10000);
    QCOMPARE(w.peer.drain(300), QByteArray());
    QVERIFY(!data_log_texts(w.s).join('\n').contains("[远程 A]"));
}

void TestRemoteControl::silent_seat_loses_control_and_nothing_is_sent()
{
    WindowStation w;
    QVERIFY(w.start());
    QVERIFY(w.hand_to_a());
    // After the grant, seat A sends nothing, so the only way pilot_changed can fire within 20 s is
    // the station ending a silent seat's control. Its first argument must be "local".
    QSignalSpy changed(w.pilot, &PilotInCommand::pilot_changed);
    QVERIFY(changed.wait(20000));
    QCOMPARE(changed.takeFirst().at(0).toString(), QStringLiteral("local"));
    QVERIFY(w.s.window->pilot_bar()->take_back_button->isHidden());
    QCOMPARE(w.peer.drain(300), QByteArray());
    QVERIFY(w.seat_a.send("forward", w.inbox->session()));
    QTRY_COMPARE_WITH_TIMEOUT(w.inbox->dropped(), w.dropped + 1, 10000);
    QCOMPARE(w.peer.drain(300), QByteArray());
}

void TestRemoteControl::seat_whose_connection_dies_loses_control_by_its_will()
{
    WindowStation w;
    QVERIFY(w.start());
    // A client that leaves seat A's will with the broker, as the seat's own connection does.
    TiedProcess client;
    // This client subscribes to a probe topic and leaves seat_gone_message("A") as its will on
    // drone-1's control topic at QoS 1.
    client.start(QStringLiteral("mosquitto_sub"),
        { "-h", "127.0.0.1", "-p", QString::number(w.broker.port), "-t", "groundstation/will-probe",
            "--will-topic", "groundstation/drone-1/control", "--will-payload",
            QString::fromUtf8(seat_gone_message("A")), "--will-qos", "1" });
    QVERIFY(client.waitForStarted(10000));
    // The broker holds the will once the client is connected: its subscription hears a probe.
    QByteArray heard;
    // Each round publishes a probe and reads the client's output for 500 ms, for up to 30 s in
    // all. Hearing the probe proves the client is connected, so its will is registered.
    QVERIFY(QTest::qWaitFor(
        [&] {
            QProcess::execute(QStringLiteral("mosquitto_pub"),
                { "-h", "127.0.0.1", "-p", QString::number(w.broker.port), "-t", "groundstation/will-probe",
                    "-m", "probe" });
            return QTest::qWaitFor(
                [&] {
                    heard += client.readAllStandardOutput();
                    return heard.contains("probe");
                },
                500);
        },
        30000));
    QVERIFY(w.hand_to_a());
    QSignalSpy changed(w.pilot, &PilotInCommand::pilot_changed);
    // Killing the process drops the connection without a clean disconnect, so the broker publishes
    // the will.
    client.kill();
    // The seat keeps asking, so that silence cannot be what ends its control: only the will can.
    QVERIFY(QTest::qWaitFor(
        [&] {
            w.seat_a.send("request_control", w.inbox->session());
            return QTest::qWaitFor([&] { return !changed.isEmpty(); }, 500);
        },
        20000));
    QCOMPARE(changed.first().at(0).toString(), QStringLiteral("local"));
    QCOMPARE(w.peer.drain(300), QByteArray());
}

void TestRemoteControl::landing_from_a_seat_without_control_is_sent_and_shown()
{
    WindowStation w;
    QVERIFY(w.start());
    QVERIFY(w.hand_to_a());
    // Seat B does not hold control, yet its landing is sent, shown in the bar's notice, and logged
    // as B's, while A stays pilot.
    QVERIFY(w.seat_b.send("landing", w.inbox->session()));
    QCOMPARE(read_at(w.peer, bytes_of(Command::landing).size()), bytes_of(Command::landing));
    QVERIFY(!w.s.window->pilot_bar()->notice_label->isHidden());
    QCOMPARE(w.s.window->pilot_bar()->notice_label->text(),
        QStringLiteral("席位 B 发送了指令: ") + command_info(Command::landing).name);
    QCOMPARE(w.pilot->pilot(), QStringLiteral("A"));
    QVERIFY(data_log_texts(w.s).contains("[远程 B] " + command_info(Command::landing).data_log_text));
    // Emergency stop from a seat without control is sent too.
    QVERIFY(w.seat_b.send("emergency_stop", w.inbox->session()));
    QCOMPARE(read_at(w.peer, bytes_of(Command::emergency_stop).size()), bytes_of(Command::emergency_stop));
}

void TestRemoteControl::hostile_messages_send_nothing()
{
    WindowStation w;
    QVERIFY(w.start());
    QVERIFY(w.hand_to_a());
    const QString session = w.inbox->session();
    // Only message() of these three seats is used; every payload below goes out through seat_a's
    // connection to drone-1's topic. Stranger is seat C with an unknown key, thief uses A's name
    // with another key, and elsewhere signs with A's real key for drone-2.
    ControlSeat stranger(w.broker.port, "drone-1", "C", "c-key-that-no-station-knows-0123456789");
    ControlSeat thief(w.broker.port, "drone-1", "A", "a-guessed-key-0123456789-0123456789ab");
    ControlSeat elsewhere(w.broker.port, "drone-2", "A", key_a);
    QVERIFY(stranger.connected && thief.connected && elsewhere.connected);

    const ControlMessage taken = w.seat_a.message("request_control", session);
    // Published once, this request is taken, so the identical copy in the cases is a replay.
    QVERIFY(w.seat_a.publish(taken.to_json()));
    ControlMessage bad_mac = w.seat_a.message("forward", session);
    // Swaps the first character between '0' and '1', so the MAC surely differs.
    bad_mac.mac[0] = bad_mac.mac[0] == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
    ControlMessage tampered = w.seat_a.message("forward", session);
    tampered.command = QStringLiteral("back");
    ControlMessage counter_back = w.seat_a.message("forward", session);
    // The counter is set back to 1 and re-signed with A's real key, so only the counter's
    // freshness fails; A has already used counters past 1.
    counter_back.counter = 1;
    counter_back.mac = control_mac(key_a, counter_back.signed_text("drone-1"));
    QByteArray over = w.seat_a.message("forward", session).to_json();
    // Inserts a pad field right after the opening brace: the JSON stays valid but passes 1 KB.
    over.insert(1, "\"pad\":\"" + QByteArray(1100, 'x') + "\",");

    struct Case
    {
        const char *name;
        QByteArray payload;
    };
    const QVector<Case> cases {
        { "replayed", taken.to_json() },
        { "unknown seat", stranger.message("forward", session).to_json() },
        { "wrong key", thief.message("forward", session).to_json() },
        { "signed for another station", elsewhere.message("forward", session).to_json() },
        { "another session", w.seat_a.message("forward", new_control_session()).to_json() },
        { "bad mac", bad_mac.to_json() },
        { "command changed after signing", tampered.to_json() },
        { "old counter", counter_back.to_json() },
        { "time 31 s ahead", w.seat_a.message("forward", session, 31000).to_json() },
        { "time 31 s behind", w.seat_a.message("forward", session, -31000).to_json() },
        { "unknown command", w.seat_a.message("flip", session).to_json() },
        { "over 1 KB", over },
        { "not JSON", "forward please" },
        { "counter as text",
            w.seat_a.message("forward", session)
                .to_json()
                .replace("\"counter\":", "\"counter\":\"1\",\"x\":") },
    };
    // Each case must raise the dropped count by exactly one before the next is published, so every
    // payload is refused on its own and none is double-counted.
    qint64 dropped = w.dropped;
    for (const Case &c : cases) {
        QVERIFY2(w.seat_a.publish(c.payload), c.name);
        QVERIFY2(QTest::qWaitFor([&] { return w.inbox->dropped() == dropped + 1; }, 10000), c.name);
        dropped = w.inbox->dropped();
    }
    QCOMPARE(w.peer.drain(500), QByteArray());
    QCOMPARE(w.pilot->pilot(), QStringLiteral("A"));
    // The seat in control still flies: none of that moved its counter or took its control.
    QVERIFY(w.seat_a.send("right", session));
    QCOMPARE(read_at(w.peer, bytes_of(Command::right).size()), bytes_of(Command::right));
    // Each rejection reason the station logs appears at least once.
    QTRY_VERIFY_WITH_TIMEOUT(!w.s.log_lines().filter("签名不符").isEmpty(), 10000);
    for (const char *reason :
        { "未知席位", "会话不符", "计数器重复或过旧", "时间相差过大", "未知命令", "格式错误" })
        QTRY_VERIFY2_WITH_TIMEOUT(
            !w.s.log_lines().filter(QString::fromUtf8(reason)).isEmpty(), reason, 10000);
    // None of the refused forward moves made it into the data log.
    QVERIFY(!data_log_texts(w.s).join('\n').contains(command_info(Command::forward).data_log_text));
}

void TestRemoteControl::key_file_others_can_read_keeps_control_off()
{
    Broker broker;
    KeysDir keys;
    // Only A.key becomes readable by others; the folder and B.key stay owner-only.
    QFile::setPermissions(
        keys.dir.filePath("A.key"), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    PtyPeer peer;
    Station s(control_config(broker, keys.path()));
    // Control stays off while the telemetry publisher still starts, and the error names the
    // offending key file.
    QVERIFY(!s.ground_station->control_inbox());
    QVERIFY(s.ground_station->publisher());
    QVERIFY(!s.log_lines().filter("ERROR").filter("远程控制").filter(keys.dir.filePath("A.key")).isEmpty());
    QVERIFY(s.window->status_panel()->pilot_label()->isHidden());
    connect_window(s, peer.device());
    QTRY_COMPARE_WITH_TIMEOUT(s.ground_station->flight_link->state(), FlightLink::State::connected, 10000);
    // Waits until the retained state carries a session field, which is null because control is
    // off.
    QTRY_VERIFY_WITH_TIMEOUT(retained_state(broker, "drone-1").contains("session"), 20000);
    const QJsonObject state = retained_state(broker, "drone-1");
    QVERIFY(state["session"].isNull());
    ControlSeat seat(broker.port, "drone-1", "A", key_a);
    QVERIFY(seat.connected);
    // With no session published, none of these messages can pass, even landing and emergency stop,
    // which pass without control in other tests; nothing reaches the peer.
    for (const char *command : { "landing", "request_control", "emergency_stop" })
        QVERIFY(seat.send(command, QStringLiteral("00000000000000000000000000000000")));
    QCOMPARE(peer.drain(1000), QByteArray());
}

void TestRemoteControl::control_without_the_broker_publisher_stays_off()
{
    KeysDir keys;
    Station s(
        QStringLiteral(R"({"control": {"enabled": true, "keys_dir": "%1"}})").arg(keys.path()).toUtf8());
    // A control section without an mqtt one leaves control off, and the error names mqtt.enabled.
    QVERIFY(!s.ground_station->control_inbox());
    QVERIFY(!s.log_lines().filter("ERROR").filter("mqtt.enabled").isEmpty());
}

void TestRemoteControl::relay_grants_only_the_seats_of_auto_grant()
{
    Broker broker;
    KeysDir keys;
    PtyPeer peer;
    QTemporaryDir dir;
    QFile config(dir.filePath("config.json"));
    QVERIFY(config.open(QIODevice::WriteOnly));
    // A relay station named relay-1 that grants seat A by itself.
    config.write(control_config(broker, keys.path(), "relay-1", R"(, "auto_grant": ["A"])"));
    config.close();
    TiedProcess relay;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Without these variables, the headless relay starts with no display to use.
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    relay.setProcessEnvironment(environment);
    relay.setWorkingDirectory(dir.path());
    // The relay's output goes to this test's console.
    relay.setProcessChannelMode(QProcess::ForwardedChannels);
    relay.start(binary_dir() + QStringLiteral("/groundstation"), { "--headless", "--link", peer.device() });
    QVERIFY(relay.waitForStarted(10000));

    // The seat learns the session from the relay's retained state, as a real seat does.
    QJsonObject state;
    // Polls the retained state until the relay reports its link as connected. Unlike a window
    // station, whose pilot reads "local", the relay starts with a null pilot.
    QVERIFY(QTest::qWaitFor(
        [&] {
            state = retained_state(broker, "relay-1");
            return state["state"].toString() == QStringLiteral("connected");
        },
        30000));
    QVERIFY(state["pilot"].isNull());
    const QString session = state["session"].toString();
    QCOMPARE(session.size(), 32);

    ControlSeat b(broker.port, "relay-1", "B", key_b);
    ControlSeat a(broker.port, "relay-1", "A", key_a);
    QVERIFY(a.connected && b.connected);
    // B is not in auto_grant: its request and its move send nothing.
    QVERIFY(b.send("request_control", session));
    QVERIFY(b.send("forward", session));
    // A is: granted at once; its keep-alive holds control while it flies.
    QVERIFY(QTest::qWaitFor(
        [&] {
            a.send("request_control", session);
            return retained_state(broker, "relay-1")["pilot"].toString() == QStringLiteral("A");
        },
        30000));
    QVERIFY(a.send("back", session));
    QCOMPARE(peer.read_exactly(bytes_of(Command::back).size(), 10000), bytes_of(Command::back));
    QVERIFY(a.send("release_control", session));
    // After release, the pilot is null again, so the next two moves are refused.
    QVERIFY(QTest::qWaitFor([&] { return retained_state(broker, "relay-1")["pilot"].isNull(); }, 20000));
    QVERIFY(a.send("back", session));
    QVERIFY(b.send("forward", session));
    // Any authorised seat's landing is sent: the last bytes, with nothing of the moves before them.
    QVERIFY(b.send("landing", session));
    QCOMPARE(peer.read_exactly(bytes_of(Command::landing).size(), 10000), bytes_of(Command::landing));
    // After landing's bytes, nothing else arrives.
    QCOMPARE(peer.drain(300), QByteArray());
    relay.terminate();
    QVERIFY(relay.waitForFinished(10000));
}

QTEST_MAIN(TestRemoteControl)
#include "test_remote_control.moc"
