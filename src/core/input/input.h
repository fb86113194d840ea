// Flying by keys and game controllers: which key drives which control, how a stick's position becomes a
// move, and when a held control becomes a command (at once, repeated while held, or only after a hold).
#pragma once

#include "core/link/commands.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include <array>
#include <functional>
#include <optional>

class ConfigManager;
class QTimer;

enum class FlightControl
{
    forward,
    back,
    left,
    right,
    climb,
    descend,
    takeoff,
    landing,
    emergency_stop,
};

// The keys of the `input` settings section and what a key press does there.
struct KeyMap
{
    // Qt key code → control.
    QHash<int, FlightControl> keys;
    int repeat_per_second = 10;
    int dead_zone_percent = 25;
    bool gamepad_enabled = true;
    // Settings that could not be used, one text per problem, for the log.
    QStringList problems;

    static KeyMap defaults();
    // The defaults with every valid entry of the `input` section over them.
    static KeyMap from_settings(const ConfigManager &config);
    std::optional<FlightControl> control_for(int key) const;
    // The keys of a control as the operator reads them ("W / ↑").
    QString keys_text(FlightControl control) const;
    // The "键盘操作" help: every control with its keys, and the controller's buttons.
    QString help_text() const;
};

// The settings key of a control ("forward", "emergency_stop", …).
QString control_setting_name(FlightControl control);

// The planar move of the held direction keys: one key moves along it, two neighbouring keys move
// diagonally, opposite keys cancel each other.
std::optional<Command> planar_command(bool forward, bool back, bool left, bool right);

// A stick position (x to the right, y downwards, each -1…1) → one of the eight directions by 45° sector
// centred on forward, or nothing inside the dead zone (a fraction of full deflection). A position exactly
// on a border between two sectors belongs to the one clockwise from it.
std::optional<Command> stick_direction(double x, double y, double dead_zone);
// The right stick's vertical deflection beyond the dead zone: up climbs, down descends.
std::optional<Command> stick_vertical(double y, double dead_zone);

// What a controller's sticks and buttons ask for at one moment.
struct GamepadIntent
{
    std::optional<Command> planar;
    std::optional<Command> vertical;
    bool takeoff_held = false;
    bool landing_held = false;
    bool emergency = false;

    bool operator==(const GamepadIntent &other) const;
    bool operator!=(const GamepadIntent &other) const { return !(*this == other); }
};

// Raw controller state: axes scaled to -1…1 (y downwards), buttons as pressed.
struct GamepadState
{
    double left_x = 0, left_y = 0, right_y = 0;
    bool a = false, b = false, start = false, back = false;
};

// A held A (or Start alone) asks for take-off, a held B for landing; Back and Start together for an
// emergency stop, and then Start asks for nothing else.
GamepadIntent gamepad_intent(const GamepadState &state, double dead_zone);

enum class InputSource
{
    keyboard,
    gamepad,
};

// Turns what the operator holds into commands: a move is sent when it starts or changes and then repeats
// while held; take-off and landing go out once after being held for hold_ms; an emergency stop goes out at
// once and ends every repeat and pending hold, which stay silent until their controls are released.
// A command the sender refuses ends that press: nothing more is sent (or refused again) until it changes.
class FlightInput : public QObject
{
    Q_OBJECT

public:
    static constexpr int hold_ms = 500;

    // send returns false when the command was refused (no link).
    explicit FlightInput(std::function<bool(Command)> send, QObject *parent = nullptr);

    void set_repeat_per_second(int rate);

    void set_planar(InputSource source, std::optional<Command> move);
    void set_vertical(InputSource source, std::optional<Command> move);
    void set_hold(InputSource source, Command command, bool held);
    // The stop goes out when the source's emergency control goes down, once per press.
    void set_emergency(InputSource source, bool held);
    void apply_gamepad(const GamepadIntent &intent);
    // Everything a source holds is let go at once (focus lost, controller unplugged).
    void release_all(InputSource source);

    // The commands being driven now (moving, or a take-off or landing being held), for on-screen feedback.
    QVector<Command> driven() const;

signals:
    void driven_changed(const QVector<Command> &commands);

private:
    struct Move
    {
        std::optional<Command> command;
        QTimer *timer = nullptr;
        // Counts changes, so a send that re-enters (a modal box runs events) sees its press has moved on.
        quint64 version = 0;
        // Depth of this move's sends in progress.
        int sending = 0;
        // Refused or silenced by an emergency stop: quiet until the move changes.
        bool silent = false;
    };
    struct Hold
    {
        bool held = false;
        bool silent = false;
        QTimer *timer = nullptr;
    };

    Move &_move(InputSource source, bool vertical);
    Hold &_hold(InputSource source, Command command);
    void _set_move(Move &move, std::optional<Command> command);
    void _send_move(Move &move);
    void _show_driven();

    std::function<bool(Command)> _send;
    int _interval_ms = 100;
    // Keyboard planar, keyboard vertical, gamepad planar, gamepad vertical.
    std::array<Move, 4> _moves;
    // Keyboard take-off, keyboard landing, gamepad take-off, gamepad landing.
    std::array<Hold, 4> _holds;
    // Each source's emergency control as last seen: keyboard, gamepad.
    std::array<bool, 2> _emergency_held {};
    QVector<Command> _shown;
};
