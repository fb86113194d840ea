// The flight library without widgets: which files make up a flight, deleting them, whether a flight
// passes the library's filter, and the worker that lists every flight of several folders off the GUI
// thread.
#pragma once

#include "core/record/flight_summary.h"

#include <QDate>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVector>

#include <atomic>
#include <vector>

using FlightList = std::vector<FlightSummary>;
Q_DECLARE_METATYPE(FlightList)

// A folder of flight records, and where the recordings and photos of its flights are looked for.
struct LibraryFolder
{
    QString record_dir;
    QString media_dir;
};

// Every file of the flight: its record, each recording with every file of the same base name beside it
// (subtitles, side files), and its photos. Each once, absolute.
QStringList flight_files(const FlightSummary &flight);

// Moves each file to the system's trash where it has one, else removes it. Returns the files that are
// still there, each with why.
QStringList discard_files(const QStringList &paths);

// The library's filter: a flight from `from` to `to` (local dates, both kept; an invalid date is no
// bound) whose file name or source holds `text` (any case; empty matches all).
struct FlightFilter
{
    QDate from;
    QDate to;
    QString text;
};
bool flight_matches(const FlightSummary &flight, const FlightFilter &filter);

// One listing of the library: a FlightIndex per folder, newest first across them. Reports carry the
// generation the owner started it with, so that a report of a listing it has let go can be dropped.
class FlightLibraryWorker : public QThread
{
    Q_OBJECT

public:
    FlightLibraryWorker(
        QVector<LibraryFolder> folders, int stale_after_ms, quint64 generation, QObject *parent = nullptr);

    // Ends the listing after the record being read; nothing more is reported.
    void stop() { _stopping = true; }

    const QVector<LibraryFolder> folders;
    const int stale_after_ms;
    const quint64 generation;
    static constexpr int progress_interval_ms = 100;

signals:
    // How many of how many records are read: at most every progress_interval_ms, and after the last.
    void progress(quint64 generation, int done, int total);
    // Every flight, newest first, and what kept a folder or its index from being read.
    void listed(quint64 generation, const FlightList &flights, const QStringList &problems);

protected:
    void run() override;

private:
    std::atomic<bool> _stopping { false };
};
