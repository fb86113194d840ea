// Live plot of pitch, roll and yaw over the last 20 seconds, and the button that opens a flight record's
// review. Keeps no history: the telemetry's sampler hands over the whole series on every tick and
// the curves are replaced whole.
#pragma once

#include "ui/page_controls.h"

#include <QColor>
#include <QVector>
#include <QWidget>

class QCPAxisRect;
class QCPGraph;
class QCPItemText;
class QCPLegend;
class QCPTextElement;
class QGroupBox;
class QPushButton;
class QTimer;
class QCustomPlot;

class WaveformPage : public QWidget
{
    Q_OBJECT

public:
    explicit WaveformPage(ReviewControls *parent_window = nullptr, QWidget *parent = nullptr);

    void update_waveform(const QVector<double> &time_data, const QVector<double> &pitch_data,
        const QVector<double> &roll_data, const QVector<double> &yaw_data);
    void clear_waveform();
    // Current and voltage on the second plot, over the same time axis.
    void update_power(const QVector<double> &time_data, const QVector<double> &current_data,
        const QVector<double> &voltage_data);
    // Old values: the curves greyed and a marker over the plot, until fresh frames come.
    void set_stale(bool stale);

    // Plot tools. A paused view keeps what it shows (the data still flows and is recorded) and can be
    // zoomed with the wheel and dragged along the time axis; resuming (or a double click) goes back to
    // the live 20 s window.
    void set_view_paused(bool paused);
    bool is_view_paused() const { return _view_paused; }
    // Hides or shows one curve, as a click on its legend entry does.
    void toggle_curve(QCPGraph *curve);
    // The plot as shown, as a PNG; the points in view (time, pitch, roll, yaw) as CSV. False when the
    // file cannot be written.
    bool export_image(const QString &path);
    bool export_data(const QString &path);

    ReviewControls *const parent_window;
    QCustomPlot *waveform_widget = nullptr;
    QCPAxisRect *attitude_plot = nullptr;
    QCPGraph *pitch_curve = nullptr;
    QCPGraph *roll_curve = nullptr;
    QCPGraph *yaw_curve = nullptr;
    QCPAxisRect *power_plot = nullptr;
    QCPGraph *current_curve = nullptr;
    QCPGraph *voltage_curve = nullptr;
    // Each plot's legend lists its own curves; a click on an entry hides or shows that curve.
    QCPLegend *attitude_legend = nullptr;
    QCPLegend *power_legend = nullptr;
    QCPItemText *stale_label = nullptr;

    QPushButton *pause_view_btn = nullptr;
    QPushButton *export_image_btn = nullptr;
    QPushButton *export_data_btn = nullptr;
    // Opens a flight record's review in a window of its own.
    QPushButton *open_record_btn = nullptr;

protected:
    void changeEvent(QEvent *event) override;

private:
    void retranslate_ui();
    void _init_plot();
    void _init_power_plot();
    QWidget *_create_tools_bar();
    void _update_interactions();
    // The time axis on the 20 s window ending at the newest sample shown, then a redraw.
    void _show_live_window();
    void _choose_and_export(bool image);
    // Hidden pages keep their data current but skip drawing; showing the page paints what they hold. A
    // visible page draws at most every min_replot_interval_ms: the newest data then, nothing skipped for
    // long.
    void _replot();

    static constexpr int min_replot_interval_ms = 100;
    QTimer *_replot_timer = nullptr;
    bool _replot_due = false;
    bool _view_paused = false;
    // The newest series handed over while the view was paused, shown on resuming.
    struct Series
    {
        QVector<double> time, pitch, roll, yaw, current, voltage;
    };
    Series _latest;

    struct Curve
    {
        QCPGraph *graph;
        QColor color;
    };
    QVector<Curve> _curves;
    QGroupBox *_group = nullptr;
    QCPTextElement *_plot_title = nullptr;
};
