// The simulated flight controller against the real serial worker and codec, end to end over a
// pseudo-terminal.
#include "core/bluetooth_engine.h"
#include "core/protocol.h"

#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

class TestFlightSim : public QObject
{
    Q_OBJECT

private slots:
    void telemetry_flows_and_commands_reach_the_aircraft();
};

void TestFlightSim::telemetry_flows_and_commands_reach_the_aircraft()
{
    QTemporaryDir dir;
    const QString log_file = dir.filePath("rx.log");
    QProcess sim;
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim.start(QStringLiteral(GS_PYTHON),
        { QStringLiteral(GS_SOURCE_DIR "/sim/flight_controller.py"), "--rate", "50", "--log", log_file });
    QVERIFY(sim.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(sim.canReadLine(), 10000);
    const QString device = QString::fromUtf8(sim.readLine()).trimmed();
    QVERIFY2(device.startsWith("/dev/"), qPrintable(device));

    ProtocolParser parser;
    QSet<QString> kinds;
    qint64 max_roll = -1000;
    SerialManager worker(device);
    connect(&worker, &SerialManager::data_received, this, [&](const QByteArray &bytes) {
        for (const TelemetryFrame &f : parser.parse_data(bytes)) {
            kinds.insert(f.type);
            if (f.type == QLatin1String("attitude"))
                max_roll = std::max(max_roll, f.roll);
            if (f.type == QLatin1String("statusA"))
                QVERIFY(f.battery_percent > 0 && f.battery_percent <= 100);
        }
    });
    worker.start();
    QTRY_COMPARE_WITH_TIMEOUT(kinds, (QSet<QString> { "statusA", "attitude", "telemetry" }), 10000);

    worker.send_data(ProtocolParser::create_takeoff_command());
    worker.send_data(ProtocolParser::create_direction_command("A"));
    worker.send_data(ProtocolParser::create_direction_command("A"));
    QTRY_VERIFY_WITH_TIMEOUT(max_roll >= 5, 10000);

    worker.stop();
    QVERIFY(worker.isFinished());
    sim.terminate();
    QVERIFY(sim.waitForFinished(10000));

    QFile log(log_file);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    QVERIFY2(text.contains("7b 4d 3a 31 7d 5c 72 5c 6e"), qPrintable(text));
    QVERIFY(text.contains("take off"));
    QVERIFY(text.contains("direction A"));
}

QTEST_GUILESS_MAIN(TestFlightSim)
#include "test_flight_sim.moc"
