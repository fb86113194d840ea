// A remote seat for tests and benchmarks: a libmosquitto client of its own (its network on libmosquitto's
// thread) that publishes signed control messages to a station's control topic, each acknowledged by the
// broker before publish() returns. It never spins the caller's Qt event loop, so a test can hold the
// station's GUI thread still while a message is on its way.
#pragma once

#include "core/share/control_protocol.h"
#include "core/shared/mqtt_client.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <mosquitto.h>

#include <condition_variable>
#include <mutex>
#include <set>

class ControlSeat
{
public:
    ControlSeat(
        quint16 port, QString station, QString seat, QByteArray key, QString topic_prefix = "groundstation")
        : station(std::move(station))
        , seat(std::move(seat))
        , key(std::move(key))
        , topic(topic_prefix.toUtf8() + '/' + this->station.toUtf8() + "/control")
    {
        init_mqtt_library();
        const QByteArray id = "test-seat-" + this->seat.toUtf8() + '-' + QByteArray::number(qint64(this));
        _mosq = mosquitto_new(id.constData(), true, this);
        mosquitto_publish_callback_set(_mosq, [](mosquitto *, void *self, int mid) {
            auto *me = static_cast<ControlSeat *>(self);
            std::lock_guard<std::mutex> lock(me->_mutex);
            me->_acknowledged.insert(mid);
            me->_changed.notify_all();
        });
        connected = mosquitto_connect(_mosq, "127.0.0.1", port, 30) == MOSQ_ERR_SUCCESS
            && mosquitto_loop_start(_mosq) == MOSQ_ERR_SUCCESS;
    }
    ~ControlSeat()
    {
        mosquitto_disconnect(_mosq);
        mosquitto_loop_stop(_mosq, false);
        mosquitto_destroy(_mosq);
    }
    ControlSeat(const ControlSeat &) = delete;
    ControlSeat &operator=(const ControlSeat &) = delete;

    // A message signed with this seat's key; the counter grows by one each time unless given.
    ControlMessage message(const QString &command, const QString &session, qint64 time_shift_ms = 0)
    {
        const qint64 now = QDateTime::currentMSecsSinceEpoch() + time_shift_ms;
        return signed_control_message(station, seat, key, session, ++counter,
            control_time_text(now, QDateTime::currentDateTime().offsetFromUtc()), command);
    }

    // Publishes with QoS 1 and waits for the broker's acknowledgement.
    bool publish(const QByteArray &payload, bool retain = false)
    {
        int mid = 0;
        if (mosquitto_publish(
                _mosq, &mid, topic.constData(), int(payload.size()), payload.constData(), 1, retain)
            != MOSQ_ERR_SUCCESS)
            return false;
        std::unique_lock<std::mutex> lock(_mutex);
        return _changed.wait_for(
            lock, std::chrono::seconds(10), [&] { return _acknowledged.count(mid) > 0; });
    }
    // Publishes with QoS 1 without waiting: libmosquitto's thread writes it.
    bool publish_now(const QByteArray &payload)
    {
        return mosquitto_publish(
                   _mosq, nullptr, topic.constData(), int(payload.size()), payload.constData(), 1, false)
            == MOSQ_ERR_SUCCESS;
    }
    bool send(const QString &command, const QString &session)
    {
        return publish(message(command, session).to_json());
    }

    const QString station;
    const QString seat;
    const QByteArray key;
    const QByteArray topic;
    qint64 counter = 0;
    bool connected = false;

private:
    mosquitto *_mosq = nullptr;
    std::mutex _mutex;
    std::condition_variable _changed;
    std::set<int> _acknowledged;
};
