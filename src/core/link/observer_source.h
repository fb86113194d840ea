// The observer seat's link source: subscribes to another station's telemetry and state on an MQTT broker
// (mqtt://HOST[:PORT]/STATION) and hands each frame's content to the flight link as the bytes a port
// would have carried, so that the data log, battery, plots, staleness, recorder and review work as for a
// local link. It is no transport: it has nothing to send with, and the flight link refuses every command
// while it observes. Messages that are not what a station publishes are dropped and counted, never shown
// as data.
#pragma once

#include "core/link/link_address.h"
#include "core/link/link_source.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <optional>

struct mosquitto;
struct mosquitto_message;

// A frame's content from one telemetry message, in the form a port carries it ("{content}$"), or
// nothing when the message is not a station's telemetry (not JSON, too large or too deep, no text raw,
// a raw that is not one frame's content).
std::optional<QByteArray> observed_frame(const QByteArray &payload);
// The state name from one state message, or nothing.
std::optional<QString> observed_state(const QByteArray &payload);
// One state message: the state's name and who is pilot in command ("pilot": a seat's name or "local";
// nothing when it is null, absent or not text).
struct ObservedState
{
    QString state;
    std::optional<QString> pilot;
};
std::optional<ObservedState> observed_station_state(const QByteArray &payload);

class MqttObserverSource : public LinkSource
{
    Q_OBJECT

public:
    MqttObserverSource(const LinkAddress &address, const LinkSettings &settings, QObject *parent = nullptr);
    ~MqttObserverSource() override;

    // Messages on the observed topics that were dropped as malformed.
    qint64 dropped() const { return _dropped; }

signals:
    // The observed station's own state ("connected", "offline", ...), as it publishes it.
    void remote_state(const QString &state);

protected:
    // libmosquitto's loop, a tenth of a second at a time, until a stop or a failure.
    void run() override;

private:
    static void _on_message(mosquitto *, void *self, const mosquitto_message *message);
    static void _on_connect(mosquitto *, void *self, int rc);

    const LinkAddress _address;
    const LinkSettings _settings;
    QByteArray _telemetry_topic;
    QByteArray _state_topic;
    std::atomic<qint64> _dropped { 0 };
    int _connack = -1;
};
