// What one flight record says about its flight, read from the file alone, and the video recordings and
// photos taken while it flew. The flight library lists these; the files stay the only truth.
#pragma once

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

struct FlightSummary
{
    QString file; // absolute
    QString start; // the first row's time as the record writes it; empty without rows
    QString end; // the last row's
    qint64 start_ms = -1; // the same two instants since the epoch; -1 without rows
    qint64 end_ms = -1;
    double seconds = 0;
    qint64 frames = 0; // rows received
    std::optional<qint64> battery_first;
    std::optional<qint64> battery_last;
    std::optional<qint64> battery_min;
    int stale_episodes = 0;
    int commands = 0; // rows sent that are commands of the command table
    int takeoffs = 0;
    int landings = 0;
    std::optional<double> max_tilt_deg; // the larger of |roll| and |pitch|; none without attitude frames
    QString source; // the port or address its link opened; empty for a record that does not name it
    int reconnections = 0; // the link came back after a loss
    QStringList recordings; // absolute paths
    QStringList photos;
    bool complete = false;
    bool being_written = false;
    QStringList warnings; // what could not be read, in Chinese
};

// Reads the record at `path` in one pass with constant memory, read-only and without a lock. A damaged
// record gives what could be read and a warning; junk is read no further than one overlong row.
FlightSummary read_flight_summary(const QString &path, int stale_after_ms = 1500);

// Gives each flight the recordings whose time span overlaps its own (a recording's start from its file
// name, its length from the last entry of the subtitles beside it) and the photos taken within it.
void match_flight_media(std::vector<FlightSummary> &flights, const QString &media_dir);

// The flight as `groundstation --flights` prints it: exactly its keys, in this order.
nlohmann::ordered_json flight_json(const FlightSummary &flight);

// The flight with what the index keeps beside the printed keys, and back.
nlohmann::ordered_json stored_flight_json(const FlightSummary &flight);
FlightSummary flight_from_stored_json(const nlohmann::json &stored);
