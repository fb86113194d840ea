// The flight recorder against a real pseudo-terminal peer; the files are read back with Python's csv
// module, as a spreadsheet or pandas user would read them.
#include "core/flight_link.h"
#include "core/recorder.h"
#include "core/utils.h"

#include "log_lines.h"
#include "pty_peer.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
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

struct Recording
{
    explicit Recording(const QByteArray &config_json = "{}")
    {
        QFile file(dir.filePath("config.json"));
        file.open(QIODevice::WriteOnly);
        file.write(config_json);
        file.close();
        config = std::make_unique<ConfigManager>(dir.filePath("config.json"));
        logger = std::make_unique<Logger>(dir.filePath("logs"));
        link = std::make_unique<FlightLink>(*config, *logger);
        recorder = std::make_unique<FlightRecorder>(*config, *logger, *link);
        QObject::connect(link.get(), &FlightLink::frame_received, [this] { ++frames; });
    }

    QTemporaryDir dir;
    std::unique_ptr<ConfigManager> config;
    std::unique_ptr<Logger> logger;
    std::unique_ptr<FlightLink> link;
    std::unique_ptr<FlightRecorder> recorder;
    int frames = 0;
};

QByteArray read_exactly(PtyPeer &peer, int count)
{
    QByteArray all;
    for (const auto &r : peer.read_bytes(count, 5000))
        all += r.bytes;
    return all;
}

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
};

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
    r.link->connect_port(peer.device());
    QTRY_COMPARE(r.link->state(), FlightLink::State::connected);
    QCOMPARE(recording.size(), 1);
    QVERIFY(r.recorder->is_recording());
    QVERIFY(r.recorder->file_path().startsWith(r.dir.filePath("logs/flight_")));

    peer.write("{A0:0:85:-12}${B5:-7:30}$");
    QTRY_COMPARE(r.frames, 2);
    QVERIFY(r.link->send_command(Command::takeoff));
    QCOMPARE(read_exactly(peer, 9), QByteArray("{M:1}\\r\\n"));
    peer.write("{C1500:11800:0}${Q\"航,拍\"}$");
    QTRY_COMPARE(r.frames, 4);
    QVERIFY(r.link->send_bytes(
        QByteArray("\x41\x18", 2), "发送自定义数据: 41 18 (16进制)", "[发送] [16进制] 41 18"));
    QCOMPARE(read_exactly(peer, 2), QByteArray("\x41\x18", 2));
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
        (QStringList { "rx status  A0:0:85:-12", "rx attitude  B5:-7:30",
            "tx command [指令] 起飞 7B 4D 3A 31 7D 5C 72 5C 6E", "rx power  C1500:11800:0",
            "rx unknown  Q\"航,拍\"", "tx command [发送] [16进制] 41 18 41 18" }));
    QCOMPARE(rows[2].mid(4, 3), (QStringList { "5", "-7", "30" }));
}

void TestRecorder::killed_process_leaves_a_readable_file()
{
    PtyPeer peer;
    QTemporaryDir dir;
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QStringLiteral(RECORD_CHILD), { peer.device(), dir.path() });
    QVERIFY(child.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(child.canReadLine(), 10000);
    const QString line = QString::fromUtf8(child.readLine()).trimmed();
    QVERIFY2(line.startsWith("recording "), qPrintable(line));
    const QString path = line.mid(10);

    // Numbered frames every 50 ms for 3 s, each with the moment it left the peer: a slow stream, so that
    // nothing but the recorder's own flushing can bring them to the file in time.
    using clock = std::chrono::steady_clock;
    QVector<clock::time_point> written;
    const auto end = clock::now() + std::chrono::seconds(3);
    while (clock::now() < end) {
        peer.write("{B" + QByteArray::number(written.size()) + ":0:0}$");
        written << clock::now();
        QTest::qWait(50);
    }
    ::kill(pid_t(child.processId()), SIGKILL);
    const auto killed = clock::now();
    QVERIFY(child.waitForFinished(10000));

    const QVector<QStringList> rows = csv_rows(path);
    QVERIFY(rows.size() > 1);
    int older_than_a_second = 0;
    while (older_than_a_second < written.size()
        && killed - written[older_than_a_second] > std::chrono::seconds(1))
        ++older_than_a_second;
    QVERIFY(older_than_a_second > 20);
    // Every frame sent more than a second before the kill is in the file, in order.
    QVERIFY2(rows.size() - 1 >= older_than_a_second,
        qPrintable(QStringLiteral("%1 rows, %2 frames older than 1 s")
                       .arg(rows.size() - 1)
                       .arg(older_than_a_second)));
    for (int i = 1; i < rows.size(); ++i)
        QCOMPARE(rows[i][14], QStringLiteral("B%1:0:0").arg(i - 1));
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
    r.link->connect_port(peer.device());
    QTRY_COMPARE(r.link->state(), FlightLink::State::connected);
    QCOMPARE(failed.size(), 1);
    QVERIFY(!r.recorder->is_recording());

    peer.write("{B1:2:3}$");
    QTRY_COMPARE(r.frames, 1);
    QVERIFY(r.link->send_command(Command::landing));
    QCOMPARE(read_exactly(peer, 9), QByteArray("{M:2}\\r\\n"));
    QCOMPARE(failed.size(), 1);
    QCOMPARE(log_lines(*r.logger).filter("飞行记录无法写入").size(), 1);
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
#include "test_recorder.moc"
