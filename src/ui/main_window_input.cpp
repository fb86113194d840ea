// Flying by keys and game controllers: the window's part of it (the key watcher, the controller's status,
// the driven controls lit on the home page). The station turns held controls into commands.
#include "core/input/gamepad.h"
#include "core/shared/messages.h"
#include "core/station/ground_station.h"
#include "ui/keyboard_flight.h"
#include "ui/main_window.h"
#include "ui/pages/home_page.h"
#include "ui/panels/status_panel.h"
#include "ui/widgets/focus_ring.h"

#include <QApplication>
#include <QLabel>
#include <QStatusBar>

void MainWindow::_create_flight_input()
{
    connect(_station.flight_input(), &FlightInput::driven_changed, _home_page, &HomePage::show_driven);
    connect(&_station, &GroundStation::command_refused, this, &MainWindow::_note_refused);
    _keyboard_flight = new KeyboardFlight(
        this, _station.flight_input(), _station.key_map, [this] { return _station.flight_link->can_send(); },
        this);
    qApp->installEventFilter(_keyboard_flight);
    KeyboardFlight::keep_clicks_from_lists(this);
    new FocusRing(this);
    // Until the operator moves it, the focus rests on no control, so that every flight key flies at once; a
    // click on an empty part of the window brings it back there.
    centralWidget()->setFocusPolicy(Qt::ClickFocus);
    centralWidget()->setFocus(Qt::OtherFocusReason);

    connect(&_station, &GroundStation::gamepad_connected, this, [this](const QString &name) {
        _gamepad_name = name;
        _show_gamepad();
    });
    connect(&_station, &GroundStation::gamepad_disconnected, this, [this] {
        _gamepad_name.clear();
        _show_gamepad();
    });
}

const KeyMap &MainWindow::flight_keys() const
{
    return _station.key_map;
}

void MainWindow::_show_gamepad()
{
    // The controller's own name; "未知手柄" when it gives none.
    _status_bar->gamepad_label()->setText(tr("手柄: ") + translated_message(_gamepad_name));
    _status_bar->gamepad_label()->setVisible(!_gamepad_name.isEmpty());
}

void MainWindow::_stop_flight_input()
{
    qApp->removeEventFilter(_keyboard_flight);
    _keyboard_flight->release_all();
}
