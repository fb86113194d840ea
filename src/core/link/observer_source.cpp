/*
 * Turns an MQTT broker's messages into link data. run() builds the station's telemetry and state
 * topics, connects through libmosquitto and polls its loop in the worker thread until a stop, a
 * failure or an unanswered opening. The connect callback records the broker's answer in _connack
 * and subscribes. The message callback runs inside mosquitto_loop on that same thread, passes each
 * payload through observed_frame or observed_state, and either emits the result or counts a drop.
 * The free parsers bound size and nesting first, then require a JSON object with the expected text
 * fields.
 */
#include "core/link/observer_source.h"

#include "core/shared/mqtt_client.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <mosquitto.h>
#include <nlohmann/json.hpp>

namespace {

// Larger than any message a station publishes; a frame's content is a few dozen characters.
constexpr int largest_message = 4096;
// A raw longer than this drops its message.
constexpr int largest_raw = 512;
// Objects and arrays both count, so {"a":[1]} has depth 2.
constexpr int deepest_nesting = 4;

// Refuses nesting before the parser recurses into it.
bool shallow(const QByteArray &payload)
{
    int depth = 0;
    bool in_string = false;
    // in_string and escaped keep brackets inside string values out of the count: in {"raw":"A{"}
    // only the outer brace counts, and an escaped quote does not end the string.
    bool escaped = false;
    for (const char c : payload) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"')
            in_string = true;
        else if ((c == '{' || c == '[') && ++depth > deepest_nesting)
            return false;
        else if (c == '}' || c == ']')
            --depth;
    }
    return true;
}

std::optional<nlohmann::json> parsed_object(const QByteArray &payload)
{
    // Size is checked first, so neither the scan nor the parser sees more than largest_message
    // bytes.
    if (payload.size() > largest_message || !shallow(payload))
        return std::nullopt;
    // With no callback and exceptions off, malformed JSON yields a discarded value instead of
    // throwing.
    nlohmann::json message = nlohmann::json::parse(payload.begin(), payload.end(), nullptr, false);
    // Valid JSON that is not an object, such as an array or a number, is refused too.
    if (message.is_discarded() || !message.is_object())
        return std::nullopt;
    return message;
}

} // namespace

std::optional<QByteArray> observed_frame(const QByteArray &payload)
{
    const std::optional<nlohmann::json> message = parsed_object(payload);
    if (!message)
        return std::nullopt;
    const auto raw = message->find("raw");
    // A raw that is missing or is not text, for example a number, drops the message.
    if (raw == message->end() || !raw->is_string())
        return std::nullopt;
    const QByteArray content = QByteArray::fromStdString(raw->get<std::string>());
    // One frame's content: no frame marks, no line ends, nothing a second frame could hide in.
    if (content.isEmpty() || content.size() > largest_raw || content.contains('{') || content.contains('}')
        || content.contains('$') || content.contains('\n') || content.contains('\r')
        || content.contains('\0'))
        return std::nullopt;
    // Wrapped the way a port carries it: raw "A1:2:3:4" becomes "{A1:2:3:4}$", which the flight
    // link's frame parser finds as one frame.
    return '{' + content + "}$";
}

std::optional<QString> observed_state(const QByteArray &payload)
{
    std::optional<ObservedState> observed = observed_station_state(payload);
    if (!observed)
        return std::nullopt;
    // Only the name is passed on; the pilot is read but not used here.
    return std::move(observed->state);
}

std::optional<ObservedState> observed_station_state(const QByteArray &payload)
{
    const std::optional<nlohmann::json> message = parsed_object(payload);
    if (!message)
        return std::nullopt;
    const auto state = message->find("state");
    if (state == message->end() || !state->is_string())
        return std::nullopt;
    ObservedState observed;
    // Long texts are cut rather than refused: the state keeps 32 characters and the pilot 64.
    observed.state = QString::fromStdString(state->get<std::string>()).left(32);
    const auto pilot = message->find("pilot");
    if (pilot != message->end() && pilot->is_string())
        observed.pilot = QString::fromStdString(pilot->get<std::string>()).left(64);
    return observed;
}

MqttObserverSource::MqttObserverSource(
    const LinkAddress &address, const LinkSettings &settings, QObject *parent)
    : LinkSource(address.text, parent)
    , _address(address)
    , _settings(settings)
{
}

MqttObserverSource::~MqttObserverSource()
{
    stop();
    wait();
}

void MqttObserverSource::_on_connect(mosquitto *mosq, void *self, int rc)
{
    auto *transport = static_cast<MqttObserverSource *>(self);
    transport->_connack = rc;
    if (rc != 0)
        return;
    // Telemetry uses QoS 0 and state uses QoS 1, so a state change arrives at least once while a
    // telemetry frame may be lost.
    mosquitto_subscribe(mosq, nullptr, transport->_telemetry_topic.constData(), 0);
    mosquitto_subscribe(mosq, nullptr, transport->_state_topic.constData(), 1);
}

void MqttObserverSource::_on_message(mosquitto *, void *self, const mosquitto_message *message)
{
    auto *transport = static_cast<MqttObserverSource *>(self);
    // The payload is copied by its length, so it need not end in a zero byte.
    const QByteArray payload(static_cast<const char *>(message->payload), message->payloadlen);
    const QByteArray topic(message->topic);
    // Messages on any other topic are ignored and not counted.
    if (topic == transport->_telemetry_topic) {
        if (const std::optional<QByteArray> frame = observed_frame(payload))
            emit transport->data_received(*frame);
        else
            ++transport->_dropped;
    } else if (topic == transport->_state_topic) {
        if (const std::optional<QString> state = observed_state(payload))
            emit transport->remote_state(*state);
        else
            ++transport->_dropped;
    }
}

void MqttObserverSource::run()
{
    const QString prefix = _settings.mqtt_topic_prefix + '/' + _address.station + '/';
    _telemetry_topic = (prefix + QStringLiteral("telemetry")).toUtf8();
    _state_topic = (prefix + QStringLiteral("state")).toUtf8();

    QString failure;
    MqttClient mosq;
    MqttConnection connection;
    connection.host = _address.host;
    connection.port = _address.port;
    // The process id keeps two observers on one machine from sharing a client id.
    connection.client_id
        = QStringLiteral("groundstation-observer-%1").arg(QCoreApplication::applicationPid()).toUtf8();
    // The same owner-only password rule as the publisher's: a password others can read is not sent.
    connection.credentials = _settings.mqtt_credentials;
    // A stop that comes before the run creates no client, and the loop below never starts.
    if (is_running) {
        MqttClientSetUp made = make_mqtt_client(connection, this);
        mosq = std::move(made.client);
        failure = made.error;
    }
    if (mosq) {
        mosquitto_connect_callback_set(mosq.get(), &MqttObserverSource::_on_connect);
        mosquitto_message_callback_set(mosq.get(), &MqttObserverSource::_on_message);
        const int rc = mosquitto_connect(
            mosq.get(), connection.host.toUtf8().constData(), connection.port, connection.keepalive_s);
        if (rc != MOSQ_ERR_SUCCESS)
            failure = QString::fromUtf8(mosquitto_strerror(rc));
    }
    // Up once the broker accepted the session; a broker that takes the connection and never answers is
    // given as long as a network peer is.
    bool announced = false;
    QElapsedTimer opening;
    opening.start();
    while (mosq && failure.isEmpty() && is_running) {
        // The time limit applies only until the broker accepts; once announced, the loop runs with
        // no limit.
        if (!announced && opening.elapsed() > _settings.connect_timeout_ms) {
            failure = QStringLiteral("Connection timed out");
            break;
        }
        // Each pass waits up to 100 ms, so a stop is seen within about a tenth of a second; the
        // callbacks run inside this call.
        const int rc = mosquitto_loop(mosq.get(), 100, 1);
        if (rc != MOSQ_ERR_SUCCESS) {
            failure = QString::fromUtf8(mosquitto_strerror(rc));
            break;
        }
        // _connack stays -1 until the broker answers. A value above zero is a refusal, and zero is
        // an acceptance, announced once.
        if (_connack > 0) {
            failure = QString::fromUtf8(mosquitto_connack_string(_connack));
            break;
        }
        if (_connack == 0 && !announced) {
            announced = true;
            emit connection_status(true, QStringLiteral("已连接到 ") + port);
        }
    }
    if (!failure.isEmpty()) {
        // Before acceptance a failure is reported as a failed connection; after it, as a network
        // error.
        if (!announced)
            emit connection_status(false, QStringLiteral("连接失败: ") + failure);
        emit error_occurred(announced ? QStringLiteral("网络连接错误: ") + failure : failure);
    }
    if (mosq) {
        mosquitto_disconnect(mosq.get());
        mosq.reset();
    }
    // The run ends the way a transport's does: not running, then disconnected.
    is_running = false;
    emit connection_status(false, QStringLiteral("连接已断开"));
}
