// Flying by keys anywhere in the main window: the flight keys of the key map are taken before any widget
// sees them, unless the keyboard focus is in a text field or another window (a box) is in front, or the
// operator put the focus on a control with Tab: that control then keeps its own keys (Space presses a
// button, the arrows move through a list) until the next mouse click in the window. The emergency stop
// key is taken whatever has the focus (text fields aside) whenever the link takes commands, so it never
// needs the mouse.
#pragma once

#include "core/input/input.h"

#include <QHash>
#include <QObject>

#include <functional>

class QWidget;

class KeyboardFlight : public QObject
{
    Q_OBJECT

public:
    // Watches every key event of the application (install with qApp->installEventFilter).
    // `link_takes_commands` says whether a command would be sent now.
    KeyboardFlight(QWidget *window, FlightInput *input, const KeyMap &key_map,
        std::function<bool()> link_takes_commands, QObject *parent = nullptr);

    // True when a key typed now would go into text: a line edit, an editable combo box, a text box
    // that accepts input, a spin box.
    static bool is_text_field(const QWidget *widget);

    bool eventFilter(QObject *watched, QEvent *event) override;

    // Lets go of every held key (the window lost the keyboard).
    void release_all();

    // The focus was last put on a control with Tab (or Shift+Tab), not since undone by a mouse click.
    bool keyboard_navigating() const { return _keyboard_navigating; }

private:
    bool _takes(QObject *watched, int key, Qt::KeyboardModifiers modifiers) const;
    bool _press(int key);
    bool _release(int key);
    void _apply();

    QWidget *const _window;
    FlightInput *const _input;
    const KeyMap _key_map;
    const std::function<bool()> _link_takes_commands;
    bool _keyboard_navigating = false;
    // Held flight keys → their control.
    QHash<int, FlightControl> _held;
};
