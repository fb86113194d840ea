// Flying by keys anywhere in the main window: the flight keys of the key map are taken before any widget
// sees them, unless the keyboard focus is in a text field or another window (a box) is in front.
#pragma once

#include "core/input/input.h"

#include <QHash>
#include <QObject>

class QWidget;

class KeyboardFlight : public QObject
{
    Q_OBJECT

public:
    // Watches every key event of the application (install with qApp->installEventFilter).
    KeyboardFlight(QWidget *window, FlightInput *input, const KeyMap &key_map, QObject *parent = nullptr);

    // True when a key typed now would go into text: a line edit, an editable combo box, a text box
    // that accepts input, a spin box.
    static bool is_text_field(const QWidget *widget);

    bool eventFilter(QObject *watched, QEvent *event) override;

    // Lets go of every held key (the window lost the keyboard).
    void release_all();

private:
    bool _takes(QObject *watched, int key, Qt::KeyboardModifiers modifiers) const;
    bool _press(int key);
    bool _release(int key);
    void _apply();

    QWidget *const _window;
    FlightInput *const _input;
    const KeyMap _key_map;
    // Held flight keys → their control.
    QHash<int, FlightControl> _held;
};
