// A seat commanding another station through a real mosquitto that checks passwords, an ACL and client
// certificates over TLS: what it publishes is read by mosquitto_sub as the station would and checked with
// the station's own verifier.
#include "core/share/remote_seat.h"

#include "mqtt_broker.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Station, key and session are shared by the state messages, the fixture and the verifier, so what
// the seat signs matches what the verifier expects.
const QString station = QStringLiteral("drone-7");
const QByteArray alice_key = "alice-key-0123456789abcdef0123456789";
const QString session = QStringLiteral("0123456789abcdef0123456789abcdef");

BrokerSecurity room_security()
{
    BrokerSecurity security;
    // Two broker users. drone-7 may read and write its own tree. alice may read every
    // groundstation topic but write only control topics, so a seat can learn states but not
    // publish one.
    security.users = { { "drone-7", "station-pw" }, { "alice", "seat-pw" } };
    security.acl
        = QStringLiteral("user drone-7\ntopic readwrite groundstation/drone-7/#\n\n"
                         "user alice\ntopic read groundstation/#\ntopic write groundstation/+/control\n");
    return security;
}

// mosquitto_sub as the station: the control messages it receives, in order.
struct ControlReader
{
    explicit ControlReader(const Broker &broker)
    {
        // Reads as drone-7 at QoS 1, under a fixed client id.
        process.start(QStringLiteral("mosquitto_sub"),
            broker.tool_arguments("drone-7")
                + QStringList { "-t", "groundstation/drone-7/control", "-q", "1", "-i", "station-reader" });
        // Subscribed once a probe of its own comes back through the broker.
        ready = QTest::qWaitFor(
            [&] {
                QProcess probe;
                probe.start(QStringLiteral("mosquitto_pub"),
                    broker.tool_arguments("drone-7")
                        + QStringList { "-t", "groundstation/drone-7/control", "-q", "1", "-m", "probe" });
                probe.waitForFinished(30000);
                return QTest::qWaitFor([&] { return _read().contains("probe"); }, 1000);
            },
            60000);
    }
    // The messages but the probes.
    QList<QByteArray> messages()
    {
        // _read() appends to `lines`, so each call returns every message received so far, not only
        // new ones.
        QList<QByteArray> out = _read().split('\n');
        out.removeAll(QByteArray());
        out.removeAll(QByteArray("probe"));
        return out;
    }
    bool ready = false;
    TiedProcess process;
    QByteArray lines;

private:
    const QByteArray &_read()
    {
        lines += process.readAllStandardOutput();
        return lines;
    }
};

// Published retained as drone-7, since alice's ACL allows her no writes to state; the seat then
// gets it even if it subscribes later.
void publish_state(const Broker &broker, const QByteArray &state)
{
    QProcess pub;
    pub.start(QStringLiteral("mosquitto_pub"),
        broker.tool_arguments("drone-7")
            + QStringList {
                "-t", "groundstation/drone-7/state", "-r", "-q", "1", "-m", QString::fromUtf8(state) });
    QVERIFY(pub.waitForFinished(30000));
    QCOMPARE(pub.exitCode(), 0);
}

QByteArray state_with(const QString &pilot)
{
    // For example, state_with("alice") names alice as pilot under the shared session.
    return QStringLiteral(R"({"state":"connected","pilot":"%1","session":"%2"})")
        .arg(pilot, session)
        .toUtf8();
}

struct SeatFixture
{
    SeatFixture()
    {
        // Same layout as the station's keys folder: owner-only folder and an owner read/write
        // alice.key.
        keys = dir.filePath("keys");
        QDir().mkpath(keys);
        QFile::setPermissions(keys, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QFile key(keys + "/alice.key");
        key.open(QIODevice::WriteOnly);
        key.write(alice_key + '\n');
        key.close();
        key.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    // Control on, reading the fixture's keys folder, as seat alice.
    ControlSettings control() const { return ControlSettings { true, keys, {}, QStringLiteral("alice") }; }
    SharingSettings sharing(const Broker &broker) const
    {
        SharingSettings s;
        s.host = QStringLiteral("127.0.0.1");
        s.port = broker.port;
        s.station = QStringLiteral("alice");
        s.credentials = broker.credentials("alice");
        return s;
    }
    // The seat's counter file lives in the fixture's folder, so it survives from one RemoteSeat to
    // the next within a test.
    QString counter() const { return dir.filePath("alice.counter"); }

    QTemporaryDir dir;
    QString keys;
};

// The station's verdicts on what the reader received, in order.
QList<ControlVerifier::Verdict> verified(const QList<QByteArray> &messages, ControlVerifier &verifier)
{
    // One verifier judges all messages in order, so a counter that is not above an earlier one is
    // rejected as a replay.
    QList<ControlVerifier::Verdict> verdicts;
    for (const QByteArray &message : messages)
        verdicts.append(verifier.verify(message));
    return verdicts;
}

ControlVerifier station_verifier()
{
    // The verifier knows only alice's key and uses the real clock, so the messages' times must be
    // current.
    return ControlVerifier(
        station, session, { { "alice", alice_key } }, [] { return QDateTime::currentMSecsSinceEpoch(); });
}

} // namespace

class TestRemoteSeat : public QObject
{
    Q_OBJECT

private slots:
    void seat_signs_what_the_station_checks()
    {
        Broker broker(room_security());
        QVERIFY(broker.set_up);
        SeatFixture f;
        ControlReader reader(broker);
        QVERIFY(reader.ready);
        RemoteSeat seat(f.sharing(broker), station, f.control(), f.counter());
        QSignalSpy changed(&seat, &RemoteSeat::station_changed);
        QVERIFY2(seat.start(), qPrintable(seat.error()));
        // Nothing can be signed before the station's session is known.
        QTRY_VERIFY_WITH_TIMEOUT(seat.connected(), 30000);
        // Connected but with no session known yet, the send is refused.
        QVERIFY(!seat.send(Command::landing));

        publish_state(broker, state_with("local"));
        QTRY_COMPARE_WITH_TIMEOUT(seat.session(), session, 30000);
        QCOMPARE(seat.pilot(), QStringLiteral("local"));
        QVERIFY(!seat.holds_control());
        QVERIFY(seat.request_control());
        QVERIFY(seat.send(Command::landing));
        QVERIFY(seat.send(Command::front_left));

        QTRY_COMPARE_WITH_TIMEOUT(reader.messages().size(), 3, 30000);
        ControlVerifier verifier = station_verifier();
        const auto verdicts = verified(reader.messages(), verifier);
        for (const auto &verdict : verdicts)
            QCOMPARE(verdict.rejection, ControlVerifier::Rejection::none);
        QCOMPARE(verdicts[0].request, ControlRequest::request_control);
        QCOMPARE(verdicts[1].command, std::optional<Command>(Command::landing));
        QCOMPARE(verdicts[2].command, std::optional<Command>(Command::front_left));
        // The counter grows from one message to the next.
        QVERIFY(verdicts[0].message.counter < verdicts[1].message.counter);
    }

    void a_seat_in_command_keeps_its_request_alive_until_it_is_taken_back()
    {
        Broker broker(room_security());
        QVERIFY(broker.set_up);
        SeatFixture f;
        // Published before the reader and the seat exist; it is retained, so the seat learns the
        // session on start.
        publish_state(broker, state_with("local"));
        ControlReader reader(broker);
        QVERIFY(reader.ready);
        RemoteSeat seat(f.sharing(broker), station, f.control(), f.counter());
        QSignalSpy changed(&seat, &RemoteSeat::station_changed);
        QVERIFY2(seat.start(), qPrintable(seat.error()));
        QTRY_COMPARE_WITH_TIMEOUT(seat.session(), session, 30000);

        publish_state(broker, state_with("alice"));
        QTRY_VERIFY_WITH_TIMEOUT(seat.holds_control(), 30000);
        // Requests repeat with nothing pressed, each with a new counter the station takes.
        QTRY_VERIFY_WITH_TIMEOUT(reader.messages().size() >= 3, 30000);
        ControlVerifier verifier = station_verifier();
        for (const auto &verdict : verified(reader.messages(), verifier)) {
            QCOMPARE(verdict.rejection, ControlVerifier::Rejection::none);
            QCOMPARE(verdict.request, ControlRequest::request_control);
        }

        // Taken back: the seat stops asking by itself.
        publish_state(broker, state_with("local"));
        QTRY_VERIFY_WITH_TIMEOUT(!seat.holds_control(), 30000);
        const int after = reader.messages().size();
        QTest::qWait(2500);
        // Allows one request already on its way when control was taken back, and no more within
        // 2.5 s.
        QVERIFY2(reader.messages().size() <= after + 1, "a seat that lost control kept asking");
    }

    void counters_keep_growing_across_the_seats_restarts()
    {
        Broker broker(room_security());
        QVERIFY(broker.set_up);
        SeatFixture f;
        publish_state(broker, state_with("local"));
        ControlReader reader(broker);
        QVERIFY(reader.ready);
        // Two seats are built one after the other on the same counter file; each run's landing
        // must arrive before the next run starts.
        for (int run = 0; run < 2; ++run) {
            RemoteSeat seat(f.sharing(broker), station, f.control(), f.counter());
            QVERIFY2(seat.start(), qPrintable(seat.error()));
            QTRY_COMPARE_WITH_TIMEOUT(seat.session(), session, 30000);
            QVERIFY(seat.send(Command::landing));
            QTRY_COMPARE_WITH_TIMEOUT(reader.messages().size(), run + 1, 30000);
        }
        // One station session saw both runs of the seat: the second is no replay of the first.
        ControlVerifier verifier = station_verifier();
        const auto verdicts = verified(reader.messages(), verifier);
        // Both runs pass one verifier, so the second run's counter is above the first's.
        QCOMPARE(verdicts[0].rejection, ControlVerifier::Rejection::none);
        QCOMPARE(verdicts[1].rejection, ControlVerifier::Rejection::none);
    }

    void a_seat_without_a_usable_key_does_not_start_data()
    {
        QTest::addColumn<QString>("seat");
        QTest::addColumn<int>("folder_permissions");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("error");
        const int owner = int(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // Columns: seat name, keys folder permissions, control enabled, and the text the start
        // error must contain.
        QTest::newRow("no key for this seat") << "bob" << owner << true << "没有席位密钥文件";
        QTest::newRow("a folder others can read") << "alice" << (owner | int(QFileDevice::ReadOther)) << true
                                                  << "席位密钥文件夹可被他人读写，远程控制已关闭";
        QTest::newRow("a name that is no seat") << "../alice" << owner << true << "席位名称无效";
        QTest::newRow("remote control off") << "alice" << owner << false << "远程控制未开启";
    }
    void a_seat_without_a_usable_key_does_not_start()
    {
        QFETCH(QString, seat);
        QFETCH(int, folder_permissions);
        QFETCH(bool, enabled);
        QFETCH(QString, error);
        SeatFixture f;
        QVERIFY(QFile::setPermissions(f.keys, QFileDevice::Permissions(folder_permissions)));
        ControlSettings control = f.control();
        control.seat = seat;
        control.enabled = enabled;
        SharingSettings sharing;
        sharing.port = 1; // never reached
        RemoteSeat remote(sharing, station, control, f.counter());
        QVERIFY(!remote.start());
        QVERIFY2(remote.error().contains(error), qPrintable(remote.error()));
    }

    void a_will_names_its_seat_and_nothing_else()
    {
        // Only a valid seat name with a boolean gone of true names a seat; a signed control
        // message is no will.
        QCOMPARE(seat_gone(seat_gone_message("alice")), std::optional<QString>("alice"));
        QVERIFY(!seat_gone(R"({"seat":"alice","gone":false})"));
        QVERIFY(!seat_gone(R"({"seat":"../x","gone":true})"));
        QVERIFY(!seat_gone(R"({"seat":"alice","gone":"yes"})"));
        QVERIFY(!seat_gone("gone"));
        QVERIFY(!seat_gone(
            signed_control_message(station, "alice", alice_key, session, 1, "t", "landing").to_json()));
    }
};

QTEST_GUILESS_MAIN(TestRemoteSeat)
#include "test_remote_seat.moc"
