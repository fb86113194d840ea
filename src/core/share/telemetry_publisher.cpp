#include "core/share/telemetry_publisher.h"

#include "core/link/flight_link.h"
#include "core/shared/hex_text.h"
#include "core/shared/mqtt_client.h"
#include "core/shared/utils.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QSysInfo>
#include <QTimer>

#include <mosquitto.h>
#include <nlohmann/json.hpp>

namespace {

using ordered_json = nlohmann::ordered_json;

std::string utf8(const QString &text)
{
    return text.toUtf8().toStdString();
}

QByteArray dump(const ordered_json &message)
{
    return QByteArray::fromStdString(message.dump());
}

ordered_json stamped(qint64 wall_ms, double seconds, int utc_offset_seconds)
{
    ordered_json message;
    message["time"] = utf8(QDateTime::fromMSecsSinceEpoch(wall_ms, Qt::OffsetFromUTC, utc_offset_seconds)
                               .toString(Qt::ISODateWithMs));
    message["seconds"] = std::round(seconds * 1000.0) / 1000.0;
    return message;
}

const char *state_name(FlightLink::State state)
{
    switch (state) {
    case FlightLink::State::idle:
        return "idle";
    case FlightLink::State::opening:
        return "opening";
    case FlightLink::State::connected:
        return "connected";
    case FlightLink::State::reconnecting:
        return "reconnecting";
    }
    return "idle";
}

} // namespace

SharingSettings read_sharing_settings(ConfigManager &config)
{
    SharingSettings s;
    s.enabled = config.get_flag(QStringLiteral("mqtt.enabled"), false);
    s.host = config.get_text(QStringLiteral("mqtt.host"), s.host);
    s.port = int(config.get_integer("mqtt.port", s.port));
    s.topic_prefix = config.get_text(QStringLiteral("mqtt.topic_prefix"), s.topic_prefix);
    s.station = config.get_text(QStringLiteral("mqtt.station"), QSysInfo::machineHostName());
    s.credentials = read_mqtt_credentials(config);
    return s;
}

QByteArray telemetry_message(const TelemetryFrame &f, qint64 wall_ms, double seconds, int utc_offset_seconds)
{
    ordered_json message = stamped(wall_ms, seconds, utc_offset_seconds);
    message["kind"] = utf8(frame_kind_name(f.kind));
    switch (f.kind) {
    case FrameKind::attitude:
        message["roll"] = f.roll;
        message["pitch"] = f.pitch;
        message["yaw"] = f.yaw;
        break;
    case FrameKind::status:
        message["yaw"] = f.yaw_deg;
        message["battery"] = f.battery_percent;
        message["m3"] = f.m3;
        message["m1"] = f.m1;
        break;
    case FrameKind::power:
        message["current"] = f.current;
        message["voltage"] = f.voltage;
        message["lost"] = f.lost_flag;
        break;
    case FrameKind::unknown:
        break;
    }
    message["raw"] = utf8(f.raw);
    return dump(message);
}

QByteArray command_message(
    const QString &command, const QByteArray &bytes, qint64 wall_ms, double seconds, int utc_offset_seconds)
{
    ordered_json message = stamped(wall_ms, seconds, utc_offset_seconds);
    message["command"] = utf8(command);
    message["raw"] = utf8(bytes_to_hex_text(bytes));
    return dump(message);
}

// Hands queued messages to libmosquitto while the broker is there.
class TelemetryPublisher::Sender : public QThread
{
public:
    explicit Sender(TelemetryPublisher &owner)
        : _owner(owner)
    {
        setObjectName(QStringLiteral("MqttSender"));
    }

protected:
    void run() override { _owner._send_pending(); }

private:
    TelemetryPublisher &_owner;
};

TelemetryPublisher::TelemetryPublisher(
    const SharingSettings &settings_, FlightLink &link, Logger &logger, QObject *parent)
    : QObject(parent)
    , settings(settings_)
    , _link(link)
    , _logger(logger)
{
    qRegisterMetaType<TelemetryPublisher::Sharing>();
    _utc_offset = QDateTime::currentDateTime().offsetFromUtc();
}

TelemetryPublisher::~TelemetryPublisher()
{
    stop();
    if (_mosq)
        mosquitto_destroy(_mosq);
}

bool TelemetryPublisher::start()
{
    _telemetry_topic = settings.topic(QStringLiteral("telemetry")).toUtf8();

    MqttConnection connection;
    connection.host = settings.host;
    connection.port = settings.port;
    connection.client_id = QStringLiteral("groundstation-%1-%2")
                               .arg(settings.station)
                               .arg(QCoreApplication::applicationPid())
                               .toUtf8();
    connection.credentials = settings.credentials;
    connection.will = MqttConnection::Will { settings.topic(QStringLiteral("state")).toUtf8(),
        R"({"state": "offline"})", 1, true };
    connection.reconnect = FlightLink::reconnect_policy;
    MqttClientSetUp made = make_mqtt_client(connection, this);
    if (!made.client) {
        _logger.error(QStringLiteral("共享: ") + made.error);
        return false;
    }
    if (made.password_in_clear)
        _logger.warning(
            QStringLiteral("共享: 密码将以明文发送到 %1 (未设置 mqtt.cafile)").arg(settings.host));
    _mosq = made.client.release();
    mosquitto_connect_callback_set(_mosq, &TelemetryPublisher::_on_connect);
    mosquitto_disconnect_callback_set(_mosq, &TelemetryPublisher::_on_disconnect);

    connect(&_link.telemetry(), &Telemetry::frame_received, this, &TelemetryPublisher::_on_frame);
    connect(&_link, &FlightLink::command_sent, this, &TelemetryPublisher::_on_command);
    connect(&_link, &FlightLink::connection_status, this, [this] {
        if (_link.state() == FlightLink::State::connected && !_since_up.isValid())
            _since_up.start();
        if (_link.state() == FlightLink::State::idle)
            _since_up.invalidate();
        _publish_state();
    });
    connect(&_link.telemetry(), &Telemetry::stale_changed, this, &TelemetryPublisher::_publish_state);
    _state_timer = new QTimer(this);
    connect(_state_timer, &QTimer::timeout, this, [this] {
        if (_link.state() != FlightLink::State::idle)
            _publish_state();
    });
    _state_timer->start(1000);

    _sender = new Sender(*this);
    _sender->start();
    // An absent broker is tried again by the client's own loop.
    mosquitto_connect_async(_mosq, settings.host.toUtf8().constData(), settings.port, connection.keepalive_s);
    mosquitto_loop_start(_mosq);
    _logger.info(QStringLiteral("共享: 发布到 %1:%2，主题 %3/")
                     .arg(settings.host)
                     .arg(settings.port)
                     .arg(settings.topic_prefix + '/' + settings.station));
    _publish_state();
    _sharing = Sharing::reconnecting;
    emit sharing_changed(_sharing);
    return true;
}

void TelemetryPublisher::stop()
{
    if (!_mosq || _stopping.exchange(true))
        return;
    disconnect(&_link, nullptr, this, nullptr);
    disconnect(&_link.telemetry(), nullptr, this, nullptr);
    if (_state_timer)
        _state_timer->stop();
    {
        QMutexLocker lock(&_mutex);
        _wake.wakeAll();
    }
    if (_sender) {
        _sender->wait();
        delete _sender;
        _sender = nullptr;
    }
    if (_broker_up) {
        const QByteArray offline = R"({"state": "offline"})";
        mosquitto_publish(_mosq, nullptr, settings.topic(QStringLiteral("state")).toUtf8().constData(),
            offline.size(), offline.constData(), 1, true);
    }
    mosquitto_disconnect(_mosq);
    mosquitto_loop_stop(_mosq, false);
    _sharing = Sharing::off;
}

void TelemetryPublisher::_on_frame(const TelemetryFrame &frame)
{
    // Only the frames of an open link are the flight of now.
    if (_link.state() != FlightLink::State::connected)
        return;
    const double seconds = _since_up.isValid() ? double(_since_up.nsecsElapsed()) / 1e9 : 0.0;
    _enqueue_telemetry({ _telemetry_topic,
        telemetry_message(frame, QDateTime::currentMSecsSinceEpoch(), seconds, _utc_offset), 0, false });
}

void TelemetryPublisher::_on_command(const QString &text, const QByteArray &bytes)
{
    const double seconds = _since_up.isValid() ? double(_since_up.nsecsElapsed()) / 1e9 : 0.0;
    _enqueue({ settings.topic(QStringLiteral("command")).toUtf8(),
        command_message(text, bytes, QDateTime::currentMSecsSinceEpoch(), seconds, _utc_offset), 1, false });
}

void TelemetryPublisher::_publish_state()
{
    const Telemetry::Health health = _link.telemetry().health();
    ordered_json message;
    message["state"] = state_name(_link.state());
    message["port"] = utf8(_link.port());
    message["stale"] = health.stale;
    message["frames_per_second"] = health.frames_per_second;
    QMutexLocker lock(&_mutex);
    // Only the newest state matters.
    _state = Message { settings.topic(QStringLiteral("state")).toUtf8(), dump(message), 1, true };
    _wake_sender();
}

void TelemetryPublisher::_enqueue_telemetry(Message message)
{
    _pending_telemetry.push_back(std::move(message));
    if (_pending_telemetry.size() == 1)
        QMetaObject::invokeMethod(this, &TelemetryPublisher::_hand_over_telemetry, Qt::QueuedConnection);
}

void TelemetryPublisher::_hand_over_telemetry()
{
    if (_stopping)
        return;
    QMutexLocker lock(&_mutex);
    for (Message &message : _pending_telemetry) {
        if (int(_telemetry.size()) >= telemetry_backlog) {
            _telemetry.pop_front();
            ++_dropped_outage;
            ++_dropped_total;
        }
        _telemetry.push_back(std::move(message));
    }
    _pending_telemetry.clear();
    _wake_sender();
}

void TelemetryPublisher::_enqueue(Message message)
{
    QMutexLocker lock(&_mutex);
    _commands.push_back(std::move(message));
    _wake_sender();
}

// Under _mutex. A sender that is busy takes the new messages when its batch is done.
void TelemetryPublisher::_wake_sender()
{
    if (_sender_idle)
        _wake.wakeOne();
}

// Sender thread.
void TelemetryPublisher::_send_pending()
{
    QMutexLocker lock(&_mutex);
    while (!_stopping) {
        if (!_broker_up || (_telemetry.empty() && _commands.empty() && !_state)) {
            _sender_idle = true;
            _wake.wait(&_mutex, 1000);
            _sender_idle = false;
            continue;
        }
        std::deque<Message> batch;
        if (_state)
            batch.push_back(*std::exchange(_state, std::nullopt));
        batch.insert(batch.end(), std::make_move_iterator(_commands.begin()),
            std::make_move_iterator(_commands.end()));
        _commands.clear();
        const std::size_t kept = batch.size();
        batch.insert(batch.end(), std::make_move_iterator(_telemetry.begin()),
            std::make_move_iterator(_telemetry.end()));
        _telemetry.clear();
        lock.unlock();
        std::size_t sent = 0;
        for (; sent < batch.size(); ++sent) {
            const Message &m = batch[sent];
            if (mosquitto_publish(_mosq, nullptr, m.topic.constData(), int(m.payload.size()),
                    m.payload.constData(), m.qos, m.retain)
                != MOSQ_ERR_SUCCESS)
                break;
        }
        lock.relock();
        // The broker went away meanwhile: what was not handed over waits, commands and state first.
        for (std::size_t i = batch.size(); i-- > sent;) {
            if (i < kept) {
                if (batch[i].retain && _state)
                    continue; // a newer state came meanwhile
                if (batch[i].retain)
                    _state = std::move(batch[i]);
                else
                    _commands.push_front(std::move(batch[i]));
            } else if (int(_telemetry.size()) < telemetry_backlog) {
                _telemetry.push_front(std::move(batch[i]));
            } else {
                ++_dropped_outage;
                ++_dropped_total;
            }
        }
    }
}

void TelemetryPublisher::_on_connect(mosquitto *, void *self, int rc)
{
    auto *publisher = static_cast<TelemetryPublisher *>(self);
    if (rc != 0)
        return;
    {
        QMutexLocker lock(&publisher->_mutex);
        publisher->_broker_up = true;
        publisher->_wake.wakeAll();
    }
    QMetaObject::invokeMethod(
        publisher, [publisher] { publisher->_on_broker(true); }, Qt::QueuedConnection);
}

void TelemetryPublisher::_on_disconnect(mosquitto *, void *self, int)
{
    auto *publisher = static_cast<TelemetryPublisher *>(self);
    publisher->_broker_up = false;
    if (!publisher->_stopping)
        QMetaObject::invokeMethod(
            publisher, [publisher] { publisher->_on_broker(false); }, Qt::QueuedConnection);
}

void TelemetryPublisher::_on_broker(bool connected)
{
    if (_stopping)
        return;
    if (connected) {
        qint64 dropped = 0;
        {
            QMutexLocker lock(&_mutex);
            dropped = std::exchange(_dropped_outage, 0);
        }
        if (_ever_connected)
            _logger.info(QStringLiteral("共享: 已重新连接到代理"));
        else
            _logger.info(QStringLiteral("共享: 已连接到代理"));
        if (dropped > 0)
            _logger.warning(QStringLiteral("共享: 代理中断期间丢弃 %1 条遥测").arg(dropped));
        _ever_connected = true;
        // The will may have marked the station offline while it was away.
        _publish_state();
    } else if (_sharing == Sharing::connected) {
        _logger.warning(QStringLiteral("共享: 与代理的连接中断，正在重连"));
    }
    const Sharing sharing = connected ? Sharing::connected : Sharing::reconnecting;
    if (sharing != _sharing) {
        _sharing = sharing;
        emit sharing_changed(_sharing);
    }
}
