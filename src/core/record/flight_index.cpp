/*
 * Keeps each record folder's flight summaries in an SQLite file so that a refresh reads only
 * records whose size, modification time or stale limit changed. refresh lists the folder's
 * flight_*.csv files and asks IndexDatabase for a stored summary matching all four keys. When none
 * matches it reads the record and stores the result, unless the record is still being written. It
 * then drops rows for records that are gone. One refresh is one transaction on its own connection,
 * committed when IndexDatabase is destroyed, and the flights come back newest first with their
 * media matched.
 */
#include "core/record/flight_index.h"

#include <QAtomicInteger>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace {

// QSqlDatabase keeps connections in a process-wide registry by name, so the atomic counter gives
// each refresh on any thread a distinct name such as flight_index_0, then flight_index_1.
QString _connection_name()
{
    static QAtomicInteger<quint64> next;
    return QStringLiteral("flight_index_%1").arg(next.fetchAndAddRelaxed(1));
}

// One connection to the index file for one refresh, on the calling thread.
class IndexDatabase
{
public:
    explicit IndexDatabase(const QString &path)
        : _path(path)
        , _name(_connection_name())
    {
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), _name);
            db.setDatabaseName(path);
            // Waits up to five seconds for another connection's lock instead of failing at once.
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        }
        // An index that will not open, has another user_version or lacks the expected columns is
        // deleted and made again. When that fails too, _ok stays false, and find, store and
        // keep_only do nothing, so refresh reads every record.
        _ok = _open_as_is() || _make_again();
        if (_ok)
            _ok = _database().transaction();
    }

    ~IndexDatabase()
    {
        {
            // The handle lives in its own block so that no copy of the connection is left when
            // removeDatabase runs.
            QSqlDatabase db = _database();
            // Commits only when the open and the transaction both succeeded.
            if (_ok)
                db.commit();
            db.close();
        }
        QSqlDatabase::removeDatabase(_name);
    }

    bool ok() const { return _ok; }
    QString problem() const { return _problem; }

    // The summary kept for a record of this size and time read with this limit, if any.
    std::optional<FlightSummary> find(const QString &path, qint64 size, qint64 mtime_ms, int stale_after_ms)
    {
        if (!_ok)
            return std::nullopt;
        QSqlQuery query(_database());
        query.prepare(
            QStringLiteral("SELECT summary FROM flights WHERE path = ? AND size = ? AND mtime_ms = ? "
                           "AND stale_after_ms = ?"));
        query.addBindValue(path);
        query.addBindValue(size);
        query.addBindValue(mtime_ms);
        query.addBindValue(stale_after_ms);
        // A row must match size, time and limit exactly, so changing stale_after_ms makes every
        // record miss once and be read again.
        if (!query.exec() || !query.next())
            return std::nullopt;
        // Unparsable text yields a discarded value instead of throwing, and a json exception from
        // flight_from_stored_json makes the entry count as absent, so the record is simply read
        // again.
        const nlohmann::json stored
            = nlohmann::json::parse(query.value(0).toString().toStdString(), nullptr, false);
        try {
            return flight_from_stored_json(stored);
        } catch (const nlohmann::json::exception &) {
            return std::nullopt;
        }
    }

    void store(const FlightSummary &flight, qint64 size, qint64 mtime_ms, int stale_after_ms)
    {
        if (!_ok)
            return;
        QSqlQuery query(_database());
        query.prepare(QStringLiteral("INSERT OR REPLACE INTO flights (path, size, mtime_ms, stale_after_ms, "
                                     "summary) VALUES (?, ?, ?, ?, ?)"));
        query.addBindValue(flight.file);
        query.addBindValue(size);
        query.addBindValue(mtime_ms);
        query.addBindValue(stale_after_ms);
        query.addBindValue(QString::fromStdString(stored_flight_json(flight).dump()));
        // Only the last failed write's text is kept; refresh passes it on as index_problem().
        if (!query.exec())
            _problem = query.lastError().text();
    }

    // Drops every record not in `present`.
    void keep_only(const QSet<QString> &present)
    {
        QSqlQuery paths(_database());
        if (!_ok || !paths.exec(QStringLiteral("SELECT path FROM flights")))
            return;
        QStringList gone;
        while (paths.next()) {
            if (!present.contains(paths.value(0).toString()))
                gone << paths.value(0).toString();
        }
        QSqlQuery drop(_database());
        drop.prepare(QStringLiteral("DELETE FROM flights WHERE path = ?"));
        // Paths are gathered before any delete, so rows are not removed while the SELECT is still
        // stepping through them; a failed delete is ignored and retried on the next refresh.
        for (const QString &path : gone) {
            drop.addBindValue(path);
            drop.exec();
        }
    }

private:
    QSqlDatabase _database() const { return QSqlDatabase::database(_name, false); }

    // An index of this version, whose table answers.
    bool _open_as_is()
    {
        QSqlDatabase db = _database();
        if (!db.open())
            return false;
        QSqlQuery version(db);
        if (!version.exec(QStringLiteral("PRAGMA user_version")) || !version.next()
            || version.value(0).toInt() != FlightIndex::schema_version)
            return false;
        QSqlQuery probe(db);
        return probe.exec(
            QStringLiteral("SELECT path, size, mtime_ms, stale_after_ms, summary FROM flights LIMIT 1"));
    }

    bool _make_again()
    {
        QSqlDatabase db = _database();
        db.close();
        // The journal and WAL side files go with the main file, so none of them is left over from
        // the removed index.
        for (const char *suffix : { "", "-journal", "-wal", "-shm" })
            QFile::remove(_path + QLatin1String(suffix));
        QSqlQuery query(db);
        const bool made = db.open()
            && query.exec(
                QStringLiteral("CREATE TABLE flights (path TEXT PRIMARY KEY, size INTEGER NOT NULL, "
                               "mtime_ms INTEGER NOT NULL, stale_after_ms INTEGER NOT NULL, "
                               "summary TEXT NOT NULL)"))
            && query.exec(QStringLiteral("PRAGMA user_version = %1").arg(FlightIndex::schema_version));
        if (!made)
            _problem = db.isOpen() ? query.lastError().text() : db.lastError().text();
        return made;
    }

    const QString _path;
    const QString _name;
    bool _ok = false;
    QString _problem;
};

} // namespace

qint64 flight_time_ms(const FlightSummary &flight)
{
    // A negative start_ms means the record gave no row time.
    if (flight.start_ms >= 0)
        return flight.start_ms;
    // The name must hold eight digits, an underscore and six digits, read as yyyyMMdd_HHmmss in
    // local time. A name without that pattern, or digits that make no valid time such as month 13,
    // gives -1.
    static const QRegularExpression named(QStringLiteral(R"(flight_(\d{8}_\d{6}))"));
    const QRegularExpressionMatch m = named.match(QFileInfo(flight.file).fileName());
    const QDateTime at = QDateTime::fromString(m.captured(1), QStringLiteral("yyyyMMdd_HHmmss"));
    return m.hasMatch() && at.isValid() ? at.toMSecsSinceEpoch() : -1;
}

void sort_newest_first(std::vector<FlightSummary> &flights)
{
    std::sort(flights.begin(), flights.end(), [](const FlightSummary &a, const FlightSummary &b) {
        const qint64 at_a = flight_time_ms(a);
        const qint64 at_b = flight_time_ms(b);
        // Undated flights (-1) sort last, and equal times fall back to file name, descending, so
        // the order never depends on the input order.
        return at_a != at_b ? at_a > at_b : a.file > b.file;
    });
}

FlightIndex::FlightIndex(const QString &record_dir_, const QString &media_dir_, int stale_after_ms_)
    : record_dir(record_dir_)
    , media_dir(media_dir_)
    , stale_after_ms(stale_after_ms_)
{
}

QString FlightIndex::index_name()
{
    return QStringLiteral(".flights.sqlite");
}

QString FlightIndex::index_path() const
{
    return QDir(record_dir).absoluteFilePath(index_name());
}

std::vector<FlightSummary> FlightIndex::refresh(const Progress &progress)
{
    const QFileInfo folder(record_dir);
    // Without execute permission the folder's entries cannot be listed, so that case fails early
    // like an unreadable folder.
    if (!folder.isDir() || !folder.isReadable() || !folder.isExecutable())
        throw std::runtime_error(QStringLiteral("无法读取文件夹 %1")
                                     .arg(QDir::toNativeSeparators(folder.absoluteFilePath()))
                                     .toStdString());
    const QFileInfoList records
        = QDir(record_dir).entryInfoList({ QStringLiteral("flight_*.csv") }, QDir::Files, QDir::Name);
    IndexDatabase index(index_path());
    std::vector<FlightSummary> flights;
    QSet<QString> present;
    for (const QFileInfo &record : records) {
        const QString path = record.absoluteFilePath();
        const qint64 mtime_ms = record.lastModified().toMSecsSinceEpoch();
        // A record edited since its last refresh, say grown from 4096 to 5120 bytes, misses here
        // and is read afresh.
        std::optional<FlightSummary> flight = index.find(path, record.size(), mtime_ms, stale_after_ms);
        if (!flight) {
            flight = read_flight_summary(path, stale_after_ms);
            // A record in flight is read again every time: its size may stay while its writer finishes.
            if (!flight->being_written)
                index.store(*flight, record.size(), mtime_ms, stale_after_ms);
        }
        flights.push_back(std::move(*flight));
        present.insert(path);
        if (progress)
            progress(int(flights.size()), int(records.size()));
    }
    // Runs after the loop, when present holds every listed path, so a record deleted from disk
    // loses its row.
    index.keep_only(present);
    _index_problem = index.problem();
    sort_newest_first(flights);
    match_flight_media(flights, media_dir);
    return flights;
}
