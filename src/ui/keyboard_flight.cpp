/*
 * An application-wide event filter turns key presses into held flight controls and feeds them to
 * FlightInput as the keyboard source. Every key event passes through eventFilter. ShortcutOverride
 * and KeyPress are judged by _takes, which weighs the key map, the modifiers, the event's window,
 * the focused widget's kind and whether the link takes commands. A taken press enters _held, and
 * every change to _held rebuilds all keyboard inputs in _apply. Releases of held keys, and
 * deactivation of the main window or a stop-only window, take keys back out.
 */
#include "ui/keyboard_flight.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTextEdit>

KeyboardFlight::KeyboardFlight(QWidget *window, FlightInput *input, const KeyMap &key_map,
    std::function<bool()> link_takes_commands, QObject *parent)
    : QObject(parent)
    , _window(window)
    , _input(input)
    , _key_map(key_map)
    , _link_takes_commands(std::move(link_takes_commands))
{
}

// Null counts as no text field, so the current focus widget can be passed as it is when nothing
// has focus.
bool KeyboardFlight::is_text_field(const QWidget *widget)
{
    if (!widget)
        return false;
    if (qobject_cast<const QLineEdit *>(widget) || qobject_cast<const QAbstractSpinBox *>(widget))
        return true;
    if (const auto *combo = qobject_cast<const QComboBox *>(widget))
        return combo->isEditable();
    if (const auto *text = qobject_cast<const QTextEdit *>(widget))
        return !text->isReadOnly();
    if (const auto *text = qobject_cast<const QPlainTextEdit *>(widget))
        return !text->isReadOnly();
    return false;
}

// is_text_field is tried first, so an editable combo box counts as a text field and a non-editable
// one falls through to list_or_box.
KeyboardFlight::Focus KeyboardFlight::focus_kind(const QWidget *widget)
{
    if (!widget)
        return Focus::none;
    if (is_text_field(widget))
        return Focus::text_field;
    if (qobject_cast<const QAbstractButton *>(widget) || widget->property("acts_as_button").toBool())
        return Focus::button;
    if (qobject_cast<const QComboBox *>(widget) || qobject_cast<const QAbstractItemView *>(widget)
        || qobject_cast<const QAbstractSlider *>(widget) || qobject_cast<const QTabBar *>(widget)
        || widget->property("moves_with_arrows").toBool())
        return Focus::list_or_box;
    // A read-only text view scrolls with its scroll bar; its keys would only shadow the flight keys.
    return Focus::none;
}

// For example, with a button focused Space is kept, while with a list focused Space is not kept
// and so flies.
bool KeyboardFlight::keeps(Focus kind, int key)
{
    switch (kind) {
    case Focus::none:
        return false;
    case Focus::text_field:
        return true;
    case Focus::button:
        return key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Select;
    case Focus::list_or_box:
        return key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_Left || key == Qt::Key_Right;
    }
    // Reached only for a value outside the enum, since every listed kind returns inside the
    // switch.
    return false;
}

// Only widgets that take focus by click are changed; widgets added under root after this call are
// not covered.
void KeyboardFlight::keep_clicks_from_lists(QWidget *root)
{
    const auto widgets = root->findChildren<QWidget *>();
    for (QWidget *widget : widgets) {
        if (focus_kind(widget) == Focus::list_or_box && (widget->focusPolicy() & Qt::ClickFocus))
            widget->setFocusPolicy(Qt::TabFocus);
    }
}

// False while any modal widget is active, so a box in front keeps every key for itself; a child
// widget counts by its top-level window.
bool KeyboardFlight::_in_window(QObject *watched) const
{
    const auto *widget = qobject_cast<QWidget *>(watched);
    return widget && widget->window() == _window && !QApplication::activeModalWidget();
}

void KeyboardFlight::add_stop_only_window(QWidget *window)
{
    // Drops windows that were destroyed, which their QPointer turns to null, so the list does not
    // keep dead entries.
    _stop_only_windows.removeAll(nullptr);
    if (!_stop_only_windows.contains(window))
        _stop_only_windows << window;
}

bool KeyboardFlight::_in_stop_only_window(QObject *watched) const
{
    const auto *widget = qobject_cast<QWidget *>(watched);
    return widget && !QApplication::activeModalWidget()
        && _stop_only_windows.contains(const_cast<QWidget *>(widget->window()));
}

// The checks run in this order: an unmapped key, a Ctrl, Alt or Meta shortcut, a foreign window or
// a focused text field refuses the key. A stop-only window then takes only the emergency stop.
// Elsewhere, a key the focused control keeps is taken only when it is the emergency stop and the
// link takes commands.
bool KeyboardFlight::_takes(QObject *watched, int key, Qt::KeyboardModifiers modifiers) const
{
    const std::optional<FlightControl> control = _key_map.control_for(key);
    if (!control)
        return false;
    // Shortcuts with Ctrl, Alt or Meta are not flight keys.
    if (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    const bool stop_only = _in_stop_only_window(watched);
    if (!_in_window(watched) && !stop_only)
        return false;
    const Focus kind = focus_kind(QApplication::focusWidget());
    if (kind == Focus::text_field)
        return false;
    if (stop_only)
        return *control == FlightControl::emergency_stop && _link_takes_commands && _link_takes_commands();
    if (!keeps(kind, key))
        return true;
    // The control uses this key; only the emergency stop is the aircraft's first, while it would be sent.
    return *control == FlightControl::emergency_stop && _link_takes_commands && _link_takes_commands();
}

bool KeyboardFlight::_leaves_text_field(QObject *watched, const QKeyEvent &event) const
{
    if (event.key() != Qt::Key_Escape || event.modifiers() != Qt::NoModifier || !_in_window(watched))
        return false;
    QWidget *focus = QApplication::focusWidget();
    if (!is_text_field(focus))
        return false;
    // With the focus cleared, focus_kind sees no widget and returns none, so the next flight key
    // flies.
    focus->clearFocus();
    return true;
}

bool KeyboardFlight::_presses_button(QObject *watched, const QKeyEvent &event) const
{
    const int key = event.key();
    if ((key != Qt::Key_Return && key != Qt::Key_Enter)
        || (event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        || !_in_window(watched))
        return false;
    // A push button outside a dialog ignores Enter; here Enter presses it, as Space does.
    auto *button = qobject_cast<QPushButton *>(QApplication::focusWidget());
    // A disabled button is left alone, and so is an auto-default one, which clicks on Enter
    // itself.
    if (!button || !button->isEnabled() || button->autoDefault())
        return false;
    // Shows the press briefly and then clicks, as Space would.
    button->animateClick();
    return true;
}

bool KeyboardFlight::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::ShortcutOverride: {
        // Claiming the override keeps a flight key from any shortcut; the press itself then comes here.
        auto *key_event = static_cast<QKeyEvent *>(event);
        // A held key is claimed even when _takes would now refuse, for example after the focus
        // moved into a text field, so no shortcut fires in the middle of a hold.
        if (!_held.contains(key_event->key()) && !_takes(watched, key_event->key(), key_event->modifiers()))
            return false;
        event->accept();
        return true;
    }
    case QEvent::KeyPress: {
        auto *key_event = static_cast<QKeyEvent *>(event);
        const int key = key_event->key();
        // These run before the flight check, so Escape and Enter do their own job even when they
        // are mapped to a flight control.
        if (_leaves_text_field(watched, *key_event) || _presses_button(watched, *key_event))
            return true;
        // A held key's repeats are ours; our own timers repeat.
        if (_held.contains(key) && key_event->isAutoRepeat())
            return true;
        // An unclaimed key returns false and reaches its widget as usual.
        if (!_takes(watched, key, key_event->modifiers()))
            return false;
        // A key already held when the window took the keyboard back is not a new press.
        return key_event->isAutoRepeat() || _press(key);
    }
    case QEvent::KeyRelease: {
        auto *key_event = static_cast<QKeyEvent *>(event);
        // Only keys in _held are released here; the release of a key that was never taken goes on
        // to its widget.
        if (!_held.contains(key_event->key()))
            return false;
        // Some systems send a release before each repeat: only the real release lets go.
        return key_event->isAutoRepeat() || _release(key_event->key());
    }
    case QEvent::WindowDeactivate:
        // Losing the main window or a stop-only window drops every held key, so nothing stays
        // pressed without the keyboard; other windows are ignored.
        if (watched == _window
            || (watched->isWidgetType() && _stop_only_windows.contains(static_cast<QWidget *>(watched))))
            release_all();
        return false;
    default:
        return false;
    }
}

bool KeyboardFlight::_press(int key)
{
    // Reached only after _takes accepted the key, which it refuses when unmapped, so control_for
    // has a value here.
    _held.insert(key, *_key_map.control_for(key));
    _apply();
    return true;
}

bool KeyboardFlight::_release(int key)
{
    _held.remove(key);
    _apply();
    return true;
}

void KeyboardFlight::release_all()
{
    _held.clear();
    // Hands the release to FlightInput for the whole keyboard source instead of recomputing
    // through _apply.
    _input->release_all(InputSource::keyboard);
}

void KeyboardFlight::_apply()
{
    // Several keys can map to one control, so a control stays held until the last of its keys is
    // released.
    const auto held = [this](FlightControl control) {
        for (FlightControl c : qAsConst(_held)) {
            if (c == control)
                return true;
        }
        return false;
    };
    // Every input is set on each change, not only the one whose key moved, so FlightInput's
    // keyboard state always mirrors _held.
    _input->set_emergency(InputSource::keyboard, held(FlightControl::emergency_stop));
    _input->set_hold(InputSource::keyboard, Command::takeoff, held(FlightControl::takeoff));
    _input->set_hold(InputSource::keyboard, Command::landing, held(FlightControl::landing));
    _input->set_planar(InputSource::keyboard,
        planar_command(held(FlightControl::forward), held(FlightControl::back), held(FlightControl::left),
            held(FlightControl::right)));
    // Climb and descend cancel each other: both held or neither gives no vertical command, while
    // climb alone gives Command::climb.
    const bool climb = held(FlightControl::climb);
    const bool descend = held(FlightControl::descend);
    _input->set_vertical(InputSource::keyboard,
        climb == descend ? std::nullopt : std::optional<Command>(climb ? Command::climb : Command::descend));
}
