// The simulated flight controller against the real serial worker and codec, end to end over a
// pseudo-terminal.
#include "core/link/bluetooth_engine.h"
#include "core/link/protocol.h"

#include "test_paths.h"
#include "tied_process.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <sys/types.h>

namespace {

// Runs the Python flight-controller simulator as a child process and talks to it through the real
// SerialManager worker and ProtocolParser. The simulator prints its device path on standard
// output, and later a "back" line after an outage. It logs each received chunk as hex pairs after
// " RX ", along with EVENT and command lines. read_text, received_bytes and line_of turn that log
// into exact byte sequences and line order. SIGUSR2 drops the link and SIGUSR1 silences the
// frames. Each slot is attached to a local receiver QObject declared after the locals it captures.
QString read_text(const QString &path)
{
    QFile file(path);
    // A missing or unreadable log yields an empty string, so QTRY checks keep polling until the
    // simulator has written it.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Every byte the simulator logged as received, in order: the hex pairs at the start of each RX line.
QByteArray received_bytes(const QString &log_text)
{
    QByteArray bytes;
    for (const QString &line : log_text.split('\n')) {
        // Lines without " RX " are skipped; the hex starts four characters after the match.
        const int rx = line.indexOf(QLatin1String(" RX "));
        if (rx < 0)
            continue;
        for (const QString &token : line.mid(rx + 4).split(' ')) {
            bool ok = false;
            const int value = token.toInt(&ok, 16);
            // Hex stops at the first token that is not exactly two hex digits, so any text after
            // the bytes on a line is ignored. For example, "7b" is taken as 0x7b.
            if (token.size() != 2 || !ok)
                break;
            bytes.append(char(value));
        }
    }
    return bytes;
}

// The index of the first log line containing text, or -1.
int line_of(const QString &log_text, const QString &text)
{
    // The first match wins, so tests compare these indices to check the order of events.
    const QStringList lines = log_text.split('\n');
    for (int i = 0; i < lines.size(); ++i)
        if (lines[i].contains(text))
            return i;
    return -1;
}

} // namespace

class TestFlightSim : public QObject
{
    Q_OBJECT

private slots:
    void telemetry_flows_and_commands_reach_the_aircraft();
    void dropped_link_returns_behind_the_same_path();
    void silence_stops_frames_but_not_listening();
};

void TestFlightSim::telemetry_flows_and_commands_reach_the_aircraft()
{
    QTemporaryDir dir;
    const QString log_file = dir.filePath("rx.log");
    TiedProcess sim;
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The simulator is started at 50 frames a second, and its receive log is kept in the temporary
    // folder.
    sim.start(QStringLiteral(GS_PYTHON),
        { source_dir() + QStringLiteral("/sim/flight_controller.py"), "--rate", "50", "--log", log_file });
    QVERIFY(sim.waitForStarted(10000));
    // The first line on standard output is the pseudo-terminal path to open.
    QTRY_VERIFY_WITH_TIMEOUT(sim.canReadLine(), 10000);
    const QString device = QString::fromUtf8(sim.readLine()).trimmed();
    QVERIFY2(device.startsWith("/dev/"), qPrintable(device));

    ProtocolParser parser;
    QSet<QString> kinds;
    // Starts far below any plausible roll, so any attitude frame raises it.
    qint64 max_roll = -1000;
    SerialManager worker(device);
    // Dies before the locals the slot uses, taking any still-queued chunk with it.
    QObject receiver;
    connect(&worker, &SerialManager::data_received, &receiver, [&](const QByteArray &bytes) {
        for (const TelemetryFrame &f : parser.parse_data(bytes)) {
            kinds.insert(f.type);
            if (f.type == QLatin1String("attitude"))
                max_roll = std::max(max_roll, f.roll);
            if (f.type == QLatin1String("statusA"))
                QVERIFY(f.battery_percent > 0 && f.battery_percent <= 100);
        }
    });
    worker.start();
    // Waits until all three frame types have been parsed, so the stream is known to be flowing
    // before commands are sent.
    QTRY_COMPARE_WITH_TIMEOUT(kinds, (QSet<QString> { "statusA", "attitude", "telemetry" }), 10000);

    worker.send_data(ProtocolParser::create_takeoff_command());
    worker.send_data(ProtocolParser::create_direction_command("A"));
    worker.send_data(ProtocolParser::create_direction_command("A"));
    // The take-off and two forward commands must show up as a roll of at least 5 in later attitude
    // frames.
    QTRY_VERIFY_WITH_TIMEOUT(max_roll >= 5, 10000);

    // stop must leave the thread finished before the simulator is terminated.
    worker.stop();
    QVERIFY(worker.isFinished());
    sim.terminate();
    QVERIFY(sim.waitForFinished(10000));

    QFile log(log_file);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    // The hex run is the nine take-off bytes as the log writes them; the test also expects the
    // log's command lines.
    QVERIFY2(text.contains("7b 4d 3a 31 7d 5c 72 5c 6e"), qPrintable(text));
    QVERIFY(text.contains("take off"));
    QVERIFY(text.contains("direction A"));
}

void TestFlightSim::dropped_link_returns_behind_the_same_path()
{
    QTemporaryDir dir;
    const QString log_file = dir.filePath("rx.log");
    const QString link = dir.filePath("flight_controller.tty");
    TiedProcess sim;
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // A fast drain, so that the battery after the outage shows that the flight went on meanwhile.
    sim.start(QStringLiteral(GS_PYTHON),
        { source_dir() + QStringLiteral("/sim/flight_controller.py"), "--rate", "50", "--log", log_file,
            "--link", link, "--outage-seconds", "1", "--battery", "90", "--drain", "1" });
    QVERIFY(sim.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(sim.canReadLine(), 10000);
    const QString device = QString::fromUtf8(sim.readLine()).trimmed();
    QCOMPARE(QFileInfo(link).symLinkTarget(), device);

    ProtocolParser first_parser;
    qint64 battery_before = -1;
    bool flying_before = false;
    // The worker opens the symlink, not the device, so the same path can reach the new device
    // after the outage.
    SerialManager first(link);
    QSignalSpy first_errors(&first, &SerialManager::error_occurred);
    QObject first_receiver;
    connect(&first, &SerialManager::data_received, &first_receiver, [&](const QByteArray &bytes) {
        for (const TelemetryFrame &f : first_parser.parse_data(bytes)) {
            if (f.type == QLatin1String("statusA")) {
                battery_before = f.battery_percent;
                flying_before = f.m1 == 1;
            }
        }
    });
    first.start();
    QTRY_VERIFY_WITH_TIMEOUT(battery_before > 0, 10000);

    // A whole take-off, then the start of a command that the drop cuts short.
    first.send_data(ProtocolParser::create_takeoff_command());
    first.send_data(QByteArray("{M:"));
    // The full take-off and the three bytes of the cut command are exactly what must have arrived
    // before the drop.
    const QByteArray before_drop = QByteArray("{M:1}\\r\\n{M:");
    QTRY_COMPARE_WITH_TIMEOUT(received_bytes(read_text(log_file)), before_drop, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(flying_before, 10000);

    QCOMPARE(::kill(pid_t(sim.processId()), SIGUSR2), 0);
    // The worker ends by itself after the drop, and reports at least one error.
    QTRY_VERIFY_WITH_TIMEOUT(first.isFinished(), 10000);
    QVERIFY(!first_errors.isEmpty());
    // Whatever the dead worker is handed must never reach the aircraft, not even through the new link.
    first.send_data(ProtocolParser::create_emergency_stop_command());

    // The simulator announces its return as "back " plus the new device; mid(5) strips that
    // prefix.
    QTRY_VERIFY_WITH_TIMEOUT(sim.canReadLine(), 15000);
    const QString back = QString::fromUtf8(sim.readLine()).trimmed();
    QVERIFY2(back.startsWith("back /dev/"), qPrintable(back));
    QCOMPARE(QFileInfo(link).symLinkTarget(), back.mid(5));

    ProtocolParser second_parser;
    qint64 battery_after = -1;
    bool flying_after = false;
    SerialManager second(link);
    QSignalSpy second_errors(&second, &SerialManager::error_occurred);
    QObject second_receiver;
    connect(&second, &SerialManager::data_received, &second_receiver, [&](const QByteArray &bytes) {
        for (const TelemetryFrame &f : second_parser.parse_data(bytes)) {
            // Only the first status frame after the return counts, so the comparison uses the
            // battery as it stood at reconnection.
            if (f.type == QLatin1String("statusA") && battery_after < 0) {
                battery_after = f.battery_percent;
                flying_after = f.m1 == 1;
            }
        }
    });
    second.start();
    QTRY_VERIFY_WITH_TIMEOUT(battery_after >= 0, 10000);
    // At 3 % a second in flight, a second away costs at least 3 %: the state went on, not back to 90.
    QVERIFY2(battery_after < battery_before,
        qPrintable(QStringLiteral("before %1, after %2").arg(battery_before).arg(battery_after)));
    QVERIFY(flying_after);

    // The half command before the drop must not swallow the landing.
    second.send_data(ProtocolParser::create_landing_command());
    // The landing must be recognised after the cut "{M:" fragment.
    QTRY_VERIFY_WITH_TIMEOUT(read_text(log_file).contains(" -> land"), 10000);

    second.stop();
    QVERIFY(second.isFinished());
    QVERIFY(second_errors.isEmpty());
    sim.terminate();
    QVERIFY(sim.waitForFinished(10000));
    // Terminating the simulator also removes the symlink it made.
    QVERIFY(!QFileInfo::exists(link) && !QFileInfo(link).isSymLink());

    const QString text = read_text(log_file);
    // The complete byte record is the pre-drop bytes plus the landing. The emergency stop handed
    // to the finished worker never arrives.
    QCOMPARE(received_bytes(text), before_drop + QByteArray("{M:2}\\r\\n"));
    QCOMPARE(text.count(QLatin1String("take off")), 1);
    QVERIFY2(!text.contains("emergency stop"), qPrintable(text));
    const int took_off = line_of(text, " -> take off");
    const int dropped = line_of(text, "EVENT dropped");
    // Matching the exact returned device ties this event to the second link.
    const int returned = line_of(text, "EVENT back " + back.mid(5));
    const int landed = line_of(text, " -> land");
    QVERIFY2(
        took_off >= 0 && took_off < dropped && dropped < returned && returned < landed, qPrintable(text));
}

void TestFlightSim::silence_stops_frames_but_not_listening()
{
    QTemporaryDir dir;
    const QString log_file = dir.filePath("rx.log");
    TiedProcess sim;
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim.start(QStringLiteral(GS_PYTHON),
        { source_dir() + QStringLiteral("/sim/flight_controller.py"), "--rate", "50", "--log", log_file,
            "--silence-seconds", "2" });
    QVERIFY(sim.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(sim.canReadLine(), 10000);
    const QString device = QString::fromUtf8(sim.readLine()).trimmed();

    QElapsedTimer clock;
    clock.start();
    QVector<qint64> arrivals;
    SerialManager worker(device);
    QObject receiver;
    connect(&worker, &SerialManager::data_received, &receiver,
        [&](const QByteArray &) { arrivals.append(clock.elapsed()); });
    worker.start();
    QTRY_VERIFY_WITH_TIMEOUT(arrivals.size() >= 5, 10000);

    // The index of the last chunk known to have arrived before the signal; gaps are measured from
    // it onward.
    const int before_silence = arrivals.size() - 1;
    QCOMPARE(::kill(pid_t(sim.processId()), SIGUSR1), 0);
    QTRY_VERIFY_WITH_TIMEOUT(read_text(log_file).contains("EVENT silent 2.0 s"), 10000);
    // A silent aircraft still listens: the command is logged while it sends nothing.
    worker.send_data(ProtocolParser::create_takeoff_command());
    QTRY_VERIFY_WITH_TIMEOUT(read_text(log_file).contains(" -> take off"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(read_text(log_file).contains("EVENT resumed"), 10000);
    const int at_resume = arrivals.size();
    // A chunk after the resume is needed, so that the silent gap is closed and can be measured.
    QTRY_VERIFY_WITH_TIMEOUT(arrivals.size() > at_resume, 10000);

    // At 50 frames a second the chunks come tens of milliseconds apart; the silence is one gap of
    // about 2 s. Measured between arrivals, so that bytes already on their way when the log said
    // "silent" do not matter.
    qint64 longest_gap = 0;
    for (int i = before_silence + 1; i < arrivals.size(); ++i)
        longest_gap = std::max(longest_gap, arrivals[i] - arrivals[i - 1]);
    // The threshold is half the 2 s silence, which allows for timing slack while still ruling out
    // normal gaps.
    QVERIFY2(longest_gap >= 1000, qPrintable(QStringLiteral("longest gap %1 ms").arg(longest_gap)));

    worker.stop();
    sim.terminate();
    QVERIFY(sim.waitForFinished(10000));
    const QString text = read_text(log_file);
    const int silent = line_of(text, "EVENT silent");
    const int heard = line_of(text, " -> take off");
    const int resumed = line_of(text, "EVENT resumed");
    // The take-off must be logged strictly between the silence and the resume, which shows the
    // simulator kept reading while it sent nothing.
    QVERIFY2(silent >= 0 && silent < heard && heard < resumed, qPrintable(text));
}

QTEST_GUILESS_MAIN(TestFlightSim)
#include "test_flight_sim.moc"
