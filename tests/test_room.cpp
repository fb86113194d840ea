// The room against a real mosquitto on 127.0.0.1, with mosquitto_pub and mosquitto_sub standing in for
// stations (retained states, telemetry shaped as a station's, a client whose last will marks it offline):
// what a station's message is and is not, the trouble and ordering rules, tiles appearing in order and
// sorted, going stale on an injected clock and offline by a will, malformed messages dropped without a
// tile, and a station's full view fed by that station alone.
#include "core/share/remote_seat.h"
#include "core/share/room_client.h"
#include "core/share/room_model.h"
#include "core/shared/utils.h"
#include "ui/keyboard_flight.h"
#include "ui/pages/room_page.h"
#include "ui/pages/station_window.h"
#include "ui/widgets/station_tile.h"

#include "mqtt_broker.h"
#include "tied_process.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include <csignal>

// Exercises the station room at three levels: the pure helpers (room_message, station_trouble,
// room_order) through data tables, a RoomModel alone on an injected clock, and then RoomPage
// instances connected to a local Broker that mosquitto_pub and mosquitto_sub processes feed. The
// broker tests each build a Room fixture, wait for its connected status and publish state or
// telemetry. Because messages reach the page asynchronously, the tests poll with the QTRY macros.
// Staleness comes from advancing the fixture's now_ms instead of sleeping. Offline status comes
// from a killed subscriber's last will. The last test gives the page RemoteSeat objects through a
// seat maker and checks what reaches a station's control topic with a ControlVerifier.
class TestRoom : public QObject
{
    Q_OBJECT

private slots:
    void a_station_message_data();
    void a_station_message();
    void trouble_data();
    void trouble();
    void orders();
    void a_silent_station_goes_stale_only_while_frames_are_expected();
    void stations_appear_in_order_and_sort();
    void stale_and_offline_by_last_will();
    void malformed_messages_make_no_tile();
    void the_full_view_is_fed_by_its_station_only();
    void a_seat_sends_what_is_pressed_and_flies_only_as_pilot();
};

namespace {

// The first topic level in every test topic, also given to room_message and to the room settings;
// the "gsx" and "other" rows show that only this exact level matches.
const QByteArray prefix = QByteArrayLiteral("gs");
// Marks "no value" in the data columns: a station of none means the message must be dropped, and a
// pilot of none means no pilot, compared through value_or.
const QString none = QStringLiteral("<none>");

// Runs mosquitto_pub once at QoS 1 and waits up to 10 s for it to exit with 0, so the broker has
// accepted the message by the time this returns; -r makes it retained for subscribers that connect
// later.
void publish(const Broker &broker, const QString &topic, const QByteArray &payload, bool retain = false)
{
    QProcess pub;
    QStringList arguments { "-h", "127.0.0.1", "-p", QString::number(broker.port), "-q", "1", "-t", topic,
        "-m", QString::fromUtf8(payload) };
    if (retain)
        arguments << "-r";
    pub.start(QStringLiteral("mosquitto_pub"), arguments);
    QVERIFY(pub.waitForFinished(10000));
    QCOMPARE(pub.exitCode(), 0);
}

// Builds a state payload, e.g. state("connected", "seat-2") gives {"state": "connected", "pilot":
// "seat-2"}; an empty pilot leaves the key out, which room_message reads as no pilot; text is
// spliced unescaped, so names must hold no quotes.
QByteArray state(const QString &name, const QString &pilot = QString())
{
    QByteArray out = R"({"state": ")" + name.toUtf8() + '"';
    if (!pilot.isEmpty())
        out += R"(, "pilot": ")" + pilot.toUtf8() + '"';
    return out + '}';
}

// Only raw varies; the table shows room_message turning raw "B1:-2:3" into the frame {B1:-2:3}$.
QByteArray telemetry(const QString &raw)
{
    return R"({"time": "2026-12-17T10:00:00.000+00:00", "seconds": 1.0, "kind": "x", "raw": ")" + raw.toUtf8()
        + R"("})";
}

// Flattens tiles to their names so that orderings compare as plain string lists.
QStringList names(const QVector<StationTile *> &tiles)
{
    QStringList out;
    for (const StationTile *tile : tiles)
        out << tile->summary().name;
    return out;
}

// A room page on the test's broker, shown, with its stations' clocks in the test's hand.
struct Room
{
    // Gives the model a 1500 ms stale threshold and a clock that reads now_ms, so a test makes a
    // station stale by adding to now_ms; the lambda captures this, so the Room has to stay where
    // it was built.
    explicit Room(const Broker &broker)
    {
        RoomSettings settings;
        settings.port = broker.port;
        settings.topic_prefix = QString::fromUtf8(prefix);
        settings.stale_after_ms = 1500;
        page = std::make_unique<RoomPage>(settings, logger);
        page->model()._set_clock([this] { return now_ms; });
        page->resize(1100, 700);
        page->show();
    }
    bool connected() const
    {
        // Polls up to 20 s for the status label to show the connected prefix, and returns false on
        // timeout so callers can QVERIFY it.
        return QTest::qWaitFor([this] { return page->status_label->text().startsWith("已连接"); }, 20000);
    }
    // Null until the page has made a tile for that station, which is why the tests poll for it
    // with QTRY.
    StationTile *tile(const QString &name) const { return page->tile(name); }

    // Declaration order matters: dir exists before logger writes under its path, and page is
    // destroyed first, before logger and dir.
    QTemporaryDir dir;
    Logger logger { dir.path() };
    // The model's current time in ms; adding 1501 crosses the 1500 ms threshold set above.
    qint64 now_ms = 100000;
    std::unique_ptr<RoomPage> page;
};

} // namespace

// Each row gives a topic and payload, and what room_message must yield: the station (none if
// dropped), the frame (empty for a state message), the state text and the pilot.
void TestRoom::a_station_message_data()
{
    QTest::addColumn<QByteArray>("topic");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("station"); // <none>: dropped
    QTest::addColumn<QByteArray>("frame"); // empty: a state
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("pilot");

    // Telemetry becomes a frame by wrapping raw in braces and appending $.
    QTest::newRow("telemetry") << QByteArray("gs/alpha/telemetry") << telemetry("B1:-2:3") << "alpha"
                               << QByteArray("{B1:-2:3}$") << QString() << none;
    QTest::newRow("state, a seat pilots") << QByteArray("gs/alpha/state") << state("connected", "seat-2")
                                          << "alpha" << QByteArray() << "connected"
                                          << "seat-2";
    QTest::newRow("state, the local operator pilots")
        << QByteArray("gs/b/state") << state("connected", "local") << "b" << QByteArray() << "connected"
        << "local";
    // A null pilot and a numeric pilot both count as no pilot, but the message is kept with its
    // state.
    QTest::newRow("state, pilot null")
        << QByteArray("gs/b/state") << QByteArray(R"({"state": "idle", "pilot": null})") << "b"
        << QByteArray() << "idle" << none;
    QTest::newRow("state, pilot absent")
        << QByteArray("gs/b/state") << state("offline") << "b" << QByteArray() << "offline" << none;
    QTest::newRow("state, pilot not text")
        << QByteArray("gs/b/state") << QByteArray(R"({"state": "idle", "pilot": 7})") << "b" << QByteArray()
        << "idle" << none;
    QTest::newRow("telemetry not JSON") << QByteArray("gs/alpha/telemetry") << QByteArray("B1:2:3") << none
                                        << QByteArray() << QString() << none;
    // Once wrapped, a raw containing "}${" would read as two frames, so the whole message is
    // dropped.
    QTest::newRow("raw hides a second frame")
        << QByteArray("gs/alpha/telemetry") << telemetry("B1:2:3}${B4:5:6") << none << QByteArray()
        << QString() << none;
    QTest::newRow("state without a state") << QByteArray("gs/alpha/state") << QByteArray(R"({"pilot": "x"})")
                                           << none << QByteArray() << QString() << none;
    // Topics must be exactly prefix/station/leaf: the prefix matches only as a whole level, and
    // extra levels, an empty station and a leaf other than state or telemetry all drop the
    // message.
    QTest::newRow("another prefix") << QByteArray("other/alpha/state") << state("idle") << none
                                    << QByteArray() << QString() << none;
    QTest::newRow("a longer prefix") << QByteArray("gsx/alpha/state") << state("idle") << none << QByteArray()
                                     << QString() << none;
    QTest::newRow("a level too many")
        << QByteArray("gs/a/b/state") << state("idle") << none << QByteArray() << QString() << none;
    QTest::newRow("no station") << QByteArray("gs//state") << state("idle") << none << QByteArray()
                                << QString() << none;
    QTest::newRow("a command") << QByteArray("gs/alpha/command") << telemetry("B1:2:3") << none
                               << QByteArray() << QString() << none;
}

void TestRoom::a_station_message()
{
    QFETCH(QByteArray, topic);
    QFETCH(QByteArray, payload);
    QFETCH(QString, station);
    QFETCH(QByteArray, frame);
    QFETCH(QString, state);
    QFETCH(QString, pilot);
    const std::optional<RoomMessage> message = room_message(prefix, topic, payload);
    // Whether a message is kept is decided only by the station column.
    QCOMPARE(message.has_value(), station != none);
    if (!message)
        return;
    QCOMPARE(message->station, station);
    // The kind is taken from the frame column: an empty frame expects a state message.
    QCOMPARE(message->kind, frame.isEmpty() ? RoomMessage::Kind::state : RoomMessage::Kind::telemetry);
    QCOMPARE(message->frame, frame);
    QCOMPARE(message->state, state);
    QCOMPARE(message->pilot.value_or(none), pilot);
}

// The rows place the low-battery line between 20 (fine) and 19 (low). Trouble is a bit set, so
// offline, stale and low battery combine by OR. "reconnecting" adds no bit of its own.
void TestRoom::trouble_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("stale");
    QTest::addColumn<qint64>("battery"); // -1: none yet
    QTest::addColumn<int>("trouble");

    QTest::newRow("fine") << "connected" << false << qint64(20) << int(trouble_none);
    QTest::newRow("no battery yet") << "connected" << false << qint64(-1) << int(trouble_none);
    QTest::newRow("low battery") << "connected" << false << qint64(19) << int(trouble_low_battery);
    QTest::newRow("stale") << "reconnecting" << true << qint64(80) << int(trouble_stale);
    QTest::newRow("offline, stale, low")
        << "offline" << true << qint64(5) << int(trouble_offline | trouble_stale | trouble_low_battery);
}

void TestRoom::trouble()
{
    QFETCH(QString, state);
    QFETCH(bool, stale);
    QFETCH(qint64, battery);
    QFETCH(int, trouble);
    // -1 becomes nullopt, so a station with no battery reading yet is not low.
    QCOMPARE(
        station_trouble(state, stale, battery < 0 ? std::nullopt : std::optional<qint64>(battery)), trouble);
}

void TestRoom::orders()
{
    QVector<StationSummary> room;
    // Five stations with known trouble bits; the expected vectors below are indices into room in
    // their new order.
    for (const auto &[name, trouble] : std::initializer_list<std::pair<QString, int>> {
             { "bravo", trouble_low_battery },
             { "Alpha", trouble_none },
             { "delta", trouble_offline },
             { "alpha", trouble_stale | trouble_low_battery },
             { "charlie", trouble_low_battery },
         }) {
        StationSummary s;
        s.name = name;
        s.trouble = trouble;
        room << s;
    }
    // Appearance order is simply the input order.
    QCOMPARE(room_order(room, RoomOrder::appearance), (QVector<int> { 0, 1, 2, 3, 4 }));
    // Worked: Alpha(1), alpha(3), bravo(0), charlie(4), delta(2).
    QCOMPARE(room_order(room, RoomOrder::name), (QVector<int> { 1, 3, 0, 4, 2 }));
    // The worst first; equal trouble keeps the order of appearance.
    QCOMPARE(room_order(room, RoomOrder::trouble), (QVector<int> { 2, 3, 0, 4, 1 }));
}

// Runs the model without a page or broker: stale after 1000 ms, with the clock starting at 5000.
void TestRoom::a_silent_station_goes_stale_only_while_frames_are_expected()
{
    QTemporaryDir dir;
    Logger logger(dir.path());
    qint64 now = 5000;
    RoomModel model(logger, 1000);
    model._set_clock([&] { return now; });
    QSignalSpy added(&model, &RoomModel::station_added);
    auto message = [](const QString &station, const QByteArray &topic_leaf, const QByteArray &payload) {
        // Goes through room_message, so the model receives exactly what parsing produces.
        return *room_message(prefix, "gs/" + station.toUtf8() + '/' + topic_leaf, payload);
    };
    // One apply with three messages makes two stations, indexed by first appearance: up is 0 and
    // idle is 1; up's A frame carries battery 55.
    model.apply({ message("up", "state", state("connected")),
        message("up", "telemetry", telemetry("A0:0:55:0")), message("idle", "state", state("idle")) });
    QCOMPARE(added.size(), 2);
    QCOMPARE(model.summary(0).battery_percent, std::optional<qint64>(55));

    // One ms past the 1000 ms threshold; polled, because stale appears later through the model and
    // not from this assignment.
    now += 1001;
    QTRY_VERIFY_WITH_TIMEOUT(model.summary(0).stale, 10000);
    QCOMPARE(model.summary(0).trouble, int(trouble_stale));
    // Age is the clock minus the last frame: 6001 − 5000 = 1001.
    QCOMPARE(model.summary(0).last_frame_age_ms, 1001);
    // The idle station sends nothing by its own account: its silence is no trouble.
    QCOMPARE(model.summary(1).trouble, int(trouble_none));
    // -1 means the station has had no frame.
    QCOMPARE(model.summary(1).last_frame_age_ms, -1);

    // Offline by its will, then back: it starts afresh, its silence counted from its return.
    model.apply({ message("up", "state", state("offline")) });
    // Trouble is exactly offline here, so the stale bit set earlier no longer counts.
    QCOMPARE(model.summary(0).trouble, int(trouble_offline));
    model.apply({ message("up", "state", state("connected", "local")) });
    // The return clears the battery reading and takes the new pilot.
    QCOMPARE(model.summary(0).battery_percent, std::nullopt);
    QCOMPARE(model.summary(0).pilot, std::optional<QString>("local"));
    // The clock has not moved, yet up is not stale: its silence is counted from this state
    // message.
    QTRY_COMPARE_WITH_TIMEOUT(model.summary(0).stale, false, 10000);
    // A B frame sets the attitude; here its second field becomes the pitch.
    model.apply({ message("up", "telemetry", telemetry("B4:5:6")) });
    QCOMPARE(model.summary(0).attitude.pitch, 5.0);
    // Still two stations: the returning station reuses its entry.
    QCOMPARE(model.size(), 2);
    model.shutdown();
}

void TestRoom::stations_appear_in_order_and_sort()
{
    Broker broker;
    Room room(broker);
    QVERIFY(room.connected());
    // The broker tests below publish only after the page is connected and started.
    QVERIFY(room.page->is_started());

    // Each waits for its tile, so that the order of appearance is the order of publication.
    for (const auto &[name, payload] : std::initializer_list<std::pair<QString, QByteArray>> {
             { "bravo", state("connected", "seat-1") },
             { "Alpha", state("connected") },
             { "charlie", state("offline") },
         }) {
        // Retained, so the message stays on the broker; the wait for each tile fixes the order of
        // appearance.
        publish(broker, "gs/" + name + "/state", payload, true);
        QTRY_VERIFY_WITH_TIMEOUT(room.tile(name), 20000);
    }
    // Battery 15 falls under the low-battery line, which gives Alpha its warning colour below.
    publish(broker, "gs/Alpha/telemetry", telemetry("A0:0:15:0"));
    QTRY_COMPARE_WITH_TIMEOUT(
        room.tile("Alpha")->summary().battery_percent, std::optional<qint64>(15), 20000);

    QCOMPARE(names(room.page->tiles_in_order()), (QStringList { "bravo", "Alpha", "charlie" }));
    // A tile's lines are name, state, pilot, battery, attitude, frame rate and age; with no
    // telemetry, battery and age show a dash and the attitude and rate show zeros.
    QCOMPARE(room.tile("bravo")->lines(),
        (QStringList { "bravo", "状态: 已连接", "机长: seat-1", "电量: —", "姿态: 俯仰 0° 横滚 0° 偏航 0°",
            "帧率: 0 帧/秒", "距上一帧: —" }));
    // Alpha's state carries no pilot, so the pilot line shows a dash.
    QCOMPARE(room.tile("Alpha")->lines().mid(1, 3), (QStringList { "状态: 已连接", "机长: —", "电量: 15%" }));
    QCOMPARE(room.tile("Alpha")->warning_color(), QStringLiteral("#F44336"));
    QCOMPARE(room.tile("charlie")->lines()[1], QStringLiteral("状态: 离线"));
    // bravo has no trouble, so it has no warning colour.
    QCOMPARE(room.tile("bravo")->warning_color(), QString());
    QCOMPARE(room.page->count_label->text(), QStringLiteral("3 个站点"));

    room.page->set_order(RoomOrder::name);
    QCOMPARE(names(room.page->tiles_in_order()), (QStringList { "Alpha", "bravo", "charlie" }));
    room.page->set_order(RoomOrder::trouble);
    // charlie is offline, Alpha has low battery and bravo has no trouble.
    QCOMPARE(names(room.page->tiles_in_order()), (QStringList { "charlie", "Alpha", "bravo" }));

    // The keyboard: a tile keeps the arrows from flying, they move along the order shown, Enter opens it.
    StationTile *first = room.tile("charlie");
    QCOMPARE(KeyboardFlight::focus_kind(first), KeyboardFlight::Focus::list_or_box);
    QVERIFY(first->focusPolicy() & Qt::TabFocus);
    // Focus and key events land only in an active window, so the test waits until the window
    // system has activated it.
    room.page->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(room.page.get()));
    first->setFocus(Qt::TabFocusReason);
    // Right goes from charlie to Alpha, the next tile in trouble order, not in appearance order.
    QTest::keyClick(first, Qt::Key_Right);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(room.tile("Alpha")));
    QTest::keyClick(room.tile("Alpha"), Qt::Key_Return);
    QVERIFY(room.page->station_window("Alpha"));
    QCOMPARE(room.page->station_window("Alpha")->station, QStringLiteral("Alpha"));
}

void TestRoom::stale_and_offline_by_last_will()
{
    Broker broker;
    // A station's client with its last will, as the publisher sets it; ready once it hears itself.
    TiedProcess station;
    // Keepalive of 5 s, with a retained offline state as the will on delta's state topic. The
    // broker publishes that will once the client is gone without a clean disconnect.
    station.start(QStringLiteral("mosquitto_sub"),
        { "-h", "127.0.0.1", "-p", QString::number(broker.port), "-t", "gs-test/echo", "-k", "5",
            "--will-topic", "gs/delta/state", "--will-payload", R"({"state": "offline"})", "--will-qos", "1",
            "--will-retain" });
    QVERIFY(station.waitForStarted(10000));
    // Publishes to the echo topic until the subscriber prints something, which shows that it is
    // connected (and its will registered) before the test goes on.
    QVERIFY(QTest::qWaitFor(
        [&] {
            publish(broker, "gs-test/echo", "{}");
            return station.waitForReadyRead(500);
        },
        30000));
    // delta's connected state follows the will's registration. echo has no client of its own, so
    // it never goes offline.
    publish(broker, "gs/delta/state", state("connected", "local"), true);
    publish(broker, "gs/echo/state", state("connected"), true);

    Room room(broker);
    QVERIFY(room.connected());
    QTRY_VERIFY_WITH_TIMEOUT(room.tile("delta") && room.tile("echo"), 20000);
    // The page shows the local pilot as its own localized text, not the raw "local".
    QTRY_COMPARE_WITH_TIMEOUT(room.tile("delta")->lines()[2], QStringLiteral("机长: 本地"), 20000);
    publish(broker, "gs/delta/telemetry", telemetry("A0:0:80:0"));
    publish(broker, "gs/echo/telemetry", telemetry("A0:0:90:0"));
    // The optional battery is true once any reading has arrived.
    QTRY_VERIFY_WITH_TIMEOUT(room.tile("echo")->summary().battery_percent, 20000);
    QCOMPARE(room.tile("echo")->warning_color(), QString());

    // 1501 ms with no frames is past the 1500 ms threshold, so both stations, which have each sent
    // one frame, become stale.
    room.now_ms += 1501;
    QTRY_VERIFY_WITH_TIMEOUT(room.tile("echo")->summary().stale, 20000);
    QCOMPARE(room.tile("echo")->warning_color(), QStringLiteral("#FF9800"));
    // The seventh line shows 1501 ms as seconds to one decimal.
    QCOMPARE(room.tile("echo")->lines()[6], QStringLiteral("距上一帧: 1.5 秒"));

    ::kill(pid_t(station.processId()), SIGKILL);
    // Polls up to 30 s for the broker to deliver the will after the kill.
    QTRY_COMPARE_WITH_TIMEOUT(room.tile("delta")->lines()[1], QStringLiteral("状态: 离线"), 30000);
    QCOMPARE(room.tile("delta")->warning_color(), QStringLiteral("#F44336"));
    QVERIFY(room.tile("delta")->summary().trouble & trouble_offline);
    room.page->set_order(RoomOrder::trouble);
    // delta is offline and stale, so it sorts before echo, which is only stale.
    QCOMPARE(names(room.page->tiles_in_order()), (QStringList { "delta", "echo" }));
}

void TestRoom::malformed_messages_make_no_tile()
{
    Broker broker;
    Room room(broker);
    QVERIFY(room.connected());
    // Three bad messages: telemetry that is not JSON, a state that is not text, and a raw that
    // would split into two frames.
    publish(broker, "gs/foxtrot/telemetry", "B1:2:3");
    publish(broker, "gs/golf/state", R"({"state": 3})");
    publish(broker, "gs/hotel/telemetry", telemetry("B1:2:3}{B4:5:6"));
    publish(broker, "gs/india/state", state("connected"));
    // india is published last and waited for; the checks below take the earlier three as handled
    // by then.
    QTRY_VERIFY_WITH_TIMEOUT(room.tile("india"), 20000);
    QCOMPARE(room.page->model().size(), 1);
    QCOMPARE(names(room.page->tiles_in_order()), QStringList { "india" });
    QVERIFY(!room.tile("foxtrot") && !room.tile("golf") && !room.tile("hotel"));
    // The client counts each message it drops as malformed.
    QCOMPARE(room.page->client()->malformed(), 3);
}

void TestRoom::the_full_view_is_fed_by_its_station_only()
{
    Broker broker;
    Room room(broker);
    QVERIFY(room.connected());
    publish(broker, "gs/kilo/state", state("connected", "seat-9"));
    publish(broker, "gs/lima/state", state("connected"));
    QTRY_VERIFY_WITH_TIMEOUT(room.tile("kilo") && room.tile("lima"), 20000);

    // Clicking a tile opens that station's window, a separate top-level window.
    QTest::mouseClick(room.tile("lima"), Qt::LeftButton);
    StationWindow *view = room.page->station_window("lima");
    QVERIFY(view);
    QVERIFY(view->isWindow());
    QCOMPARE(view->windowTitle(), QStringLiteral("站点 lima"));
    // lima's state has no pilot, so the window shows a dash.
    QCOMPARE(view->pilot_label->text(), QStringLiteral("机长: —"));
    // The other station's frames come first: by the time lima's last frame is shown, they were handled.
    publish(broker, "gs/kilo/telemetry", telemetry("B90:91:92"));
    publish(broker, "gs/kilo/telemetry", telemetry("A0:0:11:0"));
    publish(broker, "gs/lima/telemetry", telemetry("B10:20:30"));
    publish(broker, "gs/lima/telemetry", telemetry("A0:0:77:0"));
    // Waits for lima's last frame to show in the window's log.
    QTRY_VERIFY_WITH_TIMEOUT(view->log_text->toPlainText().contains("A0:0:77:0"), 20000);
    const QString log = view->log_text->toPlainText();
    // Each log line puts a bracketed prefix before the raw frame.
    QVERIFY(log.contains("] B10:20:30"));
    QVERIFY(!log.contains("B90:91:92") && !log.contains("A0:0:11:0"));
    QCOMPARE(view->battery_label->text(), QStringLiteral("77%"));
    // kilo's frames still reach kilo's own tile.
    QCOMPARE(room.tile("kilo")->summary().battery_percent, std::optional<qint64>(11));

    // A non-retained state reaches the open window just as telemetry does.
    publish(broker, "gs/lima/state", state("reconnecting", "seat-3"));
    QTRY_COMPARE_WITH_TIMEOUT(view->pilot_label->text(), QStringLiteral("机长: seat-3"), 20000);
    // The state label joins the station name and its localized state.
    QCOMPARE(view->state_label->text(), QStringLiteral("站点 lima — 重连中"));
    // Activating the tile again brings the same window forward.
    QCOMPARE(room.page->open_station("lima"), view);
}

void TestRoom::a_seat_sends_what_is_pressed_and_flies_only_as_pilot()
{
    const QString session = QStringLiteral("0123456789abcdef0123456789abcdef");
    const QByteArray key = "alice-key-0123456789abcdef0123456789";
    Broker broker;
    QTemporaryDir dir;
    const QString keys = dir.filePath("keys");
    // Both the key directory and the key file are limited to their owner before the seats read
    // them.
    QVERIFY(QDir().mkpath(keys));
    QFile::setPermissions(keys, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile key_file(keys + "/alice.key");
    QVERIFY(key_file.open(QIODevice::WriteOnly));
    key_file.write(key + '\n');
    key_file.close();
    key_file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    // The station's side: what reaches its control topic, in order.
    TiedProcess reader;
    // Subscribes as the station would, at QoS 1, to the one control topic the seat publishes to.
    reader.start(QStringLiteral("mosquitto_sub"),
        { "-h", "127.0.0.1", "-p", QString::number(broker.port), "-t", "gs/drone-7/control", "-q", "1" });
    QByteArray received;
    // Accumulates the subscriber's output and splits it into lines, dropping empty lines and the
    // probe markers, so the list holds only what the seats sent, in order.
    const auto messages = [&] {
        received += reader.readAllStandardOutput();
        QList<QByteArray> lines = received.split('\n');
        lines.removeAll(QByteArray());
        lines.removeAll(QByteArray("probe"));
        return lines;
    };
    // Publishes a probe until it comes back, so the subscription is live before any seat sends
    // anything.
    QVERIFY(QTest::qWaitFor(
        [&] {
            publish(broker, "gs/drone-7/control", "probe");
            return QTest::qWaitFor(
                [&] {
                    messages();
                    return received.contains("probe");
                },
                1000);
        },
        30000));

    Room room(broker);
    // Alice has a key; bob has none.
    room.page->set_seat_maker([&](const QString &station) {
        const QString seat = station == "drone-7" ? QStringLiteral("alice") : QStringLiteral("bob");
        SharingSettings sharing;
        sharing.port = broker.port;
        sharing.topic_prefix = QString::fromUtf8(prefix);
        sharing.station = QStringLiteral("this-station");
        return new RemoteSeat(
            sharing, station, ControlSettings { true, keys, {}, seat }, dir.filePath(seat + ".counter"));
    });
    QVERIFY(room.connected());
    // The pilot is spliced raw, so "null" gives JSON null and a quoted name gives a string; every
    // state carries the same session.
    const auto state_of = [&](const QString &pilot) {
        return QStringLiteral(R"({"state":"connected","pilot":%1,"session":"%2"})")
            .arg(pilot, session)
            .toUtf8();
    };
    publish(broker, "gs/drone-7/state", state_of("null"), true);
    publish(broker, "gs/drone-8/state", state_of("null"), true);
    QTRY_VERIFY_WITH_TIMEOUT(room.tile("drone-7") && room.tile("drone-8"), 20000);

    // With no key, the seat group is shown but holds no seat: its status explains why, and the
    // request and flight buttons stay hidden.
    StationWindow *unkeyed = room.page->open_station("drone-8");
    QVERIFY(unkeyed->seat_group->isVisibleTo(unkeyed));
    QVERIFY(!unkeyed->seat());
    QVERIFY(unkeyed->seat_status_label->text().startsWith("远程控制不可用: "));
    QVERIFY(!unkeyed->request_control_btn->isVisibleTo(unkeyed));
    QVERIFY(!unkeyed->flight_buttons->isVisibleTo(unkeyed));

    StationWindow *view = room.page->open_station("drone-7");
    QVERIFY(view->seat());
    // Waits until the seat is connected and has taken the session from the retained state.
    QTRY_VERIFY_WITH_TIMEOUT(view->seat()->connected() && view->seat()->session() == session, 20000);
    QVERIFY(view->request_control_btn->isVisibleTo(view));
    QVERIFY(view->emergency_stop_btn->isVisibleTo(view));
    // Flight buttons stay hidden until this seat is the pilot.
    QVERIFY(!view->flight_buttons->isVisibleTo(view));
    QPushButton *takeoff = nullptr;
    for (const auto &entry : std::as_const(view->command_buttons))
        if (entry.first == Command::takeoff)
            takeoff = entry.second;
    QVERIFY(takeoff);
    // Not pilot: the hidden button sends nothing, even when clicked from code.
    takeoff->click();

    // Requesting control sends exactly one message.
    QTest::mouseClick(view->request_control_btn, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(messages().size(), 1, 20000);
    // Naming this seat as pilot reveals the flight buttons.
    publish(broker, "gs/drone-7/state", state_of(R"("alice")"), true);
    QTRY_VERIFY_WITH_TIMEOUT(view->flight_buttons->isVisibleTo(view), 20000);
    QVERIFY(view->seat_is_pilot());
    QTest::mouseClick(takeoff, Qt::LeftButton);
    QTest::mouseClick(view->emergency_stop_btn, Qt::LeftButton);
    QVERIFY(view->seat_status_label->text().contains("已发送: "));

    // Once the local operator pilots, this seat is no longer pilot: its buttons hide and the
    // takeoff click below sends nothing.
    publish(broker, "gs/drone-7/state", state_of(R"("local")"), true);
    QTRY_VERIFY_WITH_TIMEOUT(!view->flight_buttons->isVisibleTo(view), 20000);
    takeoff->click();
    QTest::mouseClick(view->release_control_btn, Qt::LeftButton);
    // release_control is the last message the station receives.
    QTRY_VERIFY_WITH_TIMEOUT(messages().last().contains("release_control"), 20000);

    // Every message is signed for the station's session; the flight commands are the two pressed as pilot.
    ControlVerifier verifier(
        "drone-7", session, { { "alice", key } }, [] { return QDateTime::currentMSecsSinceEpoch(); });
    QList<Command> commands;
    QStringList requests;
    for (const QByteArray &message : messages()) {
        const ControlVerifier::Verdict verdict = verifier.verify(message);
        QCOMPARE(verdict.rejection, ControlVerifier::Rejection::none);
        if (verdict.request == ControlRequest::command)
            commands << *verdict.command;
        else
            requests << verdict.message.command;
    }
    // Only the two commands sent as pilot appear; both takeoff clicks made while not pilot sent
    // nothing.
    QCOMPARE(commands, (QList<Command> { Command::takeoff, Command::emergency_stop }));
    QCOMPARE(requests.first(), QStringLiteral("request_control"));
    QCOMPARE(requests.last(), QStringLiteral("release_control"));
    // Control was requested first and released last, and released exactly once.
    QCOMPARE(requests.count("release_control"), 1);
}

QTEST_MAIN(TestRoom)
#include "test_room.moc"
