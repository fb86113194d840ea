/*
 * Builds the sidebar's video connection form from the settings video.connection_type, video.ip and
 * video.port, using defaults when a setting is missing or unusable. The five captions fill column
 * 0 of a grid, each beside its field, and the connect button spans both columns below them. After
 * that, the window reads and writes the fields through the accessors.
 */
#include "ui/panels/video_panel.h"

#include "core/shared/utils.h"
#include "ui/style.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

// A single look shared by the type and network combo boxes, so both drop-downs match.
const QString combo_look = QStringLiteral(
    "QComboBox { background-color: #ffffff; border: 1px solid #ddd; border-radius: 4px; padding: 6px; "
    "font-size: 13px; }\n"
    "QComboBox:hover { border: 1px solid #2196F3; }\n"
    "QComboBox::drop-down { border: none; width: 30px; }\n"
    "QComboBox QAbstractItemView { background-color: #ffffff; border: 1px solid #ddd; "
    "selection-background-color: #2196F3; selection-color: white; min-height: 30px; }");

} // namespace

int VideoPanel::port_setting(const ConfigManager &config)
{
    // A value of zero, a negative value or one over 65535 falls back to 81; for example, 70000
    // gives 81.
    const qint64 port = config.get_integer("video.port", 81);
    return port > 0 && port <= 65535 ? int(port) : 81;
}

VideoPanel::VideoPanel(const ConfigManager &config, QWidget *parent)
    : QGroupBox(parent)
{
    setMinimumHeight(350);
    auto *grid = new QGridLayout(this);
    grid->setSpacing(12);
    grid->setContentsMargins(12, 18, 12, 18);

    _type = new QComboBox(this);
    // The protocol is the entry's data; its text only shows it.
    for (const QString &protocol : { QStringLiteral("http"), QStringLiteral("rtsp") })
        _type->addItem(protocol, protocol);
    _type->setMinimumHeight(35);
    _type->setStyleSheet(combo_look);
    // findData compares the stored protocol with each entry's data; an unknown value such as "udp"
    // gives -1 and leaves the first entry, http, selected.
    const int type_index = _type->findData(config.get_text("video.connection_type", QStringLiteral("http")));
    if (type_index >= 0)
        _type->setCurrentIndex(type_index);

    // The IP default comes from the built-in configuration, so an absent video.ip shows that
    // address instead of an empty field.
    const QString default_ip
        = QString::fromStdString(ConfigManager::default_config()["video"]["ip"].get<std::string>());
    _ip = new QLineEdit(config.get_text("video.ip", default_ip), this);
    _ip->setMinimumHeight(35);
    _port = new QLineEdit(QString::number(port_setting(config)), this);
    _port->setMinimumHeight(35);

    auto *wifi_row = new QHBoxLayout();
    _wifi = new QComboBox(this);
    _wifi->setEditable(true);
    _wifi->setMinimumSize(150, 35);
    // Room for a camera's name and its signal ("Drone-CAM-7F3A (82%)") and for the empty list's text in
    // either language; the sidebar widens to it.
    _wifi->setMinimumContentsLength(22);
    _wifi->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    _wifi->setStyleSheet(combo_look);
    _scan = new QPushButton(this);
    _scan->setMinimumSize(60, 35);
    _scan->setStyleSheet(
        style::outline_button(QStringLiteral("font-size: 13px; padding: 6px 12px;"), true, false));
    wifi_row->addWidget(_wifi, 1);
    wifi_row->addWidget(_scan);

    _password = new QLineEdit(this);
    _password->setEchoMode(QLineEdit::Password);
    _password->setMinimumHeight(35);

    _connect = new QPushButton(this);
    _connect->setMinimumHeight(45);
    _connect->setStyleSheet(style::outline_button(
        QStringLiteral("font-size: 15px; border-radius: 6px; padding: 10px;"), true, false));

    // Five captions for rows 0 to 4; row 5 belongs to the connect button, which spans both
    // columns.
    for (int row = 0; row < 5; ++row) {
        _labels << new QLabel(this);
        grid->addWidget(_labels.last(), row, 0);
    }
    grid->addWidget(_type, 0, 1);
    grid->addWidget(_ip, 1, 1);
    grid->addWidget(_port, 2, 1);
    grid->addLayout(wifi_row, 3, 1);
    grid->addWidget(_password, 4, 1);
    grid->addWidget(_connect, 5, 0, 1, 2);
}
