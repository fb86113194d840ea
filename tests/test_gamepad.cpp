// Flying by game controller: SDL's virtual controller plugged into the real reader of a main window,
// against a real pseudo-terminal peer.
#include "core/input/gamepad.h"
#include "core/station/ground_station.h"
#include "ui/main_window.h"
#include "ui/pages/home_page.h"
#include "ui/panels/status_panel.h"
#include "ui/widgets/control_disc.h"

#include "peer_events.h"
#include "pty_peer.h"
#include "run_within.h"
#include "station.h"
#include "virtual_pad.h"

#include <QComboBox>
#include <QLabel>
#include <QtTest>

#include <SDL.h>

namespace {

QLabel *gamepad_label(Station &s)
{
    // The status panel's controller label is hidden when no controller is connected; these tests
    // use that to tell whether one was noticed.
    return s.window->status_panel()->gamepad_label();
}

// A window linked to the peer, with a virtual controller plugged in; ready() once both are there.
struct Flying
{
    // Each window gets its own peer; the combo is emptied and given the peer's device as typed
    // text, so the toggle connects to exactly that device.
    explicit Flying(const QByteArray &config = "{}")
        : s(config)
    {
        sent_by(*s.window->station().flight_link);
        s.window->home_page()->port_combo->clear();
        s.window->home_page()->port_combo->setEditText(peer.device());
        s.window->toggle_serial_connection();
    }
    bool ready()
    {
        // Ready once the pad was created, the link can send, and the window shows the controller;
        // both must hold before any input is tried.
        return pad.joystick && QTest::qWaitFor([this] {
            return s.window->station().flight_link->can_send() && !gamepad_label(s)->isHidden();
        });
    }

    // The controller's state is read in its own thread and reaches the window later: once nothing shows
    // as driven, the window has taken in a release.
    bool driving(bool expected)
    {
        // With expected = true this waits for something to show as driven, with false for nothing
        // to; each wait lasts at most 10 s.
        return QTest::qWaitFor(
            [&] { return s.window->station().flight_input()->driven().isEmpty() != expected; }, 10000);
    }
    QByteArray settle()
    {
        // Returns a non-empty text on failure, so callers can check all outcomes with isEmpty().
        if (!driving(false))
            return "still driven";
        // Once released, this gives back whatever the peer still receives; empty means the release
        // really stopped sending.
        return settle_running(peer, *s.window->station().flight_link);
    }

    // Declared first so the device exists before the station links to it and is destroyed after
    // it.
    PtyPeer peer;
    Station s;
    VirtualPad pad;
};

} // namespace

class TestGamepad : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Creates the model folder beside the test binary before any window is built.
        QVERIFY(QDir().mkpath(QCoreApplication::applicationDirPath() + "/model"));
        // SDL is told not to install its own signal handlers, so Ctrl-C and termination keep their
        // usual handling in the test process.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        // SDL_Init returns 0 on success; the controller subsystem must be up before a virtual pad
        // can be attached.
        QCOMPARE(SDL_Init(SDL_INIT_GAMECONTROLLER), 0);
    }
    void cleanupTestCase() { SDL_Quit(); }
    void plugging_in_shows_the_controller();
    void stick_positions_data();
    void stick_positions();
    void right_stick_climbs_and_descends();
    void buttons_take_off_and_land_after_a_hold();
    void back_and_start_stop_at_once();
    void unplugging_stops_a_held_direction();
    void the_controller_can_be_switched_off();
};

void TestGamepad::plugging_in_shows_the_controller()
{
    Station s;
    QVERIFY(gamepad_label(s)->isHidden());
    {
        // The pad lives only in this block, so leaving it unplugs the controller and the label
        // must hide again.
        VirtualPad pad;
        QVERIFY2(pad.joystick, SDL_GetError());
        QTRY_VERIFY_WITH_TIMEOUT(!gamepad_label(s)->isHidden(), 5000);
        QCOMPARE(gamepad_label(s)->text(), QStringLiteral("手柄: Virtual Test Pad"));
        QVERIFY(s.log_lines().contains(QStringLiteral("INFO - 手柄已连接: Virtual Test Pad")));
    }
    QTRY_VERIFY(gamepad_label(s)->isHidden());
    QVERIFY(s.log_lines().contains(QStringLiteral("WARNING - 手柄已断开: Virtual Test Pad")));
    // Plugged in again, it is found again.
    VirtualPad again;
    QTRY_VERIFY_WITH_TIMEOUT(!gamepad_label(s)->isHidden(), 5000);
}

void TestGamepad::stick_positions_data()
{
    QTest::addColumn<double>("degrees");
    QTest::addColumn<double>("magnitude");
    QTest::addColumn<QByteArray>("bytes");
    // The default dead zone is a quarter of full deflection.
    QTest::newRow("inside the dead zone") << 0.0 << 0.2 << QByteArray();
    QTest::newRow("just inside it") << 90.0 << 0.24 << QByteArray();
    QTest::newRow("just outside it") << 0.0 << 0.27 << QByteArray("A");
    QTest::newRow("forward") << 0.0 << 1.0 << QByteArray("A");
    // The eight directions are 45-degree sectors going clockwise from forward (A) to front left
    // (H), so borders fall at 22.5, 67.5 and so on: 22° is still forward, 23° already front right.
    QTest::newRow("forward, near its right border") << 22.0 << 0.8 << QByteArray("A");
    QTest::newRow("front right, past the border") << 23.0 << 0.8 << QByteArray("B");
    QTest::newRow("front right") << 45.0 << 0.6 << QByteArray("B");
    QTest::newRow("front right, near its border") << 67.0 << 0.8 << QByteArray("B");
    QTest::newRow("right, past the border") << 68.0 << 0.8 << QByteArray("C");
    QTest::newRow("right") << 90.0 << 1.0 << QByteArray("C");
    QTest::newRow("back right") << 135.0 << 0.9 << QByteArray("D");
    QTest::newRow("back") << 180.0 << 1.0 << QByteArray("E");
    QTest::newRow("back left") << 225.0 << 0.9 << QByteArray("F");
    QTest::newRow("left") << 270.0 << 1.0 << QByteArray("G");
    QTest::newRow("front left") << 315.0 << 0.9 << QByteArray("H");
    QTest::newRow("front left, near its border") << 337.0 << 0.8 << QByteArray("H");
    QTest::newRow("forward, from the left") << 338.0 << 0.8 << QByteArray("A");
    // Both axes at full deflection: the corner, beyond the stick's circle.
    QTest::newRow("corner") << 135.0 << std::sqrt(2.0) << QByteArray("D");
}

void TestGamepad::stick_positions()
{
    QFETCH(double, degrees);
    QFETCH(double, magnitude);
    QFETCH(QByteArray, bytes);
    Flying f;
    QVERIFY(f.ready());
    PtyPeer &peer = f.peer;
    VirtualPad &pad = f.pad;
    pad.left_stick(degrees, magnitude);
    // An empty expectation means the position is in the dead zone: nothing should be driven and
    // nothing sent.
    if (bytes.isEmpty()) {
        QVERIFY(f.settle().isEmpty());
        return;
    }
    // Sent at once, then repeated while held.
    QCOMPARE(read_running(peer, 2), bytes + bytes);
    pad.centre();
    QVERIFY(f.settle().isEmpty());
}

void TestGamepad::right_stick_climbs_and_descends()
{
    Flying f;
    QVERIFY(f.ready());
    PtyPeer &peer = f.peer;
    Station &s = f.s;
    VirtualPad &pad = f.pad;
    // A negative y is the stick pushed up, which climbs and lights the disc's up region.
    pad.right_stick_y(-0.9);
    QCOMPARE(read_running(peer, 1), QByteArray("\x18"));
    QCOMPARE(s.window->home_page()->altitude_disc->driven_region, QStringLiteral("up"));
    pad.right_stick_y(0.9);
    // The climb may repeat once more before the stick crosses, so only the last byte is required
    // to be the descent.
    const QByteArray got = read_running(peer, 2);
    QVERIFY2(got.endsWith('\x19'), got.toHex().constData());
    // 0.1 lies inside the dead zone, so this counts as a release.
    pad.right_stick_y(0.1);
    QVERIFY(f.settle().isEmpty());
    QCOMPARE(s.window->home_page()->altitude_disc->driven_region, QString());
}

void TestGamepad::buttons_take_off_and_land_after_a_hold()
{
    Flying f;
    QVERIFY(f.ready());
    PtyPeer &peer = f.peer;
    VirtualPad &pad = f.pad;
    const struct
    {
        SDL_GameControllerButton button;
        QByteArray bytes;
    } cases[] = {
        { SDL_CONTROLLER_BUTTON_A, "{M:1}\\r\\n" },
        { SDL_CONTROLLER_BUTTON_START, "{M:1}\\r\\n" },
        { SDL_CONTROLLER_BUTTON_B, "{M:2}\\r\\n" },
    };
    for (const auto &c : cases) {
        // A tap: pressed until the window has it, then let go at once.
        QVERIFY(run_within(
            FlightInput::hold_ms,
            [&] {
                pad.button(c.button, true);
                f.driving(true);
                pad.button(c.button, false);
                f.driving(false);
            },
            [&] { f.settle(); }));
        // Confirms the tap sent nothing and left nothing driven before the hold begins.
        QVERIFY(f.settle().isEmpty());
        QElapsedTimer held;
        held.start();
        pad.button(c.button, true);
        QCOMPARE(read_running(peer, 9), c.bytes);
        // The command may not come before the hold time, allowing 5 ms for timer slack.
        QVERIFY(held.elapsed() >= FlightInput::hold_ms - 5);
        // Holding on past the hold time shows the command is sent once, not repeated.
        QTest::qWait(FlightInput::hold_ms + 200);
        pad.button(c.button, false);
        QVERIFY(f.settle().isEmpty());
    }
}

void TestGamepad::back_and_start_stop_at_once()
{
    Flying f;
    QVERIFY(f.ready());
    PtyPeer &peer = f.peer;
    Station &s = f.s;
    VirtualPad &pad = f.pad;
    // Start first would take off after a hold; Back joining it makes the stop, and nothing else.
    QVERIFY(run_within(
        FlightInput::hold_ms,
        [&] {
            pad.button(SDL_CONTROLLER_BUTTON_START, true);
            f.driving(true);
            pad.button(SDL_CONTROLLER_BUTTON_BACK, true);
            f.driving(false);
        },
        [&] {
            pad.button(SDL_CONTROLLER_BUTTON_BACK, false);
            pad.button(SDL_CONTROLLER_BUTTON_START, false);
            f.settle();
        }));
    QCOMPARE(read_running(peer, 9), QByteArray("{M:0}\\r\\n"));
    // Waits past the hold time with both still held, to show that no takeoff follows the stop.
    QTest::qWait(FlightInput::hold_ms + 200);
    pad.button(SDL_CONTROLLER_BUTTON_BACK, false);
    pad.button(SDL_CONTROLLER_BUTTON_START, false);
    QVERIFY(f.settle().isEmpty());
    QVERIFY(s.log_lines().contains(QStringLiteral("INFO - 发送紧急停止指令")));
    QVERIFY(!s.log_lines().contains(QStringLiteral("INFO - 发送起飞指令")));
}

void TestGamepad::unplugging_stops_a_held_direction()
{
    // Twenty repeats a second make three bytes arrive quickly.
    Flying f(R"({"input": {"repeat_per_second": 20}})");
    QVERIFY(f.ready());
    PtyPeer &peer = f.peer;
    Station &s = f.s;
    VirtualPad &pad = f.pad;
    pad.left_stick(270.0, 1.0);
    QCOMPARE(read_running(peer, 3), QByteArray("GGG"));
    QCOMPARE(s.window->home_page()->direction_disc->driven_region, QStringLiteral("left"));
    // Unplugging while the stick is held must stop the repeats, as a release would.
    pad.unplug();
    QTRY_VERIFY(gamepad_label(s)->isHidden());
    QVERIFY(f.settle().isEmpty());
    QCOMPARE(s.window->home_page()->direction_disc->driven_region, QString());
}

void TestGamepad::the_controller_can_be_switched_off()
{
    Station s(R"({"input": {"gamepad": false}})");
    VirtualPad pad;
    // Gives a second for a reader to start, which with the controller switched off it must not do.
    QTest::qWait(1000);
    QVERIFY(!s.ground_station->gamepad_reader());
    QVERIFY(gamepad_label(s)->isHidden());
}

QTEST_MAIN(TestGamepad)
#include "test_gamepad.moc"
