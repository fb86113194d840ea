// The flight library: summaries of records made by the station's own recorder over a real pseudo-terminal or
// written row by row, damaged records, the index beside them, and `groundstation --flights` as a child
// process.
#include "core/link/commands.h"
#include "core/link/flight_link.h"
#include "core/link/telemetry.h"
#include "core/record/flight_index.h"
#include "core/record/flight_summary.h"
#include "core/record/flight_timeline.h"
#include "core/record/recorder.h"
#include "core/shared/hex_text.h"

#include "link_fixture.h"
#include "pty_at_path.h"
#include "pty_peer.h"
#include "test_paths.h"
#include "tied_process.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <thread>

namespace {

// The local time of 16 December 2026 at h:m:s.ms, since the epoch.
qint64 at(int h, int m, int s, int ms = 0)
{
    // Builds the time in the local zone, so the tests hold in any zone. `write_record` and
    // `row_time` take their offset from the same local time, so rows and expectations agree. For
    // example, `at(9, 0, 1) - at(9, 0, 0)` is 1000.
    return QDateTime(QDate(2026, 12, 16), QTime(h, m, s, ms)).toMSecsSinceEpoch();
}

// The parser's result is dereferenced without a check, so `content` must be a frame the parser
// accepts. Only the wall time, the seconds and the parsed frame are set here.
RecordEvent received(qint64 wall_ms, double seconds, const QString &content)
{
    RecordEvent event;
    event.wall_ms = wall_ms;
    event.seconds = seconds;
    event.frame = *ProtocolParser::_parse_frame_content(content);
    return event;
}

// Copies the command table's bytes and data-log text for `command`. Sent rows therefore carry
// exactly what a live send of that command would.
RecordEvent sent(qint64 wall_ms, double seconds, Command command)
{
    RecordEvent event;
    event.wall_ms = wall_ms;
    event.seconds = seconds;
    event.sent = true;
    event.bytes = command_info(command).bytes;
    event.command = command_info(command).data_log_text;
    return event;
}

// Starts from `link_event`, which gives the kind and source, then puts the row at the given times.
// The tests pass a source only for "open" rows.
RecordEvent link_row(qint64 wall_ms, double seconds, const QString &kind, const QString &source = {})
{
    RecordEvent event = link_event(kind, source);
    event.wall_ms = wall_ms;
    event.seconds = seconds;
    return event;
}

// The rows of a record file, each split at its commas (no field the tests read is quoted).
QVector<QStringList> rows_of(const QString &path)
{
    // A file that cannot be opened gives no rows rather than failing.
    QFile file(path);
    QVector<QStringList> rows;
    if (!file.open(QIODevice::ReadOnly))
        return rows;
    const QList<QByteArray> lines = file.readAll().split('\n');
    // Starts at 1 to skip the header line. Trimming drops the CR of each CRLF. Skipping blank
    // lines drops the empty piece after the final line end.
    for (int i = 1; i < lines.size(); ++i) {
        if (!lines[i].trimmed().isEmpty())
            rows << QString::fromUtf8(lines[i].trimmed()).split(',');
    }
    return rows;
}

// The rows as the recorder writes them, in local time; `tail` is written after them as it is.
QString write_record(const QString &path, const QVector<RecordEvent> &events, const QByteArray &tail = {})
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    // A UTF-8 byte order mark, the header and CRLF line ends, as the recorder's files begin.
    file.write("\xEF\xBB\xBF" + record_header().toUtf8() + "\r\n");
    for (const RecordEvent &event : events) {
        // The offset is taken at each event's own instant, so each row shows the local offset in
        // force at its time.
        const int offset = QDateTime::fromMSecsSinceEpoch(event.wall_ms).offsetFromUtc();
        file.write(record_row(event, offset).toUtf8() + "\r\n");
    }
    // The tail gets no line end, so a tail such as a partial row reads as a record cut in the
    // middle of a row.
    file.write(tail);
    // Absolute, because summaries name their file by its absolute path and the tests compare
    // against that.
    return QFileInfo(path).absoluteFilePath();
}

// The time a row of this event shows.
QString row_time(qint64 wall_ms)
{
    // Prints the instant with milliseconds and the local offset at that instant. In a +08:00 zone,
    // `at(9, 0, 0)` gives "2026-12-16T09:00:00.000+08:00".
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(wall_ms);
    return QDateTime::fromMSecsSinceEpoch(wall_ms, Qt::OffsetFromUTC, local.offsetFromUtc())
        .toString(Qt::ISODateWithMs);
}

// A flight from h:m:s: received frames every second for `seconds`, battery falling from 90 by one a second.
QVector<RecordEvent> steady_flight(int h, int m, int s, int seconds)
{
    // Runs from 0 to `seconds` inclusive, so there are `seconds + 1` frames. For example,
    // `steady_flight(9, 0, 0, 2)` gives three frames at 09:00:00, 09:00:01 and 09:00:02 with
    // batteries 90, 89 and 88.
    QVector<RecordEvent> events;
    for (int i = 0; i <= seconds; ++i)
        events << received(at(h, m, s) + i * 1000, i, QStringLiteral("A0:0:%1:0").arg(90 - i));
    return events;
}

// What reading must leave as it was: size, time, and the bytes where rows are (the sparse file's hole would
// take seconds to hash).
QByteArray fingerprint(const QString &path)
{
    // The file is opened read-only, so taking the fingerprint cannot itself change what it
    // measures.
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    const QFileInfo info(path);
    // Only the first MiB (1 << 20 bytes) is hashed. The size and the modification time are
    // appended to the hash, so any growth, truncation or touch also shows.
    return QCryptographicHash::hash(file.read(1 << 20), QCryptographicHash::Sha256)
        + QByteArray::number(info.size()) + ' ' + QByteArray::number(info.lastModified().toMSecsSinceEpoch());
}

// Counts the rows that are complete on disk: CRLF ends minus the header's one. A header plus three
// rows has four ends, giving 3. A row still lacking its CRLF is not counted, and an empty or
// unreadable file gives 0.
int rows_on_disk(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? std::max(0, int(file.readAll().count("\r\n")) - 1) : 0;
}

// Compares absolute paths, as summaries hold them. The returned pointer points into `flights`, so
// it is valid only while that vector lives and is unchanged.
const FlightSummary *find_flight(const std::vector<FlightSummary> &flights, const QString &path)
{
    for (const FlightSummary &flight : flights) {
        if (flight.file == QFileInfo(path).absoluteFilePath())
            return &flight;
    }
    return nullptr;
}

// Keeps the order `refresh` returned, so the tests can check the listing's order as well as its
// contents.
QStringList files_of(const std::vector<FlightSummary> &flights)
{
    QStringList files;
    for (const FlightSummary &flight : flights)
        files << flight.file;
    return files;
}

// The index file's schema version and its rows' paths, read with a connection of the test's own.
QPair<int, QStringList> index_contents(const QString &path)
{
    QPair<int, QStringList> contents { -1, {} };
    {
        // Uses a connection name of the test's own so that the default connection is left alone.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("test_reader"));
        db.setDatabaseName(path);
        QSqlQuery query(db);
        if (db.open() && query.exec("PRAGMA user_version") && query.next())
            contents.first = query.value(0).toInt();
        if (query.exec("SELECT path FROM flights ORDER BY path")) {
            while (query.next())
                contents.second << query.value(0).toString();
        }
        // The inner block ends before `removeDatabase`, so `db` and `query` are destroyed first.
        // Qt warns when a connection is removed while still in use.
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("test_reader"));
    return contents;
}

// Runs the built station with the arguments, in `dir`, with nothing that could give it a display.
struct Run
{
    // Stays -1 when the station does not finish in time or does not exit normally, so every check
    // on the code then fails.
    int code = -1;
    QByteArray out;
    QByteArray err;
};

Run run_station(const QString &dir, const QStringList &arguments)
{
    // Setting the environment and the folder before `start` makes them apply to the child.
    TiedProcess station;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Removing the display variables means `--flights` must work with no graphical platform
    // available.
    for (const char *name : { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM" })
        environment.remove(QString::fromLatin1(name));
    station.setProcessEnvironment(environment);
    // The station's default record folder, media folder and config.json are all looked up under
    // this working folder.
    station.setWorkingDirectory(dir);
    station.start(binary_dir() + QStringLiteral("/groundstation"), arguments);
    Run run;
    // Waits up to 60 s. On a timeout or a crash, the output is not read and `run` keeps its
    // defaults.
    if (!station.waitForFinished(60000) || station.exitStatus() != QProcess::NormalExit)
        return run;
    run.code = station.exitCode();
    run.out = station.readAllStandardOutput();
    run.err = station.readAllStandardError();
    return run;
}

// Keys in the exact order each printed JSON line must list them. The keys are compared against an
// ordered parse of each line.
const QStringList printed_keys { "file", "start", "end", "seconds", "frames", "battery_first", "battery_last",
    "battery_min", "stale_episodes", "reconnections", "commands", "takeoffs", "landings", "max_tilt_deg",
    "source", "recordings", "photos", "complete" };

} // namespace

// Each `_data` slot fills the columns that the slot of the same name, without `_data`, reads with
// QFETCH, once per row.
class TestFlightLibrary : public QObject
{
    Q_OBJECT

private slots:
    void live_flight_is_summarised();
    void reconnection_keeps_the_file_and_is_counted();
    void rows_ending_in_a_quoted_field_are_read();
    void end_mark_decides_completeness_data();
    void end_mark_decides_completeness();
    void stale_episodes_data();
    void stale_episodes();
    void damaged_records_are_listed_and_left_alone();
    void record_in_flight_is_read_without_disturbing_it();
    void index_is_made_again_from_the_records_data();
    void index_is_made_again_from_the_records();
    void changed_and_removed_records_are_followed();
    void refresh_reports_progress_and_runs_off_the_main_thread();
    void recordings_and_photos_go_to_the_flight_they_overlap();
    void flights_command_prints_what_the_records_hold();
    void flights_command_fails_for_a_folder_it_cannot_read();
};

void TestFlightLibrary::live_flight_is_summarised()
{
    PtyPeer peer;
    // The recorder is made before the link connects, so it sees the link open and starts its file
    // with the open row.
    LinkFixture fixture;
    FlightRecorder recorder(*fixture.config, *fixture.logger, *fixture.link);
    int frames = 0;
    // Counts every frame the link decodes, so each step can wait until its frame has been handled.
    connect(&fixture.link->telemetry(), &Telemetry::frame_received, this, [&frames] { ++frames; });
    QVERIFY(fixture.connect(peer.device()));
    QTRY_COMPARE(fixture.link->state(), FlightLink::State::connected);

    // Frames go out wrapped as "{content}$". The lambda waits until the counter moves by one, so
    // frames are handled, and rows written, in the order they were sent.
    const auto frame = [&](const QByteArray &content) {
        const int before = frames;
        peer.write("{" + content + "}$");
        QTRY_COMPARE(frames, before + 1);
    };
    // Reads back exactly the table's bytes on the peer's side. A command's bytes are therefore
    // consumed before the next command is sent.
    const auto command = [&](Command command) {
        QVERIFY(fixture.link->send_command(command));
        QCOMPARE(peer.read_exactly(command_info(command).bytes.size()), command_info(command).bytes);
    };
    // Seven frames in all: A, B, A, B, C, A and Q. The third field of the A frames gives batteries
    // 90, 72 and 80, hence first 90, last 80 and min 72. The B frames carry 12 and -45, giving a
    // maximum tilt of 45.
    frame("A0:0:90:-12");
    frame("B12:-30:5");
    command(Command::takeoff);
    frame("A0:0:72:-12");
    frame("B-45:20:270");
    command(Command::forward);
    // Sends two raw bytes with their own log texts. Reading the two bytes here keeps them from
    // being taken as part of the next command's bytes.
    QVERIFY(fixture.link->send_bytes("\x41\x18", "发送自定义数据: 41 18 (16进制)", "[发送] [16进制] 41 18"));
    QCOMPARE(peer.read_exactly(2), QByteArray("\x41\x18"));
    frame("C1500:11800:0");
    command(Command::landing);
    frame("A0:0:80:-12");
    frame("Q航拍");
    // The summary is read only after the disconnect, when the recorder has stopped and its file is
    // closed.
    fixture.link->disconnect_port();
    QVERIFY(!recorder.is_recording());

    const FlightSummary flight = read_flight_summary(recorder.file_path());
    QCOMPARE(flight.file, QFileInfo(recorder.file_path()).absoluteFilePath());
    QCOMPARE(flight.frames, qint64(7));
    QCOMPARE(flight.battery_first, std::optional<qint64>(90));
    QCOMPARE(flight.battery_last, std::optional<qint64>(80));
    QCOMPARE(flight.battery_min, std::optional<qint64>(72));
    // The custom bytes are no command of the table.
    QCOMPARE(flight.commands, 3);
    QCOMPARE(flight.takeoffs, 1);
    QCOMPARE(flight.landings, 1);
    QCOMPARE(flight.max_tilt_deg, std::optional<double>(45));
    QCOMPARE(flight.source, peer.device());
    QCOMPARE(flight.reconnections, 0);
    QVERIFY2(flight.warnings.isEmpty(), qPrintable(flight.warnings.join("; ")));
    QVERIFY(flight.complete);
    QVERIFY(!flight.being_written);

    // Start and end are the first and the last row's times as written; the length lies between them.
    QFile file(recorder.file_path());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    QCOMPARE(flight.start, QString::fromUtf8(lines.value(1).split(',').value(0)));
    QCOMPARE(flight.end, QString::fromUtf8(lines.value(lines.size() - 2).split(',').value(0)));
    const qint64 span = QDateTime::fromString(flight.start, Qt::ISODateWithMs)
                            .msecsTo(QDateTime::fromString(flight.end, Qt::ISODateWithMs));
    // The summary's length, in milliseconds, must equal the gap between the start and end texts to
    // the millisecond.
    QCOMPARE(qRound64(flight.seconds * 1000), span);
    // The link's rows open and close the record, every numeric cell empty.
    const QVector<QStringList> rows = rows_of(recorder.file_path());
    // `mid(2)` drops the time and seconds columns. The open row carries the device in its source
    // column, and the closed row leaves that column empty.
    QCOMPARE(rows.first().mid(2),
        (QStringList { "link", "open", "", "", "", "", "", "", "", "", "", peer.device(), "" }));
    QCOMPARE(
        rows.last().mid(2), (QStringList { "link", "closed", "", "", "", "", "", "", "", "", "", "", "" }));
}

void TestFlightLibrary::reconnection_keeps_the_file_and_is_counted()
{
    QTemporaryDir dir;
    // The pseudo-terminal sits at a fixed path in the temporary folder, so it can disappear and
    // return under the same name.
    PtyAtPath device(dir.filePath("fc.tty"));
    LinkFixture fixture;
    FlightRecorder recorder(*fixture.config, *fixture.logger, *fixture.link);
    // Counts start and stop of recording. The reconnection must not stop and restart the
    // recording, so two signals are expected in all.
    QSignalSpy recording(&recorder, &FlightRecorder::recording_changed);
    int frames = 0;
    connect(&fixture.link->telemetry(), &Telemetry::frame_received, this, [&frames] { ++frames; });
    QVERIFY(fixture.connect(device.path));
    QTRY_COMPARE(fixture.link->state(), FlightLink::State::connected);
    device.peer->write("{A0:0:90:0}$");
    QTRY_COMPARE(frames, 1);
    const QString path = recorder.file_path();

    // Taking the device away makes the link start reconnecting, which writes the one loss row.
    device.vanish();
    QTRY_COMPARE(fixture.link->state(), FlightLink::State::reconnecting);
    // Retries that fail write nothing more than the one loss.
    QTRY_VERIFY_WITH_TIMEOUT(fixture.link->attempt() >= 2, 5000);
    // When the device returns at the same path, the link reconnects and writes a back row into the
    // same file.
    device.come_back();
    QTRY_COMPARE_WITH_TIMEOUT(fixture.link->state(), FlightLink::State::connected, 10000);
    device.peer->write("{A0:0:85:0}$");
    QTRY_COMPARE(frames, 2);
    QVERIFY(recorder.is_recording());
    QCOMPARE(recorder.file_path(), path);
    fixture.link->disconnect_port();
    // Two signals: one when recording began and one at this disconnect.
    QCOMPARE(recording.count(), 2);

    QStringList kinds;
    // Columns 2 and 3 hold a row's kind and sub-kind.
    for (const QStringList &row : rows_of(path))
        kinds << row.value(2) + ':' + row.value(3);
    QCOMPARE(kinds,
        (QStringList { "link:open", "rx:status", "link:lost", "link:back", "rx:status", "link:closed" }));
    const FlightSummary flight = read_flight_summary(path);
    QCOMPARE(flight.source, device.path);
    // The one back row is the one reconnection, while the file and the source stay the same.
    QCOMPARE(flight.reconnections, 1);
    QCOMPARE(flight.frames, qint64(2));
    QVERIFY2(flight.warnings.isEmpty(), qPrintable(flight.warnings.join("; ")));
    QVERIFY(flight.complete);

    // The review takes the received rows only: the link's rows are no frames and no data-log lines.
    FlightTimeline timeline;
    QString error;
    // The last argument, 1500, is the stale limit in milliseconds, the same value the library
    // tests use.
    QVERIFY2(timeline.load(path, *fixture.logger, 1500, &error), qPrintable(error));
    // Reaches 100 on each side of the end, far enough to take in every row of this short record.
    // Only the two received rows come back.
    const QStringList lines = timeline.log_lines_around(timeline.end_ms(), 100, 100);
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines[0].contains("0:0:90:0") && lines[1].contains("0:0:85:0"), qPrintable(lines.join('|')));
    QCOMPARE(timeline.values_at(timeline.end_ms()).battery, std::optional<int>(85));

    // The whole output is parsed as a single JSON object, so the record's folder must hold only
    // this one record.
    const Run run = run_station(fixture.dir.path(), { "--flights", QFileInfo(path).absolutePath() });
    QCOMPARE(run.code, 0);
    const auto printed = nlohmann::json::parse(run.out.trimmed().toStdString());
    QCOMPARE(printed.at("reconnections"), nlohmann::json(1));
    QCOMPARE(QString::fromStdString(printed.at("source").get<std::string>()), device.path);
    QCOMPARE(printed.at("complete"), nlohmann::json(true));
}

// A frame whose content needs quoting (a comma, quotes, a line end) ends its row with a quoted field: that
// row and the ones after it are read like any other, by the library and by the review alike.
void TestFlightLibrary::rows_ending_in_a_quoted_field_are_read()
{
    QTemporaryDir dir;
    // The second frame's content holds a comma, quotes and a CRLF, so that row's last field must
    // be quoted. The frames before and after it must still be read.
    const QString path = write_record(dir.filePath("flight_20261216_120000.csv"),
        { received(at(12, 0, 0), 0.1, "A0:0:90:0"), received(at(12, 0, 1), 1.1, "X a,\"b\"\r\n"),
            received(at(12, 0, 2), 2.1, "A0:0:70:0"), sent(at(12, 0, 2), 2.2, Command::landing) });
    const FlightSummary flight = read_flight_summary(path);
    QVERIFY2(flight.warnings.isEmpty(), qPrintable(flight.warnings.join("; ")));
    // All three received rows count as frames, the quoted one included.
    QCOMPARE(flight.frames, qint64(3));
    QCOMPARE(flight.battery_last, std::optional<qint64>(70));
    // The sent row after the quoted field is still read and counted as a landing.
    QCOMPARE(flight.landings, 1);

    FlightTimeline timeline;
    QString error;
    // The timeline needs a logger. This one writes into the temporary folder.
    Logger logger(dir.filePath("logs"));
    QVERIFY2(timeline.load(path, logger, 1500, &error), qPrintable(error));
    QVERIFY2(timeline.warnings().isEmpty(), qPrintable(timeline.warnings().join("; ")));
    // Ten on the left of the end and none on the right take in all four rows.
    QStringList lines = timeline.log_lines_around(timeline.end_ms(), 10, 0);
    // `section` from field 1 to the end drops the leading field up to the first space and keeps
    // every later space. "X a,\"b\"\r\n" therefore comes back whole.
    for (QString &line : lines)
        line = line.section(QLatin1Char(' '), 1);
    QCOMPARE(lines,
        (QStringList {
            "A0:0:90:0", "X a,\"b\"\r\n", "A0:0:70:0", command_info(Command::landing).data_log_text }));
}

void TestFlightLibrary::end_mark_decides_completeness_data()
{
    // Rows as kinds: rx, tx, or a link row's kind; `tail` is written after them.
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QByteArray>("tail");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<int>("reconnections");
    QTest::addColumn<QString>("warning");
    // Rows are a second apart: a loss between two frames is a silence of the limit's 1.5 s; the link's rows
    // neither begin nor end one.
    QTest::addColumn<int>("stale");
    // The rows sit at seconds 0, 1 and 2. The frames at 0 and 2 are 2 s apart, more than 1.5 s, so
    // one stale episode. With no link rows at all, the record still counts as complete.
    QTest::newRow("older record without link rows")
        << QStringList { "rx", "tx", "rx" } << QByteArray() << true << 0 << "" << 1;
    // Two back rows give two reconnections. The frames at seconds 1 and 4 are 3 s apart, so one
    // stale episode.
    QTest::newRow("closed at the end")
        << QStringList { "open", "rx", "lost", "back", "rx", "lost", "back", "closed" } << QByteArray()
        << true << 2 << "" << 1;
    // The last row is a frame and there is no closed row, so the record is incomplete. It has one
    // reconnection, and its frames at 1 and 4 give one stale episode.
    QTest::newRow("no end mark") << QStringList { "open", "rx", "lost", "back", "rx" } << QByteArray()
                                 << false << 1 << "记录没有结束标记，可能未正常结束" << 1;
    // A frame after the closed row makes the record incomplete, just as having no end mark does.
    QTest::newRow("rows after the end mark") << QStringList { "open", "rx", "closed", "rx" } << QByteArray()
                                             << false << 0 << "记录没有结束标记，可能未正常结束" << 1;
    // The tail is a row with no line end after the end mark. The cut row's warning comes first.
    // With a single frame, at second 1, there is no stale episode.
    QTest::newRow("end mark, then a cut row")
        << QStringList { "open", "rx", "closed" } << QByteArray("2026-12-16T09:00:09.000+08:00,9.0") << false
        << 0 << "记录在一行中间中断" << 0;
}

void TestFlightLibrary::end_mark_decides_completeness()
{
    QFETCH(QStringList, rows);
    QFETCH(QByteArray, tail);
    QFETCH(bool, complete);
    QFETCH(int, reconnections);
    QFETCH(QString, warning);
    QFETCH(int, stale);
    QVector<RecordEvent> events;
    // Row i is written at second i. Only open rows get a source, so the summary's source can come
    // from nowhere else.
    for (int i = 0; i < rows.size(); ++i) {
        const qint64 wall = at(9, 0, i);
        if (rows[i] == "rx")
            events << received(wall, i, "A0:0:80:0");
        else if (rows[i] == "tx")
            events << sent(wall, i, Command::climb);
        else
            events << link_row(wall, i, rows[i], rows[i] == "open" ? "tcp://127.0.0.1:5760" : "");
    }
    QTemporaryDir dir;
    const FlightSummary flight = read_flight_summary(write_record(dir.filePath("flight.csv"), events, tail));
    QCOMPARE(flight.complete, complete);
    QCOMPARE(flight.reconnections, reconnections);
    QCOMPARE(flight.warnings.value(0), warning);
    QCOMPARE(flight.source, QString(rows.contains("open") ? "tcp://127.0.0.1:5760" : ""));
    // Each "rx" row is one frame. Link and sent rows add none.
    QCOMPARE(flight.frames, qint64(rows.count("rx")));
    // The link's rows take part in the flight's span but are not frames or silences of their own.
    QCOMPARE(flight.start, row_time(at(9, 0, 0)));
    QCOMPARE(flight.stale_episodes, stale);
}

void TestFlightLibrary::stale_episodes_data()
{
    // Rows as "rx:seconds" or "tx:seconds"; the limit in milliseconds.
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<int>("limit_ms");
    QTest::addColumn<int>("episodes");
    // The gaps are 0.4, 1.4 and 1.4 s, all within 1.5 s.
    QTest::newRow("steady") << QStringList { "rx:0.1", "rx:0.5", "rx:1.9", "rx:3.3" } << 1500 << 0;
    // Gaps of exactly 1.5 s do not count, so a gap is stale only when it is longer than the limit.
    QTest::newRow("exactly the limit is not stale") << QStringList { "rx:0", "rx:1.5", "rx:3" } << 1500 << 0;
    // 1.7 - 0.1 = 1.6 s, more than 1.5.
    QTest::newRow("one gap") << QStringList { "rx:0.1", "rx:1.7", "rx:2" } << 1500 << 1;
    // The first frame comes at 1.6 s, and the silence is counted from second 0.
    QTest::newRow("silence from link up") << QStringList { "rx:1.6", "rx:2" } << 1500 << 1;
    // From 0.1 to 5 there is a single silence, even though two commands fall inside it.
    QTest::newRow("commands during one silence")
        << QStringList { "rx:0.1", "tx:2", "tx:4", "rx:5" } << 1500 << 1;
    // No frame follows 0.2. The command at 3 finds 2.8 s of silence, and that counts as one
    // episode.
    QTest::newRow("silence after the last frame, seen by a command")
        << QStringList { "rx:0.1", "rx:0.2", "tx:3" } << 1500 << 1;
    // 0.1 to 2 is 1.9 s and 2.5 to 4.1 is 1.6 s, so two episodes.
    QTest::newRow("two gaps") << QStringList { "rx:0.1", "rx:2", "rx:2.5", "rx:4.1" } << 1500 << 2;
    // With a limit of 500 ms, 0.1 to 0.7 is 0.6 s and stale, while 0.7 to 1 is not.
    QTest::newRow("a shorter limit") << QStringList { "rx:0.1", "rx:0.7", "rx:1" } << 500 << 1;
}

void TestFlightLibrary::stale_episodes()
{
    QFETCH(QStringList, rows);
    QFETCH(int, limit_ms);
    QFETCH(int, episodes);
    QVector<RecordEvent> events;
    for (const QString &row : rows) {
        const double seconds = row.section(':', 1).toDouble();
        // The wall time is derived from the seconds, so the two clocks of each row agree to the
        // millisecond.
        const qint64 wall = at(9, 0, 0) + qRound64(seconds * 1000);
        events << (row.startsWith("rx") ? received(wall, seconds, "B1:2:3")
                                        : sent(wall, seconds, Command::climb));
    }
    QTemporaryDir dir;
    const FlightSummary flight
        = read_flight_summary(write_record(dir.filePath("flight.csv"), events), limit_ms);
    QCOMPARE(flight.stale_episodes, episodes);
    // There are no link rows here, and such records count as complete.
    QVERIFY(flight.complete);
}

void TestFlightLibrary::damaged_records_are_listed_and_left_alone()
{
    QTemporaryDir dir;
    // Three frames with batteries 90, 89 and 88. Every damaged record below begins with these same
    // rows.
    const QVector<RecordEvent> three = steady_flight(9, 0, 0, 2);
    const QString good = write_record(dir.filePath("flight_20261216_090000.csv"), three);
    const QString cut = write_record(
        dir.filePath("flight_20261216_090100.csv"), three, "2026-12-16T09:01:03.000+08:00,3.000,rx,sta");
    QByteArray junk(8192, '\0');
    // A fixed seed makes the 8 KiB of junk the same on every run. `fillRange` takes a count of
    // 32-bit words, which here is 8192 / 4 = 2048.
    QRandomGenerator random(7);
    random.fillRange(reinterpret_cast<quint32 *>(junk.data()), junk.size() / 4);
    const QString binary = write_record(dir.filePath("flight_20261216_090200.csv"), three, junk);
    // A CSV whose header is not the record header.
    QFile header(dir.filePath("flight_20261216_090300.csv"));
    QVERIFY(header.open(QIODevice::WriteOnly));
    header.write("a,b,c\r\n1,2,3\r\n");
    header.close();
    // Two gigabytes, nearly all of them a hole of zero bytes after the rows.
    const QString huge = write_record(dir.filePath("flight_20261216_090400.csv"), three);
    QFile sparse(huge);
    // `resize` extends the file to 2 << 30 bytes, 2 GiB. Past the written rows, the extension
    // reads back as zero bytes.
    QVERIFY(sparse.resize(qint64(2) << 30));
    QStringList all { good, cut, binary, QFileInfo(header).absoluteFilePath(), huge };
    QVector<QByteArray> before;
    for (const QString &path : all)
        before << fingerprint(path);

    // The same folder serves for records and media. Five files are listed, with none dropped for
    // being damaged.
    const std::vector<FlightSummary> flights = FlightIndex(dir.path(), dir.path()).refresh();
    QCOMPARE(int(flights.size()), 5);
    struct Expected
    {
        QString path;
        qint64 frames;
        bool complete;
        QString warning; // the first; "*" for any
    };
    for (const Expected &expected :
        { Expected { good, 3, true, "" }, Expected { cut, 3, false, "记录在一行中间中断" },
            Expected { binary, 3, false, "*" }, Expected { header.fileName(), 0, false, "不是飞行记录文件" },
            Expected { huge, 3, false, "记录已损坏，其后的内容未读取" } }) {
        const FlightSummary *flight = find_flight(flights, expected.path);
        QVERIFY2(flight, qPrintable(expected.path));
        QCOMPARE(flight->frames, expected.frames);
        QCOMPARE(flight->complete, expected.complete);
        if (expected.warning == "*")
            QVERIFY(!flight->warnings.isEmpty());
        else
            QCOMPARE(flight->warnings.value(0), expected.warning);
        // The rows before the damage are still summarised. The last complete row, at 09:00:02, is
        // the end.
        if (expected.frames > 0) {
            QCOMPARE(flight->battery_first, std::optional<qint64>(90));
            QCOMPARE(flight->battery_min, std::optional<qint64>(88));
            QCOMPARE(flight->end, row_time(three.last().wall_ms));
        }
    }
    // Listing must leave every file as it was: the first MiB, the size and the modification time.
    for (int i = 0; i < all.size(); ++i)
        QVERIFY2(fingerprint(all[i]) == before[i], qPrintable(all[i]));
}

void TestFlightLibrary::record_in_flight_is_read_without_disturbing_it()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("flight_20261216_100000.csv");
    // The writer is started before rows are added.
    RecordWriter writer(path);
    writer.start();
    const QVector<RecordEvent> events = steady_flight(10, 0, 0, 4);
    for (int i = 0; i < 3; ++i)
        writer.add(events[i]);
    // Rows reach the file some time after `add`, so the test waits, up to 10 s, until three are on
    // disk before listing.
    QTRY_COMPARE_WITH_TIMEOUT(rows_on_disk(path), 3, 10000);

    FlightIndex index(dir.path(), dir.path());
    const std::vector<FlightSummary> running = index.refresh();
    QCOMPARE(int(running.size()), 1);
    // The record is still open, so it is marked as being written and not complete. Three rows give
    // batteries 90, 89 and 88.
    QVERIFY(running[0].being_written);
    QVERIFY(!running[0].complete);
    QCOMPARE(running[0].frames, qint64(3));
    QCOMPARE(running[0].battery_last, std::optional<qint64>(88));
    QVERIFY2(running[0].warnings.isEmpty(), qPrintable(running[0].warnings.join("; ")));

    // The writer goes on after the read and its rows all reach the file.
    writer.add(events[3]);
    writer.add(events[4]);
    writer.finish();
    QVERIFY(writer.isFinished());
    QCOMPARE(rows_on_disk(path), 5);
    const std::vector<FlightSummary> done = index.refresh();
    // Five frames, with batteries 90 down to 86.
    QCOMPARE(done[0].frames, qint64(5));
    QCOMPARE(done[0].battery_last, std::optional<qint64>(86));
    QVERIFY(!done[0].being_written);
    QVERIFY(done[0].complete);
}

void TestFlightLibrary::index_is_made_again_from_the_records_data()
{
    QTest::addColumn<QString>("spoil");
    QTest::newRow("deleted") << "deleted";
    QTest::newRow("garbage bytes") << "garbage";
    QTest::newRow("older schema") << "older";
    QTest::newRow("same version, other table") << "other table";
}

void TestFlightLibrary::index_is_made_again_from_the_records()
{
    QFETCH(QString, spoil);
    QTemporaryDir dir;
    // Six frames at 08:00 with batteries 90 to 85, and ten frames at 12:00 with batteries 90 to
    // 81.
    const QString older = write_record(dir.filePath("flight_20261216_080000.csv"), steady_flight(8, 0, 0, 5));
    const QString newer
        = write_record(dir.filePath("flight_20261216_120000.csv"), steady_flight(12, 0, 0, 9));
    FlightIndex index(dir.path(), dir.path());
    // The first `refresh` creates the index file.
    QCOMPARE(int(index.refresh().size()), 2);
    QVERIFY(QFile::exists(index.index_path()));

    if (spoil == "deleted") {
        QVERIFY(QFile::remove(index.index_path()));
    } else if (spoil == "garbage") {
        QFile file(index.index_path());
        QVERIFY(file.open(QIODevice::WriteOnly));
        // 5000 bytes that form no SQLite file.
        file.write(QByteArray(5000, '\x5A'));
    } else {
        // Replaces the index with a flights table that lacks most columns. Its user_version is
        // either one below the current schema or equal to it.
        QVERIFY(QFile::remove(index.index_path()));
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("spoiler"));
            db.setDatabaseName(index.index_path());
            QVERIFY(db.open());
            QSqlQuery query(db);
            QVERIFY(query.exec("CREATE TABLE flights (path TEXT PRIMARY KEY, frames INTEGER)"));
            QVERIFY(query.exec(
                QStringLiteral("PRAGMA user_version = %1")
                    .arg(spoil == "older" ? FlightIndex::schema_version - 1 : FlightIndex::schema_version)));
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("spoiler"));
    }

    // After each spoiling, `refresh` must rebuild the index from the records, with no problem
    // reported.
    const std::vector<FlightSummary> flights = index.refresh();
    QCOMPARE(index.index_problem(), QString());
    // The newer record is listed first.
    QCOMPARE(files_of(flights), (QStringList { newer, older }));
    QCOMPARE(flights[0].frames, qint64(10));
    QCOMPARE(flights[0].battery_last, std::optional<qint64>(81));
    QCOMPARE(flights[1].frames, qint64(6));
    QCOMPARE(flights[1].start, row_time(at(8, 0, 0)));
    // The rebuilt file has the current version, and both paths ordered by path.
    QCOMPARE(index_contents(index.index_path()),
        qMakePair(int(FlightIndex::schema_version), QStringList { older, newer }));
}

void TestFlightLibrary::changed_and_removed_records_are_followed()
{
    QTemporaryDir dir;
    // Two records of six frames each, at 08:00 and 09:00.
    const QString first = write_record(dir.filePath("flight_20261216_080000.csv"), steady_flight(8, 0, 0, 5));
    const QString second
        = write_record(dir.filePath("flight_20261216_090000.csv"), steady_flight(9, 0, 0, 5));
    FlightIndex index(dir.path(), dir.path());
    // Entry 0 is the newest record, the one at 09:00.
    QCOMPARE(index.refresh()[0].frames, qint64(6));

    // Appended to after indexing: read again.
    QFile grow(second);
    QVERIFY(grow.open(QIODevice::Append));
    // Appends a seventh frame with battery 40. The size changes, so the index must read the file
    // again.
    grow.write(record_row(received(at(9, 0, 6), 6, "A0:0:40:0"), QDateTime::currentDateTime().offsetFromUtc())
                   .toUtf8()
        + "\r\n");
    grow.close();
    std::vector<FlightSummary> flights = index.refresh();
    QCOMPARE(flights[0].frames, qint64(7));
    QCOMPARE(flights[0].battery_min, std::optional<qint64>(40));

    // Same size and time: the index answers, without reading the file.
    const QDateTime modified = QFileInfo(first).lastModified();
    QFile rewrite(first);
    QVERIFY(rewrite.open(QIODevice::ReadWrite));
    QByteArray bytes = rewrite.readAll();
    // The replacement is the same length, so the size stays the same. Restoring the time next
    // leaves the index no sign of the change.
    bytes.replace(",rx,status,", ",rx,XXXXXX,");
    rewrite.seek(0);
    rewrite.write(bytes);
    rewrite.close();
    QVERIFY(rewrite.open(QIODevice::ReadWrite));
    QVERIFY(rewrite.setFileTime(modified, QFileDevice::FileModificationTime));
    rewrite.close();
    // Entry 1 is the 08:00 record. The cached battery of 90 shows the file was not read.
    QCOMPARE(index.refresh()[1].battery_first, std::optional<qint64>(90));
    // Its time changed too: read again, and no status row is left in it.
    QVERIFY(rewrite.open(QIODevice::ReadWrite));
    // A modification time 5 s later forces a read. No status row is left, so there is no battery.
    QVERIFY(rewrite.setFileTime(modified.addSecs(5), QFileDevice::FileModificationTime));
    rewrite.close();
    QCOMPARE(index.refresh()[1].battery_first, std::optional<qint64>());

    QVERIFY(QFile::remove(second));
    // A deleted record disappears both from the listing and from the index file.
    QCOMPARE(files_of(index.refresh()), QStringList { first });
    QCOMPARE(index_contents(index.index_path()).second, QStringList { first });
}

void TestFlightLibrary::refresh_reports_progress_and_runs_off_the_main_thread()
{
    QTemporaryDir dir;
    // Records at 08, 09 and 10 o'clock, each lasting h seconds, give 9, 10 and 11 frames.
    for (int h = 8; h < 11; ++h)
        write_record(
            dir.filePath(QStringLiteral("flight_20261216_%1").arg(h, 2, 10, QLatin1Char('0')) + "0000.csv"),
            steady_flight(h, 0, 0, h));
    QVector<QPair<int, int>> reports;
    std::vector<FlightSummary> flights;
    // `refresh` runs on another thread, with a progress callback, called there, that records
    // (done, total) once per record.
    std::thread worker([&] {
        FlightIndex index(dir.path(), dir.path());
        flights = index.refresh([&](int done, int total) { reports.append({ done, total }); });
    });
    // After `join`, reading `reports` and `flights` on this thread is ordered after the worker's
    // writes.
    worker.join();
    QCOMPARE(reports, (QVector<QPair<int, int>> { { 1, 3 }, { 2, 3 }, { 3, 3 } }));
    QCOMPARE(int(flights.size()), 3);
    // Newest first: the 10:00 record has 11 frames and the 08:00 record has 9.
    QCOMPARE(flights[0].frames, qint64(11));
    QCOMPARE(flights[2].frames, qint64(9));
    // The main thread's own refresh finds what the worker stored.
    QCOMPARE(index_contents(FlightIndex(dir.path(), dir.path()).index_path()).second.size(), 3);
}

void TestFlightLibrary::recordings_and_photos_go_to_the_flight_they_overlap()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath("logs") && QDir(dir.path()).mkpath("data"));
    // Record a runs from 10:00:00 to 10:05:00, and record b from 11:00:00 to 11:01:00.
    QVector<RecordEvent> morning { received(at(10, 0, 0), 0, "B1:1:1"),
        received(at(10, 5, 0), 300, "B1:1:1") };
    QVector<RecordEvent> later { received(at(11, 0, 0), 0, "B1:1:1"), received(at(11, 1, 0), 60, "B1:1:1") };
    const QString a = write_record(dir.filePath("logs/flight_20261216_100000.csv"), morning);
    const QString b = write_record(dir.filePath("logs/flight_20261216_110000.csv"), later);
    // Creates an empty media file in data/. When `last_entry` is given, it also writes a subtitle
    // file of the same base name whose second entry ends at `last_entry`.
    const auto media = [&](const QString &name, const QString &last_entry = {}) {
        QFile(dir.filePath("data/" + name)).open(QIODevice::WriteOnly);
        if (!last_entry.isEmpty()) {
            QFile srt(dir.filePath("data/" + QFileInfo(name).completeBaseName() + ".srt"));
            srt.open(QIODevice::WriteOnly);
            srt.write("\xEF\xBB\xBF"
                      "1\r\n00:00:00,000 --> 00:00:00,500\r\n电量 90%\r\n\r\n2\r\n00:00:00,500 --> "
                + last_entry.toUtf8() + "\r\n电量 89%\r\n\r\n");
        }
        return QFileInfo(dir.filePath("data/" + name)).absoluteFilePath();
    };
    // Starts at 09:59:00 and its subtitle ends 1:30.5 later, at 10:00:30.5, which is inside a.
    const QString before_and_into_a = media("video_20261216_095900.avi", "00:01:30,500");
    // Starts at 09:55:00 and ends at 09:56:00, before a begins, so it is in no flight.
    media("video_20261216_095500.mp4", "00:01:00,000");
    const QString within_a = media("video_20261216_100400.mp4");
    const QString into_b = media("video_20261216_105959.avi", "00:00:00,500");
    const QString being_recorded_in_b = media("video_20261216_110030.recording.mp4");
    // Starts at 10:30, between the two flights, and has no subtitle, so it is in neither.
    media("video_20261216_103000.avi");
    // A name with no time, and a file that is no video or photo: neither is placed.
    media("video_later.avi");
    media("notes.txt");
    const QString photo_a = media("image_20261216_100100_123.jpg");
    // 09:59:59.999 is one millisecond before a starts, so this photo is not placed.
    media("image_20261216_095959_999.jpg");
    // 11:01:00.000 is b's last row exactly and is included. The photo one millisecond later is
    // not.
    const QString photo_b_last = media("image_20261216_110100_000.jpg");
    media("image_20261216_110100_001.jpg");

    // Records are read from logs/ and media from data/.
    const std::vector<FlightSummary> flights
        = FlightIndex(dir.filePath("logs"), dir.filePath("data")).refresh();
    QCOMPARE(files_of(flights), (QStringList { b, a }));
    QCOMPARE(flights[1].recordings, (QStringList { before_and_into_a, within_a }));
    QCOMPARE(flights[1].photos, QStringList { photo_a });
    QCOMPARE(flights[0].recordings, (QStringList { into_b, being_recorded_in_b }));
    QCOMPARE(flights[0].photos, QStringList { photo_b_last });
}

void TestFlightLibrary::flights_command_prints_what_the_records_hold()
{
    QTemporaryDir dir;
    // The default folder is the station's: logs/ for records, data/ for pictures, under its working folder.
    QVERIFY(QDir(dir.path()).mkpath("logs") && QDir(dir.path()).mkpath("data"));
    // Frames at 0.2, 3.2, 4.2 and 5.7 s, with batteries 95, 91 and 93 and a tilt of 33. The 3.0 s
    // silence from 0.2 to 3.2 is the one stale episode at the default limit. The record spans 5.5
    // s and holds two commands.
    QVector<RecordEvent> flown { received(at(14, 0, 0), 0.2, "A0:0:95:0"),
        sent(at(14, 0, 1), 1.2, Command::takeoff), received(at(14, 0, 3), 3.2, "B-7:33:0"),
        received(at(14, 0, 4), 4.2, "A0:0:91:0"), sent(at(14, 0, 5), 5.2, Command::landing),
        received(at(14, 0, 5, 500), 5.7, "A0:0:93:0") };
    const QString whole = write_record(dir.filePath("logs/flight_20261216_140000.csv"), flown);
    // One frame, followed by a row cut short after its time.
    const QString cut = write_record(dir.filePath("logs/flight_20261216_150000.csv"),
        { received(at(15, 0, 0), 0.1, "C1:2:0") }, "2026-12-16T15:00:01");
    QFile(dir.filePath("data/image_20261216_140002_000.jpg")).open(QIODevice::WriteOnly);
    const QString photo = QFileInfo(dir.filePath("data/image_20261216_140002_000.jpg")).absoluteFilePath();

    // Without a folder argument, the station reads logs/ and data/ under its working folder.
    const Run run = run_station(dir.path(), { "--flights" });
    QCOMPARE(run.code, 0);
    // One JSON line per record, newest first, so the cut record comes first.
    const QList<QByteArray> lines = run.out.trimmed().split('\n');
    QCOMPARE(lines.size(), 2);
    QVector<nlohmann::ordered_json> printed;
    for (const QByteArray &line : lines) {
        printed << nlohmann::ordered_json::parse(line.toStdString());
        QStringList keys;
        for (const auto &item : printed.last().items())
            keys << QString::fromStdString(item.key());
        QCOMPARE(keys, printed_keys);
    }
    const nlohmann::ordered_json expected_cut = { { "file", cut.toStdString() },
        { "start", row_time(at(15, 0, 0)).toStdString() }, { "end", row_time(at(15, 0, 0)).toStdString() },
        { "seconds", 0.0 }, { "frames", 1 }, { "battery_first", nullptr }, { "battery_last", nullptr },
        { "battery_min", nullptr }, { "stale_episodes", 0 }, { "reconnections", 0 }, { "commands", 0 },
        { "takeoffs", 0 }, { "landings", 0 }, { "max_tilt_deg", nullptr }, { "source", "" },
        { "recordings", nlohmann::json::array() }, { "photos", nlohmann::json::array() },
        { "complete", false } };
    // The dumps are compared as text, which checks number forms such as 0.0 and 33.0, key order
    // and nulls all at once.
    QCOMPARE(QString::fromStdString(printed[0].dump()), QString::fromStdString(expected_cut.dump()));
    const nlohmann::ordered_json expected_whole
        = { { "file", whole.toStdString() }, { "start", row_time(at(14, 0, 0)).toStdString() },
              { "end", row_time(at(14, 0, 5, 500)).toStdString() }, { "seconds", 5.5 }, { "frames", 4 },
              { "battery_first", 95 }, { "battery_last", 93 }, { "battery_min", 91 }, { "stale_episodes", 1 },
              { "reconnections", 0 }, { "commands", 2 }, { "takeoffs", 1 }, { "landings", 1 },
              { "max_tilt_deg", 33.0 }, { "source", "" }, { "recordings", nlohmann::json::array() },
              { "photos", { photo.toStdString() } }, { "complete", true } };
    QCOMPARE(QString::fromStdString(printed[1].dump()), QString::fromStdString(expected_whole.dump()));
    // Each warning goes to standard error, prefixed with the record's path.
    QCOMPARE(run.err.trimmed(), QStringLiteral("警告：%1: 记录在一行中间中断").arg(cut).toUtf8());

    // The stale limit is the link's setting; the index reads a record again when the limit changed.
    QFile config(dir.filePath("config.json"));
    QVERIFY(config.open(QIODevice::WriteOnly));
    // Raises the stale limit to 3000 ms. This config.json sits in the station's working folder.
    config.write(R"({"serial": {"stale_after_ms": 3000}})");
    config.close();
    const Run longer_limit = run_station(dir.path(), { "--flights" });
    QCOMPARE(longer_limit.code, 0);
    const auto relisted
        = nlohmann::json::parse(longer_limit.out.trimmed().split('\n').value(1).toStdString());
    // The 3.0 s silence is not longer than 3000 ms, so it no longer counts.
    QCOMPARE(relisted.at("stale_episodes").get<int>(), 0);

    // A folder named in Chinese, given on the command line, printed as it is.
    QVERIFY(QDir(dir.path()).mkpath("飞行记录"));
    const QString named
        = write_record(dir.filePath("飞行记录/flight_20261216_160000.csv"), steady_flight(16, 0, 0, 1));
    // The folder is given by its Chinese name.
    const Run chinese = run_station(dir.path(), { "--flights", dir.filePath("飞行记录") });
    QCOMPARE(chinese.code, 0);
    // The path is printed as raw UTF-8 and not escaped, and the line opens with the file key.
    QVERIFY2(chinese.out.startsWith("{\"file\":\"" + named.toUtf8() + "\""), chinese.out.constData());
    // Only the one record in that folder is printed.
    QCOMPARE(chinese.out.count('\n'), 1);
}

void TestFlightLibrary::flights_command_fails_for_a_folder_it_cannot_read()
{
    QTemporaryDir dir;
    // A plain file, to be passed where a folder is expected.
    QFile(dir.filePath("a-file")).open(QIODevice::WriteOnly);
    for (const QString &folder : { dir.filePath("missing"), dir.filePath("a-file") }) {
        const Run run = run_station(dir.path(), { "--flights", folder });
        // A missing folder and a plain file both end with code 2. Standard output stays empty, and
        // standard error holds exactly one message line naming the folder.
        QCOMPARE(run.code, 2);
        QCOMPARE(run.out, QByteArray());
        QCOMPARE(run.err, QStringLiteral("无法读取文件夹 %1\n").arg(folder).toUtf8());
    }
}

// Runs the tests under an application object that needs no display.
QTEST_GUILESS_MAIN(TestFlightLibrary)

#include "test_flight_library.moc"
