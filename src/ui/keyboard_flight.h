// Flying by keys anywhere in the main window. A focused control keeps only the keys it uses: a text field
// everything it types (letters, Space, arrows), a button Space and Enter, a list or box its arrows. Every
// other flight key flies, whatever has the focus and however it got there. The emergency stop key stops the
// aircraft on any control but a text field whenever the link takes commands. Escape in a text field leaves
// it, so that the keyboard alone gets back to flying; Enter presses a focused button as Space does. Nothing
// flies while another window (a box) is in front. In a window that shows no flight controls (a flight's
// review) only the emergency stop works, and only while the link takes commands.
#pragma once

#include "core/input/input.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>

class QKeyEvent;
class QWidget;

class KeyboardFlight : public QObject
{
    Q_OBJECT

public:
    // What a focused control does with keys.
    enum class Focus
    {
        none, // nothing of its own: every flight key flies
        text_field, // types: keeps every key
        button, // Space and Enter press it
        list_or_box, // the arrows move through it
    };

    // Watches every key event of the application (install with qApp->installEventFilter).
    // `link_takes_commands` says whether a command would be sent now.
    KeyboardFlight(QWidget *window, FlightInput *input, const KeyMap &key_map,
        std::function<bool()> link_takes_commands, QObject *parent = nullptr);

    // The kind of control `widget` is, for its keys. A widget with the property "acts_as_button" set is a
    // button (a picture chooser that Enter or Space opens); one with "moves_with_arrows" is a list (a
    // room's tile, whose arrows go to its neighbours).
    static Focus focus_kind(const QWidget *widget);
    // True when a key typed now would go into text: a line edit, an editable combo box, a text box
    // that accepts input, a spin box.
    static bool is_text_field(const QWidget *widget);
    // Whether a control of `kind` uses `key` itself.
    static bool keeps(Focus kind, int key);
    // Lists and boxes under `root` take the keyboard from Tab only: a click on one (the navigation, a box's
    // choice) leaves the arrows flying, as they did before the click.
    static void keep_clicks_from_lists(QWidget *root);

    bool eventFilter(QObject *watched, QEvent *event) override;

    // Lets go of every held key (the window lost the keyboard).
    void release_all();
    // In `window` the emergency stop key stops the aircraft while the link takes commands, on any control
    // but a text field; every other key is the window's own.
    void add_stop_only_window(QWidget *window);

private:
    bool _in_window(QObject *watched) const;
    bool _in_stop_only_window(QObject *watched) const;
    bool _takes(QObject *watched, int key, Qt::KeyboardModifiers modifiers) const;
    bool _leaves_text_field(QObject *watched, const QKeyEvent &event) const;
    bool _presses_button(QObject *watched, const QKeyEvent &event) const;
    bool _press(int key);
    bool _release(int key);
    void _apply();

    QWidget *const _window;
    FlightInput *const _input;
    const KeyMap _key_map;
    const std::function<bool()> _link_takes_commands;
    // Held flight keys → their control.
    QHash<int, FlightControl> _held;
    QList<QPointer<QWidget>> _stop_only_windows;
};
