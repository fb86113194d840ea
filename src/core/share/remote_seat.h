// This station as a seat of another one: signs each message with the seat's key and publishes it on
// PREFIX/STATION/control (QoS 1, never retained), and follows that station's retained state for its session
// and its pilot in command. While the seat holds control it repeats its request once a second, so that the
// station knows it is still there; its connection's last will tells the station that it is gone.
// A message is only ever published while the broker connection is up, and a lost connection is dropped
// with everything it held: nothing is delivered later than the moment it was given.
#pragma once

#include "core/link/commands.h"
#include "core/share/control_protocol.h"
#include "core/share/telemetry_publisher.h"

#include <QMutex>
#include <QObject>
#include <QThread>

#include <atomic>

class QTimer;
struct mosquitto;
struct mosquitto_message;

// The will a seat leaves on a station's control topic: it names the seat and carries no command.
QByteArray seat_gone_message(const QString &seat);
// The seat named by a will, or nothing when the payload is not one.
std::optional<QString> seat_gone(const QByteArray &payload);

// The file that keeps a seat's counter, in the application folder.
QString seat_counter_path(const QString &app_root, const QString &seat);

class RemoteSeat : public QObject
{
    Q_OBJECT

public:
    // `broker`: the mqtt settings (host, port, prefix, credentials); `station`: the station to command.
    RemoteSeat(const SharingSettings &broker, const QString &station, const ControlSettings &control,
        const QString &counter_path, QObject *parent = nullptr);
    ~RemoteSeat() override;

    // Reads the seat's key and starts the connection. False, with error(), when the key cannot be used
    // (no key file, a folder or file others can read, a short key) or remote control is off.
    bool start();
    QString error() const { return _error; }

    // One flight command, signed now; false (and nothing published) while the broker is away, before the
    // station's session is known, or when the counter cannot be kept.
    bool send(Command command);
    // Asks for control; once granted, the request is repeated each second until released or lost.
    bool request_control();
    bool release_control();

    bool connected() const { return _connected; }
    const QString &station() const { return _station; }
    const QString &seat() const { return _control.seat; }
    // From the station's retained state.
    const QString &session() const { return _session; }
    const QString &pilot() const { return _pilot; }
    bool holds_control() const { return !_pilot.isEmpty() && _pilot == _control.seat; }

signals:
    void connected_changed(bool connected);
    // The station's state as it last published it: its link state, its pilot ("local", a seat, or empty)
    // and its session.
    void station_changed(const QString &state, const QString &pilot, const QString &session);
    // A message went to the broker.
    void published(const QString &command, qint64 counter);

private:
    class Loop;

    bool _publish(const QString &command);
    void _on_state(const QByteArray &payload);
    void _on_connected(bool connected);
    void _keep_alive();

    static void _on_connect(mosquitto *, void *self, int rc);
    static void _on_disconnect(mosquitto *, void *self, int rc);
    static void _on_message(mosquitto *, void *self, const mosquitto_message *message);

    const SharingSettings _broker;
    const QString _station;
    const ControlSettings _control;
    SeatCounter _counter;
    QByteArray _key;
    QString _error;
    QString _session;
    QString _pilot;
    QString _state;
    bool _holding = false; // the state last named this seat as pilot
    QTimer *_keep_alive_timer = nullptr;
    Loop *_loop = nullptr;

    // The client the loop thread owns; publishing takes the lock so that the client is not replaced under it.
    QMutex _client_mutex;
    mosquitto *_client = nullptr;
    std::atomic<bool> _connected { false };
};
