// The sidebar's video connection group: the stream's type, address and port, the Wi-Fi network with its
// scan button and password, and the connect button. Widgets only; the window writes their texts and
// binds them to the Wi-Fi and the video stream.
#pragma once

#include <QGroupBox>
#include <QList>

class ConfigManager;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class VideoPanel : public QGroupBox
{
    Q_OBJECT

public:
    // The fields start from the settings (video.connection_type, video.ip, video.port).
    explicit VideoPanel(const ConfigManager &config, QWidget *parent = nullptr);

    // The port setting as a whole number; anything else (text, a real number, out of range) gives 81.
    static int port_setting(const ConfigManager &config);

    // The protocol of each entry is its data ("http", "rtsp").
    QComboBox *type_combo() const { return _type; }
    QLineEdit *ip_edit() const { return _ip; }
    QLineEdit *port_edit() const { return _port; }
    // The last scan's networks, each with its name as data; editable for a hidden network.
    QComboBox *wifi_combo() const { return _wifi; }
    QPushButton *scan_button() const { return _scan; }
    QLineEdit *password_edit() const { return _password; }
    QPushButton *connect_button() const { return _connect; }
    // The captions of the rows, top to bottom: type, IP address, port, network, password.
    const QList<QLabel *> &labels() const { return _labels; }

private:
    QComboBox *_type = nullptr;
    QLineEdit *_ip = nullptr;
    QLineEdit *_port = nullptr;
    QComboBox *_wifi = nullptr;
    QPushButton *_scan = nullptr;
    QLineEdit *_password = nullptr;
    QPushButton *_connect = nullptr;
    QList<QLabel *> _labels;
};
