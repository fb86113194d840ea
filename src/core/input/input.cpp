/*
 * Maps keys and controller states to flight controls, and turns held controls into sent commands.
 * KeyMap starts from the default table in _controls(); from_settings lays the `input` settings
 * section over it and collects each unusable entry as a problem text, and keys_text and help_text
 * render the result. planar_command, stick_direction and stick_vertical reduce held keys or stick
 * positions to move commands, and gamepad_intent joins them with the button states. FlightInput
 * keeps four Move and four Hold slots, addressed by source, each with its own timer: moves repeat
 * on theirs, holds fire once after hold_ms, and set_emergency silences every slot before the stop
 * goes out.
 */
#include "core/input/input.h"

#include "core/shared/utils.h"

#include <QCoreApplication>
#include <QKeySequence>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

// One row per control: the settings key under `input.`, and its default keys as Qt portable key
// names.
struct ControlInfo
{
    FlightControl control;
    const char *setting;
    QStringList default_keys;
    // The command whose name the help and the log use for the control.
    Command command;
};

// The rows follow FlightControl's enumerator order, because control_setting_name, _control_name
// and _shown_control_name index the table by static_cast<size_t>(control); a new control needs the
// enum, the rows and the size 9 changed together.
const std::array<ControlInfo, 9> &_controls()
{
    static const std::array<ControlInfo, 9> table { {
        { FlightControl::forward, "forward", { "W", "Up" }, Command::forward },
        { FlightControl::back, "back", { "S", "Down" }, Command::back },
        { FlightControl::left, "left", { "A", "Left" }, Command::left },
        { FlightControl::right, "right", { "D", "Right" }, Command::right },
        { FlightControl::climb, "climb", { "R", "PgUp" }, Command::climb },
        { FlightControl::descend, "descend", { "F", "PgDown" }, Command::descend },
        { FlightControl::takeoff, "takeoff", { "T" }, Command::takeoff },
        { FlightControl::landing, "landing", { "L" }, Command::landing },
        { FlightControl::emergency_stop, "emergency_stop", { "Space" }, Command::emergency_stop },
    } };
    return table;
}

// The first key of the sequence as one int holding key and modifiers; Qt 6 returns a
// QKeyCombination there, hence toCombined.
int _key_code(const QKeySequence &sequence)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return sequence[0].toCombined();
#else
    return sequence[0];
#endif
}

// A single plain key written as Qt writes it ("W", "Up", "PgUp", "Space"); nothing for anything else.
std::optional<int> _parse_key(const QString &name)
{
    // PortableText reads the names in config.json the same way whatever the platform or language;
    // trimming lets " W " pass.
    const QKeySequence sequence = QKeySequence::fromString(name.trimmed(), QKeySequence::PortableText);
    // "W, S" parses as two sequences and is rejected, so one entry names exactly one key.
    if (sequence.count() != 1)
        return std::nullopt;
    const int code = _key_code(sequence);
    // Zero and Key_unknown reject names Qt does not know, and the modifier mask rejects
    // combinations such as "Ctrl+W": only bare keys bind.
    if (code == 0 || code == Qt::Key_unknown || (code & Qt::KeyboardModifierMask))
        return std::nullopt;
    return code;
}

// A key as the operator reads it; `shown`: in the interface language (the key help), else as the log
// writes it.
QString _key_name(int key, bool shown = false)
{
    // Arrows and Space get fixed symbols. Every other key uses Qt's native text. The log form of
    // Space stays untranslated, so log lines do not change with the interface language.
    switch (key) {
    case Qt::Key_Up:
        return QStringLiteral("↑");
    case Qt::Key_Down:
        return QStringLiteral("↓");
    case Qt::Key_Left:
        return QStringLiteral("←");
    case Qt::Key_Right:
        return QStringLiteral("→");
    case Qt::Key_Space:
        return shown ? QCoreApplication::translate("KeyMap", "空格") : QStringLiteral("空格");
    default:
        return QKeySequence(key).toString(QKeySequence::NativeText);
    }
}

// The names a setting gives: one text or a list of texts; nothing when it is neither.
std::optional<QStringList> _names(const json &value)
{
    // A single string counts as a one-element list, so "W" and ["W"] bind alike. An empty array
    // gives an empty list, which in from_settings leaves the control with none of its unclaimed
    // keys.
    if (value.is_string())
        return QStringList { QString::fromStdString(value.get<std::string>()) };
    if (!value.is_array())
        return std::nullopt;
    QStringList names;
    for (const json &item : value) {
        // One non-string item rejects the whole value rather than being skipped.
        if (!item.is_string())
            return std::nullopt;
        names << QString::fromStdString(item.get<std::string>());
    }
    return names;
}

QString _control_name(FlightControl control)
{
    return command_info(_controls()[static_cast<size_t>(control)].command).name;
}

QString _shown_control_name(FlightControl control)
{
    return shown_command_name(_controls()[static_cast<size_t>(control)].command);
}

// A value outside low…high is replaced by the fallback, not clamped, and noted in problems:
// repeat_per_second 60 against 1…50 gives 10.
int _bounded(
    const ConfigManager &config, const char *key, int fallback, int low, int high, QStringList &problems)
{
    const qint64 value = config.get_integer(QStringLiteral("input.") + key, fallback);
    if (value >= low && value <= high)
        return static_cast<int>(value);
    problems << QStringLiteral("键盘设置 input.%1 应在 %2 到 %3 之间，使用 %4")
                    .arg(key)
                    .arg(low)
                    .arg(high)
                    .arg(fallback);
    return fallback;
}

} // namespace

QString control_setting_name(FlightControl control)
{
    return QString::fromLatin1(_controls()[static_cast<size_t>(control)].setting);
}

// _parse_key is dereferenced unchecked, so every default name in the table must be one it accepts.
KeyMap KeyMap::defaults()
{
    KeyMap map;
    for (const ControlInfo &info : _controls()) {
        for (const QString &name : info.default_keys)
            map.keys.insert(*_parse_key(name), info.control);
    }
    return map;
}

// Controls are handled in table order, and an explicit key stays with the first control that lists
// it. With forward ["S"] and back ["S", "X"], forward takes S, overwriting its default binding to
// back. Back then loses Down, is refused S with a problem, and ends with X alone. An explicit key
// also overrides another control's default: back ["W"] with forward unset moves W to back.
KeyMap KeyMap::from_settings(const ConfigManager &config)
{
    KeyMap map = defaults();
    // Keys the settings give explicitly: a second control asking for one of them does not get it.
    QHash<int, FlightControl> claimed;
    for (const ControlInfo &info : _controls()) {
        const QString setting = QString::fromLatin1(info.setting);
        const json value = config.get(QStringLiteral("input.") + setting);
        if (value.is_null())
            continue;
        const std::optional<QStringList> names = _names(value);
        if (!names) {
            map.problems
                << QStringLiteral("键盘设置 input.%1 应为按键名或按键名列表，使用默认按键").arg(setting);
            continue;
        }
        for (auto it = map.keys.begin(); it != map.keys.end();)
            it = it.value() == info.control && !claimed.contains(it.key()) ? map.keys.erase(it) : ++it;
        for (const QString &name : *names) {
            const std::optional<int> key = _parse_key(name);
            if (!key) {
                map.problems
                    << QStringLiteral("键盘设置 input.%1 中的按键 \"%2\" 无法识别").arg(setting, name);
            } else if (claimed.contains(*key) && claimed[*key] != info.control) {
                map.problems << QStringLiteral("按键 %1 已用于 %2，不再用于 %3")
                                    .arg(_key_name(*key), _control_name(claimed[*key]),
                                        _control_name(info.control));
            } else {
                claimed.insert(*key, info.control);
                map.keys.insert(*key, info.control);
            }
        }
    }
    map.repeat_per_second = _bounded(config, "repeat_per_second", 10, 1, 50, map.problems);
    map.dead_zone_percent = _bounded(config, "dead_zone_percent", 25, 1, 95, map.problems);
    map.gamepad_enabled = config.get_flag(QStringLiteral("input.gamepad"), true);
    return map;
}

std::optional<FlightControl> KeyMap::control_for(int key) const
{
    const auto found = keys.constFind(key);
    if (found == keys.constEnd())
        return std::nullopt;
    return *found;
}

// Keys are gathered from the whole hash, since one control can hold several.
QString KeyMap::keys_text(FlightControl control) const
{
    QList<int> bound;
    for (auto it = keys.constBegin(); it != keys.constEnd(); ++it) {
        if (it.value() == control)
            bound << it.key();
    }
    // Letters before arrows and other keys, as the defaults read.
    std::sort(bound.begin(), bound.end(), [](int a, int b) {
        const bool a_letter = a >= Qt::Key_A && a <= Qt::Key_Z;
        const bool b_letter = b >= Qt::Key_A && b <= Qt::Key_Z;
        // Letters come first, then everything by key code. Qt codes Up far above 'W', so the
        // default forward keys read "W / ↑".
        return a_letter != b_letter ? a_letter : a < b;
    });
    QStringList names;
    for (int key : bound)
        names << _key_name(key, true);
    return names.isEmpty() ? QCoreApplication::translate("KeyMap", "（未设置）")
                           : names.join(QStringLiteral(" / "));
}

QString KeyMap::help_text() const
{
    QStringList lines;
    for (FlightControl control : { FlightControl::forward, FlightControl::back, FlightControl::left,
             FlightControl::right, FlightControl::climb, FlightControl::descend }) {
        lines << QStringLiteral("%1: %2").arg(_shown_control_name(control), keys_text(control));
    }
    // Uses each control's first listed key; a control with no keys shows its placeholder text here
    // instead.
    lines << QCoreApplication::translate("KeyMap", "斜向: 同时按两个方向键（如 %1 + %2 为前右）")
                 .arg(keys_text(FlightControl::forward).section(QStringLiteral(" / "), 0, 0),
                     keys_text(FlightControl::right).section(QStringLiteral(" / "), 0, 0));
    // The 0.5 s in these texts is written out, matching FlightInput::hold_ms (500), and must
    // change with it.
    lines << QCoreApplication::translate("KeyMap", "%1: %2（按住 0.5 秒）")
                 .arg(_shown_control_name(FlightControl::takeoff), keys_text(FlightControl::takeoff));
    lines << QCoreApplication::translate("KeyMap", "%1: %2（按住 0.5 秒）")
                 .arg(_shown_control_name(FlightControl::landing), keys_text(FlightControl::landing));
    lines << QCoreApplication::translate("KeyMap", "%1: %2（立即发送）")
                 .arg(_shown_control_name(FlightControl::emergency_stop),
                     keys_text(FlightControl::emergency_stop));
    lines << QString();
    lines << QCoreApplication::translate("KeyMap", "按住方向或高度键时每秒发送 %1 次，松开即停止。")
                 .arg(repeat_per_second);
    lines << QCoreApplication::translate("KeyMap",
        "光标在输入框中时，按键用于输入，不用于飞行；按 Esc 离开输入框。"
        "用 Tab 选中的按钮只保留空格和回车，列表和下拉框只保留方向键，其余飞行按键在任何地方都用于飞行。");
    lines << QCoreApplication::translate(
        "KeyMap", "串口可发送指令时，%1 在任何控件上都是紧急停止（输入框中除外）。")
                 .arg(keys_text(FlightControl::emergency_stop));
    lines << QString();
    lines << QCoreApplication::translate("KeyMap",
        "手柄: 左摇杆 八个方向；右摇杆上下 上升/下降；A 或 Start 按住 0.5 秒 起飞；"
        "B 按住 0.5 秒 降落；Back + Start 紧急停止。");
    lines << QCoreApplication::translate("KeyMap", "按键可在 config.json 的 input 部分修改。");
    return lines.join(QLatin1Char('\n'));
}

std::optional<Command> planar_command(bool forward, bool back, bool left, bool right)
{
    // ahead and side each fall in -1…1, and opposite keys cancel to 0. Forward and right give
    // ahead 1, side 1, so table[2][2], front_right. Forward, back and right give ahead 0, side 1,
    // so right. All four keys give nullopt.
    const int ahead = int(forward) - int(back);
    const int side = int(right) - int(left);
    static const Command table[3][3] = {
        // side: left, none, right
        { Command::back_left, Command::back, Command::back_right }, // ahead -1
        { Command::left, Command::forward, Command::right }, // ahead 0 (centre unused)
        { Command::front_left, Command::forward, Command::front_right }, // ahead 1
    };
    if (ahead == 0 && side == 0)
        return std::nullopt;
    return table[ahead + 1][side + 1];
}

std::optional<Command> stick_direction(double x, double y, double dead_zone)
{
    // hypot makes the dead zone a circle, so a diagonal needs the same total deflection as a
    // straight push.
    if (std::hypot(x, y) <= dead_zone)
        return std::nullopt;
    // Degrees clockwise from straight ahead (stick pushed away from the operator: y negative).
    double angle = std::atan2(x, -y) * 180.0 / M_PI;
    if (angle < 0)
        angle += 360.0;
    static const Command sectors[8] = { Command::forward, Command::front_right, Command::right,
        Command::back_right, Command::back, Command::back_left, Command::left, Command::front_left };
    // Adding 22.5 centres each 45° sector on its direction. At 45°, (67.5 / 45) gives 1,
    // front_right. At exactly 22.5°, 45 / 45 gives 1, the clockwise neighbour. At 350°, the result
    // 8 wraps by % 8 to forward.
    return sectors[static_cast<int>(std::floor((angle + 22.5) / 45.0)) % 8];
}

std::optional<Command> stick_vertical(double y, double dead_zone)
{
    // y runs downwards, so pushing up is negative and climbs. A deflection exactly at the dead
    // zone asks for nothing, and only the vertical axis counts.
    if (y < -dead_zone)
        return Command::climb;
    if (y > dead_zone)
        return Command::descend;
    return std::nullopt;
}

bool GamepadIntent::operator==(const GamepadIntent &other) const
{
    return planar == other.planar && vertical == other.vertical && takeoff_held == other.takeoff_held
        && landing_held == other.landing_held && emergency == other.emergency;
}

GamepadIntent gamepad_intent(const GamepadState &state, double dead_zone)
{
    GamepadIntent intent;
    intent.planar = stick_direction(state.left_x, state.left_y, dead_zone);
    intent.vertical = stick_vertical(state.right_y, dead_zone);
    // Back with Start makes an emergency and keeps Start from asking for take-off. A still asks
    // for take-off then; Back alone asks for nothing.
    intent.emergency = state.back && state.start;
    intent.takeoff_held = state.a || (state.start && !state.back);
    intent.landing_held = state.b;
    return intent;
}

FlightInput::FlightInput(std::function<bool(Command)> send, QObject *parent)
    : QObject(parent)
    , _send(std::move(send))
{
    // The timer lambdas capture references into the member arrays, which stay in place for this
    // object's lifetime; the timers are its children and are destroyed with it.
    for (Move &move : _moves) {
        move.timer = new QTimer(this);
        move.timer->setTimerType(Qt::PreciseTimer);
        move.timer->setInterval(_interval_ms);
        connect(move.timer, &QTimer::timeout, this, [this, &move] {
            // A tick that arrives while this move's own send runs events (a modal box) waits for the next.
            if (move.command && !move.silent && move.sending == 0)
                _send_move(move);
        });
    }
    for (size_t i = 0; i < _holds.size(); ++i) {
        Hold &hold = _holds[i];
        // Even hold slots are take-off and odd ones landing, the layout _hold and driven also use.
        const Command command = i % 2 == 0 ? Command::takeoff : Command::landing;
        hold.timer = new QTimer(this);
        hold.timer->setSingleShot(true);
        hold.timer->setTimerType(Qt::PreciseTimer);
        hold.timer->setInterval(hold_ms);
        connect(hold.timer, &QTimer::timeout, this, [this, &hold, command] {
            // A single-shot timer sends only if the control is still held and not silenced; a
            // release before hold_ms stops it, so a short tap sends nothing.
            if (hold.held && !hold.silent)
                _send(command);
        });
    }
}

void FlightInput::set_repeat_per_second(int rate)
{
    // Both the rate and the interval are kept at 1 or more: 10 per second gives 100 ms, 3 gives
    // 333 ms, 2000 gives 0 and then 1 ms, and a rate of 0 counts as 1.
    _interval_ms = std::max(1, 1000 / std::max(1, rate));
    for (Move &move : _moves)
        move.timer->setInterval(_interval_ms);
}

FlightInput::Move &FlightInput::_move(InputSource source, bool vertical)
{
    // keyboard planar 0, keyboard vertical 1, gamepad planar 2, gamepad vertical 3; relies on
    // InputSource's values being 0 and 1.
    return _moves[static_cast<size_t>(source) * 2 + (vertical ? 1 : 0)];
}

FlightInput::Hold &FlightInput::_hold(InputSource source, Command command)
{
    // Any command other than landing selects the take-off slot.
    return _holds[static_cast<size_t>(source) * 2 + (command == Command::landing ? 1 : 0)];
}

void FlightInput::set_planar(InputSource source, std::optional<Command> move)
{
    _set_move(_move(source, false), move);
}

void FlightInput::set_vertical(InputSource source, std::optional<Command> move)
{
    _set_move(_move(source, true), move);
}

void FlightInput::_set_move(Move &move, std::optional<Command> command)
{
    // An unchanged move, such as a key's auto-repeat or an identical controller intent, neither
    // resends nor restarts the repeat.
    if (move.command == command)
        return;
    move.command = command;
    // The version bump lets a send still in progress see that its press is over. Clearing silent
    // lets a refused or stopped move speak again once it changes.
    ++move.version;
    move.silent = false;
    move.timer->stop();
    if (command) {
        // The timer starts before the first send, so a refusal inside _send_move can stop it;
        // starting afterwards would resume repeats of a refused move.
        move.timer->start();
        _send_move(move);
    }
    _show_driven();
}

void FlightInput::_send_move(Move &move)
{
    const quint64 version = move.version;
    ++move.sending;
    const bool sent = _send(*move.command);
    --move.sending;
    // The result of a send whose move changed meanwhile belongs to an old press and is dropped.
    // Only a refusal of the current press silences it.
    if (move.version != version || sent)
        return;
    move.silent = true;
    move.timer->stop();
    _show_driven();
}

void FlightInput::set_hold(InputSource source, Command command, bool held)
{
    Hold &hold = _hold(source, command);
    if (hold.held == held)
        return;
    hold.held = held;
    // Stopping first means a release cancels a pending take-off or landing, and a new press always
    // waits the full hold_ms.
    hold.timer->stop();
    // A take-off or landing pressed while an emergency stop is held is not armed.
    hold.silent = held && _emergency_held[static_cast<size_t>(source)];
    if (held && !hold.silent)
        hold.timer->start();
    _show_driven();
}

void FlightInput::set_emergency(InputSource source, bool held)
{
    bool &was_held = _emergency_held[static_cast<size_t>(source)];
    if (was_held == held)
        return;
    was_held = held;
    // Only pressing acts; a release just records the state so the next press sends again.
    if (!held)
        return;
    // Silenced before sending, so nothing can go out while the stop's own send runs events.
    for (Move &move : _moves) {
        // Every slot of both sources is silenced, not only this source's. Moves stay quiet until
        // their command changes, and holds stay quiet until released and pressed again.
        move.silent = move.command.has_value();
        move.timer->stop();
    }
    for (Hold &hold : _holds) {
        hold.silent = hold.held;
        hold.timer->stop();
    }
    _show_driven();
    _send(Command::emergency_stop);
}

void FlightInput::apply_gamepad(const GamepadIntent &intent)
{
    // The emergency is applied first, so a take-off or landing pressed together with it is already
    // silent when set_hold runs.
    set_emergency(InputSource::gamepad, intent.emergency);
    set_hold(InputSource::gamepad, Command::takeoff, intent.takeoff_held);
    set_hold(InputSource::gamepad, Command::landing, intent.landing_held);
    set_planar(InputSource::gamepad, intent.planar);
    set_vertical(InputSource::gamepad, intent.vertical);
}

void FlightInput::release_all(InputSource source)
{
    // Releasing the emergency first sends nothing; the rest stops every timer of the source and
    // updates the display.
    set_emergency(source, false);
    set_hold(source, Command::takeoff, false);
    set_hold(source, Command::landing, false);
    set_planar(source, std::nullopt);
    set_vertical(source, std::nullopt);
}

QVector<Command> FlightInput::driven() const
{
    QVector<Command> commands;
    for (const Move &move : _moves) {
        if (move.command && !move.silent)
            commands << *move.command;
    }
    for (size_t i = 0; i < _holds.size(); ++i) {
        if (_holds[i].held && !_holds[i].silent)
            commands << (i % 2 == 0 ? Command::takeoff : Command::landing);
    }
    // Sorting and removing duplicates shows a command driven by both sources once, in a fixed
    // order that _show_driven can compare.
    std::sort(commands.begin(), commands.end());
    commands.erase(std::unique(commands.begin(), commands.end()), commands.end());
    return commands;
}

void FlightInput::_show_driven()
{
    const QVector<Command> now = driven();
    // driven_changed is emitted only when the set differs from the last one emitted.
    if (now == _shown)
        return;
    _shown = now;
    emit driven_changed(now);
}
