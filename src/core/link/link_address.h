// What the operator typed into the port box, read as a link address: a serial port's name, or a network
// transport's address (tcp://HOST:PORT, udp://HOST:PORT[?local=PORT], mqtt://HOST[:PORT]/STATION).
#pragma once

#include "core/shared/mqtt_client.h"

#include <QString>

#include <optional>

class ConfigManager;

struct LinkAddress
{
    enum class Kind
    {
        serial,
        tcp,
        udp,
        mqtt,
    };

    Kind kind = Kind::serial;
    // As typed: the serial port's name, or the whole address.
    QString text;
    QString host;
    quint16 port = 0;
    // udp: the local port to bind (?local=PORT), or 0 for any.
    quint16 local_port = 0;
    // mqtt: the observed station's name.
    QString station;

    bool is_network() const { return kind != Kind::serial; }

    // Anything without one of the schemes is a serial port's name. An address with a scheme that is not
    // well formed gives nothing, and `error` says what is wrong with it.
    static std::optional<LinkAddress> parse(const QString &text, QString *error = nullptr);
};

// The link's settings, handed to the flight link as a plain value when it connects.
struct LinkSettings
{
    int baudrate = 230400;
    // No complete frame for this long marks the telemetry stale.
    int stale_after_ms = 1500;
    // A link that ends by itself is opened again.
    bool auto_reconnect = true;
    // How long a network transport waits for its peer to accept the connection.
    int connect_timeout_ms = 5000;
    // The observer seat's broker session: the topic prefix and the credentials of the mqtt settings.
    QString mqtt_topic_prefix = QStringLiteral("groundstation");
    MqttCredentials mqtt_credentials;
};

// serial.baudrate, serial.stale_after_ms and serial.auto_reconnect, and the mqtt topic prefix and
// credentials, with their defaults.
LinkSettings read_link_settings(ConfigManager &config);
