// The telemetry display: frames into the data log, the battery figure, and the 50 ms attitude sampler.
#include "ui/main_window.h"
#include "ui/pages/waveform_page.h"
#include "ui/style.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

const QString battery_icon = QStringLiteral("🔋");

QString _figure_style(const QString &border, const QString &text)
{
    return QStringLiteral(
        "QLabel { background-color: #f0f0f0; border: 2px solid %1; border-radius: 8px; color: %2; "
        "font-size: 24px; font-weight: bold; padding: 15px; min-height: 60px; }")
        .arg(border, text);
}

} // namespace

QGroupBox *MainWindow::_create_battery_group()
{
    auto *group = new QGroupBox(QStringLiteral("电量状态"), this);
    auto *layout = new QVBoxLayout(group);
    layout->setContentsMargins(15, 15, 15, 15);
    layout->setSpacing(10);
    auto *caption = new QLabel(QStringLiteral("电量:"), group);
    caption->setStyleSheet(QStringLiteral("color: #333; font-size: 14px; font-weight: bold;"));
    layout->addWidget(caption);

    auto *row = new QHBoxLayout();
    row->setSpacing(10);
    battery_indicator = new QLabel(battery_icon, group);
    battery_indicator->setAlignment(Qt::AlignCenter);
    battery_indicator->setStyleSheet(QStringLiteral("font-size: 32px; min-width: 40px;"));
    row->addWidget(battery_indicator);
    battery_percent_label = new QLabel(group);
    battery_percent_label->setAlignment(Qt::AlignCenter);
    row->addWidget(battery_percent_label, 1);
    layout->addLayout(row);
    _set_battery_figure(-1);
    return group;
}

// A negative percentage shows the neutral "0%". Style sheets are only replaced when the look changes:
// re-polishing a label on every battery frame is what costs most when frames arrive.
void MainWindow::_set_battery_figure(qint64 percent)
{
    battery_indicator->setText(battery_icon);
    const bool neutral = percent < 0;
    const QString band = neutral ? QString() : style::battery_band_color(percent);
    const QString look
        = neutral ? _figure_style(style::color::border, style::color::text) : _figure_style(band, band);
    battery_percent_label->setText(
        neutral ? QStringLiteral("0%") : QString::number(percent) + QLatin1Char('%'));
    if (battery_percent_label->styleSheet() != look)
        battery_percent_label->setStyleSheet(look);
}

void MainWindow::on_serial_data_received(const QByteArray &data)
{
    const QVector<TelemetryFrame> frames = protocol_parser.parse_data(data);
    for (const TelemetryFrame &frame : frames) {
        if (!frame.raw.isEmpty())
            _append_data_log_line(frame.raw);
        if (frame.type == QLatin1String("attitude")) {
            current_attitude.roll = double(frame.roll);
            current_attitude.pitch = double(frame.pitch);
            current_attitude.yaw = double(frame.yaw);
        } else if (frame.type == QLatin1String("statusA")) {
            if (frame.battery_percent >= 0)
                _set_battery_figure(frame.battery_percent);
            current_attitude.yaw = double(frame.yaw_deg);
        }
    }
    data_status_label->setText(QStringLiteral("数据: 接收中"));
}

void MainWindow::update_ui()
{
    if (is_link_running())
        history.add_sample(current_attitude);
    if (history.time_data.size() > 1 && waveform_page)
        waveform_page->update_waveform(history.time_data, history.attitude_data.pitch,
            history.attitude_data.roll, history.attitude_data.yaw);
}

void MainWindow::_reset_telemetry_display()
{
    history.clear();
    if (waveform_page)
        waveform_page->clear_waveform();
    _set_battery_figure(-1);
}
