/*
 * Shows one station of the room in a top-level window of its own: its state and pilot, data
 * status, battery figure, attitude and power plots, a log of raw frames and, when a remote seat is
 * given, the control buttons. Everything is read from the RoomModel and the station's Telemetry
 * through signals; the model index is fixed at construction, and state changes for other indices
 * are ignored. Frames collect in a pending list, and a timer writes them to the log only while
 * frames keep arriving. The seat is handed over after construction through set_seat or
 * show_seat_unavailable. _show_seat then draws the whole control area from the seat, its broker
 * connection, and whether it is the station's pilot.
 */
#include "ui/pages/station_window.h"

#include "ui/data_status.h"

#include "core/share/remote_seat.h"
#include "core/share/room_model.h"
#include "ui/pages/waveform_page.h"
#include "ui/style.h"
#include "ui/widgets/focus_ring.h"
#include "ui/widgets/station_tile.h"

#include <QEvent>
#include <QGridLayout>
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

// The given colour draws both the border and the text.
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
    // Closing deletes the window, which nulls the room page's QPointer to it, so the next open
    // makes a new window.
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
    // The group is built hidden and appears only after set_seat or show_seat_unavailable.
    _create_seat_group();
    layout->addWidget(seat_group);

    waveform_page = new WaveformPage(nullptr, this);
    // A station's view reads no records: its review is the flight library's.
    waveform_page->open_record_btn->hide();
    layout->addWidget(waveform_page, 3);

    _log_caption = new QLabel(this);
    layout->addWidget(_log_caption);
    log_text = new QPlainTextEdit(this);
    log_text->setReadOnly(true);
    // Once the block count is reached, the editor drops the oldest lines.
    log_text->setMaximumBlockCount(log_lines_kept);
    log_text->setStyleSheet(QStringLiteral("background-color: #fafafa; font-family: monospace;"));
    layout->addWidget(log_text, 1);

    // The data log takes the lines that came in one go, ten times a second at most: a repaint per frame
    // costs more than everything else the window does.
    _log_timer = new QTimer(this);
    // Not started here: _show_frame starts it when a line is waiting.
    _log_timer->setInterval(log_interval_ms);
    connect(_log_timer, &QTimer::timeout, this, &StationWindow::_flush_log);

    connect(&_telemetry, &Telemetry::frame_received, this, &StationWindow::_show_frame);
    connect(&_telemetry, &Telemetry::battery_changed, this, &StationWindow::_show_battery);
    // A stale feed greys the battery figure and marks the plots.
    connect(&_telemetry, &Telemetry::stale_changed, this, [this](bool stale) {
        _show_battery();
        waveform_page->set_stale(stale);
    });
    connect(&_telemetry, &Telemetry::history_sampled, this, &StationWindow::_show_history);
    connect(&_telemetry, &Telemetry::health_changed, this, &StationWindow::_show_health);
    // A reset empties the plots, clears the stale mark and redraws the battery from the reset
    // telemetry.
    connect(&_telemetry, &Telemetry::telemetry_reset, this, [this] {
        waveform_page->clear_waveform();
        waveform_page->set_stale(false);
        _show_battery();
    });
    // The model reports state changes for every station; only this window's index leads to a
    // redraw.
    connect(&_model, &RoomModel::state_changed, this, [this](int changed) {
        if (changed != _index)
            return;
        _show_state();
        _show_seat();
    });

    // The current health is stored so that retranslate_ui below shows it; that call also first
    // draws the state, seat and battery.
    _health = _telemetry.health();
    waveform_page->set_stale(_telemetry.is_stale());
    // The plots start from the history already collected instead of waiting for the next sample.
    _show_history(_telemetry.history());
    new FocusRing(this);
    retranslate_ui();
}

void StationWindow::_create_seat_group()
{
    seat_group = new QGroupBox(this);
    auto *layout = new QVBoxLayout(seat_group);
    auto *row = new QHBoxLayout();
    request_control_btn = new QPushButton(seat_group);
    release_control_btn = new QPushButton(seat_group);
    landing_btn = new QPushButton(seat_group);
    emergency_stop_btn = new QPushButton(seat_group);
    emergency_stop_btn->setStyleSheet(QStringLiteral("QPushButton { color: white; background-color: %1; "
                                                     "font-weight: bold; padding: 6px 14px; }")
                                          .arg(style::color::red));
    for (QPushButton *button : { request_control_btn, release_control_btn, landing_btn, emergency_stop_btn })
        row->addWidget(button);
    row->addStretch(1);
    layout->addLayout(row);

    flight_buttons = new QWidget(seat_group);
    auto *grid = new QGridLayout(flight_buttons);
    grid->setContentsMargins(0, 0, 0, 0);
    int column = 0;
    // Landing and emergency stop sit in the fixed row; every other command gets a button in the
    // pilot-only row, all in one grid row from left to right.
    for (const CommandInfo &info : all_commands()) {
        if (info.command == Command::landing || info.command == Command::emergency_stop)
            continue;
        auto *button = new QPushButton(flight_buttons);
        // Kept with its command so that retranslate_ui can write the button text again.
        command_buttons.append({ info.command, button });
        grid->addWidget(button, 0, column++);
        const Command command = info.command;
        // A flight command only from the pilot in command, and only as it is pressed.
        connect(button, &QPushButton::clicked, this, [this, command] {
            if (_seat && seat_is_pilot())
                _press(shown_command_name(command), _seat->send(command));
        });
    }
    layout->addWidget(flight_buttons);
    seat_status_label = new QLabel(seat_group);
    seat_status_label->setStyleSheet(QStringLiteral("color: #666;"));
    layout->addWidget(seat_status_label);

    connect(request_control_btn, &QPushButton::clicked, this, [this] {
        // Requesting and releasing control, landing and emergency stop need only a seat, not
        // command of the station.
        if (_seat)
            _press(tr("请求控制"), _seat->request_control());
    });
    connect(release_control_btn, &QPushButton::clicked, this, [this] {
        if (_seat)
            _press(tr("交还控制"), _seat->release_control());
    });
    connect(landing_btn, &QPushButton::clicked, this, [this] {
        if (_seat)
            _press(shown_command_name(Command::landing), _seat->send(Command::landing));
    });
    connect(emergency_stop_btn, &QPushButton::clicked, this, [this] {
        if (_seat)
            _press(shown_command_name(Command::emergency_stop), _seat->send(Command::emergency_stop));
    });
    seat_group->hide();
}

void StationWindow::set_seat(RemoteSeat *seat)
{
    // The seat must not be null; the window takes ownership by becoming its parent, so the seat is
    // deleted with the window.
    _seat = seat;
    _seat->setParent(this);
    // A change in the seat's broker connection or in the station it follows redraws the control
    // area.
    connect(_seat, &RemoteSeat::connected_changed, this, &StationWindow::_show_seat);
    connect(_seat, &RemoteSeat::station_changed, this, &StationWindow::_show_seat);
    _show_seat();
}

void StationWindow::show_seat_unavailable(const QString &reason)
{
    _seat_unavailable = reason;
    _show_seat();
}

bool StationWindow::seat_is_pilot() const
{
    // The pilot is compared on every call, so a pilot change reported through state_changed is
    // reflected at once; an unset pilot never equals the seat.
    return _seat && _model.summary(_index).pilot == _seat->seat();
}

void StationWindow::_press(const QString &what, bool sent)
{
    // Only the latest press is kept; it is shown under the seat line together with whether the
    // seat reported it as sent.
    _last_press = what;
    _last_sent = sent;
    _show_seat();
}

void StationWindow::_show_seat()
{
    // Visible with a seat, or without one once a reason for its absence was given; with neither,
    // the group stays hidden.
    seat_group->setVisible(_seat || !_seat_unavailable.isEmpty());
    for (QPushButton *button : { request_control_btn, release_control_btn, landing_btn, emergency_stop_btn })
        button->setVisible(_seat);
    // Flight commands appear only while this seat is the station's pilot.
    flight_buttons->setVisible(seat_is_pilot());
    if (!_seat) {
        seat_status_label->setText(tr("远程控制不可用: %1").arg(_seat_unavailable));
        return;
    }
    QString text
        = tr("席位 %1: %2")
              .arg(_seat->seat(), _seat->connected() ? tr("已连接代理服务器") : tr("未连接代理服务器"));
    if (seat_is_pilot())
        text += tr("，本席位是机长");
    // Empty until the first press, so a fresh window shows no send result.
    if (!_last_press.isEmpty())
        text += QStringLiteral("\n")
            + (_last_sent ? tr("已发送: %1").arg(_last_press)
                          : tr("未发送: %1 (代理服务器未连接或站点会话未知)").arg(_last_press));
    seat_status_label->setText(text);
}

void StationWindow::_show_state()
{
    const StationSummary s = _model.summary(_index);
    state_label->setText(tr("站点 %1 — %2").arg(station, StationTile::state_text(s.state)));
    QString pilot = QStringLiteral("—");
    // The pilot value "local" is shown as the translated 本地, any other value as it stands, and an
    // unset pilot as a dash.
    if (s.pilot)
        pilot = *s.pilot == QLatin1String("local") ? tr("本地") : *s.pilot;
    pilot_label->setText(tr("机长: %1").arg(pilot));
    // Only the offline trouble bit turns the state red; other trouble leaves it in the text
    // colour.
    const bool offline = s.trouble & trouble_offline;
    state_label->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: bold; color: %1;")
                                   .arg(offline ? style::color::red : style::color::text));
}

void StationWindow::_show_battery()
{
    // With no percent yet, a dash is drawn in the border colour; a known percent is drawn in the
    // disabled colour while the feed is stale, otherwise in the band colour for that percent.
    const std::optional<qint64> percent = _telemetry.battery_percent();
    QString look = figure_style(style::color::border);
    if (percent)
        look = figure_style(
            _telemetry.is_stale() ? style::color::disabled : style::battery_band_color(*percent));
    battery_label->setText(percent ? QString::number(*percent) + QLatin1Char('%') : QStringLiteral("—"));
    // Setting a style sheet makes Qt restyle the label, so the sheet is set only when the look has
    // changed.
    if (battery_label->styleSheet() != look)
        battery_label->setStyleSheet(look);
}

void StationWindow::_show_history(const AttitudeHistory &history)
{
    // With fewer than two time samples, as just after a reset, the plots are cleared instead of
    // drawn.
    if (history.time_data.size() < 2) {
        waveform_page->clear_waveform();
        return;
    }
    waveform_page->update_waveform(history.time_data, history.attitude_data.pitch, history.attitude_data.roll,
        history.attitude_data.yaw);
    // The power plots use the same time axis as the attitude plots.
    waveform_page->update_power(history.time_data, history.power_data.current, history.power_data.voltage);
}

void StationWindow::_show_health(const Telemetry::Health &health)
{
    // Kept so that retranslate_ui can write the status again in a new language.
    _health = health;
    show_data_status(*data_status_label, health);
}

void StationWindow::_show_frame(const TelemetryFrame &frame)
{
    // Frames without raw text add nothing to the log.
    if (frame.raw.isEmpty())
        return;
    // The time stamp is the local time at which the frame reached this window.
    _pending_log << QStringLiteral("[%1] %2").arg(
        QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")), frame.raw);
    // start() on a running timer restarts it, so a steady stream would keep postponing the flush;
    // only an idle timer is started.
    if (!_log_timer->isActive())
        _log_timer->start();
}

void StationWindow::_flush_log()
{
    // A tick with nothing new stops the timer until the next frame starts it again.
    if (_pending_log.isEmpty()) {
        _log_timer->stop();
        return;
    }
    // All waiting lines go in as one append, so the editor updates once per tick.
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
    // Titles, captions, button texts and every status line are written again, because each one is
    // built with tr() when it is drawn.
    setWindowTitle(tr("站点 %1").arg(station));
    _battery_caption->setText(tr("电池电量"));
    _log_caption->setText(tr("数据日志"));
    seat_group->setTitle(tr("远程控制"));
    request_control_btn->setText(tr("请求控制"));
    release_control_btn->setText(tr("交还控制"));
    landing_btn->setText(shown_command_name(Command::landing));
    emergency_stop_btn->setText(shown_command_name(Command::emergency_stop));
    for (const auto &entry : std::as_const(command_buttons))
        entry.second->setText(shown_command_name(entry.first));
    _show_seat();
    _show_state();
    _show_battery();
    _show_health(_health);
}
