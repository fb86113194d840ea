/*
 * Runs a remote seat: it signs and publishes control messages to a station's control topic over
 * MQTT, and follows the station's retained state. A Loop thread owns the libmosquitto client and
 * makes a new client for each connection attempt. libmosquitto callbacks run on that thread and
 * hand their work to the GUI thread through queued invocations. Both threads share _client,
 * guarded by _client_mutex, and the atomic _connected; the loop sets and clears them, and _publish
 * reads them. start() must succeed before anything can be published. While holds_control() reports
 * true after a state update, a one-second timer repeats request_control as the holder's
 * keep-alive.
 */
#include "core/share/remote_seat.h"

#include "core/shared/mqtt_client.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <mosquitto.h>

namespace {

// A seat that stops answering is gone for the broker (and its will published) after one and a half times
// this.
constexpr int seat_keepalive_s = 5;
// How long a closing seat waits for its last message to leave.
constexpr int closing_flush_ms = 1000;

} // namespace

// The will payload the broker publishes on the control topic when the seat disappears without
// saying goodbye; seat_gone reads the same shape back.
QByteArray seat_gone_message(const QString &seat)
{
    QJsonObject object;
    object.insert(QStringLiteral("seat"), seat);
    object.insert(QStringLiteral("gone"), true);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<QString> seat_gone(const QByteArray &payload)
{
    // Same size cap as a control message; "gone" must be exactly the boolean true, and the seat
    // name must pass the key-file name rule.
    if (payload.size() > max_control_message_bytes)
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(payload);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue seat = object.value(QLatin1String("seat"));
    if (object.value(QLatin1String("gone")) != QJsonValue(true) || !seat.isString()
        || !valid_seat_name(seat.toString()))
        return std::nullopt;
    return seat.toString();
}

QString seat_counter_path(const QString &app_root, const QString &seat)
{
    // Example: seat "north" gives APP_ROOT/data/seat_north.counter.
    return QDir(app_root).filePath(QStringLiteral("data/seat_%1.counter").arg(seat));
}

// libmosquitto's loop for the seat, on a thread of its own. Each connection gets a new client, so that a
// message queued on a lost one is never delivered late by a reconnect.
class RemoteSeat::Loop : public QThread
{
public:
    explicit Loop(RemoteSeat &seat)
        : _seat(seat)
    {
    }

    std::atomic<bool> running { true };

protected:
    void run() override
    {
        const ReconnectPolicy policy;
        int attempt = 0;
        while (running) {
            // A connection the broker accepted resets the back-off, so the next pause starts again
            // from the first step.
            if (_connect_and_loop())
                attempt = 0;
            for (QElapsedTimer pause; running;) {
                if (!pause.isValid())
                    pause.start();
                if (pause.elapsed() >= policy.pause_ms(attempt + 1))
                    break;
                // Sleeping in 50 ms steps lets running = false end the pause within about 50 ms.
                msleep(50);
            }
            ++attempt;
        }
    }

private:
    // True when the broker took the connection.
    bool _connect_and_loop()
    {
        MqttConnection connection;
        connection.host = _seat._broker.host;
        connection.port = _seat._broker.port;
        // The process id keeps two running copies with the same seat from sharing a client id,
        // which a broker would resolve by dropping one connection.
        connection.client_id = QStringLiteral("groundstation-seat-%1-%2")
                                   .arg(_seat._control.seat)
                                   .arg(QCoreApplication::applicationPid())
                                   .toUtf8();
        connection.credentials = _seat._broker.credentials;
        connection.keepalive_s = seat_keepalive_s;
        // The will goes, at QoS 1 and not retained, to the same control topic the station reads.
        connection.will = MqttConnection::Will { _seat._broker.topic_prefix.toUtf8() + '/'
                + _seat._station.toUtf8() + "/control",
            seat_gone_message(_seat._control.seat), 1, false };
        MqttClientSetUp made = make_mqtt_client(connection, &_seat);
        if (!made.client)
            return false;
        mosquitto *client = made.client.get();
        mosquitto_connect_callback_set(client, &RemoteSeat::_on_connect);
        mosquitto_disconnect_callback_set(client, &RemoteSeat::_on_disconnect);
        mosquitto_message_callback_set(client, &RemoteSeat::_on_message);
        {
            // Published under the mutex so _publish on the GUI thread sees either this client or
            // none.
            QMutexLocker lock(&_seat._client_mutex);
            _seat._client = client;
        }
        bool accepted = false;
        if (mosquitto_connect(
                client, connection.host.toUtf8().constData(), connection.port, connection.keepalive_s)
            == MOSQ_ERR_SUCCESS) {
            // _on_disconnect clears _connected before the loop stops, so `accepted` latches
            // whether _on_connect ever succeeded on this connection.
            while (running && mosquitto_loop(client, 100, 1) == MOSQ_ERR_SUCCESS)
                accepted = accepted || _seat._connected;
            accepted = accepted || _seat._connected;
            // Only a shutdown closes politely; a lost connection just ends, and the broker
            // publishes the will.
            if (!running)
                _close(client);
        }
        {
            QMutexLocker lock(&_seat._client_mutex);
            // Cleared before made.client goes out of scope, so _publish cannot reach a client that
            // is being torn down.
            _seat._client = nullptr;
        }
        // The exchange lets this path or _on_disconnect report the loss exactly once.
        if (_seat._connected.exchange(false))
            QMetaObject::invokeMethod(&_seat, [seat = &_seat] { seat->_on_connected(false); });
        return accepted;
    }

    // A closing seat's last message (its release) leaves before the goodbye, which also keeps its will
    // from being published.
    static void _close(mosquitto *client)
    {
        QElapsedTimer flushing;
        flushing.start();
        // Pending writes, such as the release queued by the destructor, get up to closing_flush_ms
        // to leave. A clean MQTT disconnect then stops the broker from publishing the will, and
        // the extra loop pass sends it.
        while (mosquitto_want_write(client) && flushing.elapsed() < closing_flush_ms
            && mosquitto_loop(client, 50, 1) == MOSQ_ERR_SUCCESS) { }
        mosquitto_disconnect(client);
        mosquitto_loop(client, 50, 1);
    }

    RemoteSeat &_seat;
};

RemoteSeat::RemoteSeat(const SharingSettings &broker, const QString &station, const ControlSettings &control,
    const QString &counter_path, QObject *parent)
    : QObject(parent)
    , _broker(broker)
    , _station(station)
    , _control(control)
    , _counter(counter_path)
{
    _keep_alive_timer = new QTimer(this);
    _keep_alive_timer->setInterval(1000);
    connect(_keep_alive_timer, &QTimer::timeout, this, &RemoteSeat::_keep_alive);
}

RemoteSeat::~RemoteSeat()
{
    if (!_loop)
        return;
    // The release is queued while the loop still runs, so _close can flush it before
    // disconnecting.
    if (_holding)
        release_control();
    _loop->running = false;
    // The loop wakes every tenth of a second, and waits at most a second for its last message.
    _loop->wait(closing_flush_ms + 2000);
    if (_loop->isRunning())
        _loop->setParent(nullptr); // a stuck network call: left to end with the process
    else
        delete _loop;
}

bool RemoteSeat::start()
{
    if (_loop)
        return true;
    // The key is read only when remote control is enabled; any reason for failure is left in
    // _error.
    if (!_control.enabled) {
        _error = QStringLiteral("远程控制未开启 (control.enabled)");
        return false;
    }
    const std::optional<QByteArray> key = read_seat_key(_control.keys_dir, _control.seat, _error);
    if (!key)
        return false;
    _key = *key;
    _loop = new Loop(*this);
    _loop->start();
    return true;
}

bool RemoteSeat::send(Command command)
{
    return _publish(remote_command_name(command));
}

bool RemoteSeat::request_control()
{
    return _publish(QStringLiteral("request_control"));
}

bool RemoteSeat::release_control()
{
    // Stopped first so no keep-alive request follows the release.
    _keep_alive_timer->stop();
    return _publish(QStringLiteral("release_control"));
}

bool RemoteSeat::_publish(const QString &command)
{
    // A message needs a live connection, a session taken from the station's retained state, and a
    // key.
    if (!_connected || _session.isEmpty() || _key.isEmpty())
        return false;
    // The counter is written to disk before signing. If publishing then fails, that counter is
    // skipped, which is harmless because the station only needs each counter larger than the last.
    const std::optional<qint64> counter = _counter.next();
    if (!counter) {
        _error = QStringLiteral("无法保存席位计数器");
        return false;
    }
    const QDateTime now = QDateTime::currentDateTime();
    const QByteArray payload = signed_control_message(_station, _control.seat, _key, _session, *counter,
        control_time_text(now.toMSecsSinceEpoch(), now.offsetFromUtc()), command)
                                   .to_json();
    const QByteArray topic = _broker.topic_prefix.toUtf8() + '/' + _station.toUtf8() + "/control";
    {
        QMutexLocker lock(&_client_mutex);
        // Checked again under the lock because the loop thread may have dropped the client since
        // the first check.
        if (!_client || !_connected)
            return false;
        if (mosquitto_publish(
                _client, nullptr, topic.constData(), int(payload.size()), payload.constData(), 1, false)
            != MOSQ_ERR_SUCCESS)
            return false;
    }
    emit published(command, *counter);
    return true;
}

void RemoteSeat::_keep_alive()
{
    if (_holding)
        _publish(QStringLiteral("request_control"));
    else
        _keep_alive_timer->stop();
}

void RemoteSeat::_on_state(const QByteArray &payload)
{
    // A payload that is not a JSON object yields empty fields; an empty session then blocks
    // _publish until a proper state arrives.
    const QJsonObject object = QJsonDocument::fromJson(payload).object();
    _state = object.value(QLatin1String("state")).toString();
    _pilot = object.value(QLatin1String("pilot")).toString();
    _session = object.value(QLatin1String("session")).toString();
    const bool was_holding = _holding;
    _holding = holds_control();
    // The timer starts only when control is first gained, so a repeated state update does not
    // restart its one-second interval.
    if (_holding && !was_holding)
        _keep_alive_timer->start();
    else if (!_holding)
        _keep_alive_timer->stop();
    emit station_changed(_state, _pilot, _session);
}

void RemoteSeat::_on_connected(bool connected)
{
    if (!connected) {
        // The station will drop this seat's control; the request is not renewed on a new connection.
        _holding = false;
        _keep_alive_timer->stop();
    }
    emit connected_changed(connected);
}

void RemoteSeat::_on_connect(mosquitto *client, void *self, int rc)
{
    auto *seat = static_cast<RemoteSeat *>(self);
    // A refused connection subscribes to nothing; the run loop's back-off handles the retry.
    if (rc != 0)
        return;
    const QByteArray state = seat->_broker.topic_prefix.toUtf8() + '/' + seat->_station.toUtf8() + "/state";
    // Each connection uses a new client, so the state topic is subscribed again on every
    // successful connect.
    mosquitto_subscribe(client, nullptr, state.constData(), 1);
    seat->_connected = true;
    QMetaObject::invokeMethod(seat, [seat] { seat->_on_connected(true); });
}

void RemoteSeat::_on_disconnect(mosquitto *, void *self, int)
{
    auto *seat = static_cast<RemoteSeat *>(self);
    if (seat->_connected.exchange(false))
        QMetaObject::invokeMethod(seat, [seat] { seat->_on_connected(false); });
}

void RemoteSeat::_on_message(mosquitto *, void *self, const mosquitto_message *message)
{
    auto *seat = static_cast<RemoteSeat *>(self);
    // Larger state payloads are dropped unread.
    if (message->payloadlen > 4096)
        return;
    // The payload is copied into a QByteArray here because libmosquitto owns the message buffer
    // only for the length of the callback.
    const QByteArray payload(static_cast<const char *>(message->payload), message->payloadlen);
    QMetaObject::invokeMethod(seat, [seat, payload] { seat->_on_state(payload); });
}
