// The sampled attitude behind the live waveform: a sample clock of 0.05 s steps and the last
// max_data_points samples of pitch, roll and yaw, with the current and voltage held at each sample.
#pragma once

#include <QVector>

#include <utility>

struct Attitude
{
    double pitch = 0;
    double roll = 0;
    double yaw = 0;
};

struct AttitudeSeries
{
    QVector<double> pitch;
    QVector<double> roll;
    QVector<double> yaw;
};

// Current in amperes and voltage in volts, from the power frames.
struct Power
{
    double current = 0;
    double voltage = 0;
};

struct PowerSeries
{
    QVector<double> current;
    QVector<double> voltage;
};

class AttitudeHistory
{
public:
    static constexpr double sample_period = 0.05;

    explicit AttitudeHistory(int max_data_points = 400)
        : max_data_points(max_data_points)
    {
    }

    // Advances the clock by one period (counted, not measured) and records the attitude and power.
    void add_sample(const Attitude &attitude, const Power &power = {});
    void clear();

    const int max_data_points;
    double total_time_elapsed = 0.0;
    QVector<double> time_data;
    AttitudeSeries attitude_data;
    PowerSeries power_data;
};

// The time axis range for samples from `min` to `max`: a fixed 20 s window ending at the newest sample
// once the history spans 19.9 s or more, else the history itself with 0.1 s of room on the right.
std::pair<double, double> waveform_time_range(double min, double max);
