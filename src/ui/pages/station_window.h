// One station of the room in full, in a window of its own: what an observer seat shows of it (state,
// pilot in command, battery, data status, the attitude and power plot, the data log of its frames), fed by
// that station's telemetry in the room's model; it opens no connection for that. Given a remote seat (remote
// control on, and a key for this seat), it also shows the seat's buttons: ask for and give back control,
// land and stop at any time, and the flight commands while this seat is pilot in command. Each press
// publishes one signed message through the seat; nothing else is ever sent.
#pragma once

#include "core/link/commands.h"
#include "core/link/telemetry.h"

#include <QPair>
#include <QVector>

#include <QStringList>
#include <QWidget>

class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class RemoteSeat;
class QTimer;
class RoomModel;
class WaveformPage;

class StationWindow : public QWidget
{
    Q_OBJECT

public:
    // A top-level window that deletes itself when closed.
    StationWindow(RoomModel &model, int station, QWidget *parent = nullptr);

    const QString station;

    // The seat's controls, owning `seat` (started). Without a call the window shows none.
    void set_seat(RemoteSeat *seat);
    // Remote control is on but this seat cannot command the station: the reason, and no buttons.
    void show_seat_unavailable(const QString &reason);
    RemoteSeat *seat() const { return _seat; }
    // This seat is pilot in command by the station's last state.
    bool seat_is_pilot() const;

    QLabel *state_label = nullptr;
    QLabel *pilot_label = nullptr;
    QLabel *battery_label = nullptr;
    QLabel *data_status_label = nullptr;
    WaveformPage *waveform_page = nullptr;
    QPlainTextEdit *log_text = nullptr;

    QGroupBox *seat_group = nullptr;
    QLabel *seat_status_label = nullptr;
    QPushButton *request_control_btn = nullptr;
    QPushButton *release_control_btn = nullptr;
    QPushButton *landing_btn = nullptr;
    QPushButton *emergency_stop_btn = nullptr;
    QWidget *flight_buttons = nullptr;
    // The flight commands' buttons, shown while this seat is pilot.
    QVector<QPair<Command, QPushButton *>> command_buttons;

protected:
    void changeEvent(QEvent *event) override;

private:
    void retranslate_ui();
    void _show_state();
    void _show_battery();
    void _show_history(const AttitudeHistory &history);
    void _show_health(const Telemetry::Health &health);
    void _show_frame(const TelemetryFrame &frame);
    void _flush_log();
    void _create_seat_group();
    void _show_seat();
    // One press: one message, and what came of it.
    void _press(const QString &what, bool sent);

    static constexpr int log_interval_ms = 100;

    RoomModel &_model;
    const int _index;
    Telemetry &_telemetry;
    Telemetry::Health _health;
    QLabel *_battery_caption = nullptr;
    QLabel *_log_caption = nullptr;
    QStringList _pending_log;
    QTimer *_log_timer = nullptr;
    RemoteSeat *_seat = nullptr;
    QString _seat_unavailable;
    // What the last press did, shown until the next one: the action and whether it went out.
    QString _last_press;
    bool _last_sent = false;
};
