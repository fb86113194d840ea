// The room's one broker connection: subscribes to every station's state and telemetry under the topic
// prefix, parses each message once on this thread (libmosquitto's loop, a tenth of a second at a time) and
// hands the GUI thread what came in batches: one queued signal while a batch waits, however many messages
// join it. It publishes nothing. A lost broker is tried again after the link's pauses until it is stopped.
#pragma once

#include "core/share/room_model.h"
#include "core/shared/mqtt_client.h"

#include <QMutex>
#include <QString>
#include <QThread>
#include <QVector>

#include <atomic>

class ConfigManager;
struct mosquitto;
struct mosquitto_message;

// Where the room listens: the mqtt settings' broker and topic prefix, and when a station's silence is
// stale (serial.stale_after_ms, as for the station's own link).
struct RoomSettings
{
    QString host = QStringLiteral("127.0.0.1");
    int port = 1883;
    QString topic_prefix = QStringLiteral("groundstation");
    MqttCredentials credentials;
    int stale_after_ms = 1500;
};

RoomSettings read_room_settings(ConfigManager &config);

class RoomClient : public QThread
{
    Q_OBJECT

public:
    // Messages that wait for the GUI thread beyond this are dropped (telemetry only) and counted: a GUI
    // thread that stalls gets the newest states, not an ever longer queue.
    static constexpr int max_waiting = 20000;

    explicit RoomClient(const RoomSettings &settings, QObject *parent = nullptr);
    ~RoomClient() override;

    // Asks the loop to end; it does within a tenth of a second.
    void stop() { _running = false; }

    // Everything that came since the last call, in order.
    QVector<RoomMessage> take_messages();

    // Messages that were not a station's (dropped unread) and telemetry dropped while the GUI fell behind.
    qint64 malformed() const { return _malformed; }
    qint64 overflowed() const { return _overflowed; }

    const RoomSettings settings;

signals:
    // A batch began to wait; the next one is signalled once this one is taken.
    void messages_waiting();
    // The broker accepted the session (true) or it was lost or refused (false, with the reason).
    void connection_changed(bool connected, const QString &detail);

protected:
    void run() override;

private:
    static void _on_connect(mosquitto *, void *self, int rc);
    static void _on_message(mosquitto *, void *self, const mosquitto_message *message);
    void _keep(RoomMessage message);
    // Waits `ms` in short slices; false when stopped meanwhile.
    bool _pause(int ms) const;

    std::atomic<bool> _running { true };
    QByteArray _prefix;
    int _connack = -1;
    QMutex _mutex;
    QVector<RoomMessage> _waiting; // under _mutex
    std::atomic<qint64> _malformed { 0 };
    std::atomic<qint64> _overflowed { 0 };
};
