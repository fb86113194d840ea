// The flight library's index: the summaries of the flight records in one folder, kept in an SQLite file
// beside them so that a listing reads only the records that changed. The records stay the truth: an index
// that is missing, damaged or of another schema is made again from them.
#pragma once

#include "core/record/flight_summary.h"

#include <QString>

#include <functional>
#include <vector>

class FlightIndex
{
public:
    // Called after each record, with how many of how many are done.
    using Progress = std::function<void(int done, int total)>;

    // The index file is `index_name()` in `record_dir`; recordings and photos are looked for in `media_dir`.
    FlightIndex(const QString &record_dir, const QString &media_dir, int stale_after_ms = 1500);

    // Brings the index up to date with the records (a record whose size or time changed is read again, one
    // that is gone is dropped) and gives every flight, newest first. Runs on any thread: each call has a
    // database connection of its own. Throws std::runtime_error when the folder cannot be read. When the
    // index cannot be written the records are read all the same and index_problem() says why.
    std::vector<FlightSummary> refresh(const Progress &progress = {});

    QString index_path() const;
    // What kept the last refresh from using the index; empty when nothing did.
    QString index_problem() const { return _index_problem; }

    static QString index_name();
    // Raised whenever what the index keeps changes shape: an index of another version is made again.
    static constexpr int schema_version = 2;

    const QString record_dir;
    const QString media_dir;
    const int stale_after_ms;

private:
    QString _index_problem;
};

// When the flight began: its first row's time, or for a record without rows the time in its name; -1 when
// neither says.
qint64 flight_time_ms(const FlightSummary &flight);
// Newest first, by flight_time_ms.
void sort_newest_first(std::vector<FlightSummary> &flights);
