// The flight link over the network transports, against the simulated flight controller acting as a Wi-Fi
// serial bridge (TCP server or UDP): the addresses the port box takes, exact command bytes at the
// bridge, frames, staleness, reconnection after the bridge drops, and datagrams from strangers.
#include "core/link/commands.h"
#include "core/link/flight_link.h"
#include "core/link/link_address.h"

#include "link_fixture.h"
#include "test_paths.h"
#include "tied_process.h"

#include <QFile>
#include <QNetworkDatagram>
#include <QTcpServer>
#include <QUdpSocket>
#include <QtTest>

#include <csignal>

Q_DECLARE_METATYPE(LinkAddress::Kind)

namespace {

// The simulator as a bridge, and what it received (its log's RX lines, in order).
struct Bridge
{
    explicit Bridge(const QStringList &mode, const QStringList &extra = {})
    {
        log_file = dir.filePath("received.log");
        sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        sim.start(QStringLiteral(GS_PYTHON),
            QStringList { source_dir() + QStringLiteral("/sim/flight_controller.py"), "--rate", "50", "--log",
                log_file }
                + mode + extra);
        if (sim.waitForStarted(10000) && sim.waitForReadyRead(10000))
            address = QString::fromUtf8(sim.readLine()).trimmed();
    }
    ~Bridge()
    {
        sim.terminate();
        sim.waitForFinished(5000);
    }

    // Every byte the bridge received, in order.
    QByteArray received() const
    {
        QFile file(log_file);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QByteArray bytes;
        for (const QByteArray &line : file.readAll().split('\n')) {
            const QList<QByteArray> parts = line.split(' ');
            if (parts.size() < 3 || parts[1] != "RX")
                continue;
            for (int i = 2; i < parts.size() && parts[i].size() == 2; ++i)
                bytes += QByteArray::fromHex(parts[i]);
        }
        return bytes;
    }

    void signal(int number) const { ::kill(pid_t(sim.processId()), number); }

    QTemporaryDir dir;
    QString log_file;
    TiedProcess sim;
    QString address;
};

// A link in a scratch folder, and what it reports.
struct Link : LinkFixture
{
    explicit Link(const QByteArray &config_json = "{}")
        : LinkFixture(config_json)
    {
        QObject::connect(link.get(), &FlightLink::error_occurred, [this](const QString &m) { boxes << m; });
        QObject::connect(
            &link->telemetry(), &Telemetry::frame_received, [this](const TelemetryFrame &f) { frames << f; });
        QObject::connect(
            &link->telemetry(), &Telemetry::stale_changed, [this](bool s) { stale_changes << s; });
    }

    bool connected() const { return link->state() == FlightLink::State::connected; }

    QStringList boxes;
    QVector<TelemetryFrame> frames;
    QVector<bool> stale_changes;
};

// A local UDP port nobody uses at the moment of asking.
quint16 free_udp_port()
{
    QUdpSocket probe;
    probe.bind(QHostAddress(QHostAddress::LocalHost), 0);
    return probe.localPort();
}

} // namespace

class TestNetworkLink : public QObject
{
    Q_OBJECT

private slots:
    void addresses_data();
    void addresses();
    void commands_and_frames_data();
    void commands_and_frames();
    void tcp_bridge_drop_reconnects_and_refuses_commands_meanwhile();
    void silent_bridge_makes_telemetry_stale();
    void udp_datagrams_from_another_host_are_not_telemetry();
    void unreachable_tcp_bridge_fails_once_and_stays_idle();
    void malformed_address_is_refused_before_anything_opens();
};

void TestNetworkLink::addresses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<LinkAddress::Kind>("kind");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("local_port");
    QTest::addColumn<QString>("station");
    using K = LinkAddress::Kind;
    QTest::newRow("serial path") << "/dev/rfcomm0" << true << K::serial << "" << 0 << 0 << "";
    QTest::newRow("COM name") << "COM3" << true << K::serial << "" << 0 << 0 << "";
    QTest::newRow("tcp") << "tcp://127.0.0.2:23" << true << K::tcp << "127.0.0.2" << 23 << 0 << "";
    QTest::newRow("tcp, upper-case scheme, spaces")
        << "  TCP://bridge.local:5760 " << true << K::tcp << "bridge.local" << 5760 << 0 << "";
    QTest::newRow("tcp IPv6") << "tcp://[::1]:5760" << true << K::tcp << "::1" << 5760 << 0 << "";
    QTest::newRow("udp") << "udp://127.0.0.1:14550" << true << K::udp << "127.0.0.1" << 14550 << 0 << "";
    QTest::newRow("udp, fixed local port")
        << "udp://127.0.0.1:14550?local=14551" << true << K::udp << "127.0.0.1" << 14550 << 14551 << "";
    QTest::newRow("mqtt, default port")
        << "mqtt://broker/drone-1" << true << K::mqtt << "broker" << 1883 << 0 << "drone-1";
    QTest::newRow("mqtt, port") << "mqtt://127.0.0.1:1884/lab" << true << K::mqtt << "127.0.0.1" << 1884 << 0
                                << "lab";
    QTest::newRow("tcp without port") << "tcp://127.0.0.2" << false << K::tcp << "" << 0 << 0 << "";
    QTest::newRow("tcp port 0") << "tcp://127.0.0.1:0" << false << K::tcp << "" << 0 << 0 << "";
    QTest::newRow("tcp port too large") << "tcp://127.0.0.1:70000" << false << K::tcp << "" << 0 << 0 << "";
    QTest::newRow("tcp without host") << "tcp://:23" << false << K::tcp << "" << 0 << 0 << "";
    QTest::newRow("tcp with a path") << "tcp://127.0.0.1:23/x" << false << K::tcp << "" << 0 << 0 << "";
    QTest::newRow("tcp with a query")
        << "tcp://127.0.0.1:23?local=5" << false << K::tcp << "" << 0 << 0 << "";
    QTest::newRow("credentials in the address")
        << "tcp://user:secret@127.0.0.1:23" << false << K::tcp << "" << 0 << 0 << "";
    QTest::newRow("udp, unknown option")
        << "udp://127.0.0.1:1?remote=2" << false << K::udp << "" << 0 << 0 << "";
    QTest::newRow("udp, local port not a number")
        << "udp://127.0.0.1:1?local=x" << false << K::udp << "" << 0 << 0 << "";
    QTest::newRow("mqtt without station") << "mqtt://broker" << false << K::mqtt << "" << 0 << 0 << "";
    QTest::newRow("mqtt, wildcard station") << "mqtt://broker/#" << false << K::mqtt << "" << 0 << 0 << "";
    QTest::newRow("mqtt, two levels") << "mqtt://broker/a/b" << false << K::mqtt << "" << 0 << 0 << "";
}

void TestNetworkLink::addresses()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(LinkAddress::Kind, kind);
    QString error;
    const std::optional<LinkAddress> address = LinkAddress::parse(text, &error);
    QCOMPARE(address.has_value(), valid);
    if (!valid) {
        QVERIFY(error.contains(text.trimmed()));
        return;
    }
    QVERIFY(error.isEmpty());
    QCOMPARE(address->kind, kind);
    QCOMPARE(address->text, text.trimmed());
    QTEST(address->host, "host");
    QTEST(int(address->port), "port");
    QTEST(int(address->local_port), "local_port");
    QTEST(address->station, "station");
}

void TestNetworkLink::commands_and_frames_data()
{
    QTest::addColumn<QString>("transport");
    QTest::newRow("tcp") << "tcp";
    QTest::newRow("udp") << "udp";
}

void TestNetworkLink::commands_and_frames()
{
    QFETCH(QString, transport);
    // A UDP bridge sends to a fixed port, which the station binds with ?local=.
    const quint16 local = free_udp_port();
    Bridge bridge(transport == "tcp" ? QStringList { "--tcp", "0" }
                                     : QStringList { "--udp", "0", "--udp-to", QString::number(local) });
    QVERIFY2(bridge.address.startsWith(transport + "://127.0.0.1:"), qPrintable(bridge.address));
    const QString address
        = transport == "tcp" ? bridge.address : bridge.address + "?local=" + QString::number(local);

    Link l;
    QVERIFY(l.connect(address));
    QTRY_VERIFY_WITH_TIMEOUT(l.connected(), 10000);
    QCOMPARE(l.link->port(), address);
    QTRY_VERIFY_WITH_TIMEOUT(l.frames.size() >= 10, 10000);
    QVERIFY(std::any_of(l.frames.begin(), l.frames.end(),
        [](const TelemetryFrame &f) { return f.type == QLatin1String("statusA") && f.battery_percent > 0; }));

    const QVector<Command> sent { Command::takeoff, Command::forward, Command::climb,
        Command::emergency_stop };
    QByteArray expected;
    for (Command command : sent) {
        QVERIFY(l.link->send_command(command));
        expected += command_info(command).bytes;
    }
    QTRY_COMPARE_WITH_TIMEOUT(bridge.received(), expected, 10000);
    QVERIFY(l.boxes.isEmpty());
    l.link->disconnect_port();
    QCOMPARE(l.link->state(), FlightLink::State::idle);
    // A network address is no serial port, in the log as anywhere.
    QVERIFY(l.log().contains("INFO - 正在连接: " + address));
    QVERIFY(l.log().contains("INFO - 连接已断开: " + address));
    QVERIFY(l.log().filter("串口").isEmpty());
}

void TestNetworkLink::tcp_bridge_drop_reconnects_and_refuses_commands_meanwhile()
{
    Bridge bridge({ "--tcp", "0" }, { "--outage-seconds", "1" });
    Link l;
    QVERIFY(l.connect(bridge.address));
    QTRY_VERIFY_WITH_TIMEOUT(l.connected(), 10000);
    QVERIFY(l.link->send_command(Command::takeoff));
    QTRY_COMPARE_WITH_TIMEOUT(bridge.received(), command_info(Command::takeoff).bytes, 10000);

    bridge.signal(SIGUSR2);
    QTRY_COMPARE_WITH_TIMEOUT(l.link->state(), FlightLink::State::reconnecting, 10000);
    // Nothing is queued for the bridge's return.
    QVERIFY(!l.link->send_command(Command::landing));
    QTRY_VERIFY_WITH_TIMEOUT(l.connected(), 20000);
    const int frames_before = l.frames.size();
    QTRY_VERIFY_WITH_TIMEOUT(l.frames.size() > frames_before, 10000);

    QVERIFY(l.link->send_command(Command::landing));
    QTRY_COMPARE_WITH_TIMEOUT(bridge.received(),
        command_info(Command::takeoff).bytes + command_info(Command::landing).bytes, 10000);
    // One box for the loss, however many attempts failed during the outage.
    QCOMPARE(l.boxes.size(), 1);
    QVERIFY2(
        l.boxes.front().startsWith("与 " + bridge.address + " 的连接中断："), qPrintable(l.boxes.front()));
    const QStringList log = l.log();
    QVERIFY(log.contains("WARNING - 连接中断，正在重连: " + bridge.address));
    QVERIFY(std::any_of(log.begin(), log.end(), [&](const QString &line) {
        return line.startsWith("INFO - 已重新连接: " + bridge.address + " (第 ");
    }));
    // Every error line says where.
    const QStringList errors = log.filter("ERROR - ");
    QVERIFY(!errors.isEmpty());
    for (const QString &line : errors)
        QVERIFY2(line.contains(bridge.address), qPrintable(line));
}

void TestNetworkLink::silent_bridge_makes_telemetry_stale()
{
    Bridge bridge({ "--tcp", "0" }, { "--silence-seconds", "1.5" });
    Link l(R"({"serial": {"stale_after_ms": 300}})");
    QVERIFY(l.connect(bridge.address));
    QTRY_VERIFY_WITH_TIMEOUT(l.connected(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!l.frames.isEmpty(), 10000);
    bridge.signal(SIGUSR1);
    QTRY_COMPARE_WITH_TIMEOUT(l.stale_changes, QVector<bool> { true }, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(l.stale_changes, (QVector<bool> { true, false }), 10000);
    // Silence is not a loss: the connection stayed up throughout.
    QVERIFY(l.connected());
    QVERIFY(l.boxes.isEmpty());
}

void TestNetworkLink::udp_datagrams_from_another_host_are_not_telemetry()
{
    // The bridge is a plain socket here, so that nothing else arrives.
    QUdpSocket bridge;
    QVERIFY(bridge.bind(QHostAddress(QHostAddress::LocalHost), 0));
    const quint16 local = free_udp_port();
    const QString address = QStringLiteral("udp://127.0.0.1:%1?local=%2").arg(bridge.localPort()).arg(local);
    Link l;
    QVERIFY(l.connect(address));
    QTRY_VERIFY_WITH_TIMEOUT(l.connected(), 10000);

    // Every 127.x.y.z address is this machine, but only 127.0.0.1 is the bridge's host.
    QUdpSocket stranger;
    QVERIFY(stranger.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
    QCOMPARE(stranger.writeDatagram("{A1:2:3:4}$", QHostAddress::LocalHost, local), qint64(11));
    QCOMPARE(bridge.writeDatagram("{B5:6:7}$", QHostAddress::LocalHost, local), qint64(9));
    QTRY_COMPARE_WITH_TIMEOUT(l.frames.size(), 1, 10000);
    QCOMPARE(l.frames.front().type, QStringLiteral("attitude"));
    QCOMPARE(l.frames.front().roll, 5);
    // The stranger's datagram came first; had it been taken, it would be first here.
    QTest::qWait(200);
    QCOMPARE(l.frames.size(), 1);

    // Commands go to the bridge's address, one datagram each.
    QVERIFY(l.link->send_command(Command::takeoff));
    QTRY_VERIFY_WITH_TIMEOUT(bridge.hasPendingDatagrams(), 10000);
    QCOMPARE(bridge.receiveDatagram().data(), command_info(Command::takeoff).bytes);
}

void TestNetworkLink::unreachable_tcp_bridge_fails_once_and_stays_idle()
{
    // A port that was just free: nobody accepts there.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const QString address = QStringLiteral("tcp://127.0.0.1:%1").arg(probe.serverPort());
    probe.close();
    Link l;
    QVERIFY(l.connect(address));
    QTRY_COMPARE_WITH_TIMEOUT(l.link->state(), FlightLink::State::idle, 15000);
    QCOMPARE(l.boxes.size(), 1);
    QVERIFY(!l.link->send_command(Command::takeoff));
}

void TestNetworkLink::malformed_address_is_refused_before_anything_opens()
{
    Link l;
    QVERIFY(!l.connect(QStringLiteral("tcp://127.0.0.1")));
    QCOMPARE(l.link->state(), FlightLink::State::idle);
    QVERIFY(!l.link->transport());
    QCOMPARE(l.boxes, QStringList { "地址缺少端口: tcp://127.0.0.1" });
    QVERIFY(l.log().contains("ERROR - 地址缺少端口: tcp://127.0.0.1"));
}

QTEST_GUILESS_MAIN(TestNetworkLink)
#include "test_network_link.moc"
