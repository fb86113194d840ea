// Flying by keys and game controllers: the window's part of it (the key watcher, the controller's status,
// the driven controls lit on the home page). The station turns held controls into commands.
#include "core/input/gamepad.h"
#include "core/shared/messages.h"
#include "core/station/ground_station.h"
#include "ui/keyboard_flight.h"
#include "ui/main_window.h"
#include "ui/pages/home_page.h"
#include "ui/widgets/focus_ring.h"

#include <QApplication>
#include <QLabel>
#include <QStatusBar>

void MainWindow::_create_flight_input()
{
    flight_input = station.flight_input();
    connect(flight_input, &FlightInput::driven_changed, home_page, &HomePage::show_driven);
    connect(&station, &GroundStation::command_refused, this, &MainWindow::_note_refused);
    keyboard_flight = new KeyboardFlight(
        this, flight_input, key_map, [this] { return flight_link->can_send(); }, this);
    qApp->installEventFilter(keyboard_flight);
    KeyboardFlight::keep_clicks_from_lists(this);
    new FocusRing(this);
    // Until the operator moves it, the focus rests on no control, so that every flight key flies at once; a
    // click on an empty part of the window brings it back there.
    centralWidget()->setFocusPolicy(Qt::ClickFocus);
    centralWidget()->setFocus(Qt::OtherFocusReason);

    connect(&station, &GroundStation::gamepad_connected, this, [this](const QString &name) {
        _gamepad_name = name;
        _show_gamepad();
    });
    connect(&station, &GroundStation::gamepad_disconnected, this, [this] {
        _gamepad_name.clear();
        _show_gamepad();
    });
}

void MainWindow::_show_gamepad()
{
    if (!gamepad_status_label)
        return;
    // The controller's own name; "未知手柄" when it gives none.
    gamepad_status_label->setText(tr("手柄: ") + translated_message(_gamepad_name));
    gamepad_status_label->setVisible(!_gamepad_name.isEmpty());
}

void MainWindow::_stop_flight_input()
{
    qApp->removeEventFilter(keyboard_flight);
    keyboard_flight->release_all();
}
