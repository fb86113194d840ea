// The key map of the settings, the planar move of held keys, and how held controls become commands.
#include "core/input/input.h"
#include "core/shared/utils.h"

#include "run_within.h"

#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

// Lets Command and std::optional<Command> be used as QTest data columns and fetched with QFETCH.
Q_DECLARE_METATYPE(Command)
Q_DECLARE_METATYPE(std::optional<Command>)

namespace {

// Writes text as config.json in dir and builds a ConfigManager on that path. The file is deleted
// along with dir.
std::unique_ptr<ConfigManager> config_from(const QByteArray &text, QTemporaryDir &dir)
{
    QFile file(dir.filePath("config.json"));
    file.open(QIODevice::WriteOnly);
    file.write(text);
    file.close();
    return std::make_unique<ConfigManager>(dir.filePath("config.json"));
}

// Records what the input sends; refuses (as a link that is down) while `refuse` is set.
struct Sender
{
    // Commands the input sent while sending was accepted, in order.
    QVector<Command> sent;
    // Commands offered while refuse was set; these never reach sent.
    QVector<Command> refused;
    bool refuse = false;
    // Runs inside the send call on each refusal, before false is returned to the input.
    std::function<void()> on_refuse;

    // The lambda captures this, so the Sender must outlive every FlightInput that holds the
    // function. Each test declares the sender first for that reason. It returns true when the
    // command is accepted.
    std::function<bool(Command)> function()
    {
        return [this](Command command) {
            if (!refuse) {
                sent << command;
                return true;
            }
            refused << command;
            if (on_refuse)
                on_refuse();
            return false;
        };
    }
};

} // namespace

// QTEST_MAIN creates an application, whose event loop the repeat and hold timers need in order to
// fire.
class TestInput : public QObject
{
    Q_OBJECT

private slots:
    // Runs before the first test and registers QVector<Command> with the meta-type system, so
    // values of that type can be held in the QVariants a QSignalSpy records.
    void initTestCase() { qRegisterMetaType<QVector<Command>>(); }
    void planar_moves_data();
    void planar_moves();
    void default_key_map();
    void settings_change_the_key_map();
    void settings_that_cannot_be_used_are_reported();
    void a_move_is_sent_at_once_and_repeats_until_released();
    void a_refused_move_is_tried_once_per_press();
    void a_refusal_that_runs_events_is_not_repeated_meanwhile();
    void takeoff_needs_a_held_control();
    void emergency_stop_silences_everything_held();
    void gamepad_emergency_combination();
};

// Four held directions map to one move or to none. Opposite directions cancel each other, and two
// adjacent directions make a diagonal.
void TestInput::planar_moves_data()
{
    QTest::addColumn<bool>("forward");
    QTest::addColumn<bool>("back");
    QTest::addColumn<bool>("left");
    QTest::addColumn<bool>("right");
    QTest::addColumn<std::optional<Command>>("move");
    const std::optional<Command> none;
    QTest::newRow("nothing") << false << false << false << false << none;
    QTest::newRow("forward") << true << false << false << false << std::optional(Command::forward);
    QTest::newRow("back") << false << true << false << false << std::optional(Command::back);
    QTest::newRow("left") << false << false << true << false << std::optional(Command::left);
    QTest::newRow("right") << false << false << false << true << std::optional(Command::right);
    QTest::newRow("forward+right") << true << false << false << true << std::optional(Command::front_right);
    QTest::newRow("back+right") << false << true << false << true << std::optional(Command::back_right);
    QTest::newRow("back+left") << false << true << true << false << std::optional(Command::back_left);
    QTest::newRow("forward+left") << true << false << true << false << std::optional(Command::front_left);
    QTest::newRow("forward+back cancel") << true << true << false << false << none;
    QTest::newRow("left+right cancel") << false << false << true << true << none;
    // Forward and back cancel, leaving only right.
    QTest::newRow("three keys: the pair that cancels drops out")
        << true << true << false << true << std::optional(Command::right);
    QTest::newRow("all four") << true << true << true << true << none;
}

void TestInput::planar_moves()
{
    QFETCH(bool, forward);
    QFETCH(bool, back);
    QFETCH(bool, left);
    QFETCH(bool, right);
    QFETCH(std::optional<Command>, move);
    QCOMPARE(planar_command(forward, back, left, right), move);
}

void TestInput::default_key_map()
{
    const KeyMap map = KeyMap::defaults();
    const QVector<QPair<int, FlightControl>> expected { { Qt::Key_W, FlightControl::forward },
        { Qt::Key_Up, FlightControl::forward }, { Qt::Key_S, FlightControl::back },
        { Qt::Key_Down, FlightControl::back }, { Qt::Key_A, FlightControl::left },
        { Qt::Key_Left, FlightControl::left }, { Qt::Key_D, FlightControl::right },
        { Qt::Key_Right, FlightControl::right }, { Qt::Key_R, FlightControl::climb },
        { Qt::Key_PageUp, FlightControl::climb }, { Qt::Key_F, FlightControl::descend },
        { Qt::Key_PageDown, FlightControl::descend }, { Qt::Key_T, FlightControl::takeoff },
        { Qt::Key_L, FlightControl::landing }, { Qt::Key_Space, FlightControl::emergency_stop } };
    // The size check makes sure there are no default keys beyond the fifteen listed.
    QCOMPARE(map.keys.size(), expected.size());
    for (const auto &[key, control] : expected)
        QCOMPARE(map.control_for(key), std::optional(control));
    QCOMPARE(map.repeat_per_second, 10);
    QCOMPARE(map.dead_zone_percent, 25);
    QVERIFY(map.gamepad_enabled);
    // keys_text joins a control's keys with " / ".
    QCOMPARE(map.keys_text(FlightControl::forward), QStringLiteral("W / ↑"));
    QCOMPARE(map.keys_text(FlightControl::emergency_stop), QStringLiteral("空格"));
    const QString help = map.help_text();
    // Lines are checked by substring, so help_text may hold more lines than these.
    for (const char *line : { "向前: W / ↑", "上升: R / PgUp", "起飞: T（按住 0.5 秒）",
             "紧急停止: 空格（立即发送）", "每秒发送 10 次" })
        QVERIFY2(help.contains(QString::fromUtf8(line)), line);
}

// A list setting replaces all default keys of its control, so Up no longer means forward.
// Lowercase "k" still names Key_K. Climb's R is gone because "W" replaced climb's defaults.
void TestInput::settings_change_the_key_map()
{
    QTemporaryDir dir;
    // Forward moves to I and K (W is free again); climb takes W, which forward no longer holds.
    const auto config = config_from(R"({"input": {"forward": ["I", "k"], "climb": "W", "landing": "Ctrl+L",
        "repeat_per_second": 20, "dead_zone_percent": 40, "gamepad": false}})",
        dir);
    const KeyMap map = KeyMap::from_settings(*config);
    QCOMPARE(map.control_for(Qt::Key_I), std::optional(FlightControl::forward));
    QCOMPARE(map.control_for(Qt::Key_K), std::optional(FlightControl::forward));
    QCOMPARE(map.control_for(Qt::Key_Up), std::nullopt);
    QCOMPARE(map.control_for(Qt::Key_W), std::optional(FlightControl::climb));
    QCOMPARE(map.control_for(Qt::Key_R), std::nullopt);
    // A key with a modifier is no flight key: landing keeps nothing it asked for, and says so.
    QCOMPARE(map.control_for(Qt::Key_L), std::nullopt);
    QCOMPARE(map.keys_text(FlightControl::landing), QStringLiteral("（未设置）"));
    QCOMPARE(
        map.problems, QStringList { QStringLiteral("键盘设置 input.landing 中的按键 \"Ctrl+L\" 无法识别") });
    QCOMPARE(map.repeat_per_second, 20);
    QCOMPARE(map.dead_zone_percent, 40);
    QVERIFY(!map.gamepad_enabled);
    // Untouched controls keep their defaults.
    QCOMPARE(map.control_for(Qt::Key_Space), std::optional(FlightControl::emergency_stop));
}

// Forward is read before back, so Q stays with forward and back keeps only X. The numeric left
// setting falls back to the default A. Right keeps D and drops the unknown name. Repeat 0 and dead
// zone 100 fall back to 10 and 25. Problems are listed in setting order.
void TestInput::settings_that_cannot_be_used_are_reported()
{
    QTemporaryDir dir;
    const auto config = config_from(R"({"input": {"forward": "Q", "back": ["Q", "X"], "left": 7,
        "right": ["D", "Nonsense"], "repeat_per_second": 0, "dead_zone_percent": 100}})",
        dir);
    const KeyMap map = KeyMap::from_settings(*config);
    QCOMPARE(map.control_for(Qt::Key_Q), std::optional(FlightControl::forward));
    QCOMPARE(map.control_for(Qt::Key_X), std::optional(FlightControl::back));
    QCOMPARE(map.control_for(Qt::Key_A), std::optional(FlightControl::left));
    QCOMPARE(map.control_for(Qt::Key_D), std::optional(FlightControl::right));
    QCOMPARE(map.repeat_per_second, 10);
    QCOMPARE(map.dead_zone_percent, 25);
    const QStringList expected { QStringLiteral("按键 Q 已用于 向前，不再用于 向后"),
        QStringLiteral("键盘设置 input.left 应为按键名或按键名列表，使用默认按键"),
        QStringLiteral("键盘设置 input.right 中的按键 \"Nonsense\" 无法识别"),
        QStringLiteral("键盘设置 input.repeat_per_second 应在 1 到 50 之间，使用 10"),
        QStringLiteral("键盘设置 input.dead_zone_percent 应在 1 到 95 之间，使用 25") };
    QCOMPARE(map.problems, expected);
}

// At 20 per second the move repeats every 50 ms, so QTRY_VERIFY, which keeps the event loop
// running, soon sees at least four sends.
void TestInput::a_move_is_sent_at_once_and_repeats_until_released()
{
    Sender sender;
    FlightInput input(sender.function());
    input.set_repeat_per_second(20);
    QSignalSpy driven(&input, &FlightInput::driven_changed);
    input.set_planar(InputSource::keyboard, Command::forward);
    QCOMPARE(sender.sent, QVector<Command> { Command::forward });
    QCOMPARE(input.driven(), QVector<Command> { Command::forward });
    QTRY_VERIFY(sender.sent.size() >= 4);
    // A change goes out at once, not at the next tick.
    const int before = sender.sent.size();
    input.set_planar(InputSource::keyboard, Command::front_right);
    QCOMPARE(sender.sent.size(), before + 1);
    QCOMPARE(sender.sent.last(), Command::front_right);
    input.set_planar(InputSource::keyboard, std::nullopt);
    const int at_release = sender.sent.size();
    // 300 ms spans six repeat periods at 20 per second, and nothing may be sent in that time after
    // release.
    QTest::qWait(300);
    QCOMPARE(sender.sent.size(), at_release);
    QVERIFY(input.driven().isEmpty());
    // driven_changed fired once each for the press, the change and the release.
    QCOMPARE(driven.size(), 3);
    // Release sends nothing of its own: only the two moves ever go out.
    for (Command command : sender.sent)
        QVERIFY(command == Command::forward || command == Command::front_right);
}

// A refused command is tried once per press, not retried at the repeat rate. Over the 300 ms wait
// that rate would give six tries.
void TestInput::a_refused_move_is_tried_once_per_press()
{
    Sender sender;
    sender.refuse = true;
    FlightInput input(sender.function());
    input.set_repeat_per_second(20);
    input.set_vertical(InputSource::keyboard, Command::climb);
    QTest::qWait(300);
    QCOMPARE(sender.refused, QVector<Command> { Command::climb });
    // Refused: nothing lights up, since nothing goes out.
    QVERIFY(input.driven().isEmpty());
    input.set_vertical(InputSource::keyboard, std::nullopt);
    // Releasing and pressing again makes exactly one more attempt.
    input.set_vertical(InputSource::keyboard, Command::climb);
    QCOMPARE(sender.refused.size(), 2);
    // Once the link takes commands, the next press flies.
    sender.refuse = false;
    input.set_vertical(InputSource::keyboard, Command::descend);
    QCOMPARE(sender.sent, QVector<Command> { Command::descend });
}

// The nested loop runs for 400 ms, about 20 repeat periods at 50 per second, yet the input must
// not try to send left again while the first send is still running.
void TestInput::a_refusal_that_runs_events_is_not_repeated_meanwhile()
{
    // The window's refusal shows a modal box, whose event loop lets timers fire inside the send.
    Sender sender;
    sender.refuse = true;
    sender.on_refuse = [] {
        QEventLoop loop;
        QTimer::singleShot(400, &loop, &QEventLoop::quit);
        loop.exec();
    };
    FlightInput input(sender.function());
    input.set_repeat_per_second(50);
    input.set_planar(InputSource::gamepad, Command::left);
    QTest::qWait(200);
    QCOMPARE(sender.refused, QVector<Command> { Command::left });
}

void TestInput::takeoff_needs_a_held_control()
{
    Sender sender;
    FlightInput input(sender.function());
    // Measures how long the landing takes to go out after its press.
    QElapsedTimer held;
    held.start();
    // A tap.
    QVERIFY(run_within(
        FlightInput::hold_ms,
        [&] {
            input.set_hold(InputSource::keyboard, Command::takeoff, true);
            // Take-off shows as driven at once, even though sending waits for the hold.
            QCOMPARE(input.driven(), QVector<Command> { Command::takeoff });
            QTest::qWait(150);
            input.set_hold(InputSource::keyboard, Command::takeoff, false);
        },
        [&] { sender.sent.clear(); }));
    QTest::qWait(FlightInput::hold_ms + 200);
    // A tap shorter than hold_ms sends nothing, even after waiting past hold_ms.
    QVERIFY(sender.sent.isEmpty());

    held.restart();
    input.set_hold(InputSource::keyboard, Command::landing, true);
    QTRY_COMPARE(sender.sent, QVector<Command> { Command::landing });
    // The landing goes out no sooner than hold_ms after the press, less 5 ms of slack for timer
    // accuracy.
    QVERIFY(held.elapsed() >= FlightInput::hold_ms - 5);
    // Held on, it is not sent again.
    QTest::qWait(FlightInput::hold_ms + 200);
    QCOMPARE(sender.sent.size(), 1);
}

// One emergency stop cancels a held take-off, a gamepad move and a keyboard climb, across both
// sources at once.
void TestInput::emergency_stop_silences_everything_held()
{
    Sender sender;
    FlightInput input(sender.function());
    input.set_repeat_per_second(20);
    input.set_hold(InputSource::keyboard, Command::takeoff, true);
    input.set_planar(InputSource::gamepad, Command::back);
    input.set_vertical(InputSource::keyboard, Command::climb);
    input.set_emergency(InputSource::keyboard, true);
    QCOMPARE(sender.sent.last(), Command::emergency_stop);
    QVERIFY(input.driven().isEmpty());
    const int at_stop = sender.sent.size();
    QTest::qWait(FlightInput::hold_ms + 200);
    QCOMPARE(sender.sent.size(), at_stop);
    // Held on, the stop is not sent again; a take-off pressed while it is held is not armed.
    input.set_emergency(InputSource::keyboard, true);
    input.set_hold(InputSource::keyboard, Command::landing, true);
    QTest::qWait(FlightInput::hold_ms + 200);
    QCOMPARE(sender.sent.size(), at_stop);
    // Released and pressed again, controls work as before.
    input.set_emergency(InputSource::keyboard, false);
    // The take-off held since before the stop has to be let go and pressed again before it can
    // arm.
    input.set_hold(InputSource::keyboard, Command::takeoff, false);
    input.set_hold(InputSource::keyboard, Command::takeoff, true);
    QTRY_COMPARE(sender.sent.last(), Command::takeoff);
    input.set_planar(InputSource::gamepad, Command::forward);
    // The gamepad move goes out at once, showing that the stop no longer silences this source.
    QCOMPARE(sender.sent.last(), Command::forward);
}

void TestInput::gamepad_emergency_combination()
{
    Sender sender;
    FlightInput input(sender.function());
    // Every GamepadState field starts out released. The reset step returns to this state before
    // clearing the record.
    GamepadState state;
    // Start first (it would take off after a hold), then Back: the stop, and no take-off.
    QVERIFY(run_within(
        FlightInput::hold_ms,
        [&] {
            state.start = true;
            input.apply_gamepad(gamepad_intent(state, 0.25));
            QTest::qWait(100);
            state.back = true;
            input.apply_gamepad(gamepad_intent(state, 0.25));
        },
        [&] {
            state = GamepadState {};
            input.apply_gamepad(gamepad_intent(state, 0.25));
            sender.sent.clear();
        }));
    // Only the stop was sent. The take-off that Start had begun holding never went out.
    QCOMPARE(sender.sent, QVector<Command> { Command::emergency_stop });
    // A pressed during the combination is not armed either.
    state.a = true;
    input.apply_gamepad(gamepad_intent(state, 0.25));
    QTest::qWait(FlightInput::hold_ms + 200);
    QCOMPARE(sender.sent, QVector<Command> { Command::emergency_stop });
    // Back released with A still held: A stays silent until it is let go.
    state.back = state.start = false;
    input.apply_gamepad(gamepad_intent(state, 0.25));
    QTest::qWait(FlightInput::hold_ms + 200);
    // A, pressed during the combination, stays silent even after the combination ends, because it
    // was never released.
    QCOMPARE(sender.sent, QVector<Command> { Command::emergency_stop });
}

QTEST_MAIN(TestInput)
#include "test_input.moc"
