// One station of the room in full, in a window of its own: what an observer seat shows of it (state,
// pilot in command, battery, data status, the attitude and power plot, the data log of its frames), fed by
// that station's telemetry in the room's model. It opens no connection of its own and sends nothing.
#pragma once

#include "core/link/telemetry.h"

#include <QStringList>
#include <QWidget>

class QLabel;
class QPlainTextEdit;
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

    QLabel *state_label = nullptr;
    QLabel *pilot_label = nullptr;
    QLabel *battery_label = nullptr;
    QLabel *data_status_label = nullptr;
    WaveformPage *waveform_page = nullptr;
    QPlainTextEdit *log_text = nullptr;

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

    static constexpr int log_interval_ms = 100;

    RoomModel &_model;
    const int _index;
    Telemetry &_telemetry;
    Telemetry::Health _health;
    QLabel *_battery_caption = nullptr;
    QLabel *_log_caption = nullptr;
    QStringList _pending_log;
    QTimer *_log_timer = nullptr;
};
