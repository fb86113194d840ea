#include "ui/keyboard_flight.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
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

bool KeyboardFlight::_takes(QObject *watched, int key, Qt::KeyboardModifiers modifiers) const
{
    const std::optional<FlightControl> control = _key_map.control_for(key);
    if (!control)
        return false;
    // Shortcuts with Ctrl, Alt or Meta are not flight keys.
    if (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    const auto *widget = qobject_cast<QWidget *>(watched);
    if (!widget || widget->window() != _window || QApplication::activeModalWidget())
        return false;
    if (is_text_field(QApplication::focusWidget()))
        return false;
    if (!_keyboard_navigating)
        return true;
    // A control reached with Tab keeps its keys; only the emergency stop is always the aircraft's.
    return *control == FlightControl::emergency_stop && _link_takes_commands && _link_takes_commands();
}

bool KeyboardFlight::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::FocusIn: {
        const auto *widget = qobject_cast<QWidget *>(watched);
        if (!widget || widget->window() != _window)
            return false;
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason)
            _keyboard_navigating = true;
        else if (reason == Qt::MouseFocusReason)
            _keyboard_navigating = false;
        return false;
    }
    case QEvent::MouseButtonPress: {
        // A click anywhere in the window, on a control or not, gives the keys back to flying.
        const auto *widget = qobject_cast<QWidget *>(watched);
        if (widget && widget->window() == _window)
            _keyboard_navigating = false;
        return false;
    }
    case QEvent::ShortcutOverride: {
        // Claiming the override keeps a flight key from any shortcut; the press itself then comes here.
        auto *key_event = static_cast<QKeyEvent *>(event);
        if (!_held.contains(key_event->key()) && !_takes(watched, key_event->key(), key_event->modifiers()))
            return false;
        event->accept();
        return true;
    }
    case QEvent::KeyPress: {
        auto *key_event = static_cast<QKeyEvent *>(event);
        const int key = key_event->key();
        // A held key's repeats are ours; our own timers repeat.
        if (_held.contains(key) && key_event->isAutoRepeat())
            return true;
        if (!_takes(watched, key, key_event->modifiers()))
            return false;
        // A key already held when the window took the keyboard back is not a new press.
        return key_event->isAutoRepeat() || _press(key);
    }
    case QEvent::KeyRelease: {
        auto *key_event = static_cast<QKeyEvent *>(event);
        if (!_held.contains(key_event->key()))
            return false;
        // Some systems send a release before each repeat: only the real release lets go.
        return key_event->isAutoRepeat() || _release(key_event->key());
    }
    case QEvent::WindowDeactivate:
        if (watched == _window)
            release_all();
        return false;
    default:
        return false;
    }
}

bool KeyboardFlight::_press(int key)
{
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
    _input->release_all(InputSource::keyboard);
}

void KeyboardFlight::_apply()
{
    const auto held = [this](FlightControl control) {
        for (FlightControl c : qAsConst(_held)) {
            if (c == control)
                return true;
        }
        return false;
    };
    _input->set_emergency(InputSource::keyboard, held(FlightControl::emergency_stop));
    _input->set_hold(InputSource::keyboard, Command::takeoff, held(FlightControl::takeoff));
    _input->set_hold(InputSource::keyboard, Command::landing, held(FlightControl::landing));
    _input->set_planar(InputSource::keyboard,
        planar_command(held(FlightControl::forward), held(FlightControl::back), held(FlightControl::left),
            held(FlightControl::right)));
    const bool climb = held(FlightControl::climb);
    const bool descend = held(FlightControl::descend);
    _input->set_vertical(InputSource::keyboard,
        climb == descend ? std::nullopt : std::optional<Command>(climb ? Command::climb : Command::descend));
}
