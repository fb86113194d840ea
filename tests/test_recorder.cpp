// The flight recorder against a real pseudo-terminal peer; the files are read back with Python's csv
// module, as a spreadsheet or pandas user would read them.
#include "core/link/commands.h"
#include "core/link/flight_link.h"
#include "core/record/flight_timeline.h"
#include "core/record/recorder.h"
#include "core/shared/utils.h"

#include "link_fixture.h"
#include "peer_events.h"
#include "pty_peer.h"
#include "tied_process.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>

namespace {

const char *const read_csv = R"(
import csv, datetime, json, sys
with open(sys.argv[1], encoding="utf-8-sig", newline="") as f:
    rows = list(csv.reader(f))
for row in rows[1:]:
    datetime.datetime.fromisoformat(row[0])
json.dump(rows, sys.stdout, ensure_ascii=False)
)";

// The rows of a recording as Python's csv module reads them, header first; empty when it cannot.
QVector<QStringList> csv_rows(const QString &path)
{
    QProcess python;
    python.start(QStringLiteral(GS_PYTHON), { "-c", read_csv, path });
    if (!python.waitForFinished(30000) || python.exitCode() != 0) {
        qWarning() << python.readAllStandardError();
        return {};
    }
    QVector<QStringList> rows;
    for (const QJsonValue &row : QJsonDocument::fromJson(python.readAllStandardOutput()).array()) {
        QStringList fields;
        for (const QJsonValue &field : row.toArray())
            fields << field.toString();
        rows << fields;
    }
    return rows;
}

// A link with its recorder, counting the frames it decodes.
struct Recording : LinkFixture
{
    explicit Recording(const QByteArray &config_json = "{}")
        : LinkFixture(config_json)
        , recorder(std::make_unique<FlightRecorder>(*config, *logger, *link))
    {
        QObject::connect(&link->telemetry(), &Telemetry::frame_received, [this] { ++frames; });
    }

    std::unique_ptr<FlightRecorder> recorder;
    int frames = 0;
};

} // namespace

class TestRecorder : public QObject
{
    Q_OBJECT

private slots:
    void rows_data();
    void rows();
    void session_is_recorded_in_order();
    void killed_process_leaves_a_readable_file();
    void unwritable_folder_does_not_disturb_flying();
    void full_disk_is_reported_once();
    void timeline_gives_the_live_history();
    void timeline_loads_beside_a_connected_link_and_sends_nothing();
    void any_moment_gives_the_values_held_then();
    void non_recordings_are_refused();
    void frame_with_a_nul_byte_reads_with_the_rest();
    void rows_without_a_finite_time_are_skipped();
};

namespace {

// A recording of `seconds` at 10 frames a second whose roll is the whole second it was sent in.
QString synthetic_recording(const QTemporaryDir &dir, int seconds)
{
    const QString path = dir.filePath("synthetic.csv");
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(record_header().toUtf8() + "\r\n");
    for (int i = 0; i <= seconds * 10; ++i) {
        RecordEvent event;
        event.wall_ms = 1800000000000 + i * 100;
        event.seconds = i / 10.0;
        event.frame = *ProtocolParser::_parse_frame_content(QStringLiteral("B%1:0:0").arg(i / 10));
        file.write(record_row(event, 0).toUtf8() + "\r\n");
    }
    return path;
}

// Runs of equal values: (value, how many samples in a row).
QVector<QPair<double, int>> runs(const QVector<double> &values)
{
    QVector<QPair<double, int>> out;
    for (double v : values) {
        if (!out.isEmpty() && out.last().first == v)
            ++out.last().second;
        else
            out.append({ v, 1 });
    }
    return out;
}

} // namespace

void TestRecorder::timeline_gives_the_live_history()
{
    PtyPeer peer;
    Recording live;
    live.connect(peer.device());
    QTRY_COMPARE(live.link->state(), FlightLink::State::connected);
    for (int i = 1; i <= 6; ++i) {
        peer.write("{B" + QByteArray::number(i * 5) + ":0:0}$");
        QTest::qWait(300);
    }
    QTRY_COMPARE(live.frames, 6);
    const QVector<double> live_roll = live.link->telemetry().history().attitude_data.roll;
    const QString path = live.recorder->file_path();
    live.link->disconnect_port();

    Recording reviewed;
    FlightTimeline timeline;
    QString error;
    QVERIFY2(timeline.load(path, *reviewed.logger, 1500, &error), qPrintable(error));
    QVERIFY(timeline.warnings().isEmpty());
    // Each frame read once, through the timeline's own model: the link's stays empty.
    const QStringList lines = timeline.log_lines_around(timeline.end_ms(), 100, 100);
    QCOMPARE(lines.size(), 6);
    for (int i = 0; i < lines.size(); ++i)
        QCOMPARE(lines[i].mid(15), QStringLiteral("B%1:0:0").arg((i + 1) * 5));
    QCOMPARE(reviewed.frames, 0);
    QVERIFY(reviewed.link->telemetry().history().time_data.isEmpty());

    // The same values in the same order. Before the first frame both hold 0 for however many samples
    // the sampler's phase gives: not part of the comparison.
    const auto values_of = [](const QVector<double> &samples) {
        QVector<double> values;
        for (const auto &run : runs(samples))
            values << run.first;
        if (!values.isEmpty() && values.first() == 0.0)
            values.removeFirst();
        return values;
    };
    const FlightTimeline::Series &series = timeline.series();
    QCOMPARE(values_of(series.roll), values_of(live_roll));
    // How long each is held: the live sampler counts its ticks, which a busy machine delays, so the
    // timeline is held to the recording instead. Every sample holds the roll of the last frame recorded at
    // or before its instant on the recording's clock (a frame within a millisecond of an instant belongs to
    // it; the timeline's instants are on the wall clock from the first row on).
    QVector<QPair<double, double>> recorded; // (seconds, roll)
    const QVector<QStringList> rows = csv_rows(path);
    for (const QStringList &row : rows.mid(1)) {
        if (row.value(3) == QStringLiteral("attitude"))
            recorded.append({ row.value(1).toDouble(), row.value(4).toDouble() });
    }
    QCOMPARE(recorded.size(), 6);
    const double first_seconds = rows.value(1).value(1).toDouble();
    for (int i = 0; i < series.time_ms.size(); ++i) {
        const double at = first_seconds + (series.time_ms[i] - double(timeline.start_ms())) / 1000.0;
        double expected = 0.0;
        for (const auto &frame : recorded) {
            if (frame.first <= at + 1e-6)
                expected = frame.second;
        }
        QVERIFY2(series.roll[i] == expected,
            qPrintable(QStringLiteral("sample at %1 s holds roll %2, recorded %3")
                           .arg(at)
                           .arg(series.roll[i])
                           .arg(expected)));
    }
}

void TestRecorder::timeline_loads_beside_a_connected_link_and_sends_nothing()
{
    QTemporaryDir dir;
    const QString path = synthetic_recording(dir, 3);
    PtyPeer peer;
    Recording r;
    sent_by(*r.link);
    r.connect(peer.device());
    QTRY_COMPARE(r.link->state(), FlightLink::State::connected);
    QTRY_VERIFY(r.recorder->is_recording());
    FlightTimeline timeline;
    QString error;
    QVERIFY2(timeline.load(path, *r.logger, 1500, &error), qPrintable(error));
    QCOMPARE(timeline.values_at(timeline.end_ms()).roll, std::optional<double>(3));
    // The link, its commands and its recording go on as they were.
    QCOMPARE(r.link->state(), FlightLink::State::connected);
    QVERIFY(r.link->can_send());
    QVERIFY(r.recorder->is_recording());
    QCOMPARE(r.frames, 0);
    QVERIFY(settle_running(peer, *r.link).isEmpty());
    QVERIFY(r.link->send_command(Command::takeoff));
    QCOMPARE(
        peer.read_exactly(command_info(Command::takeoff).bytes.size()), command_info(Command::takeoff).bytes);
}

void TestRecorder::any_moment_gives_the_values_held_then()
{
    QTemporaryDir dir;
    Recording r;
    FlightTimeline timeline;
    QString error;
    QVERIFY2(timeline.load(synthetic_recording(dir, 60), *r.logger, 1500, &error), qPrintable(error));
    QCOMPARE(timeline.end_ms() - timeline.start_ms(), qint64(60000));
    for (const qint64 at : { 45000, 2000, 59999, 0 })
        QCOMPARE(timeline.values_at(timeline.start_ms() + at).roll, std::optional<double>(at / 1000));
    // The whole flight is sampled: 20 samples a second, each the roll of the last frame at or before it.
    const FlightTimeline::Series &s = timeline.series();
    QVERIFY(s.time_ms.size() >= 1200);
    for (int i = 0; i < s.time_ms.size(); ++i)
        QCOMPARE(s.roll[i],
            std::min(60.0, std::floor((s.time_ms[i] - double(timeline.start_ms())) / 1000.0 + 1e-6)));
}

void TestRecorder::non_recordings_are_refused()
{
    QTemporaryDir dir;
    QFile other(dir.filePath("other.csv"));
    other.open(QIODevice::WriteOnly);
    other.write("a,b,c\n1,2,3\n");
    other.close();
    Recording r;
    FlightTimeline timeline;
    QString error;
    QVERIFY(!timeline.load(other.fileName(), *r.logger, 1500, &error));
    QCOMPARE(error, QStringLiteral("不是飞行记录文件"));
    QVERIFY(!timeline.load(dir.filePath("missing.csv"), *r.logger, 1500, &error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(r.link->state(), FlightLink::State::idle);
}

void TestRecorder::rows_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QString>("row"); // after the time
    QTest::newRow("attitude") << QByteArray("B12:-3:270") << "rx,attitude,12,-3,270,,,,,,,,B12:-3:270";
    QTest::newRow("status") << QByteArray("A5:1:85:-12") << "rx,status,,,-12,85,5,1,,,,,A5:1:85:-12";
    QTest::newRow("power") << QByteArray("C1500:11800:1") << "rx,power,,,,,,,1.500,11.800,1,,C1500:11800:1";
    QTest::newRow("quotes and commas quoted")
        << QByteArray("X\"a,b\"") << "rx,unknown,,,,,,,,,,,\"X\"\"a,b\"\"\"";
    QTest::newRow("line end inside") << QByteArray("Xone\ntwo") << "rx,unknown,,,,,,,,,,,\"Xone\ntwo\"";
}

void TestRecorder::rows()
{
    QFETCH(QByteArray, frame);
    QFETCH(QString, row);
    RecordEvent event;
    event.wall_ms = QDateTime(QDate(2026, 12, 15), QTime(9, 51, 22, 123), Qt::UTC).toMSecsSinceEpoch();
    event.seconds = 1.25;
    event.frame = *ProtocolParser::_parse_frame_content(QString::fromUtf8(frame));
    const QString text = record_row(event, 8 * 3600);
    QCOMPARE(text.section(',', 0, 0), QStringLiteral("2026-12-15T17:51:22.123+08:00"));
    QCOMPARE(text.section(',', 1), "1.250," + row);
}

void TestRecorder::session_is_recorded_in_order()
{
    PtyPeer peer;
    Recording r;
    QSignalSpy recording(r.recorder.get(), &FlightRecorder::recording_changed);
    r.connect(peer.device());
    QTRY_COMPARE(r.link->state(), FlightLink::State::connected);
    QCOMPARE(recording.size(), 1);
    QVERIFY(r.recorder->is_recording());
    QVERIFY(r.recorder->file_path().startsWith(r.dir.filePath("logs/flight_")));

    peer.write("{A0:0:85:-12}${B5:-7:30}$");
    QTRY_COMPARE(r.frames, 2);
    QVERIFY(r.link->send_command(Command::takeoff));
    QCOMPARE(peer.read_exactly(9), QByteArray("{M:1}\\r\\n"));
    peer.write("{C1500:11800:0}${Q\"航,拍\"}$");
    QTRY_COMPARE(r.frames, 4);
    QVERIFY(r.link->send_bytes(
        QByteArray("\x41\x18", 2), "发送自定义数据: 41 18 (16进制)", "[发送] [16进制] 41 18"));
    QCOMPARE(peer.read_exactly(2), QByteArray("\x41\x18", 2));
    r.link->disconnect_port();
    QCOMPARE(recording.size(), 2);
    QVERIFY(!r.recorder->is_recording());

    const QVector<QStringList> rows = csv_rows(r.recorder->file_path());
    QCOMPARE(rows.value(0),
        (QStringList { "time", "seconds", "direction", "kind", "roll", "pitch", "yaw", "battery", "m3", "m1",
            "current", "voltage", "lost", "command", "raw" }));
    QStringList summary;
    double previous = -1;
    for (const QStringList &row : rows.mid(1)) {
        summary << row[2] + " " + row[3] + " " + row[13] + " " + row[14];
        QVERIFY(row[1].toDouble() >= previous);
        previous = row[1].toDouble();
    }
    QCOMPARE(summary,
        (QStringList { "link open " + peer.device() + " ", "rx status  A0:0:85:-12", "rx attitude  B5:-7:30",
            "tx command [指令] 起飞 7B 4D 3A 31 7D 5C 72 5C 6E", "rx power  C1500:11800:0",
            "rx unknown  Q\"航,拍\"", "tx command [发送] [16进制] 41 18 41 18", "link closed  " }));
    QCOMPARE(rows[3].mid(4, 3), (QStringList { "5", "-7", "30" }));
}

void TestRecorder::killed_process_leaves_a_readable_file()
{
    PtyPeer peer;
    QTemporaryDir dir;
    TiedProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationDirPath() + QStringLiteral("/record_child"),
        { peer.device(), dir.path() });
    QVERIFY(child.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(child.canReadLine(), 10000);
    const QString line = QString::fromUtf8(child.readLine()).trimmed();
    QVERIFY2(line.startsWith("recording "), qPrintable(line));
    const QString path = line.mid(10);

    // Numbered frames every 50 ms, a slow stream, until the file read from here holds 20 of them while the
    // recorder still runs: only its own flushing can have put them there.
    const auto rows_on_disk = [&path] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? int(file.readAll().count("\r\n")) - 1 : 0;
    };
    int frames = 0;
    QElapsedTimer waited;
    waited.start();
    while (rows_on_disk() < 20 && waited.elapsed() < 30000) {
        peer.write("{B" + QByteArray::number(frames++) + ":0:0}$");
        QTest::qWait(50);
    }
    const int seen_running = rows_on_disk();
    QVERIFY2(seen_running >= 20,
        qPrintable(QStringLiteral("%1 rows on disk after %2 frames").arg(seen_running).arg(frames)));
    // More frames, then the process dies mid-stream.
    for (int i = 0; i < 5; ++i) {
        peer.write("{B" + QByteArray::number(frames++) + ":0:0}$");
        QTest::qWait(50);
    }
    ::kill(pid_t(child.processId()), SIGKILL);
    QVERIFY(child.waitForFinished(10000));

    // What reached the file stays, readable and in order, and nothing the recorder never got is in it.
    const QVector<QStringList> rows = csv_rows(path);
    // The link's open row comes before the frames; a killed process writes no closing row.
    QVERIFY2(rows.size() - 1 >= seen_running && rows.size() - 1 <= frames + 1,
        qPrintable(QStringLiteral("%1 rows, %2 seen while running, %3 frames sent")
                       .arg(rows.size() - 1)
                       .arg(seen_running)
                       .arg(frames)));
    QCOMPARE(rows.value(1).mid(2, 2), (QStringList { "link", "open" }));
    for (int i = 2; i < rows.size(); ++i)
        QCOMPARE(rows[i][14], QStringLiteral("B%1:0:0").arg(i - 2));
}

void TestRecorder::unwritable_folder_does_not_disturb_flying()
{
    PtyPeer peer;
    QTemporaryDir dir;
    QFile blocker(dir.filePath("blocker"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    Recording r(QStringLiteral(R"({"record": {"dir": "%1"}})").arg(dir.filePath("blocker/records")).toUtf8());
    QSignalSpy failed(r.recorder.get(), &FlightRecorder::recording_failed);
    r.connect(peer.device());
    QTRY_COMPARE(r.link->state(), FlightLink::State::connected);
    QCOMPARE(failed.size(), 1);
    QVERIFY(!r.recorder->is_recording());

    peer.write("{B1:2:3}$");
    QTRY_COMPARE(r.frames, 1);
    QVERIFY(r.link->send_command(Command::landing));
    QCOMPARE(peer.read_exactly(9), QByteArray("{M:2}\\r\\n"));
    QCOMPARE(failed.size(), 1);
    QCOMPARE(r.log().filter("飞行记录无法写入").size(), 1);
}

void TestRecorder::full_disk_is_reported_once()
{
    // /dev/full takes the file open and refuses every write with "No space left on device".
    RecordWriter writer(QStringLiteral("/dev/full"));
    QSignalSpy failed(&writer, &RecordWriter::failed);
    writer.start();
    for (int i = 0; i < 3; ++i) {
        RecordEvent event;
        event.wall_ms = QDateTime::currentMSecsSinceEpoch();
        event.frame = *ProtocolParser::_parse_frame_content("B1:2:3");
        writer.add(event);
        QTest::qWait(RecordWriter::flush_interval_ms);
    }
    writer.finish();
    QVERIFY(writer.isFinished());
    QTRY_COMPARE(failed.size(), 1);
    QVERIFY2(
        failed[0][0].toString().contains("No space left on device"), qPrintable(failed[0][0].toString()));
}

QTEST_GUILESS_MAIN(TestRecorder)

// Line noise may put a NUL byte into a frame: the recording read back still holds that frame and the ones
// after.
void TestRecorder::frame_with_a_nul_byte_reads_with_the_rest()
{
    PtyPeer peer;
    Recording r;
    r.connect(peer.device());
    QTRY_COMPARE(r.link->state(), FlightLink::State::connected);
    peer.write(QByteArray("{X\0\xE4\xB8\xAD}${B5:-7:30}$", 19));
    QTRY_COMPARE(r.frames, 2);
    r.link->disconnect_port();
    QVERIFY(!r.recorder->is_recording());

    FlightTimeline timeline;
    QString error;
    QVERIFY2(timeline.load(r.recorder->file_path(), *r.logger, 1500, &error), qPrintable(error));
    const QStringList lines = timeline.log_lines_around(timeline.end_ms(), 10, 0);
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0].mid(15), QString::fromUtf8("X\0\xE4\xB8\xAD", 5));
    QCOMPARE(lines[1].mid(15), QStringLiteral("B5:-7:30"));
    QCOMPARE(timeline.values_at(timeline.end_ms()).roll, std::optional<double>(5));
}

// "nan" and "inf" read as numbers, but a row at no real time would break the order the timeline relies on.
void TestRecorder::rows_without_a_finite_time_are_skipped()
{
    QTemporaryDir dir;
    QFile file(dir.filePath("flight.csv"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QByteArray text = record_header().toUtf8() + "\r\n";
    for (const char *at : { "1.000", "nan", "inf", "-inf", "2.000" })
        text += QByteArray("2026-12-15T09:51:22.123+08:00,") + at + ",rx,attitude,1,2,3,,,,,,,,B1:2:3\r\n";
    QVERIFY(file.write(text) == text.size());
    file.close();

    Recording r;
    FlightTimeline timeline;
    QString error;
    QVERIFY2(timeline.load(file.fileName(), *r.logger, 1500, &error), qPrintable(error));
    QCOMPARE(timeline.log_lines_around(timeline.end_ms(), 10, 0).size(), 2);
    QCOMPARE(timeline.end_ms() - timeline.start_ms(), qint64(1000));
    QCOMPARE(timeline.warnings(), QStringList { QStringLiteral("3 行无法读取") });
}

#include "test_recorder.moc"
