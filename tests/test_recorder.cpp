// The flight recorder against a real pseudo-terminal peer; the files are read back with Python's csv
// module, as a spreadsheet or pandas user would read them.
#include "core/link/flight_link.h"
#include "core/record/recorder.h"
#include "core/record/replay.h"
#include "core/shared/utils.h"

#include "link_fixture.h"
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
    void replay_gives_the_live_history();
    void replay_refuses_while_connected_and_sends_nothing();
    void seek_shows_the_twenty_seconds_before();
    void speed_scales_the_recorded_pace();
    void non_recordings_are_refused();
    void frame_with_a_nul_byte_replays_with_the_rest();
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

void TestRecorder::replay_gives_the_live_history()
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

    Recording replayed;
    FlightReplay replay(*replayed.link, *replayed.logger);
    int replayed_frames = 0;
    QObject::connect(&replay.telemetry(), &Telemetry::frame_received, [&] { ++replayed_frames; });
    QSignalSpy finished(&replay, &FlightReplay::finished);
    QSignalSpy opened(&replay, &FlightReplay::open_changed);
    QString error;
    QVERIFY2(replay.open(path, &error), qPrintable(error));
    QVERIFY(replay.is_open());
    QCOMPARE(opened.size(), 1);
    QCOMPARE(opened[0][0].toBool(), true);
    replay.set_speed(0);
    replay.play();
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(replayed_frames, 6);
    // The recording plays into the replay's own telemetry: the link's stays empty.
    QCOMPARE(replayed.frames, 0);
    QVERIFY(replayed.link->telemetry().history().time_data.isEmpty());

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
    QCOMPARE(values_of(replay.telemetry().history().attitude_data.roll), values_of(live_roll));
    // How long each is held: the live sampler counts its ticks, which a busy machine delays, so the
    // replay is held to the recording instead. Every replayed sample holds the roll of the last frame
    // recorded at or before its instant on the recording's clock (a frame within a microsecond of an
    // instant belongs to it).
    QVector<QPair<double, double>> recorded; // (seconds, roll)
    for (const QStringList &row : csv_rows(path).mid(1)) {
        if (row.value(3) == QStringLiteral("attitude"))
            recorded.append({ row.value(1).toDouble(), row.value(4).toDouble() });
    }
    QCOMPARE(recorded.size(), 6);
    const AttitudeHistory &history = replay.telemetry().history();
    for (int i = 0; i < history.time_data.size(); ++i) {
        const double at = history.time_data[i];
        double expected = 0.0;
        for (const auto &frame : recorded) {
            if (frame.first <= at + 1e-6)
                expected = frame.second;
        }
        QVERIFY2(history.attitude_data.roll[i] == expected,
            qPrintable(QStringLiteral("sample at %1 s holds roll %2, recorded %3")
                           .arg(at)
                           .arg(history.attitude_data.roll[i])
                           .arg(expected)));
    }
    replay.close();
    QCOMPARE(replayed.link->state(), FlightLink::State::idle);
    QVERIFY(!replay.is_open());
    QCOMPARE(opened.size(), 2);
    QCOMPARE(opened[1][0].toBool(), false);
    QVERIFY(replay.telemetry().history().time_data.isEmpty());
}

void TestRecorder::replay_refuses_while_connected_and_sends_nothing()
{
    QTemporaryDir dir;
    const QString path = synthetic_recording(dir, 3);
    PtyPeer peer;
    Recording r;
    FlightReplay replay(*r.link, *r.logger);
    r.connect(peer.device());
    QTRY_COMPARE(r.link->state(), FlightLink::State::connected);
    QString error;
    QVERIFY(!replay.open(path, &error));
    QCOMPARE(error, QStringLiteral("串口连接时不能回放，请先断开"));
    QCOMPARE(r.link->state(), FlightLink::State::connected);

    r.link->disconnect_port();
    QVERIFY2(replay.open(path, &error), qPrintable(error));
    replay.set_speed(0);
    replay.play();
    QTRY_VERIFY(!replay.is_playing());
    for (const Command command : { Command::takeoff, Command::forward, Command::climb })
        QVERIFY(!r.link->send_command(command));
    QVERIFY(!r.link->send_bytes("x", "i", "d"));
    QCOMPARE(peer.drain(200), QByteArray());
    // No recording is made of a replay.
    QVERIFY(!r.recorder->is_recording());
}

void TestRecorder::seek_shows_the_twenty_seconds_before()
{
    QTemporaryDir dir;
    Recording r;
    FlightReplay replay(*r.link, *r.logger);
    QString error;
    QVERIFY2(replay.open(synthetic_recording(dir, 60), &error), qPrintable(error));
    QCOMPARE(replay.duration(), 60.0);

    replay.seek(45.0);
    QCOMPARE(replay.position(), 45.0);
    QCOMPARE(replay.telemetry().current_attitude().roll, 45.0);
    const AttitudeHistory &h = replay.telemetry().history();
    QCOMPARE(h.time_data.size(), 400);
    QVERIFY(qAbs(h.time_data.first() - 25.05) < 1e-6);
    QVERIFY(qAbs(h.time_data.last() - 45.0) < 1e-6);
    // Each sample holds the roll of the last frame at or before its instant.
    for (int i = 0; i < h.time_data.size(); ++i)
        QCOMPARE(h.attitude_data.roll[i], std::floor(h.time_data[i] + 1e-6));

    replay.seek(2.0);
    QCOMPARE(replay.telemetry().current_attitude().roll, 2.0);
    QCOMPARE(replay.telemetry().history().time_data.size(), 40);
}

void TestRecorder::speed_scales_the_recorded_pace()
{
    QTemporaryDir dir;
    Recording r;
    FlightReplay replay(*r.link, *r.logger);
    QString error;
    QVERIFY2(replay.open(synthetic_recording(dir, 60), &error), qPrintable(error));
    replay.set_speed(10);
    // The replay measures its own time between play and pause; the test's clocks read just outside and
    // just inside those two calls bound it from above and below, however long the machine made it.
    QElapsedTimer outside;
    outside.start();
    replay.play();
    QElapsedTimer inside;
    inside.start();
    QTest::qWait(500);
    const double at_least = std::min(10 * double(inside.nsecsElapsed()) / 1e9, replay.duration());
    replay.pause();
    const double at_most = 10 * double(outside.nsecsElapsed()) / 1e9;
    QVERIFY2(replay.position() >= at_least && replay.position() <= std::min(at_most, replay.duration()),
        qPrintable(QStringLiteral("%1 s, between %2 and %3 expected")
                       .arg(replay.position())
                       .arg(at_least)
                       .arg(at_most)));
    QCOMPARE(replay.telemetry().current_attitude().roll, std::floor(replay.position() + 1e-6));
}

void TestRecorder::non_recordings_are_refused()
{
    QTemporaryDir dir;
    QFile other(dir.filePath("other.csv"));
    other.open(QIODevice::WriteOnly);
    other.write("a,b,c\n1,2,3\n");
    other.close();
    Recording r;
    FlightReplay replay(*r.link, *r.logger);
    QString error;
    QVERIFY(!replay.open(other.fileName(), &error));
    QCOMPARE(error, QStringLiteral("不是飞行记录文件"));
    QVERIFY(!replay.open(dir.filePath("missing.csv"), &error));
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
void TestRecorder::frame_with_a_nul_byte_replays_with_the_rest()
{
    PtyPeer peer;
    Recording r;
    r.connect(peer.device());
    QTRY_COMPARE(r.link->state(), FlightLink::State::connected);
    peer.write(QByteArray("{X\0\xE4\xB8\xAD}${B5:-7:30}$", 19));
    QTRY_COMPARE(r.frames, 2);
    r.link->disconnect_port();
    QVERIFY(!r.recorder->is_recording());

    QString error;
    const std::optional<QVector<RecordedFrame>> frames = read_recording(r.recorder->file_path(), &error);
    QVERIFY2(frames, qPrintable(error));
    QCOMPARE(frames->size(), 2);
    QCOMPARE(frames->at(0).bytes, QByteArray("{X\0\xE4\xB8\xAD}$", 8));
    QCOMPARE(frames->at(1).bytes, QByteArray("{B5:-7:30}$"));
}

// "nan" and "inf" read as numbers, but a frame at no real time would break the order the replay relies on.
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

    QString error;
    const std::optional<QVector<RecordedFrame>> frames = read_recording(file.fileName(), &error);
    QVERIFY2(frames, qPrintable(error));
    QCOMPARE(frames->size(), 2);
    QCOMPARE(frames->at(0).seconds, 1.0);
    QCOMPARE(frames->at(1).seconds, 2.0);
}

#include "test_recorder.moc"
