/*
 * Runs one libmosquitto client on its own thread. run() builds the client, hooks two static
 * callbacks that receive this RoomClient as their user pointer, connects, and turns libmosquitto's
 * loop a tenth of a second at a time, retrying after pauses when the connection fails. Once the
 * broker accepts, _on_connect subscribes to every station's state and telemetry. _on_message
 * parses each message and _keep queues it under the mutex, so the GUI thread can drain the queue
 * with take_messages. _connack is written by the connect callback and read by run(), both inside
 * mosquitto_loop on this thread.
 */
#include "core/share/room_client.h"

#include "core/shared/reconnect_policy.h"
#include "core/shared/utils.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutexLocker>

#include <mosquitto.h>

namespace {

// Two clients in one process share the pid, so this count keeps their client ids apart.
std::atomic<int> clients_made { 0 };

} // namespace

RoomSettings read_room_settings(ConfigManager &config)
{
    RoomSettings s;
    s.host = config.get_text(QStringLiteral("mqtt.host"), s.host);
    s.port = int(config.get_integer("mqtt.port", s.port));
    s.topic_prefix = config.get_text(QStringLiteral("mqtt.topic_prefix"), s.topic_prefix);
    s.credentials = read_mqtt_credentials(config);
    // A zero or negative setting becomes 1 ms.
    s.stale_after_ms = int(
        std::max<qint64>(1, config.get_integer(QStringLiteral("serial.stale_after_ms"), s.stale_after_ms)));
    return s;
}

RoomClient::RoomClient(const RoomSettings &settings_, QObject *parent)
    : QThread(parent)
    , settings(settings_)
    , _prefix(settings_.topic_prefix.toUtf8())
{
}

RoomClient::~RoomClient()
{
    stop();
    wait();
}

QVector<RoomMessage> RoomClient::take_messages()
{
    QMutexLocker lock(&_mutex);
    // Leaves the queue empty, so the next _keep signals again.
    return std::exchange(_waiting, {});
}

void RoomClient::_keep(RoomMessage message)
{
    bool first = false;
    {
        QMutexLocker lock(&_mutex);
        // Only telemetry is dropped at the cap; states are always kept, so each station's newest
        // state still arrives.
        if (_waiting.size() >= max_waiting && message.kind == RoomMessage::Kind::telemetry) {
            ++_overflowed;
            return;
        }
        first = _waiting.isEmpty();
        _waiting.push_back(std::move(message));
    }
    // Emitted outside the lock, and only when the queue goes from empty to non-empty: 500 messages
    // before the GUI takes them give one signal.
    if (first)
        emit messages_waiting();
}

void RoomClient::_on_connect(mosquitto *mosq, void *self, int rc)
{
    auto *client = static_cast<RoomClient *>(self);
    // 0 means accepted and a positive value means refused; run() treats -1 as no answer yet.
    client->_connack = rc;
    if (rc != 0)
        return;
    const QByteArray states = client->_prefix + "/+/state";
    const QByteArray telemetry = client->_prefix + "/+/telemetry";
    mosquitto_subscribe(mosq, nullptr, states.constData(), 1);
    mosquitto_subscribe(mosq, nullptr, telemetry.constData(), 0);
}

void RoomClient::_on_message(mosquitto *, void *self, const mosquitto_message *message)
{
    auto *client = static_cast<RoomClient *>(self);
    // Views over libmosquitto's buffers, with no copy made here; they are valid only during this
    // callback.
    const QByteArray topic = QByteArray::fromRawData(message->topic, int(qstrlen(message->topic)));
    const QByteArray payload
        = QByteArray::fromRawData(static_cast<const char *>(message->payload), message->payloadlen);
    if (std::optional<RoomMessage> parsed = room_message(client->_prefix, topic, payload))
        client->_keep(std::move(*parsed));
    else
        ++client->_malformed;
}

bool RoomClient::_pause(int ms) const
{
    QElapsedTimer waited;
    waited.start();
    // Checks every 50 ms, so stop() cuts a pause short.
    while (_running && waited.elapsed() < ms)
        QThread::msleep(50);
    return _running;
}

void RoomClient::run()
{
    MqttConnection connection;
    connection.host = settings.host;
    connection.port = settings.port;
    // For example, the second client made in process 4321 is groundstation-room-4321-2.
    connection.client_id = QStringLiteral("groundstation-room-%1-%2")
                               .arg(QCoreApplication::applicationPid())
                               .arg(++clients_made)
                               .toUtf8();
    connection.credentials = settings.credentials;
    MqttClientSetUp made = make_mqtt_client(connection, this);
    // A client that cannot be set up is reported once, and the thread ends without retrying.
    if (!made.client) {
        emit connection_changed(false, made.error);
        return;
    }
    mosquitto *mosq = made.client.get();
    mosquitto_connect_callback_set(mosq, &RoomClient::_on_connect);
    mosquitto_message_callback_set(mosq, &RoomClient::_on_message);

    const ReconnectPolicy policy;
    int attempt = 0;
    bool up = false;
    // If this first attempt fails, the loop skips mosquitto_loop and goes straight to the failure
    // path.
    int rc = mosquitto_connect(
        mosq, connection.host.toUtf8().constData(), connection.port, connection.keepalive_s);
    while (_running) {
        if (rc == MOSQ_ERR_SUCCESS)
            rc = mosquitto_loop(mosq, 100, 1);
        QString failure;
        // A loop error takes precedence; otherwise only a positive CONNACK code is a failure, and
        // -1 or 0 is not.
        if (rc != MOSQ_ERR_SUCCESS)
            failure = QString::fromUtf8(mosquitto_strerror(rc));
        else if (_connack > 0)
            failure = QString::fromUtf8(mosquitto_connack_string(_connack));
        if (failure.isEmpty()) {
            // The link counts as up only after an accepting CONNACK, and the pauses then restart
            // from the first.
            if (_connack == 0 && !up) {
                up = true;
                attempt = 0;
                emit connection_changed(
                    true, QStringLiteral("%1:%2").arg(connection.host).arg(connection.port));
            }
            continue;
        }
        // Lost or refused: said once per loss, then tried again after the pauses until stopped.
        if (up || attempt == 0)
            emit connection_changed(false, failure);
        up = false;
        // Forgets the old answer, so a refusal is not reread after reconnecting before a new
        // CONNACK comes.
        _connack = -1;
        // The pause grows with each attempt; false means stop() was called meanwhile.
        if (!_pause(policy.pause_ms(++attempt)))
            break;
        rc = mosquitto_reconnect(mosq);
    }
    if (up)
        mosquitto_disconnect(mosq);
}
