#include "core/record/flight_library.h"

#include "core/record/flight_index.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <stdexcept>

namespace {

// Thrown from the progress report to leave a listing that was let go; the index keeps what it stored.
struct Stopped
{
};

int _record_count(const QString &record_dir)
{
    return int(QDir(record_dir).entryList({ QStringLiteral("flight_*.csv") }, QDir::Files).size());
}

} // namespace

QStringList flight_files(const FlightSummary &flight)
{
    QStringList files { flight.file };
    for (const QString &recording : flight.recordings) {
        const QFileInfo info(recording);
        // "video_X.avi" and "video_X.recording.mp4" both have "video_X" before their first dot.
        const QStringList beside
            = info.dir().entryList({ info.baseName() + QStringLiteral(".*") }, QDir::Files);
        files << recording;
        for (const QString &name : beside)
            files << info.dir().absoluteFilePath(name);
    }
    files << flight.photos;
    files.removeDuplicates();
    return files;
}

QStringList discard_files(const QStringList &paths)
{
    QStringList left;
    for (const QString &path : paths) {
        if (!QFileInfo::exists(path))
            continue;
        QFile file(path);
        // No trash (a system without one, a folder on a medium that has none): removed for good.
        if (file.moveToTrash() || file.remove())
            continue;
        left << path + QStringLiteral(": ") + file.errorString();
    }
    return left;
}

bool flight_matches(const FlightSummary &flight, const FlightFilter &filter)
{
    if (filter.from.isValid() || filter.to.isValid()) {
        const qint64 at = flight_time_ms(flight);
        if (at < 0)
            return false;
        const QDate day = QDateTime::fromMSecsSinceEpoch(at).date();
        if ((filter.from.isValid() && day < filter.from) || (filter.to.isValid() && day > filter.to))
            return false;
    }
    const QString text = filter.text.trimmed();
    return text.isEmpty() || QFileInfo(flight.file).fileName().contains(text, Qt::CaseInsensitive)
        || flight.source.contains(text, Qt::CaseInsensitive);
}

FlightLibraryWorker::FlightLibraryWorker(
    QVector<LibraryFolder> folders_, int stale_after_ms_, quint64 generation_, QObject *parent)
    : QThread(parent)
    , folders(std::move(folders_))
    , stale_after_ms(stale_after_ms_)
    , generation(generation_)
{
    qRegisterMetaType<FlightList>("FlightList");
}

void FlightLibraryWorker::run()
{
    int total = 0;
    for (const LibraryFolder &folder : folders)
        total += _record_count(folder.record_dir);
    FlightList all;
    QStringList problems;
    QSet<QString> seen;
    int before = 0;
    // A report every record would queue a thousand repaints of the bar for the window at once.
    QElapsedTimer since_report;
    since_report.start();
    try {
        for (const LibraryFolder &folder : folders) {
            FlightIndex index(folder.record_dir, folder.media_dir, stale_after_ms);
            FlightList flights;
            try {
                flights = index.refresh([&](int done, int) {
                    if (_stopping)
                        throw Stopped();
                    // A record added meanwhile may take the count past the first look's.
                    total = std::max(total, before + done);
                    if (since_report.elapsed() >= progress_interval_ms || before + done == total) {
                        since_report.restart();
                        emit progress(generation, before + done, total);
                    }
                });
            } catch (const std::runtime_error &e) {
                problems << QString::fromStdString(e.what());
            }
            if (!index.index_problem().isEmpty())
                problems << QStringLiteral("无法使用飞行索引: ") + index.index_problem();
            before += int(flights.size());
            for (FlightSummary &flight : flights) {
                // A folder added twice under two names lists its flights once.
                if (!seen.contains(flight.file)) {
                    seen.insert(flight.file);
                    all.push_back(std::move(flight));
                }
            }
        }
    } catch (const Stopped &) {
        return;
    }
    if (_stopping)
        return;
    sort_newest_first(all);
    emit listed(generation, all, problems);
}
