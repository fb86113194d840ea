// The flight link: port list, connect/disconnect, status, errors, every command sender and the data log.
#include "core/bluetooth_engine.h"
#include "core/hex_text.h"
#include "core/utils.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"
#include "ui/pages/home_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QGroupBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <stdexcept>

namespace {

constexpr int data_log_limit = 500;
constexpr int data_log_trim_lines = 100;
constexpr int log_repaint_interval_ms = 100;

} // namespace

QGroupBox *MainWindow::_create_log_group()
{
    auto *group = new QGroupBox(QStringLiteral("数据日志"), this);
    auto *layout = new QVBoxLayout(group);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(8);
    log_checkbox = new QCheckBox(QStringLiteral("显示日志"), group);
    log_checkbox->setChecked(true);
    layout->addWidget(log_checkbox);
    log_text = new QTextEdit(group);
    log_text->setReadOnly(true);
    _log_repaint_timer = new QTimer(this);
    _log_repaint_timer->setSingleShot(true);
    connect(_log_repaint_timer, &QTimer::timeout, this, [this] {
        if (_pending_log.isEmpty())
            return;
        _flush_log();
        _log_repaint_timer->start(log_repaint_interval_ms);
    });
    log_text->setStyleSheet(
        QStringLiteral("QTextEdit { background-color: #fafafa; border: 1px solid #ddd; "
                       "border-radius: 3px; font-family: 'Consolas', 'Monaco', monospace; "
                       "font-size: 11px; }"));
    layout->addWidget(log_text, 1);
    return group;
}

bool MainWindow::is_link_running() const
{
    return serial_manager && serial_manager->isRunning();
}

void MainWindow::refresh_ports()
{
    if (!home_page)
        return;
    QComboBox *combo = home_page->port_combo;
    combo->clear();
    const QVector<PortInfo> preferred = SerialManager::list_q318_ports();
    const QVector<PortInfo> all = SerialManager::list_ports();
    for (const PortInfo &port : preferred)
        combo->addItem(
            port.device + QStringLiteral(" - ") + port.description + QStringLiteral(" [推荐]"), port.device);
    for (const PortInfo &port : all) {
        const bool listed = std::any_of(preferred.begin(), preferred.end(),
            [&](const PortInfo &p) { return p.device == port.device && p.description == port.description; });
        if (!listed)
            combo->addItem(port.device + QStringLiteral(" - ") + port.description, port.device);
    }
    const int configured = combo->findData(config.get_text("serial.port", QStringLiteral("COM3")));
    if (configured >= 0)
        combo->setCurrentIndex(configured);
}

void MainWindow::toggle_serial_connection()
{
    if (!home_page)
        return;
    if (is_link_running()) {
        serial_manager->stop();
        retire_worker(serial_manager);
        serial_manager = nullptr;
        home_page->update_connect_button(false, QStringLiteral("连接"));
        _set_link_status(false);
        logger.info(QStringLiteral("串口连接已断开"));
        return;
    }

    QComboBox *combo = home_page->port_combo;
    QString port = combo->currentData().toString();
    if (port.isEmpty())
        port = combo->currentText()
                   .split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)
                   .value(0);
    if (port.isEmpty()) {
        dialogs::warning(this, QStringLiteral("警告"), QStringLiteral("请选择串口"));
        return;
    }
    const int baudrate = int(config.get_integer("serial.baudrate", 230400));

    if (serial_manager)
        retire_worker(serial_manager);
    serial_manager = new SerialManager(port, baudrate);
    connect(serial_manager, &SerialManager::data_received, this, &MainWindow::on_serial_data_received);
    connect(serial_manager, &SerialManager::connection_status, this, &MainWindow::on_serial_status_changed);
    connect(serial_manager, &SerialManager::error_occurred, this, &MainWindow::on_serial_error);
    serial_manager->start();
    home_page->update_connect_button(true, QStringLiteral("断开"));
    logger.info(QStringLiteral("正在连接串口: ") + port);
}

void MainWindow::on_serial_status_changed(bool connected, const QString &)
{
    if (connected) {
        _set_link_status(true);
        return;
    }
    _set_link_status(false);
    if (home_page && home_page->connect_btn->text() == QStringLiteral("断开"))
        home_page->update_connect_button(false, QStringLiteral("连接"));
    _reset_telemetry_display();
}

void MainWindow::on_serial_error(const QString &error_msg)
{
    logger.error(error_msg);
    dialogs::critical(this, QStringLiteral("串口错误"), error_msg);
}

bool MainWindow::_require_link()
{
    if (is_link_running())
        return true;
    dialogs::warning(this, QStringLiteral("警告"), QStringLiteral("串口未连接"));
    return false;
}

void MainWindow::_send_command(
    const QByteArray &bytes, const QString &info_line, const QString &data_log_text)
{
    serial_manager->send_data(bytes);
    logger.info(info_line);
    _append_data_log_line(data_log_text);
}

void MainWindow::send_takeoff()
{
    if (_require_link())
        _send_command(ProtocolParser::create_takeoff_command(), QStringLiteral("发送起飞指令"),
            QStringLiteral("[指令] 起飞"));
}

void MainWindow::send_landing()
{
    if (_require_link())
        _send_command(ProtocolParser::create_landing_command(), QStringLiteral("发送降落指令"),
            QStringLiteral("[指令] 降落"));
}

void MainWindow::send_emergency_stop()
{
    if (_require_link())
        _send_command(ProtocolParser::create_emergency_stop_command(), QStringLiteral("发送紧急停止指令"),
            QStringLiteral("[指令] 紧急停止"));
}

void MainWindow::send_direction_command(const QString &direction)
{
    QByteArray bytes;
    try {
        bytes = ProtocolParser::create_direction_command(direction);
    } catch (const std::invalid_argument &e) {
        logger.error(QStringLiteral("方向指令错误: ") + QString::fromUtf8(e.what()));
        return;
    }
    const QString name = ProtocolParser::direction_name(direction);
    if (_require_link())
        _send_command(bytes, QStringLiteral("发送方向指令: ") + name, QStringLiteral("[指令] ") + name);
}

void MainWindow::send_altitude_command(bool up)
{
    const QString name = up ? QStringLiteral("上升") : QStringLiteral("下降");
    if (_require_link())
        _send_command(ProtocolParser::create_altitude_command(up), QStringLiteral("发送高度指令: ") + name,
            QStringLiteral("[指令] ") + name);
}

void MainWindow::send_custom_data(const QString &text, bool is_hex)
{
    if (!_require_link())
        return;
    QByteArray bytes;
    if (is_hex) {
        const HexParse parsed = parse_hex_text(text);
        if (parsed.odd_length) {
            dialogs::warning(this, QStringLiteral("错误"), QStringLiteral("16进制数据长度必须是偶数"));
            return;
        }
        if (parsed.bad_position >= 0) {
            dialogs::warning(this, QStringLiteral("错误"),
                QStringLiteral("无效的16进制数据: 位置 %1 的字符 '%2' 不是16进制数字")
                    .arg(parsed.bad_position)
                    .arg(parsed.bad_character));
            return;
        }
        bytes = parsed.bytes;
    } else {
        bytes = text.toUtf8();
    }
    const QString mode = is_hex ? QStringLiteral("16进制") : QStringLiteral("文本");
    _send_command(bytes, QStringLiteral("发送自定义数据: %1 (%2)").arg(text, mode),
        QStringLiteral("[发送] [%1] %2").arg(mode, text));
}

void MainWindow::_append_data_log_line(const QString &text)
{
    append_log(QStringLiteral("[%1] %2").arg(
        QDateTime::currentDateTime().toString(QStringLiteral("hh:mm:ss.zzz")), text));
}

void MainWindow::append_log(const QString &text)
{
    if (!log_text || !log_checkbox->isChecked())
        return;
    // A line goes in at once when the log has been quiet for 100 ms; otherwise it waits for the next
    // 100 ms tick, and all lines that came meanwhile go in together, costing one repaint. At 50 frames a
    // second, repainting for every line costs more than everything else the window does. (Turning the
    // view's updates off instead leaves it blank whenever its surroundings repaint.)
    _pending_log << text;
    if (_log_repaint_timer->isActive())
        return;
    _flush_log();
    _log_repaint_timer->start(log_repaint_interval_ms);
}

bool MainWindow::log_flush_pending() const
{
    return !_pending_log.isEmpty();
}

void MainWindow::_flush_log()
{
    const QStringList lines = std::exchange(_pending_log, {});
    for (const QString &line : lines) {
        log_text->append(line);
        if (log_text->document()->blockCount() <= data_log_limit)
            continue;
        QTextCursor cursor(log_text->document());
        cursor.movePosition(QTextCursor::Start);
        cursor.movePosition(QTextCursor::Down, QTextCursor::MoveAnchor, data_log_trim_lines);
        cursor.movePosition(QTextCursor::Start, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    log_text->moveCursor(QTextCursor::End);
}
