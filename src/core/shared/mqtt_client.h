// What the broker publisher and the observer seat share about an MQTT connection: the client library's
// one-time set-up, who the station is to the broker (the credentials of the mqtt settings) and the one
// place a libmosquitto client is created and configured. The password comes from a file that must be
// readable by its owner only; it is never logged, written to config.json or put on a command line.
#pragma once

#include "core/shared/reconnect_policy.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

class ConfigManager;
struct mosquitto;

// Initialises libmosquitto once per process; safe from any thread.
void init_mqtt_library();

// The first line of the password file, or nothing with the reason in error: a file that others may read or
// write, or one that cannot be read.
std::optional<QString> read_mqtt_password(const QString &path, QString &error);

// Who the station is to the broker.
struct MqttCredentials
{
    QString username;
    QString password_file;
    QString cafile; // TLS with the broker's certificate checked against it
    // The client's own certificate and its private key (owner-only, as the password file), for a broker
    // that asks for one; only with cafile.
    QString certfile;
    QString keyfile;
};

// mqtt.username, mqtt.password_file, mqtt.cafile, mqtt.certfile and mqtt.keyfile, with their defaults (none).
MqttCredentials read_mqtt_credentials(ConfigManager &config);

// One client's session with a broker.
struct MqttConnection
{
    struct Will
    {
        QByteArray topic;
        QByteArray payload;
        int qos = 0;
        bool retain = false;
    };

    QString host;
    int port = 1883;
    QByteArray client_id;
    MqttCredentials credentials;
    // Seconds between the client's keep-alive messages.
    int keepalive_s = 30;
    // What the broker publishes for this client when it goes away unannounced.
    std::optional<Will> will;
    // The pauses of libmosquitto's own reconnection, for a client whose network runs on its own thread.
    std::optional<ReconnectPolicy> reconnect;
};

struct MqttClientDeleter
{
    void operator()(mosquitto *client) const;
};
using MqttClient = std::unique_ptr<mosquitto, MqttClientDeleter>;

struct MqttClientSetUp
{
    // Configured for the connection, not yet connected; null when it cannot work (see error).
    MqttClient client;
    // Why there is no client: an unreadable or too open password file, an unreadable certificate file, or a
    // client the library would not create.
    QString error;
    // A password goes to a broker that is not on this machine without TLS.
    bool password_in_clear = false;
};

// Creates the client with `userdata` for its callbacks: credentials, TLS, the will, the reconnection pauses
// and no Nagle delay (a frame or an acknowledgement goes out as it comes).
MqttClientSetUp make_mqtt_client(const MqttConnection &connection, void *userdata);
