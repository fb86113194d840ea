// Shares the flight through an MQTT broker: every received frame on PREFIX/STATION/telemetry (QoS 0), every
// command on .../command (QoS 1) and the link's state on .../state (QoS 1, retained; once a second while a
// link exists; the connection's last will sets it to offline). libmosquitto's network loop runs on a small
// sender thread that also writes the queued messages, so nothing here blocks the GUI thread or the link.
// While the broker is away the newest telemetry waits in a bounded queue (the oldest is dropped and counted);
// commands and the last state are kept.
#pragma once

#include "core/link/protocol.h"
#include "core/shared/mqtt_client.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <deque>
#include <functional>
#include <optional>

class ConfigManager;
class ControlInbox;
class FlightLink;
class Logger;
class QTimer;
struct mosquitto;

// The mqtt settings.
struct SharingSettings
{
    bool enabled = false;
    QString host = QStringLiteral("127.0.0.1");
    int port = 1883;
    QString topic_prefix = QStringLiteral("groundstation");
    QString station; // default: this computer's name
    MqttCredentials credentials;

    QString topic(const QString &leaf) const { return topic_prefix + '/' + station + '/' + leaf; }
};

// Reads mqtt.* with their defaults.
SharingSettings read_sharing_settings(ConfigManager &config);

// The JSON of one received frame: time (ISO 8601, milliseconds, offset from UTC), seconds since the link
// came up, kind, the fields of that kind, and the frame's content as received (raw).
QByteArray telemetry_message(
    const TelemetryFrame &frame, qint64 wall_ms, double seconds, int utc_offset_seconds);
// A remote seat's command carries its name in "seat"; the operator's has no such field.
QByteArray command_message(const QString &command, const QByteArray &bytes, qint64 wall_ms, double seconds,
    int utc_offset_seconds, const QString &seat = QString());

class TelemetryPublisher : public QObject
{
    Q_OBJECT

public:
    enum class Sharing
    {
        off,
        connected,
        reconnecting,
    };

    // Telemetry messages kept while the broker is away; older ones are dropped.
    static constexpr int telemetry_backlog = 2000;

    TelemetryPublisher(
        const SharingSettings &settings, FlightLink &link, Logger &logger, QObject *parent = nullptr);
    ~TelemetryPublisher() override;

    // Starts the connection (the broker may be absent: it is tried again after 1, 2, 4, then 5 s).
    // False, with the reason logged, when the settings cannot work (an unreadable or too open password
    // file, a missing certificate file).
    bool start();
    // Publishes the offline state, disconnects and ends both threads.
    void stop();

    // Before start(): the station's control messages (PREFIX/STATION/control, QoS 1) go to `inbox`, checked
    // on the sender thread. Without it the station subscribes to nothing.
    void set_control_inbox(ControlInbox *inbox) { _inbox = inbox; }
    // Before start(): the state names who commands the aircraft ("pilot": "local", a seat, or null when
    // `pilot` gives an empty text) and the station's control session (null when empty).
    void set_pilot_state(std::function<QString()> pilot, const QString &session);
    // The state again at once (the pilot changed).
    void publish_state() { _publish_state(); }

    Sharing sharing() const { return _sharing; }
    // Telemetry messages dropped since the start.
    qint64 dropped() const { return _dropped_total; }

    const SharingSettings settings;

signals:
    void sharing_changed(TelemetryPublisher::Sharing sharing);

private:
    struct Message
    {
        QByteArray topic;
        QByteArray payload;
        int qos = 0;
        bool retain = false;
    };
    class Sender;

    void _on_frame(const TelemetryFrame &frame);
    void _on_command(const QString &text, const QByteArray &bytes, const QString &seat);
    void _publish_state();
    void _on_broker(bool connected);
    void _enqueue_telemetry(Message message);
    void _wake_sender();
    void _enqueue(Message message);
    bool _take(std::deque<Message> &out);
    void _send_pending();

    static void _on_connect(mosquitto *, void *self, int rc);
    static void _on_disconnect(mosquitto *, void *self, int rc);
    static void _on_message(mosquitto *, void *self, const struct mosquitto_message *message);

    FlightLink &_link;
    Logger &_logger;
    ControlInbox *_inbox = nullptr;
    QByteArray _control_topic;
    std::function<QString()> _pilot;
    QString _session;
    mosquitto *_mosq = nullptr;
    Sender *_sender = nullptr;
    QTimer *_state_timer = nullptr;
    QElapsedTimer _since_up;
    int _utc_offset = 0;
    Sharing _sharing = Sharing::off;
    bool _ever_connected = false;

    QMutex _mutex;
    std::deque<Message> _telemetry;
    std::deque<Message> _commands;
    std::optional<Message> _state;
    QByteArray _telemetry_topic;
    std::atomic<bool> _broker_up { false };
    std::atomic<bool> _stopping { false };
    qint64 _dropped_outage = 0; // under _mutex
    std::atomic<qint64> _dropped_total { 0 };
};

Q_DECLARE_METATYPE(TelemetryPublisher::Sharing)
