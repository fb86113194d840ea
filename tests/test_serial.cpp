/*
 * Tests SerialManager, a worker thread that opens a serial device, writes queued items one per
 * pass with a pause between them, and reports connection status, errors and received bytes by
 * signals. PtyPeer supplies a pseudo-terminal: the worker opens its device, and the test reads and
 * writes the far end. Recorder records the signals in the order they arrive. Each test starts the
 * worker, acts, stops and waits for the thread, then compares the recorded events, which end with
 * the disconnect status. Two static port helpers that choose and rank ports by description are
 * checked with data tables.
 */
#include "core/link/bluetooth_engine.h"

#include "pty_peer.h"

#include <QtTest>

#include <memory>

namespace {

// Receives the worker's signals the way the main window does (queued into this thread) and keeps their order.
class Recorder : public QObject
{
public:
    explicit Recorder(SerialManager &worker)
    {
        connect(&worker, &SerialManager::connection_status, this, [this](bool up, const QString &text) {
            events << QStringLiteral("status:%1:%2").arg(up ? "up" : "down", text);
        });
        connect(&worker, &SerialManager::error_occurred, this,
            [this](const QString &text) { events << QStringLiteral("error:") + text; });
        connect(&worker, &SerialManager::data_received, this, [this](const QByteArray &bytes) {
            // Every data chunk the worker reports holds at least one byte.
            QVERIFY(!bytes.isEmpty());
            received += bytes;
            ++chunks;
        });
    }

    bool ended() const
    {
        // True once the last event is the disconnect status, which the tests wait for before
        // comparing the whole list.
        return !events.isEmpty() && events.last() == QStringLiteral("status:down:连接已断开");
    }

    QStringList events;
    QByteArray received;
    // The number of data_received emissions; bytes may arrive in fewer, larger chunks than were
    // written.
    int chunks = 0;
};

} // namespace

class TestSerial : public QObject
{
    Q_OBJECT

private slots:
    void queued_commands_leave_one_per_pass();
    void received_chunks_are_reported_and_stop_ends_last();
    void missing_port_reports_three_signals();
    void invalid_baudrate_is_an_unknown_error();
    void peer_closing_gives_one_error_then_disconnection();
    void stop_before_start_opens_nothing();
    void stop_ends_a_stalled_write();
    void preferred_ports_data();
    void preferred_ports();
    void ranked_ports_data();
    void ranked_ports();
};

void TestSerial::queued_commands_leave_one_per_pass()
{
    PtyPeer peer;
    SerialManager worker(peer.device());
    Recorder rec(worker);
    // Each write as the worker makes it; read once the thread has ended.
    struct Write
    {
        QByteArray item;
        std::chrono::steady_clock::time_point at;
    };
    QVector<Write> writes;
    // Called on the worker thread with each item and the moment its write began.
    worker._set_write_observer([&writes](const QByteArray &item, std::chrono::steady_clock::time_point at) {
        writes.append({ item, at });
    });
    // Queued before the thread runs: written once the loop starts. The empty item writes nothing.
    QVERIFY(worker.send_data(QByteArray("{M:1}\\r\\n")));
    QVERIFY(worker.send_data(QString()));
    // The QString item goes out as its UTF-8 bytes, 3 for this character, matching the literal in
    // expected.
    QVERIFY(worker.send_data(QStringLiteral("中")));
    QVERIFY(worker.send_data(QByteArray("A")));
    worker.start();

    const QByteArray expected = QByteArray("{M:1}\\r\\n") + "中" + "A";
    // 9 + 3 + 1 = 13 bytes arrive in queue order.
    QCOMPARE(peer.read_exactly(expected.size()), expected);
    worker.stop();
    QVERIFY(worker.wait(10000));

    // One item per write, each started at least the pause after the one before.
    QCOMPARE(writes.size(), 3);
    QCOMPARE(writes[0].item, QByteArray("{M:1}\\r\\n"));
    QCOMPARE(writes[1].item, QByteArray("中"));
    QCOMPARE(writes[2].item, QByteArray("A"));
    for (int i = 1; i < writes.size(); ++i) {
        const auto gap = writes[i].at - writes[i - 1].at;
        // Measured on the steady clock between the start of each write and the start of the one
        // before it.
        QVERIFY2(gap >= std::chrono::milliseconds(SerialManager::write_pause_ms),
            qPrintable(QStringLiteral("write %1 began %2 µs after the one before")
                           .arg(i)
                           .arg(std::chrono::duration_cast<std::chrono::microseconds>(gap).count())));
    }
    QTRY_VERIFY2(rec.ended(), qPrintable(rec.events.join(" / ")));
    // A normal run gives just the up and down statuses, with no error.
    QCOMPARE(rec.events, (QStringList { "status:up:已连接到 " + peer.device(), "status:down:连接已断开" }));
}

void TestSerial::received_chunks_are_reported_and_stop_ends_last()
{
    PtyPeer peer;
    SerialManager worker(peer.device());
    Recorder rec(worker);
    worker.start();
    QTRY_COMPARE(rec.events.size(), 1);

    QByteArray sent;
    // Twenty small frames 3 ms apart, so the worker reads while the data is still arriving.
    for (int i = 0; i < 20; ++i) {
        const QByteArray part = "{B" + QByteArray::number(i) + ":-3:270}$";
        peer.write(part);
        sent += part;
        QTest::qWait(3);
    }
    // Whatever the chunking, the bytes arrive complete and in order.
    QTRY_COMPARE_WITH_TIMEOUT(rec.received, sent, 5000);
    QVERIFY(rec.chunks >= 1);

    worker.stop();
    QVERIFY(worker.wait(10000));
    QTRY_VERIFY2(rec.ended(), qPrintable(rec.events.join(" / ")));
    QCOMPARE(rec.events, (QStringList { "status:up:已连接到 " + peer.device(), "status:down:连接已断开" }));
}

void TestSerial::missing_port_reports_three_signals()
{
    // A device path that does not exist, so opening fails with the system's error text.
    SerialManager worker(QStringLiteral("/dev/no-such-flight-controller"));
    Recorder rec(worker);
    worker.start();
    QVERIFY(worker.wait(5000));
    QTRY_COMPARE(rec.events.size(), 3);
    QCOMPARE(rec.events,
        (QStringList { "status:down:连接失败: No such file or directory", "error:No such file or directory",
            "status:down:连接已断开" }));
    // The worker clears is_running once its thread has finished.
    QVERIFY(!worker.is_running);
}

void TestSerial::invalid_baudrate_is_an_unknown_error()
{
    PtyPeer peer;
    // A baud rate of 0 is rejected before any connection is reported, so no up status appears.
    SerialManager worker(peer.device(), 0);
    Recorder rec(worker);
    worker.start();
    QVERIFY(worker.wait(5000));
    QTRY_COMPARE(rec.events.size(), 2);
    QCOMPARE(rec.events, (QStringList { "error:未知错误: 无效的波特率: 0", "status:down:连接已断开" }));
}

void TestSerial::peer_closing_gives_one_error_then_disconnection()
{
    auto peer = std::make_unique<PtyPeer>();
    const QString device = peer->device();
    SerialManager worker(device);
    Recorder rec(worker);
    worker.start();
    QTRY_COMPARE(rec.events.size(), 1);

    // Destroying the peer closes the far end, which makes the worker's next read fail.
    peer.reset();
    QVERIFY(worker.wait(5000));
    QTRY_VERIFY2(rec.ended(), qPrintable(rec.events.join(" / ")));
    QCOMPARE(rec.events.size(), 3);
    QCOMPARE(rec.events[0], "status:up:已连接到 " + device);
    // Exactly one read error falls between the up and down statuses.
    QVERIFY2(rec.events[1].startsWith("error:串口读取错误: "), qPrintable(rec.events[1]));
}

void TestSerial::stop_before_start_opens_nothing()
{
    PtyPeer peer;
    SerialManager worker(peer.device());
    Recorder rec(worker);
    // The item and the stop come before start: the thread still runs, but it connects and writes
    // nothing.
    worker.send_data(QByteArray("never"));
    worker.stop();
    worker.start();
    QVERIFY(worker.wait(5000));
    QTRY_VERIFY2(rec.ended(), qPrintable(rec.events.join(" / ")));
    QCOMPARE(rec.events, QStringList { "status:down:连接已断开" });
    // Nothing reached the peer.
    QCOMPARE(peer.drain(100), QByteArray());
}

void TestSerial::stop_ends_a_stalled_write()
{
    // Nobody reads the far end, so a large item fills the terminal's buffer and the write stalls.
    PtyPeer peer;
    SerialManager worker(peer.device());
    Recorder rec(worker);
    worker.start();
    QTRY_COMPARE(rec.events.size(), 1);
    // 4 MiB fills the terminal's buffer, and the item queued after it waits behind the stalled
    // write.
    worker.send_data(QByteArray(4 * 1024 * 1024, 'x'));
    worker.send_data(QByteArray("after"));
    QTest::qWait(200);
    // After 200 ms the worker is still running, held inside the write.
    QVERIFY(worker.isRunning());

    worker.stop();
    QVERIFY(worker.wait(10000));
    QTRY_VERIFY2(rec.ended(), qPrintable(rec.events.join(" / ")));
    // Only up and down: stopping a stalled write reports no error.
    QCOMPARE(rec.events.size(), 2);
}

// A port is chosen if its description contains spp in any case or contains q318, and chosen ports
// keep their listed order; when none qualifies every port is returned, and an empty list stays
// empty.
void TestSerial::preferred_ports_data()
{
    QTest::addColumn<QStringList>("descriptions");
    QTest::addColumn<QStringList>("chosen");
    QTest::newRow("lower-case spp only")
        << QStringList { "Standard Serial over Bluetooth link (spp)", "USB UART" } << QStringList { "port0" };
    QTest::newRow("q318 and SPP keep listed order")
        << QStringList { "USB UART", "SPP Dev", "", "HC-05 q318" } << QStringList { "port1", "port3" };
    QTest::newRow("none qualifies: all")
        << QStringList { "USB UART", "", "Modem" } << QStringList { "port0", "port1", "port2" };
    QTest::newRow("no ports") << QStringList {} << QStringList {};
}

void TestSerial::preferred_ports()
{
    QFETCH(QStringList, descriptions);
    QFETCH(QStringList, chosen);
    QVector<PortInfo> ports;
    for (int i = 0; i < descriptions.size(); ++i)
        ports.append({ QStringLiteral("port%1").arg(i), descriptions[i] });
    QStringList got;
    for (const PortInfo &p : SerialManager::_preferred_ports(ports))
        got << p.device;
    QCOMPARE(got, chosen);
}

void TestSerial::ranked_ports_data()
{
    QTest::addColumn<QStringList>("descriptions");
    // The port box's order, a "*" after each recommended port.
    QTest::addColumn<QStringList>("ranked");
    // Matching ports come first in listed order and marked recommended, then the rest in listed
    // order, each port listed once.
    QTest::newRow("matching ports first, each once") << QStringList { "USB UART", "SPP Dev", "",
        "HC-05 q318" } << QStringList { "port1*", "port3*", "port0", "port2" };
    QTest::newRow("none matches: none recommended")
        << QStringList { "USB UART", "", "Modem" } << QStringList { "port0", "port1", "port2" };
    QTest::newRow("no ports") << QStringList {} << QStringList {};
}

void TestSerial::ranked_ports()
{
    QFETCH(QStringList, descriptions);
    QFETCH(QStringList, ranked);
    QVector<PortInfo> ports;
    for (int i = 0; i < descriptions.size(); ++i)
        ports.append({ QStringLiteral("port%1").arg(i), descriptions[i] });
    QStringList got;
    for (const SerialManager::PortChoice &choice : SerialManager::_rank_ports(ports))
        got << choice.port.device + (choice.recommended ? QStringLiteral("*") : QString());
    QCOMPARE(got, ranked);
}

QTEST_GUILESS_MAIN(TestSerial)
#include "test_serial.moc"
