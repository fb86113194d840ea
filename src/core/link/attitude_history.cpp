/*
 * Keeps equal-length rolling series of attitude and power against a counted clock, and chooses the
 * waveform's time range.
 */
#include "core/link/attitude_history.h"

void AttitudeHistory::add_sample(const Attitude &attitude, const Power &power)
{
    // The clock advances before the append, so the first sample sits at 0.05 s.
    total_time_elapsed += sample_period;
    time_data.append(total_time_elapsed);
    attitude_data.pitch.append(attitude.pitch);
    attitude_data.roll.append(attitude.roll);
    attitude_data.yaw.append(attitude.yaw);
    power_data.current.append(power.current);
    power_data.voltage.append(power.voltage);
    // All six series are trimmed together, keeping them index-aligned; with 400 points, sample 401
    // drops the oldest.
    const int excess = time_data.size() - max_data_points;
    if (excess > 0) {
        time_data.remove(0, excess);
        attitude_data.pitch.remove(0, excess);
        attitude_data.roll.remove(0, excess);
        attitude_data.yaw.remove(0, excess);
        power_data.current.remove(0, excess);
        power_data.voltage.remove(0, excess);
    }
}

void AttitudeHistory::clear()
{
    time_data.clear();
    attitude_data = {};
    power_data = {};
    total_time_elapsed = 0.0;
}

// min 0.05, max 10 gives {0.05, 10.1}; min 0.05, max 25 gives {5, 25}.
std::pair<double, double> waveform_time_range(double min, double max)
{
    constexpr double window = 20.0;
    if (max - min >= window - 0.1)
        return { max - window, max };
    return { min, max + 0.1 };
}
