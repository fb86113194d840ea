// What a flight's telemetry said at one moment, as a clip export draws it over the picture.
#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>
#include <optional>

struct ClipMoment
{
    std::optional<double> roll, pitch, yaw; // degrees
    std::optional<int> battery; // percent
    std::optional<double> current, voltage; // A, V
    QString link_state; // as the station words it at that moment
};

// Asked from the export's own thread, so it must be safe to call from any thread.
using ClipMoments = std::function<ClipMoment(qint64 wall_ms)>;
