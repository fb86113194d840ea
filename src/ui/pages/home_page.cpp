/*
 * The home page of the flight controls: a serial port box, three control discs with takeoff and
 * landing buttons, and a box for sending free text. Each button, disc and checkbox is wired in
 * init_ui to a handler that forwards one call to the parent window, and each forwarding handler
 * does nothing when that window is null. show_driven runs the other way: it marks the commands
 * currently in force on the discs and round buttons. Texts come from retranslate_ui, run once
 * after the widgets exist and again on every language change.
 */
#include "ui/pages/home_page.h"

#include "core/input/input.h"
#include "core/shared/hex_text.h"
#include "ui/dialogs.h"
#include "ui/style.h"
#include "ui/widgets/control_disc.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTextEdit>
#include <QVBoxLayout>

namespace {

// The 75px radius is half of the 150x150 fixed size given to the round buttons in init_ui, which
// makes them circles, so the two must change together; the driven state reuses the hover colours
// (%3, %4).
QString _round_button_style(const QString &fill, const QString &edge, const QString &hover_fill,
    const QString &hover_edge, const QString &pressed_fill, const QString &pressed_edge)
{
    return QStringLiteral(
        "QPushButton { background-color: %1; color: white; font-size: 24px; font-weight: bold; "
        "border: 6px solid %2; border-radius: 75px; }\n"
        "QPushButton:hover { background-color: %3; border: 6px solid %4; }\n"
        "QPushButton:pressed { background-color: %5; border: 6px solid %6; }\n"
        "QPushButton[driven=\"true\"] { background-color: %3; border: 6px solid %4; }")
        .arg(fill, edge, hover_fill, hover_edge, pressed_fill, pressed_edge);
}

// The disc code of a move: a direction letter, or "up"/"down" for the altitude disc.
QString _disc_code(Command command)
{
    // "up" and "down" are also what the altitude disc reports when clicked; on_altitude_clicked
    // treats "up" as climb.
    if (command == Command::climb)
        return QStringLiteral("up");
    if (command == Command::descend)
        return QStringLiteral("down");
    // The discs' region codes are the command table's direction letters.
    return direction_letter(command);
}

void _set_driven(QPushButton *button, bool driven)
{
    // Returning early when nothing changes spares a repolish on every show_driven call that
    // repeats the same state.
    if (button->property("driven").toBool() == driven)
        return;
    button->setProperty("driven", driven);
    // A style sheet reads dynamic properties only when the widget is polished again.
    button->style()->unpolish(button);
    button->style()->polish(button);
}

} // namespace

// parent_window may be null; every handler that forwards to it checks first.
HomePage::HomePage(FlightControls *parent_window_, QWidget *parent)
    : QWidget(parent)
    , parent_window(parent_window_)
{
    init_ui();
}

void HomePage::init_ui()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(15);

    auto *port_group = new QGroupBox(this);
    _port_group = port_group;
    auto *grid = new QGridLayout(port_group);
    grid->setSpacing(10);
    _port_label = new QLabel(port_group);
    _port_label->setStyleSheet(QStringLiteral("font-size: 16px;"));
    grid->addWidget(_port_label, 0, 0);
    port_combo = new QComboBox(port_group);
    // Editable, so a port name can be typed as well as picked from the list.
    port_combo->setEditable(true);
    port_combo->setMinimumWidth(200);
    port_combo->setMinimumHeight(40);
    port_combo->setStyleSheet(QStringLiteral("font-size: 16px; padding: 5px;"));
    // Row 0 holds the label and the combo (spanning two columns); row 1 holds connect (two
    // columns) and refresh in column 2.
    grid->addWidget(port_combo, 0, 1, 1, 2);
    connect_btn = new QPushButton(port_group);
    connect_btn->setMinimumHeight(45);
    connect_btn->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: bold;"));
    grid->addWidget(connect_btn, 1, 0, 1, 2);
    refresh_btn = new QPushButton(port_group);
    refresh_btn->setMinimumHeight(45);
    refresh_btn->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: bold;"));
    grid->addWidget(refresh_btn, 1, 2);
    layout->addWidget(port_group);

    auto *flight_group = new QGroupBox(this);
    _flight_group = flight_group;
    auto *flight_layout = new QVBoxLayout(flight_group);
    flight_layout->setSpacing(20);
    flight_layout->setAlignment(Qt::AlignCenter);
    auto *disc_row = new QHBoxLayout();
    disc_row->setSpacing(20);
    disc_row->setAlignment(Qt::AlignCenter);
    // The disc names pass into ControlDisc; clicks come back as region codes through
    // region_clicked.
    direction_disc = new ControlDisc(QStringLiteral("direction"), this);
    diagonal_disc = new ControlDisc(QStringLiteral("diagonal"), this);
    altitude_disc = new ControlDisc(QStringLiteral("altitude"), this);
    for (ControlDisc *disc : { direction_disc, diagonal_disc, altitude_disc })
        disc_row->addWidget(disc);
    flight_layout->addLayout(disc_row);
    auto *button_row = new QHBoxLayout();
    button_row->setSpacing(20);
    button_row->setAlignment(Qt::AlignCenter);
    takeoff_btn = new QPushButton(flight_group);
    // Must stay 150x150 to match the border radius in _round_button_style.
    takeoff_btn->setFixedSize(150, 150);
    takeoff_btn->setStyleSheet(
        _round_button_style("#42A5F5", "#2196F3", "#1E88E5", "#1565C0", "#1565C0", "#0D47A1"));
    landing_btn = new QPushButton(flight_group);
    landing_btn->setFixedSize(150, 150);
    landing_btn->setStyleSheet(
        _round_button_style("#66BB6A", "#4CAF50", "#43A047", "#388E3C", "#388E3C", "#2E7D32"));
    button_row->addWidget(takeoff_btn);
    button_row->addWidget(landing_btn);
    flight_layout->addLayout(button_row);
    keys_help_btn = new QPushButton(flight_group);
    keys_help_btn->setStyleSheet(style::clear_button());
    keys_help_btn->setMinimumHeight(36);
    // Reached with Tab; a click opens the help without leaving the keyboard on it.
    keys_help_btn->setFocusPolicy(Qt::TabFocus);
    flight_layout->addWidget(keys_help_btn, 0, Qt::AlignCenter);
    layout->addWidget(flight_group);

    auto *send_group = new QGroupBox(this);
    _send_group = send_group;
    auto *send_layout = new QVBoxLayout(send_group);
    send_layout->setContentsMargins(10, 10, 10, 10);
    send_layout->setSpacing(10);
    send_text = new QTextEdit(send_group);
    // Tab leaves the box, as in every other field, so that the keyboard alone can reach the emergency stop.
    send_text->setTabChangesFocus(true);
    send_text->setStyleSheet(QStringLiteral(
        "QTextEdit { background-color: #ffffff; font-family: Consolas, Monaco, monospace; font-size: 16px; "
        "border: 1px solid #ddd; border-radius: 5px; padding: 8px; }\n"
        "QTextEdit:focus { border: 2px solid #2196F3; }"));
    send_layout->addWidget(send_text, 1);
    auto *send_row = new QHBoxLayout();
    send_row->setSpacing(10);
    hex_checkbox = new QCheckBox(send_group);
    hex_checkbox->setStyleSheet(QStringLiteral("font-size: 16px;"));
    send_row->addWidget(hex_checkbox);
    send_row->addStretch();
    clear_btn = new QPushButton(send_group);
    clear_btn->setStyleSheet(style::clear_button());
    send_btn = new QPushButton(send_group);
    send_btn->setStyleSheet(style::primary_button());
    for (QPushButton *button : { clear_btn, send_btn }) {
        button->setMinimumSize(100, 45);
        send_row->addWidget(button);
    }
    send_layout->addLayout(send_row);
    layout->addWidget(send_group, 1);

    connect(connect_btn, &QPushButton::clicked, this, &HomePage::on_connect_clicked);
    connect(refresh_btn, &QPushButton::clicked, this, &HomePage::on_refresh_clicked);
    connect(takeoff_btn, &QPushButton::clicked, this, &HomePage::on_takeoff_clicked);
    connect(landing_btn, &QPushButton::clicked, this, &HomePage::on_landing_clicked);
    connect(direction_disc, &ControlDisc::region_clicked, this, &HomePage::on_direction_clicked);
    connect(diagonal_disc, &ControlDisc::region_clicked, this, &HomePage::on_diagonal_clicked);
    connect(altitude_disc, &ControlDisc::region_clicked, this, &HomePage::on_altitude_clicked);
    connect(send_btn, &QPushButton::clicked, this, &HomePage::on_send_clicked);
    connect(clear_btn, &QPushButton::clicked, this, &HomePage::on_clear_clicked);
    // stateChanged passes the state as an int, compared with Qt::Checked in
    // on_hex_checkbox_changed.
    connect(hex_checkbox, &QCheckBox::stateChanged, this, &HomePage::on_hex_checkbox_changed);
    connect(keys_help_btn, &QPushButton::clicked, this, &HomePage::on_keys_help_clicked);
    // Called last because retranslate_ui touches every widget created above.
    retranslate_ui();
}

void HomePage::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate_ui();
    QWidget::changeEvent(event);
}

void HomePage::retranslate_ui()
{
    _port_group->setTitle(tr("串口连接"));
    _port_label->setText(tr("串口:"));
    // Reads _connect_disconnects so a language change keeps the label matching the link state.
    connect_btn->setText(_connect_disconnects ? tr("断开") : tr("连接"));
    refresh_btn->setText(tr("刷新"));
    _flight_group->setTitle(tr("飞行控制"));
    takeoff_btn->setText(tr("起飞"));
    landing_btn->setText(tr("降落"));
    keys_help_btn->setText(tr("键盘操作"));
    _send_group->setTitle(tr("数据发送"));
    send_text->setPlaceholderText(tr("输入要发送的数据..."));
    hex_checkbox->setText(tr("16进制发送"));
    clear_btn->setText(tr("清除"));
    send_btn->setText(tr("发送"));
}

// Example: commands {front_right, climb} leave planar as front_right's letter with diagonal true
// and vertical "up", so the diagonal disc and altitude disc light up and the direction disc is
// cleared. With several planar commands the last one wins, because both planar and diagonal are
// overwritten on each.
void HomePage::show_driven(const QVector<Command> &commands)
{
    QString planar, vertical;
    bool diagonal = false;
    for (Command command : commands) {
        const QString code = _disc_code(command);
        // Commands with no disc code (takeoff, landing and any without a letter) are skipped here
        // and handled by the buttons below.
        if (code.isEmpty())
            continue;
        if (command == Command::climb || command == Command::descend) {
            vertical = code;
            continue;
        }
        planar = code;
        diagonal = command == Command::front_right || command == Command::back_right
            || command == Command::back_left || command == Command::front_left;
    }
    // At most one of the two planar discs gets the code; the other is always cleared, and both
    // clear when no planar command is present.
    direction_disc->set_driven_code(diagonal ? QString() : planar);
    diagonal_disc->set_driven_code(diagonal ? planar : QString());
    altitude_disc->set_driven_code(vertical);
    // Takeoff and landing are shown through the "driven" property that the round buttons' style
    // sheet matches.
    _set_driven(takeoff_btn, commands.contains(Command::takeoff));
    _set_driven(landing_btn, commands.contains(Command::landing));
}

void HomePage::on_keys_help_clicked()
{
    // Without a parent window the help lists the default key map.
    const KeyMap key_map = parent_window ? parent_window->flight_keys() : KeyMap::defaults();
    dialogs::information(this, tr("键盘操作"), key_map.help_text());
}

void HomePage::update_connect_button(bool connected)
{
    // Kept so retranslate_ui can choose the right label later.
    _connect_disconnects = connected;
    connect_btn->setText(connected ? tr("断开") : tr("连接"));
    // The font stays as it was made; only the colours say the link is up.
    connect_btn->setStyleSheet(connected
            ? QStringLiteral("font-size: 16px; font-weight: bold; background-color: #4CAF50; color: white;")
            : QStringLiteral("font-size: 16px; font-weight: bold;"));
}

void HomePage::on_connect_clicked()
{
    if (parent_window)
        parent_window->toggle_serial_connection();
}

void HomePage::on_refresh_clicked()
{
    if (parent_window)
        parent_window->refresh_ports();
}

void HomePage::on_takeoff_clicked()
{
    if (parent_window)
        parent_window->send_takeoff();
}

void HomePage::on_landing_clicked()
{
    if (parent_window)
        parent_window->send_landing();
}

// Direction and diagonal discs both send their code through the same call; they differ only in
// which letters their regions carry.
void HomePage::on_direction_clicked(const QString &code)
{
    if (parent_window)
        parent_window->send_direction_command(code);
}

void HomePage::on_diagonal_clicked(const QString &code)
{
    if (parent_window)
        parent_window->send_direction_command(code);
}

void HomePage::on_altitude_clicked(const QString &code)
{
    // Any code other than "up" is sent as a descent.
    if (parent_window)
        parent_window->send_altitude_command(code == QLatin1String("up"));
}

void HomePage::on_send_clicked()
{
    if (!parent_window)
        return;
    // QString::trimmed removes every Unicode white space character at both ends.
    const QString text = send_text->toPlainText().trimmed();
    // Text that is empty or only white space is not sent.
    if (!text.isEmpty())
        parent_window->send_custom_data(text, hex_checkbox->isChecked());
}

void HomePage::on_clear_clicked()
{
    send_text->clear();
}

void HomePage::on_hex_checkbox_changed(int state)
{
    // The flag blocks re-entry while the box's text is being replaced.
    if (_is_converting)
        return;
    _is_converting = true;
    const QString text = send_text->toPlainText();
    // An empty box is left untouched in either direction.
    if (!text.isEmpty()) {
        if (state == Qt::Checked) {
            // Turning hex on encodes the current text as UTF-8 bytes and shows them as hex text.
            send_text->setPlainText(bytes_to_hex_text(text.toUtf8()));
        } else if (const std::optional<QString> decoded = hex_text_to_text(text)) {
            send_text->setPlainText(*decoded);
        }
    }
    // Reset on every path, since no early return exists between setting and clearing it.
    _is_converting = false;
}
