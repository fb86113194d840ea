#include "core/share/telemetry_publisher.h"

#include "core/link/flight_link.h"
#include "core/share/control_inbox.h"
#include "core/shared/hex_text.h"
#include "core/shared/mqtt_client.h"
#include "core/shared/utils.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QSysInfo>
#include <QTimer>

#include <mosquitto.h>
#include <nlohmann/json.hpp>

#ifdef Q_OS_LINUX
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

#include <cerrno>
#include <cmath>
#include <limits>
#include <memory>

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

// The broker's readers parse these messages; they are written straight into one buffer (a JSON tree per
// frame cost more than the rest of the publisher) with exactly the text nlohmann::json's dump() gives:
// the same key order, number forms and escapes.

// ISO 8601 with milliseconds and the offset, as QDateTime writes it. Formatting a date costs several
// microseconds, so the text of the current second is kept and only its milliseconds are replaced.
void append_time(QByteArray &out, qint64 wall_ms, int utc_offset_seconds)
{
    struct Second
    {
        qint64 start_ms = std::numeric_limits<qint64>::min();
        int offset = 0;
        QByteArray text; // at .000
        int millis_at = -1; // where the three digits of the milliseconds stand, or -1
    };
    thread_local Second second;
    const qint64 into = ((wall_ms % 1000) + 1000) % 1000;
    const qint64 start_ms = wall_ms - into;
    if (second.start_ms != start_ms || second.offset != utc_offset_seconds) {
        second.start_ms = start_ms;
        second.offset = utc_offset_seconds;
        second.text = QDateTime::fromMSecsSinceEpoch(start_ms, Qt::OffsetFromUTC, utc_offset_seconds)
                          .toString(Qt::ISODateWithMs)
                          .toUtf8();
        const int dot = second.text.indexOf(".000");
        second.millis_at = dot < 0 ? -1 : dot + 1;
    }
    if (second.millis_at < 0) {
        out += QDateTime::fromMSecsSinceEpoch(wall_ms, Qt::OffsetFromUTC, utc_offset_seconds)
                   .toString(Qt::ISODateWithMs)
                   .toUtf8();
        return;
    }
    const int at = out.size() + second.millis_at;
    out += second.text;
    out[at] = char('0' + into / 100);
    out[at + 1] = char('0' + into / 10 % 10);
    out[at + 2] = char('0' + into % 10);
}

// A JSON string of UTF-8 text: nlohmann's escapes (the short ones, \u00xx in lower case for the other
// control characters), everything else as it is.
void append_string(QByteArray &out, const QByteArray &utf8)
{
    out += '"';
    int plain_from = 0;
    for (int i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        out.append(utf8.constData() + plain_from, i - plain_from);
        plain_from = i + 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default: {
            static const char hex[] = "0123456789abcdef";
            const char escaped[] = { '\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xf] };
            out.append(escaped, sizeof escaped);
        }
        }
    }
    out.append(utf8.constData() + plain_from, utf8.size() - plain_from);
    out += '"';
}

// Floating-point numbers in nlohmann's own form (shortest round trip, ".0" on whole numbers, null for
// NaN and infinity): written by nlohmann itself, value by value.
void append_real(QByteArray &out, const char *key, double value)
{
    out += ",\"";
    out += key;
    out += "\":";
    out += ordered_json(value).dump().c_str();
}

void append_integer(QByteArray &out, const char *key, qint64 value)
{
    out += ",\"";
    out += key;
    out += "\":";
    out += QByteArray::number(value);
}

// {"time":...,"seconds":... : the start of every message but the state.
void open_stamped(QByteArray &out, qint64 wall_ms, double seconds, int utc_offset_seconds)
{
    out += R"({"time":")";
    append_time(out, wall_ms, utc_offset_seconds);
    out += '"';
    append_real(out, "seconds", std::round(seconds * 1000.0) / 1000.0);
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

// Linux's TCP_CORK on a socket for the lifetime of this object; nothing elsewhere or without a socket.
class Cork
{
public:
    explicit Cork(int socket)
        : _socket(socket)
    {
        _set(1);
    }
    ~Cork() { _set(0); }
    Cork(const Cork &) = delete;
    Cork &operator=(const Cork &) = delete;

private:
    void _set(int on) const
    {
#ifdef TCP_CORK
        if (_socket >= 0)
            ::setsockopt(_socket, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
#else
        Q_UNUSED(on)
#endif
    }
    const int _socket;
};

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
    QByteArray out;
    out.reserve(160 + f.raw.size());
    open_stamped(out, wall_ms, seconds, utc_offset_seconds);
    out += R"(,"kind":")";
    out += frame_kind_name(f.kind).toLatin1();
    out += '"';
    switch (f.kind) {
    case FrameKind::attitude:
        append_integer(out, "roll", f.roll);
        append_integer(out, "pitch", f.pitch);
        append_integer(out, "yaw", f.yaw);
        break;
    case FrameKind::status:
        append_integer(out, "yaw", f.yaw_deg);
        append_integer(out, "battery", f.battery_percent);
        append_integer(out, "m3", f.m3);
        append_integer(out, "m1", f.m1);
        break;
    case FrameKind::power:
        append_real(out, "current", f.current);
        append_real(out, "voltage", f.voltage);
        append_integer(out, "lost", f.lost_flag);
        break;
    case FrameKind::unknown:
        break;
    }
    out += R"(,"raw":)";
    append_string(out, f.raw.toUtf8());
    out += '}';
    return out;
}

QByteArray command_message(const QString &command, const QByteArray &bytes, qint64 wall_ms, double seconds,
    int utc_offset_seconds, const QString &seat)
{
    QByteArray out;
    open_stamped(out, wall_ms, seconds, utc_offset_seconds);
    out += R"(,"command":)";
    append_string(out, command.toUtf8());
    out += R"(,"raw":)";
    append_string(out, bytes_to_hex_text(bytes).toUtf8());
    if (!seat.isEmpty()) {
        out += R"(,"seat":)";
        append_string(out, seat.toUtf8());
    }
    out += '}';
    return out;
}

// libmosquitto's network loop, on a thread of its own under Qt's event loop: the socket's readiness, the
// keep-alive check once a second, the pauses between connection attempts, and a wake-up when messages wait.
// The thread that takes a message from the queue also writes it to the socket: one thread woken per batch,
// where libmosquitto's own loop thread was woken again for every message.
class TelemetryPublisher::Sender : public QThread
{
public:
    explicit Sender(TelemetryPublisher &owner)
        : _owner(owner)
        , _mosq(owner._mosq)
    {
        setObjectName(QStringLiteral("MqttSender"));
        _context.moveToThread(this);
    }

    // Any thread: the queues are looked at soon (one wake-up waits at most).
    void wake()
    {
        if (!_wake_posted.exchange(true))
            QMetaObject::invokeMethod(
                &_context, [this] { _on_woken(); }, Qt::QueuedConnection);
    }

protected:
    void run() override
    {
        QTimer keepalive;
        connect(&keepalive, &QTimer::timeout, &_context, [this] { _after(mosquitto_loop_misc(_mosq)); });
        keepalive.start(1000);
        QTimer retry;
        retry.setSingleShot(true);
        connect(&retry, &QTimer::timeout, &_context, [this] { _reconnect(); });
        _retry = &retry;
        QTimer batch;
        batch.setSingleShot(true);
        batch.setTimerType(Qt::PreciseTimer);
        connect(&batch, &QTimer::timeout, &_context, [this] { _on_woken(); });
        _batch_timer = &batch;
        _reconnects = 0;
        // The first attempt was made by start(); without a socket it failed.
        _after(MOSQ_ERR_SUCCESS);
        exec();
        _readable.reset();
        _writable.reset();
        _retry = nullptr;
        _batch_timer = nullptr;
    }

private:
    static constexpr qint64 batch_interval_ms = 10;

    // Messages go out at most every batch_interval_ms: a frame that comes later than that after the last
    // batch (any frame at 50 Hz) goes at once; at thousands of frames a second they go ten or so together,
    // in one TCP segment instead of one each.
    void _on_woken()
    {
        const qint64 since = _last_batch.isValid() ? _last_batch.elapsed() : batch_interval_ms;
        if (since < batch_interval_ms) {
            // Wake-ups meanwhile are not posted: this one stays pending until the batch goes.
            if (!_batch_timer->isActive())
                _batch_timer->start(int(batch_interval_ms - since));
            return;
        }
        _wake_posted = false;
        _last_batch.start();
        _service();
    }

    // Sends what waits, then watches the socket for what libmosquitto still has to write.
    void _service()
    {
        if (mosquitto_socket(_mosq) == -1)
            return;
        _owner._send_pending();
        _watch();
    }

    void _after(int rc)
    {
        if (rc == MOSQ_ERR_SUCCESS && mosquitto_socket(_mosq) != -1)
            return _service();
        const bool fatal = errno == EPROTO || _is_fatal(rc);
        _readable.reset();
        _writable.reset();
        // As libmosquitto's loop: a fatal error ends the attempts; otherwise the next one after a pause.
        if (!fatal && !_retry->isActive())
            _schedule_retry();
    }

    // The link's pauses (1 s doubling to 5 s), counted again from the first after a connection.
    void _schedule_retry()
    {
        ++_reconnects;
        _retry->start(FlightLink::reconnect_policy.pause_ms(_reconnects));
    }

    void _reconnect()
    {
        if (mosquitto_reconnect(_mosq) != MOSQ_ERR_SUCCESS)
            return _schedule_retry();
        _watch();
    }

    void _watch()
    {
        const int socket = mosquitto_socket(_mosq);
        if (socket == -1)
            return _after(MOSQ_ERR_NO_CONN);
        if (!_readable || _readable->socket() != socket) {
            _readable = std::make_unique<QSocketNotifier>(socket, QSocketNotifier::Read);
            connect(_readable.get(), &QSocketNotifier::activated, &_context, [this] {
                // A connection acknowledged just now: what waited goes out at once.
                _after(_read_waiting());
            });
            _writable = std::make_unique<QSocketNotifier>(socket, QSocketNotifier::Write);
            connect(_writable.get(), &QSocketNotifier::activated, &_context,
                [this] { _after(mosquitto_loop_write(_mosq, 1)); });
        }
        _writable->setEnabled(mosquitto_want_write(_mosq));
    }

    // libmosquitto reads one packet per call: a burst of control messages (thousands a second, hostile or
    // not) is read here up to a bounded number per wake-up rather than one per turn of the event loop.
    int _read_waiting()
    {
        constexpr int max_packets = 64;
        int rc = MOSQ_ERR_SUCCESS;
        for (int i = 0; i < max_packets && rc == MOSQ_ERR_SUCCESS; ++i) {
            errno = 0;
            rc = mosquitto_loop_read(_mosq, 1);
            if (errno == EAGAIN || errno == EWOULDBLOCK || mosquitto_socket(_mosq) == -1)
                break;
        }
        return rc;
    }

    static bool _is_fatal(int rc)
    {
        switch (rc) {
        case MOSQ_ERR_NOMEM:
        case MOSQ_ERR_PROTOCOL:
        case MOSQ_ERR_INVAL:
        case MOSQ_ERR_NOT_FOUND:
        case MOSQ_ERR_TLS:
        case MOSQ_ERR_PAYLOAD_SIZE:
        case MOSQ_ERR_NOT_SUPPORTED:
        case MOSQ_ERR_AUTH:
        case MOSQ_ERR_ACL_DENIED:
        case MOSQ_ERR_UNKNOWN:
        case MOSQ_ERR_EAI:
        case MOSQ_ERR_PROXY:
            return true;
        default:
            return false;
        }
    }

    TelemetryPublisher &_owner;
    mosquitto *const _mosq;
    // Lives in the sender thread: its queued calls, timers and socket notifiers run there.
    QObject _context;
    std::atomic<bool> _wake_posted { false };
    // Sender thread only.
    std::unique_ptr<QSocketNotifier> _readable, _writable;
    QTimer *_retry = nullptr;
    QTimer *_batch_timer = nullptr;
    QElapsedTimer _last_batch;
    int _reconnects = 0;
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
    if (_inbox) {
        _control_topic = settings.topic(QStringLiteral("control")).toUtf8();
        mosquitto_message_callback_set(_mosq, &TelemetryPublisher::_on_message);
    }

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
    // An absent broker is tried again by the sender's loop.
    mosquitto_connect_async(_mosq, settings.host.toUtf8().constData(), settings.port, connection.keepalive_s);
    _sender->start();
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
    if (_sender) {
        _sender->quit();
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
    // The sender has ended: what it left unwritten (the offline state, the disconnect) goes out here before
    // the socket closes, as libmosquitto's loop thread finished it before.
    for (int i = 0; i < 100 && mosquitto_socket(_mosq) != -1; ++i) {
        if (mosquitto_loop(_mosq, 50, 1) != MOSQ_ERR_SUCCESS)
            break;
    }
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

void TelemetryPublisher::_on_command(const QString &text, const QByteArray &bytes, const QString &seat)
{
    const double seconds = _since_up.isValid() ? double(_since_up.nsecsElapsed()) / 1e9 : 0.0;
    _enqueue({ settings.topic(QStringLiteral("command")).toUtf8(),
        command_message(text, bytes, QDateTime::currentMSecsSinceEpoch(), seconds, _utc_offset, seat), 1,
        false });
}

void TelemetryPublisher::set_pilot_state(std::function<QString()> pilot, const QString &session)
{
    _pilot = std::move(pilot);
    _session = session;
}

void TelemetryPublisher::_publish_state()
{
    const Telemetry::Health health = _link.telemetry().health();
    ordered_json message;
    message["state"] = state_name(_link.state());
    message["port"] = utf8(_link.port());
    message["stale"] = health.stale;
    message["frames_per_second"] = health.frames_per_second;
    if (_pilot) {
        const QString pilot = _pilot();
        message["pilot"] = pilot.isEmpty() ? ordered_json(nullptr) : ordered_json(utf8(pilot));
        message["session"] = _session.isEmpty() ? ordered_json(nullptr) : ordered_json(utf8(_session));
    }
    QMutexLocker lock(&_mutex);
    // Only the newest state matters.
    _state = Message { settings.topic(QStringLiteral("state")).toUtf8(), dump(message), 1, true };
    _wake_sender();
}

// A wake-up costs the sender nothing while its next batch is already due, so each frame goes straight into
// the queue.
void TelemetryPublisher::_enqueue_telemetry(Message message)
{
    QMutexLocker lock(&_mutex);
    if (int(_telemetry.size()) >= telemetry_backlog) {
        _telemetry.pop_front();
        ++_dropped_outage;
        ++_dropped_total;
    }
    _telemetry.push_back(std::move(message));
    _wake_sender();
}

void TelemetryPublisher::_enqueue(Message message)
{
    QMutexLocker lock(&_mutex);
    _commands.push_back(std::move(message));
    _wake_sender();
}

// Under _mutex.
void TelemetryPublisher::_wake_sender()
{
    if (_sender)
        _sender->wake();
}

// Sender thread: hands what waits to libmosquitto (which writes it at once) while the broker is there.
void TelemetryPublisher::_send_pending()
{
    QMutexLocker lock(&_mutex);
    while (_broker_up && !_stopping && (!_telemetry.empty() || !_commands.empty() || _state)) {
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
        // Held back by the kernel until the whole batch is written: one segment, not one per message.
        const Cork cork(batch.size() > 1 ? mosquitto_socket(_mosq) : -1);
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
        // The loop notices the lost connection; trying again here would not.
        if (sent < batch.size())
            return;
    }
}

void TelemetryPublisher::_on_connect(mosquitto *, void *self, int rc)
{
    auto *publisher = static_cast<TelemetryPublisher *>(self);
    if (rc != 0)
        return;
    // In the sender thread, which sends what waits once this read is done. The control topic again at every
    // connection: the broker keeps no subscription of a clean session. At most once from the broker to here:
    // a control message is worth taking only when it comes at once (nothing is handed over again after a
    // reconnection), and a flood of them costs no acknowledgement each.
    if (publisher->_inbox)
        mosquitto_subscribe(publisher->_mosq, nullptr, publisher->_control_topic.constData(), 0);
    publisher->_broker_up = true;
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

// In the sender thread: the message is checked here, and only one that passes reaches the GUI thread.
void TelemetryPublisher::_on_message(mosquitto *, void *self, const mosquitto_message *message)
{
    auto *publisher = static_cast<TelemetryPublisher *>(self);
    if (!publisher->_inbox || publisher->_stopping || publisher->_control_topic != message->topic)
        return;
    publisher->_inbox->receive(
        QByteArray(static_cast<const char *>(message->payload), message->payloadlen), message->retain);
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
