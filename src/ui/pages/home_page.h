// The flight page: port selector and connect button, the three control discs, take-off and landing,
// and the free-data sender with its text/hex switch. Every action goes to the main window.
#pragma once

#include "core/link/commands.h"
#include "ui/page_controls.h"

#include <QVector>
#include <QWidget>

class ControlDisc;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QTextEdit;

class HomePage : public QWidget
{
    Q_OBJECT

public:
    explicit HomePage(FlightControls *parent_window = nullptr, QWidget *parent = nullptr);

    // Connected (or reconnecting): the button offers 断开 in its own green look; otherwise 连接 with no style
    // of its own (the window's look).
    void update_connect_button(bool connected);
    bool connect_button_disconnects() const { return _connect_disconnects; }
    // Lights the disc regions and buttons of the commands a key or a controller is driving.
    void show_driven(const QVector<Command> &commands);

    FlightControls *const parent_window;
    bool _is_converting = false;

    QComboBox *port_combo = nullptr;
    QPushButton *connect_btn = nullptr;
    QPushButton *refresh_btn = nullptr;
    ControlDisc *direction_disc = nullptr;
    ControlDisc *diagonal_disc = nullptr;
    ControlDisc *altitude_disc = nullptr;
    QPushButton *takeoff_btn = nullptr;
    QPushButton *landing_btn = nullptr;
    // Opens the "键盘操作" help.
    QPushButton *keys_help_btn = nullptr;
    QTextEdit *send_text = nullptr;
    QCheckBox *hex_checkbox = nullptr;
    QPushButton *clear_btn = nullptr;
    QPushButton *send_btn = nullptr;

public slots:
    void on_connect_clicked();
    void on_refresh_clicked();
    void on_takeoff_clicked();
    void on_landing_clicked();
    void on_direction_clicked(const QString &code);
    void on_diagonal_clicked(const QString &code);
    void on_altitude_clicked(const QString &code);
    void on_send_clicked();
    void on_clear_clicked();
    void on_hex_checkbox_changed(int state);
    void on_keys_help_clicked();

protected:
    void changeEvent(QEvent *event) override;

private:
    void init_ui();
    void retranslate_ui();

    bool _connect_disconnects = false;
    QGroupBox *_port_group = nullptr;
    QLabel *_port_label = nullptr;
    QGroupBox *_flight_group = nullptr;
    QGroupBox *_send_group = nullptr;
};
