// The review of one recorded flight, in a window of its own: the whole flight on a timeline with its marks,
// play and pause at a chosen speed on the record's own clock, steps by a row or a second, the attitude and
// power plots with a cursor, the values and link state at the cursor, the data log around it and a slot for
// the recorded picture. It reads only its FlightTimeline: it never touches the live link and sends nothing.
#pragma once

#include "core/record/flight_timeline.h"

#include <QElapsedTimer>
#include <QPair>
#include <QVector>
#include <QWidget>

#include <functional>
#include <memory>

class QCPAxisRect;
class QCPGraph;
class QCPItemStraightLine;
class QCPLegend;
class QComboBox;
class QCustomPlot;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class QVBoxLayout;
class TimelineBar;

class ReviewWindow : public QWidget
{
    Q_OBJECT

public:
    // Opens paused at the flight's start.
    explicit ReviewWindow(std::shared_ptr<const FlightTimeline> timeline, QWidget *parent = nullptr);

    // The recorded picture, placed where it goes; the window works without one.
    void set_picture_widget(QWidget *picture);
    // The video recordings' wall-clock spans, drawn on the timeline (from the picture widget's spans()).
    void set_recording_spans(const QVector<QPair<qint64, qint64>> &spans);
    // The flight's recordings, which 导出片段… draws the telemetry over; the button is off without any.
    void set_clip_recordings(const QStringList &recordings);

    // The flight under review; shared, so that an export running in its own thread may keep it.
    const FlightTimeline &core() const { return *_timeline; }
    std::shared_ptr<const FlightTimeline> timeline() const { return _timeline; }
    // The flight's values at any moment, for a clip export; keeps the timeline alive as long as it is held.
    ClipMoments clip_moments() const
    {
        return [timeline = _timeline](qint64 wall_ms) { return timeline->values_at(wall_ms); };
    }

    // The cursor, in wall-clock ms since the epoch.
    qint64 position() const { return qint64(_position_ms); }
    bool is_playing() const;
    double speed() const { return _speed; }
    // 0.25 to 16 times the recorded pace.
    static const QVector<double> &speeds();

    void play();
    void pause();
    void toggle_play();
    void set_speed(double speed);
    // Moves the cursor (clamped to the flight); playing goes on from there.
    void seek(qint64 wall_ms);
    // One row of the record (a frame received or a command sent) forward or back.
    void step_row(bool forward);
    void step_seconds(int seconds);
    // The plots as shown, as a PNG; the points in view as CSV. False when the file cannot be written.
    bool export_image(const QString &path);
    bool export_data(const QString &path);

    // Replaces the window's own nanosecond clock (what playing counts), so that a test can let exactly as
    // much time pass as it means to.
    void _set_clock(std::function<qint64()> now_ns) { _clock_override = std::move(now_ns); }

    TimelineBar *timeline_bar = nullptr;
    QPushButton *play_btn = nullptr;
    QComboBox *speed_combo = nullptr;
    QLabel *time_label = nullptr;
    QLabel *key_help_label = nullptr;
    QCustomPlot *plot = nullptr;
    QCPAxisRect *attitude_plot = nullptr;
    QCPAxisRect *power_plot = nullptr;
    QCPGraph *pitch_curve = nullptr;
    QCPGraph *roll_curve = nullptr;
    QCPGraph *yaw_curve = nullptr;
    QCPGraph *current_curve = nullptr;
    QCPGraph *voltage_curve = nullptr;
    QCPLegend *attitude_legend = nullptr;
    QCPLegend *power_legend = nullptr;
    QCPItemStraightLine *attitude_cursor = nullptr;
    QCPItemStraightLine *power_cursor = nullptr;
    QPushButton *export_image_btn = nullptr;
    QPushButton *export_data_btn = nullptr;
    QPushButton *export_clip_btn = nullptr;
    // The values at the cursor: roll, pitch, yaw, battery, current, voltage, link state.
    QLabel *roll_value = nullptr;
    QLabel *pitch_value = nullptr;
    QLabel *yaw_value = nullptr;
    QLabel *battery_value = nullptr;
    QLabel *current_value = nullptr;
    QLabel *voltage_value = nullptr;
    QLabel *link_value = nullptr;
    QPlainTextEdit *log_view = nullptr;
    QWidget *picture_slot = nullptr;

    // Data-log lines shown before and after the cursor.
    static constexpr int log_before = 12;
    static constexpr int log_after = 6;

signals:
    // The cursor moved (play, drag, step, seek).
    void moment_changed(qint64 wall_ms);

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void retranslate_ui();
    QWidget *_create_controls();
    QWidget *_create_values();
    void _create_plot();
    void _create_keys();
    void _tick();
    // Moves the cursor and shows everything that follows it.
    void _move_to(double wall_ms, bool playing = false);
    void _show_moment(bool playing = false);
    void _show_texts();
    // One speed slower (< 0) or faster.
    void _step_speed(int steps);
    void _show_log_around(qint64 at);
    void _show_plot_cursor(double x);
    void _show_play_state();
    void _choose_and_export(bool image);
    // Opens the clip export over the recordings, from the cursor (or the first recording's start) for
    // at most 30 s of what was filmed.
    void _export_clip();
    double _plot_x(qint64 wall_ms) const;

    std::shared_ptr<const FlightTimeline> _timeline;
    double _position_ms = 0;
    double _speed = 1.0;
    QTimer *_timer = nullptr;
    // Wall time since play, and how much of it the cursor already counts: nanoseconds, so that no tick
    // drops a fraction of a millisecond.
    QElapsedTimer _wall;
    std::function<qint64()> _clock_override;
    qint64 _now_ns() const { return _clock_override ? _clock_override() : _wall.nsecsElapsed(); }
    qint64 _wall_counted_ns = 0;
    QVBoxLayout *_picture_layout = nullptr;
    QStringList _clip_recordings;
    // The data-log lines on show and which of them is marked.
    QStringList _log_lines;
    int _log_marked = -1;
    // Where the plot's cursor line was last drawn.
    int _cursor_pixel = -1;
    double _cursor_view_lower = 0;
    double _cursor_view_upper = 0;
    int _cursor_width = -1;
    // When the texts at the cursor were last written while playing.
    qint64 _texts_shown_ns = 0;
    QVector<QPair<qint64, qint64>> _spans;
    QWidget *_picture = nullptr;
    QLabel *_no_picture = nullptr;
    QVector<QLabel *> _value_captions;
    QLabel *_values_title = nullptr;
    QLabel *_log_title = nullptr;
};
