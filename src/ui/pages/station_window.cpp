#include "ui/pages/station_window.h"

#include "core/share/room_model.h"
#include "ui/pages/waveform_page.h"
#include "ui/style.h"
#include "ui/widgets/focus_ring.h"
#include "ui/widgets/station_tile.h"

#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// As many lines as the window's data log keeps; older ones scroll away.
constexpr int log_lines_kept = 2000;

QString figure_style(const QString &colour)
{
    return QStringLiteral("QLabel { background-color: #f0f0f0; border: 2px solid %1; border-radius: 8px; "
                          "color: %1; font-size: 22px; font-weight: bold; padding: 8px; }")
        .arg(colour);
}

} // namespace

StationWindow::StationWindow(RoomModel &model, int index, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , station(model.summary(index).name)
    , _model(model)
    , _index(index)
    , _telemetry(model.telemetry(index))
{
    setAttribute(Qt::WA_DeleteOnClose);
    resize(1100, 760);

    auto *layout = new QVBoxLayout(this);
    auto *header = new QHBoxLayout();
    auto *names = new QVBoxLayout();
    state_label = new QLabel(this);
    state_label->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: bold; color: #333;"));
    pilot_label = new QLabel(this);
    data_status_label = new QLabel(this);
    names->addWidget(state_label);
    names->addWidget(pilot_label);
    names->addWidget(data_status_label);
    header->addLayout(names, 1);
    _battery_caption = new QLabel(this);
    header->addWidget(_battery_caption);
    battery_label = new QLabel(this);
    battery_label->setMinimumWidth(110);
    battery_label->setAlignment(Qt::AlignCenter);
    header->addWidget(battery_label);
    layout->addLayout(header);

    waveform_page = new WaveformPage(nullptr, this);
    // A station's view reads no records: its review is the flight library's.
    waveform_page->open_record_btn->hide();
    layout->addWidget(waveform_page, 3);

    _log_caption = new QLabel(this);
    layout->addWidget(_log_caption);
    log_text = new QPlainTextEdit(this);
    log_text->setReadOnly(true);
    log_text->setMaximumBlockCount(log_lines_kept);
    log_text->setStyleSheet(QStringLiteral("background-color: #fafafa; font-family: monospace;"));
    layout->addWidget(log_text, 1);

    // The data log takes the lines that came in one go, ten times a second at most: a repaint per frame
    // costs more than everything else the window does.
    _log_timer = new QTimer(this);
    _log_timer->setInterval(log_interval_ms);
    connect(_log_timer, &QTimer::timeout, this, &StationWindow::_flush_log);

    connect(&_telemetry, &Telemetry::frame_received, this, &StationWindow::_show_frame);
    connect(&_telemetry, &Telemetry::battery_changed, this, &StationWindow::_show_battery);
    connect(&_telemetry, &Telemetry::stale_changed, this, [this](bool stale) {
        _show_battery();
        waveform_page->set_stale(stale);
    });
    connect(&_telemetry, &Telemetry::history_sampled, this, &StationWindow::_show_history);
    connect(&_telemetry, &Telemetry::health_changed, this, &StationWindow::_show_health);
    connect(&_telemetry, &Telemetry::telemetry_reset, this, [this] {
        waveform_page->clear_waveform();
        waveform_page->set_stale(false);
        _show_battery();
    });
    connect(&_model, &RoomModel::state_changed, this, [this](int changed) {
        if (changed == _index)
            _show_state();
    });

    _health = _telemetry.health();
    waveform_page->set_stale(_telemetry.is_stale());
    _show_history(_telemetry.history());
    new FocusRing(this);
    retranslate_ui();
}

void StationWindow::_show_state()
{
    const StationSummary s = _model.summary(_index);
    state_label->setText(tr("站点 %1 — %2").arg(station, StationTile::state_text(s.state)));
    QString pilot = QStringLiteral("—");
    if (s.pilot)
        pilot = *s.pilot == QLatin1String("local") ? tr("本地") : *s.pilot;
    pilot_label->setText(tr("机长: %1").arg(pilot));
    const bool offline = s.trouble & trouble_offline;
    state_label->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: bold; color: %1;")
                                   .arg(offline ? style::color::red : style::color::text));
}

void StationWindow::_show_battery()
{
    const std::optional<qint64> percent = _telemetry.battery_percent();
    QString look = figure_style(style::color::border);
    if (percent)
        look = figure_style(
            _telemetry.is_stale() ? style::color::disabled : style::battery_band_color(*percent));
    battery_label->setText(percent ? QString::number(*percent) + QLatin1Char('%') : QStringLiteral("—"));
    if (battery_label->styleSheet() != look)
        battery_label->setStyleSheet(look);
}

void StationWindow::_show_history(const AttitudeHistory &history)
{
    if (history.time_data.size() < 2) {
        waveform_page->clear_waveform();
        return;
    }
    waveform_page->update_waveform(history.time_data, history.attitude_data.pitch, history.attitude_data.roll,
        history.attitude_data.yaw);
    waveform_page->update_power(history.time_data, history.power_data.current, history.power_data.voltage);
}

void StationWindow::_show_health(const Telemetry::Health &health)
{
    _health = health;
    QString text = tr("数据: 无");
    QString look;
    if (health.stale) {
        text = tr("数据: 中断 %1 秒").arg(health.stale_seconds, 0, 'f', 1);
        look = QStringLiteral("color: #ff4444; font-weight: bold;");
    } else if (health.receiving) {
        text = tr("数据: 接收中 %1 帧/秒").arg(qRound(health.frames_per_second));
    }
    if (data_status_label->text() != text)
        data_status_label->setText(text);
    if (data_status_label->styleSheet() != look)
        data_status_label->setStyleSheet(look);
}

void StationWindow::_show_frame(const TelemetryFrame &frame)
{
    if (frame.raw.isEmpty())
        return;
    _pending_log << QStringLiteral("[%1] %2").arg(
        QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")), frame.raw);
    if (!_log_timer->isActive())
        _log_timer->start();
}

void StationWindow::_flush_log()
{
    if (_pending_log.isEmpty()) {
        _log_timer->stop();
        return;
    }
    log_text->appendPlainText(_pending_log.join(QLatin1Char('\n')));
    _pending_log.clear();
}

void StationWindow::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate_ui();
    QWidget::changeEvent(event);
}

void StationWindow::retranslate_ui()
{
    setWindowTitle(tr("站点 %1").arg(station));
    _battery_caption->setText(tr("电池电量"));
    _log_caption->setText(tr("数据日志"));
    _show_state();
    _show_battery();
    _show_health(_health);
}
