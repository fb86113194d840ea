// Signed remote control through the broker: the message a seat publishes on PREFIX/STATION/control, its
// HMAC-SHA256 signature, the seats' keys (one owner-only file per seat), the checks a station makes before
// it lets a message near its aircraft, and the counter a seat keeps across its own restarts.
#pragma once

#include "core/link/commands.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <QStringList>

#include <functional>
#include <optional>

class ConfigManager;

// The control settings: remote control at this station (off unless enabled), the seats' keys, the seats a
// station without a window grants control to by itself, and this station's own name as a seat.
struct ControlSettings
{
    bool enabled = false;
    QString keys_dir; // absolute; control.keys_dir, by default "keys" in the application folder
    QStringList auto_grant;
    QString seat; // control.seat, by default the station's name (mqtt.station)
};

// Reads control.* with their defaults; `app_root` resolves a relative keys folder. Seat names that cannot
// be seats are left out of auto_grant.
ControlSettings read_control_settings(ConfigManager &config, const QString &app_root);

// The remote command names: the command table's names, and the two requests about control.
enum class ControlRequest
{
    command, // one of the command table's commands
    request_control,
    release_control,
};

// "takeoff", "landing", "emergency_stop", "forward", ... "descend" for the command table; nothing for any
// other.
QString remote_command_name(Command command);
std::optional<Command> remote_command(const QString &name);

// A seat's name: it names its key file, so only letters, digits, '_' and '-', 1 to 64 of them.
bool valid_seat_name(const QString &name);

// One message on PREFIX/STATION/control.
struct ControlMessage
{
    QString seat;
    QString session; // the station's session, from its retained state
    qint64 counter = 0; // larger than the last one the station took from this seat in this session
    QString time; // ISO 8601 with milliseconds and the offset from UTC
    QString command; // a remote command name, "request_control" or "release_control"
    QString mac; // HMAC-SHA256 over signed_text(), lower-case hex

    // "STATION\nSEAT\nSESSION\nCOUNTER\nTIME\nCOMMAND" in UTF-8: what the mac covers.
    QByteArray signed_text(const QString &station) const;
    // The message as JSON, as a seat publishes it.
    QByteArray to_json() const;
};

// Messages larger than this are dropped unread.
constexpr int max_control_message_bytes = 1024;
// A key shorter than this is refused.
constexpr int min_control_key_chars = 32;
// How far a message's time may be from the station's clock.
constexpr qint64 control_time_window_ms = 30 * 1000;

// HMAC-SHA256 of `text` with `key`, lower-case hex.
QString control_mac(const QByteArray &key, const QByteArray &text);
// A message signed by `seat` with `key` for `station` (the mac filled in).
ControlMessage signed_control_message(const QString &station, const QString &seat, const QByteArray &key,
    const QString &session, qint64 counter, const QString &time, const QString &command);
// A message with every field of the right type, or nothing (not JSON, over the size, a field missing or of
// the wrong type, a counter that is not a whole number from 0 to 2^53).
std::optional<ControlMessage> parse_control_message(const QByteArray &payload);

// The time text a message carries: ISO 8601 with milliseconds and the offset from UTC.
QString control_time_text(qint64 wall_ms, int utc_offset_seconds);

// A new station session: 128 random bits, lower-case hex.
QString new_control_session();

// The seats' keys from `dir` (NAME.key, the first line is the key). Nothing, with the reason in `error`,
// when the folder or any key file in it can be read or written by others than its owner, or the folder
// cannot be read; a file with a bad name or a short key is left out and named in `skipped`.
std::optional<QHash<QString, QByteArray>> read_seat_keys(
    const QString &dir, QString &error, QStringList *skipped = nullptr);
// One seat's key from `dir`, with the same checks on the folder and that file.
std::optional<QByteArray> read_seat_key(const QString &dir, const QString &seat, QString &error);

// The station's checks of a message, apart from the pilot-in-command rules.
class ControlVerifier
{
public:
    enum class Rejection
    {
        none, // taken
        malformed, // not JSON, over the size, wrong types
        unknown_seat, // no key for that seat
        unknown_command,
        other_session, // not this station's session
        old_counter, // not larger than the last one taken from that seat
        time_off, // more than 30 s from the station's clock
        bad_mac,
    };
    struct Verdict
    {
        Rejection rejection = Rejection::malformed;
        ControlMessage message; // what was read, when it could be
        std::optional<Command> command; // for a flight command
        ControlRequest request = ControlRequest::command;
    };

    // `now_ms` is the station's wall clock in milliseconds since the epoch (injected for tests).
    ControlVerifier(const QString &station, const QString &session, QHash<QString, QByteArray> keys,
        std::function<qint64()> now_ms);

    // Checks one payload; a message that passes moves its seat's counter.
    Verdict verify(const QByteArray &payload);

    const QString &session() const { return _session; }

private:
    QString _station;
    QString _session;
    QHash<QString, QByteArray> _keys;
    QHash<QString, qint64> _last_counter;
    std::function<qint64()> _now_ms;
};

// Log text of a rejection ("未知席位", ...), for the once-a-second summary.
QString rejection_text(ControlVerifier::Rejection rejection);

// A seat's message counter, kept in a small file so that it keeps growing across the seat's restarts
// (a station's session is new at each of its starts, a seat's counter never goes back).
class SeatCounter
{
public:
    explicit SeatCounter(QString path);
    // The next counter, larger than any this file has handed out, written to the file before it is
    // returned; nothing when the file cannot be written (a message that could repeat a counter after a
    // restart is not sent).
    std::optional<qint64> next();

private:
    qint64 _stored() const;

    QString _path;
    qint64 _last = -1;
};
