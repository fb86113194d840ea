// Flying by keys and game controllers: the window's part of it (settings, wiring, status, feedback).
#include "core/input/gamepad.h"
#include "core/shared/utils.h"
#include "ui/keyboard_flight.h"
#include "ui/main_window.h"
#include "ui/pages/home_page.h"

#include <QApplication>
#include <QLabel>
#include <QStatusBar>
#include <QTimer>

namespace {

// The controller is looked for a moment after start, so loading SDL does not delay the first window.
constexpr int gamepad_start_delay_ms = 300;

} // namespace

void MainWindow::_create_flight_input()
{
    key_map = KeyMap::from_settings(config);
    for (const QString &problem : qAsConst(key_map.problems))
        logger.warning(problem);
    flight_input = new FlightInput([this](Command command) { return send_command(command); }, this);
    flight_input->set_repeat_per_second(key_map.repeat_per_second);
    connect(flight_input, &FlightInput::driven_changed, home_page, &HomePage::show_driven);
    keyboard_flight = new KeyboardFlight(this, flight_input, key_map, this);
    qApp->installEventFilter(keyboard_flight);

    gamepad_status_label = new QLabel(status_bar);
    gamepad_status_label->setVisible(false);
    status_bar->addPermanentWidget(gamepad_status_label);
    if (key_map.gamepad_enabled)
        QTimer::singleShot(gamepad_start_delay_ms, this, &MainWindow::_start_gamepad);
}

void MainWindow::_start_gamepad()
{
    if (gamepad_reader)
        return;
    gamepad_reader = new GamepadReader(key_map.dead_zone_percent / 100.0, this);
    connect(gamepad_reader, &GamepadReader::intent_changed, flight_input, &FlightInput::apply_gamepad);
    connect(gamepad_reader, &GamepadReader::unavailable, this,
        [this](const QString &reason) { logger.info(QStringLiteral("手柄不可用: ") + reason); });
    connect(gamepad_reader, &GamepadReader::controller_connected, this, [this](const QString &name) {
        gamepad_status_label->setText(QStringLiteral("手柄: ") + name);
        gamepad_status_label->setVisible(true);
        logger.info(QStringLiteral("手柄已连接: ") + name);
    });
    connect(gamepad_reader, &GamepadReader::controller_disconnected, this, [this](const QString &name) {
        // The reader has let go of every stick and button already; this makes sure nothing repeats.
        flight_input->release_all(InputSource::gamepad);
        gamepad_status_label->setVisible(false);
        logger.warning(QStringLiteral("手柄已断开: ") + name);
    });
    gamepad_reader->start();
}

void MainWindow::_stop_flight_input()
{
    qApp->removeEventFilter(keyboard_flight);
    keyboard_flight->release_all();
    if (!gamepad_reader)
        return;
    disconnect(gamepad_reader, nullptr, this, nullptr);
    disconnect(gamepad_reader, nullptr, flight_input, nullptr);
    flight_input->release_all(InputSource::gamepad);
    gamepad_reader->stop();
    gamepad_reader->wait(200);
    retire_worker(gamepad_reader);
    gamepad_reader = nullptr;
}
