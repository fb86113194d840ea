// The telemetry display: frames into the data log, the battery figure, the plot, the data status and
// what shows that telemetry has gone stale. The state behind it is the link's core/link Telemetry.
#include "core/station/ground_station.h"
#include "ui/data_status.h"
#include "ui/main_window.h"
#include "ui/pages/waveform_page.h"
#include "ui/panels/status_panel.h"
#include "ui/style.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

// Set again as the indicator's text on every call to _set_battery_figure.
const QString battery_icon = QStringLiteral("🔋");
// Grey border and text that _set_battery_figure uses in place of the band colour while telemetry
// is stale.
const QString stale_border = QStringLiteral("#bdbdbd");
const QString stale_text = QStringLiteral("#9e9e9e");

// Builds the percent label's whole style sheet from only a border and a text colour. The same pair
// always gives the same string, which lets _set_battery_figure compare it with the label's current
// sheet.
QString _figure_style(const QString &border, const QString &text)
{
    return QStringLiteral(
        "QLabel { background-color: #f0f0f0; border: 2px solid %1; border-radius: 8px; color: %2; "
        "font-size: 24px; font-weight: bold; padding: 15px; min-height: 60px; }")
        .arg(border, text);
}

} // namespace

void MainWindow::_bind_telemetry()
{
    // Kept for later reads. _set_battery_figure reads the stale flag through it, and _show_stale
    // reads the battery percentage.
    _telemetry = &_station.flight_link->telemetry();
    connect(_telemetry, &Telemetry::frame_received, this, &MainWindow::_show_frame);
    connect(_telemetry, &Telemetry::battery_changed, this, &MainWindow::_set_battery_figure);
    connect(_telemetry, &Telemetry::history_sampled, this, &MainWindow::_show_history);
    connect(_telemetry, &Telemetry::telemetry_reset, this, &MainWindow::_reset_telemetry_display);
    connect(_telemetry, &Telemetry::stale_changed, this, &MainWindow::_show_stale);
    connect(_telemetry, &Telemetry::health_changed, this, &MainWindow::_show_health);
}

QGroupBox *MainWindow::_create_battery_group()
{
    auto *group = new QGroupBox(this);
    _battery_group = group;
    auto *layout = new QVBoxLayout(group);
    layout->setContentsMargins(15, 15, 15, 15);
    layout->setSpacing(10);
    _battery_caption = new QLabel(group);
    _battery_caption->setStyleSheet(QStringLiteral("color: #333; font-size: 14px; font-weight: bold;"));
    layout->addWidget(_battery_caption);

    auto *row = new QHBoxLayout();
    row->setSpacing(10);
    _battery_indicator = new QLabel(battery_icon, group);
    _battery_indicator->setObjectName(QStringLiteral("battery_icon"));
    _battery_indicator->setAlignment(Qt::AlignCenter);
    _battery_indicator->setStyleSheet(QStringLiteral("font-size: 32px; min-width: 40px;"));
    row->addWidget(_battery_indicator);
    _battery_percent_label = new QLabel(group);
    _battery_percent_label->setObjectName(QStringLiteral("battery_percent"));
    _battery_percent_label->setAlignment(Qt::AlignCenter);
    row->addWidget(_battery_percent_label, 1);
    layout->addLayout(row);
    // Starts neutral. With -1 the stale check short-circuits before touching _telemetry, so this
    // can run before _bind_telemetry.
    _set_battery_figure(-1);
    return group;
}

// A negative percentage shows the neutral "0%". Style sheets are only replaced when the look changes:
// re-polishing a label on every battery frame is what costs most when frames arrive.
void MainWindow::_set_battery_figure(qint64 percent)
{
    _battery_indicator->setText(battery_icon);
    const bool neutral = percent < 0;
    // Each percentage gets its band colour from the style. The neutral look takes the theme's
    // border and text colours instead.
    const QString band = neutral ? QString() : style::battery_band_color(percent);
    QString look
        = neutral ? _figure_style(style::color::border, style::color::text) : _figure_style(band, band);
    // Staleness replaces only the colours; the last percentage stays in the text.
    if (!neutral && _telemetry->is_stale())
        look = _figure_style(stale_border, stale_text);
    _battery_percent_label->setText(
        neutral ? QStringLiteral("0%") : QString::number(percent) + QLatin1Char('%'));
    if (_battery_percent_label->styleSheet() != look)
        _battery_percent_label->setStyleSheet(look);
}

void MainWindow::_show_frame(const TelemetryFrame &frame)
{
    // Frames with no raw text add no line to the data log.
    if (!frame.raw.isEmpty())
        _append_data_log_line(frame.raw);
}

void MainWindow::_show_history(const AttitudeHistory &history)
{
    if (!_waveform_page)
        return;
    // With one sample or none, the plot is cleared instead of drawn.
    if (history.time_data.size() > 1) {
        _waveform_page->update_waveform(history.time_data, history.attitude_data.pitch,
            history.attitude_data.roll, history.attitude_data.yaw);
        _waveform_page->update_power(
            history.time_data, history.power_data.current, history.power_data.voltage);
    } else {
        _waveform_page->clear_waveform();
    }
}

// Old values stay in view, greyed, so that the pilot sees both the last reading and that it is old.
void MainWindow::_show_stale(bool stale)
{
    // Re-reads the last known percentage rather than taking one from the signal, and -1 when none
    // is known. _set_battery_figure then asks is_stale itself, so the figure greys or recolours to
    // match.
    _set_battery_figure(_telemetry->battery_percent().value_or(-1));
    if (_waveform_page)
        _waveform_page->set_stale(stale);
}

void MainWindow::_show_health(const Telemetry::Health &health)
{
    // A health shows a rate only while data arrives and is not stale.
    const auto shows_rate = [](const Telemetry::Health &h) { return h.receiving && !h.stale; };
    if (shows_rate(health)) {
        // Throttles only rate-to-rate updates. If a rate health was shown at 0 ms, one at 400 ms
        // is dropped and one at 1000 ms is shown. A health without a rate always passes, and so
        // does the first rate health after one.
        if (shows_rate(_health) && _rate_shown.isValid() && _rate_shown.elapsed() < 1000)
            return;
        _rate_shown.start();
    }
    // Only shown healths are stored, so _show_data_status repeats exactly what is on screen.
    _health = health;
    _show_data_status();
}

// From the health last shown, so that a language switch writes the same figures in the other language.
void MainWindow::_show_data_status()
{
    show_data_status(*_status_bar->data_label(), _health);
}

void MainWindow::_show_recording(bool recording)
{
    _record_status = recording ? RecordStatus::recording : RecordStatus::hidden;
    _show_record_status();
}

void MainWindow::_show_recording_failed()
{
    _record_status = RecordStatus::failed;
    _show_record_status();
}

void MainWindow::_show_record_status()
{
    // Failed and recording each get their own text and colour. The hidden state keeps the
    // recording look but hides the label.
    const bool failed = _record_status == RecordStatus::failed;
    _status_bar->record_label()->setText(failed ? tr("● 记录失败") : tr("● 记录中"));
    _status_bar->record_label()->setStyleSheet(failed ? QStringLiteral("color: #FF9800; font-weight: bold;")
                                                      : QStringLiteral("color: #e53935; font-weight: bold;"));
    _status_bar->record_label()->setVisible(_record_status != RecordStatus::hidden);
}

void MainWindow::_reset_telemetry_display()
{
    // Clearing the plot also lifts the stale grey, so a new link starts with a normal-looking,
    // empty page.
    if (_waveform_page) {
        _waveform_page->clear_waveform();
        _waveform_page->set_stale(false);
    }
    _set_battery_figure(-1);
}
