// Codec of the flight link: telemetry frames "{content}$" in, command bytes out. No ports, no threads.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

#include <optional>

// The kinds of frame, named as the flight record and the shared telemetry name them (frame_kind_name).
enum class FrameKind
{
    status, // A: motors, battery, heading
    attitude, // B: roll, pitch, yaw
    power, // C: current, voltage, lost flag
    unknown
};

// "status", "attitude", "power" or "unknown".
QString frame_kind_name(FrameKind kind);

// One decoded telemetry frame. Which fields carry meaning depends on `kind` (`type` is its text):
// "statusA": m3, m1, battery_percent, yaw_deg; "attitude": roll, pitch, yaw;
// "telemetry": current, voltage, lost_flag; "unknown": frame_type, data. `raw` is always set.
struct TelemetryFrame
{
    FrameKind kind = FrameKind::unknown;
    QString type;
    qint64 m3 = 0;
    qint64 m1 = 0;
    qint64 battery_percent = 0;
    qint64 yaw_deg = 0;
    qint64 roll = 0;
    qint64 pitch = 0;
    qint64 yaw = 0;
    double current = 0.0;
    double voltage = 0.0;
    qint64 lost_flag = 0;
    QString frame_type;
    QStringList data;
    QString raw;
};
// Every member is relocatable, so result vectors grow by moving memory rather than copying frames.
Q_DECLARE_TYPEINFO(TelemetryFrame, Q_MOVABLE_TYPE);

class ProtocolParser
{
public:
    // Bytes beyond this that hold no complete frame after a scan are discarded.
    static constexpr int max_buffer_size = 1024;

    // Appends the chunk and returns the frames it completes, in stream order.
    QVector<TelemetryFrame> parse_data(const QByteArray &raw_data);

    // Returns nothing for an empty content or a field that looks numeric but does not convert
    // (the latter prints a line on standard output).
    static std::optional<TelemetryFrame> _parse_frame_content(const QString &content);

    static QByteArray encode_command(const QString &command);
    static QByteArray create_takeoff_command();
    static QByteArray create_landing_command();
    static QByteArray create_emergency_stop_command();
    static QByteArray create_attitude_adjust_command(
        int pitch = 0, int roll = 0, int yaw = 0, int throttle = 0);
    // Throws std::invalid_argument("无效的方向指令: ...") for anything but "A" to "H".
    static QByteArray create_direction_command(const QString &direction);
    static QByteArray create_altitude_command(bool up);

    // Display name of a direction code ("A" -> "向前"); empty for anything else.
    static QString direction_name(const QString &direction);

    QByteArray buffer;
    // Complete frames that a field failing to convert dropped, since construction.
    qint64 dropped_frames = 0;
};
