// The flight link's controls: port list, connect/disconnect, status, errors, every command sender (forwards
// to core/flight_link) and the data log.
#include "core/link/bluetooth_engine.h"
#include "core/record/flight_timeline.h"
#include "core/record/recorder.h"
#include "core/shared/hex_text.h"
#include "core/shared/messages.h"
#include "core/shared/utils.h"
#include "core/station/ground_station.h"
#include "ui/dialogs.h"
#include "ui/keyboard_flight.h"
#include "ui/main_window.h"
#include "ui/pages/home_page.h"
#include "ui/panels/data_log_panel.h"
#include "ui/panels/status_panel.h"
#include "ui/review/review_picture.h"
#include "ui/review/review_window.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>

namespace {

// What a port box entry adds to the port's own name: item data under entry_role, so that its text can be
// made again in another language.
constexpr int entry_role = Qt::UserRole + 1;
// The kind of a port box entry, stored as an int under entry_role. The port and its description
// are stored as a two-item list under entry_role + 1. _retranslate_port_entries builds each
// entry's text from both, so a language switch can rebuild it.
enum class PortEntry
{
    listed,
    // An enumerated port that SerialManager marks as recommended; its text gets a translated tag.
    recommended,
    // A network address from the settings, offered even though no enumeration lists it.
    configured_address,
    // An existing device path from the settings that enumeration did not list.
    configured_port,
};

} // namespace

// The data log panel is itself the group box placed in the sidebar.
QGroupBox *MainWindow::_create_log_group()
{
    _data_log = new DataLogPanel(this);
    return _data_log;
}

void MainWindow::_bind_flight_link()
{
    connect(
        _station.flight_link, &FlightLink::connection_status, this, &MainWindow::on_serial_status_changed);
    connect(_station.flight_link, &FlightLink::error_occurred, this, &MainWindow::on_serial_error);
    // Each sent command reaches the data log through _append_data_log_line, which adds a local
    // time stamp.
    connect(_station.flight_link, &FlightLink::command_sent, this, &MainWindow::_append_data_log_line);
    _bind_telemetry();
    connect(_station.flight_link, &FlightLink::remote_state_changed, this, &MainWindow::_show_remote_state);
    connect(_station.flight_recorder, &FlightRecorder::recording_changed, this, &MainWindow::_show_recording);
    connect(_station.flight_recorder, &FlightRecorder::recording_failed, this,
        &MainWindow::_show_recording_failed);
}

void MainWindow::open_recording()
{
    const QString path = dialogs::open_file_name(
        this, tr("打开飞行记录"), _station.flight_recorder->record_dir, tr("飞行记录 (*.csv)"));
    // A cancelled dialog returns an empty path, and then nothing is opened.
    if (!path.isEmpty())
        open_flight(path);
}

void MainWindow::open_flight(const QString &path)
{
    // The loader is made on the first open and kept; its loaded signal feeds _review_loaded for
    // every later record.
    if (!_review_loader) {
        _review_loader = new FlightTimelineLoader(_station.logger, this);
        connect(_review_loader, &FlightTimelineLoader::loaded, this, &MainWindow::_review_loaded);
    }
    // A second request for a record being read is the same review.
    if (!_review_loader->load(path, TimelineSettings::from(_station.config)))
        return;
    // The busy cursor is pushed only when a load actually starts. Each pushed override cursor then
    // has exactly one restoreOverrideCursor in _review_loaded, since Qt keeps override cursors as
    // a stack.
    QApplication::setOverrideCursor(Qt::BusyCursor);
}

void MainWindow::_review_loaded(
    const QString &path, std::shared_ptr<FlightTimeline> timeline, const QString &error)
{
    Q_UNUSED(path)
    QApplication::restoreOverrideCursor();
    // A null timeline means the load failed; error is then shown translated in a warning box, and
    // no review opens.
    if (!timeline) {
        dialogs::warning(this, tr("飞行回看"), translated_message(error));
        return;
    }
    open_review(timeline, timeline->start_ms());
}

ReviewWindow *MainWindow::open_review(std::shared_ptr<const FlightTimeline> timeline, qint64 at_ms)
{
    _station.logger.info(QStringLiteral("打开飞行回看: ") + timeline->path());
    auto *review = new ReviewWindow(std::move(timeline), this);
    // The review deletes itself when closed, so the pointer returned below is valid only until
    // then.
    review->setAttribute(Qt::WA_DeleteOnClose);
    // The recorded picture follows the cursor; a flight without recordings reviews its telemetry alone.
    const QStringList recordings = review->core().recordings();
    if (!recordings.isEmpty()) {
        auto *picture = new ReviewPicture(review);
        picture->set_recordings(recordings);
        review->set_picture_widget(picture);
        review->set_recording_spans(picture->spans());
        review->set_clip_recordings(recordings);
        connect(review, &ReviewWindow::moment_changed, picture, &ReviewPicture::show_moment);
        // Shows the picture at the review's current position right away; later moves arrive
        // through moment_changed.
        picture->show_moment(review->position());
    }
    review->seek(at_ms);
    if (_keyboard_flight)
        _keyboard_flight->add_stop_only_window(review);
    // Showing, raising and activating brings the review in front of the main window.
    review->show();
    review->raise();
    review->activateWindow();
    return review;
}

void MainWindow::refresh_ports()
{
    // No-op until the home page exists, because the port box lives on it.
    if (!_home_page)
        return;
    QComboBox *combo = _home_page->port_combo;
    // Each call rebuilds the whole list: the ranked ports in SerialManager's order, then possibly
    // the configured entry. After the first item is added to the cleared box, Qt selects row 0. So
    // when the configured port gets no entry, the first ranked port stays selected.
    combo->clear();
    // Each entry keeps what its text is made of (the port, its description, what the station adds to it).
    const auto add = [combo](const QString &device, const QString &description, PortEntry entry) {
        // The item text stays empty here; _retranslate_port_entries writes it. The device stored
        // as plain item data is what findData and toggle_serial_connection read.
        combo->addItem(QString(), device);
        combo->setItemData(combo->count() - 1, QStringList { device, description }, entry_role + 1);
        combo->setItemData(combo->count() - 1, int(entry), entry_role);
    };
    for (const SerialManager::PortChoice &choice : SerialManager::ranked_ports())
        add(choice.port.device, choice.port.description,
            choice.recommended ? PortEntry::recommended : PortEntry::listed);
    // When the setting is missing, the port is COM3.
    const QString configured = _station.config.get_text("serial.port", QStringLiteral("COM3"));
    int index = combo->findData(configured);
    // Pseudo-terminals and some Bluetooth ports exist without being enumerated: a configured one that
    // exists is offered anyway, and so is a configured network address.
    const std::optional<LinkAddress> address = LinkAddress::parse(configured);
    // The network-address test comes first, so a configured value that parses as a network address
    // is never treated as a device path. A value that is neither gets no entry.
    if (index < 0 && address && address->is_network()) {
        add(configured, QString(), PortEntry::configured_address);
        index = combo->count() - 1;
    } else if (index < 0 && configured.contains(QLatin1Char('/')) && QFileInfo::exists(configured)) {
        add(configured, QString(), PortEntry::configured_port);
        index = combo->count() - 1;
    }
    // Writes the texts before selecting the entry, so the box shows the entry's full text.
    _retranslate_port_entries();
    if (index >= 0)
        combo->setCurrentIndex(index);
}

void MainWindow::_retranslate_port_entries()
{
    if (!_home_page)
        return;
    QComboBox *combo = _home_page->port_combo;
    // What the operator typed stays; an entry's own text is made again.
    const int current = combo->currentIndex();
    // Counts as typed when there is no current item, or when the edit text differs from the
    // current item's text. During refresh_ports, both the texts are still empty, so nothing counts
    // as typed and the typed text is dropped.
    const bool typed = current < 0 || combo->currentText() != combo->itemText(current);
    const QString typed_text = combo->currentText();
    for (int i = 0; i < combo->count(); ++i) {
        const QStringList parts = combo->itemData(i, entry_role + 1).toStringList();
        // Entries without the two stored parts keep their text unchanged.
        if (parts.size() != 2)
            continue;
        QString text;
        // For device COM3 with description USB, a listed entry reads "COM3 - USB", and a
        // recommended one adds the translated tag after it.
        switch (PortEntry(combo->itemData(i, entry_role).toInt())) {
        case PortEntry::listed:
            text = parts[0] + QStringLiteral(" - ") + parts[1];
            break;
        case PortEntry::recommended:
            text = parts[0] + QStringLiteral(" - ") + parts[1] + tr(" [推荐]");
            break;
        case PortEntry::configured_address:
            text = parts[0] + tr(" - 设置中的地址");
            break;
        case PortEntry::configured_port:
            text = parts[0] + tr(" - 设置中的串口");
            break;
        }
        combo->setItemText(i, text);
    }
    if (typed)
        combo->setEditText(typed_text);
}

void MainWindow::toggle_serial_connection()
{
    if (!_home_page)
        return;
    // While a link exists, a click only disconnects it.
    if (_station.flight_link->link_exists()) {
        _station.flight_link->disconnect_port();
        return;
    }

    QComboBox *combo = _home_page->port_combo;
    // Uses the selected entry's device. Otherwise it falls back to the first whitespace-separated
    // word of the typed text, so typing "COM7 - spare" connects to COM7.
    QString port = combo->currentData().toString();
    if (port.isEmpty())
        port = combo->currentText()
                   .split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)
                   .value(0);
    if (port.isEmpty()) {
        dialogs::warning(this, tr("警告"), tr("请选择串口"));
        return;
    }
    // A network or broker address is no serial port: its errors get a box of their own name.
    _link_is_serial = !port.contains(QLatin1String("://"));
    // When connect_port fails, the button keeps offering to connect.
    if (!_station.flight_link->connect_port(port, read_link_settings(_station.config)))
        return;
    _home_page->update_connect_button(true);
}

void MainWindow::on_serial_status_changed(bool, const QString &)
{
    // Ignores the signal's arguments and reads the state from the link itself.
    _show_link_state();
}

void MainWindow::_show_link_state()
{
    _show_link_status_text();
    // Connected and opening leave the button as toggle_serial_connection set it. Reconnecting
    // makes it offer to disconnect. Idle makes it offer to connect again.
    switch (_station.flight_link->state()) {
    case FlightLink::State::connected:
    case FlightLink::State::opening:
        return;
    case FlightLink::State::reconnecting:
        // One click on 断开 stops the retries.
        if (_home_page && !_home_page->connect_button_disconnects())
            _home_page->update_connect_button(true);
        return;
    case FlightLink::State::idle:
        if (_home_page && _home_page->connect_button_disconnects())
            _home_page->update_connect_button(false);
        return;
    }
}

void MainWindow::_show_link_status_text()
{
    // Idle and opening keep these defaults: red, not connected.
    QString text = tr("● 未连接");
    QString look = QStringLiteral("color: #ff4444; font-weight: bold;");
    switch (_station.flight_link->state()) {
    case FlightLink::State::connected:
        text = tr("● 已连接");
        look = QStringLiteral("color: #44ff44; font-weight: bold;");
        // An observer is connected to the broker; what matters is whether the station it watches is.
        if (_station.flight_link->observing() && _remote_state != QLatin1String("connected")) {
            const bool down
                = _remote_state == QLatin1String("offline") || _remote_state == QLatin1String("idle");
            text = _remote_state.isEmpty() ? tr("● 等待对方状态")
                                           : tr("● 对方%1").arg(_remote_state_name(_remote_state));
            look = QStringLiteral("color: %1; font-weight: bold;")
                       .arg(down ? QStringLiteral("#ff4444") : QStringLiteral("#FF9800"));
        }
        break;
    case FlightLink::State::reconnecting:
        text = tr("● 重连中 (第 %1 次)").arg(_station.flight_link->attempt());
        look = QStringLiteral("color: #FF9800; font-weight: bold;");
        break;
    case FlightLink::State::idle:
    case FlightLink::State::opening:
        break;
    }
    _status_bar->status_label()->setText(text);
    _status_bar->status_label()->setStyleSheet(look);
}

QString MainWindow::_remote_state_name(const QString &state) const
{
    const QHash<QString, QString> names {
        { QStringLiteral("idle"), tr("未连接") },
        { QStringLiteral("opening"), tr("正在连接") },
        { QStringLiteral("connected"), tr("已连接") },
        { QStringLiteral("reconnecting"), tr("重连中") },
        { QStringLiteral("replaying"), tr("回放中") },
        { QStringLiteral("offline"), tr("已离线") },
    };
    // Any state not in the table, including an empty one, reads as unknown.
    return names.value(state, tr("状态未知"));
}

void MainWindow::_show_remote_state(const QString &state)
{
    // Kept because the connected text in _show_link_status_text depends on it, and that text is
    // redrawn next.
    _remote_state = state;
    // The label is hidden while no remote state has arrived.
    _status_bar->remote_label()->setVisible(!state.isEmpty());
    _status_bar->remote_label()->setText(tr("观察: 对方") + _remote_state_name(state));
    _show_link_status_text();
}

void MainWindow::on_serial_error(const QString &error_msg)
{
    // The link has logged it; a loss shows one box however many retries fail after it.
    dialogs::critical(this, _link_is_serial ? tr("串口错误") : tr("连接错误"), translated_message(error_msg));
}

void MainWindow::_note_refused(FlightLink::Refusal refusal)
{
    // A key or a stick is pressed again and again: one note in the status bar, not a box per press.
    _refusal = refusal;
    _show_refusal_note();
    // Each refusal restarts the 4 s timer, and the timeout then sets _refusal back to none.
    _refusal_note_timer->start();
}

void MainWindow::_show_refusal_note()
{
    // The status bar says more for no_link than the boxes do, adding that the key was not sent.
    // For none, the text is empty and the label is hidden.
    const QString text
        = _refusal == FlightLink::Refusal::no_link ? tr("串口未连接，按键未发送") : _refusal_text(_refusal);
    _status_bar->refusal_label()->setText(text);
    _status_bar->refusal_label()->setVisible(!text.isEmpty());
}

QString MainWindow::_refusal_text(FlightLink::Refusal refusal) const
{
    switch (refusal) {
    case FlightLink::Refusal::none:
        return QString();
    case FlightLink::Refusal::observing:
        return tr("观察模式，不发送指令");
    case FlightLink::Refusal::no_link:
        return tr("串口未连接");
    }
    // Reached only by a value outside the enum's three cases.
    return QString();
}

void MainWindow::_warn_refused(FlightLink::Refusal refusal)
{
    // none shows no box.
    if (refusal != FlightLink::Refusal::none)
        dialogs::warning(this, tr("警告"), _refusal_text(refusal));
}

bool MainWindow::send_command(Command command)
{
    // The link decides; the window only says why when it refuses.
    if (_station.flight_link->send_command(command))
        return true;
    // Reads the link's refusal after the failed send, so the box names why the link refused that
    // command.
    _warn_refused(_station.flight_link->refusal());
    return false;
}

void MainWindow::send_takeoff()
{
    send_command(Command::takeoff);
}

void MainWindow::send_landing()
{
    send_command(Command::landing);
}

void MainWindow::send_emergency_stop()
{
    send_command(Command::emergency_stop);
}

void MainWindow::send_direction_command(const QString &direction)
{
    const std::optional<Command> command = direction_command(direction);
    // An unknown direction is only logged; no box is shown, and nothing is sent.
    if (!command) {
        _station.logger.error(QStringLiteral("方向指令错误: 无效的方向指令: ") + direction);
        return;
    }
    send_command(*command);
}

void MainWindow::send_altitude_command(bool up)
{
    send_command(up ? Command::climb : Command::descend);
}

void MainWindow::send_custom_data(const QString &text, bool is_hex)
{
    // A link that takes nothing is named before the text's own faults.
    if (const FlightLink::Refusal refusal = _station.flight_link->refusal();
        refusal != FlightLink::Refusal::none) {
        _warn_refused(refusal);
        return;
    }
    QByteArray bytes;
    if (is_hex) {
        const HexParse parsed = parse_hex_text(text);
        // Odd length is checked before bad characters, so an odd-length text reports only its
        // length even when it also holds a bad digit.
        if (parsed.odd_length) {
            dialogs::warning(this, tr("错误"), tr("16进制数据长度必须是偶数"));
            return;
        }
        if (parsed.bad_position >= 0) {
            dialogs::warning(this, tr("错误"),
                tr("无效的16进制数据: 位置 %1 的字符 '%2' 不是16进制数字")
                    .arg(parsed.bad_position)
                    .arg(parsed.bad_character));
            return;
        }
        bytes = parsed.bytes;
    } else {
        // Text mode sends the UTF-8 bytes of the text as typed.
        bytes = text.toUtf8();
    }
    const QString mode = is_hex ? QStringLiteral("16进制") : QStringLiteral("文本");
    // The two strings passed are the link's log message and the data log line; a refused send gets
    // the same warning box as a refused command.
    if (!_station.flight_link->send_bytes(bytes, QStringLiteral("发送自定义数据: %1 (%2)").arg(text, mode),
            QStringLiteral("[发送] [%1] %2").arg(mode, text)))
        _warn_refused(_station.flight_link->refusal());
}

void MainWindow::_append_data_log_line(const QString &text)
{
    // Stamps each line with the local wall-clock time at the moment it is added.
    append_log(QStringLiteral("[%1] %2").arg(_clock.text(QDateTime::currentMSecsSinceEpoch()), text));
}

void MainWindow::append_log(const QString &text)
{
    // Lines sent before the log group exists are dropped.
    if (_data_log)
        _data_log->append_log(text);
}

bool MainWindow::log_flush_pending() const
{
    // False while the data log does not exist.
    return _data_log && _data_log->log_flush_pending();
}
