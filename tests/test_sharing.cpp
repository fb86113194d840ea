// Telemetry shared through a real mosquitto broker on 127.0.0.1, read by mosquitto_sub: frames from a
// pseudo-terminal peer on .../telemetry in order with exact raw content and fields, commands on
// .../command, the retained state, the broker stopped and started again mid-flight, and the settings that
// must not work (a password file others can read, for the publisher and the observer alike); a flight
// under review is published not at all, and the link beside it as ever.
#include "core/link/commands.h"
#include "core/link/flight_link.h"
#include "core/link/observer_source.h"
#include "core/link/protocol.h"
#include "core/record/flight_timeline.h"
#include "core/record/recorder.h"
#include "core/share/telemetry_publisher.h"
#include "core/shared/hex_text.h"
#include "core/station/ground_station.h"
#include "ui/main_window.h"
#include "ui/pages/home_page.h"
#include "ui/panels/data_log_panel.h"
#include "ui/panels/status_panel.h"
#include "ui/review/review_window.h"

#include "link_fixture.h"
#include "mqtt_broker.h"
#include "pty_peer.h"
#include "station.h"
#include "test_paths.h"
#include "tied_process.h"

#include <QComboBox>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPlainTextEdit>
#include <QtTest>

#include <nlohmann/json.hpp>

#include <cmath>
#include <csignal>
#include <limits>
#include <pwd.h>
#include <unistd.h>

namespace {

// mosquitto_sub with a persistent session: what it receives, as (topic, JSON object) in order.
struct Subscriber
{
    // Subscribed beside the topic under test, so each probe sent by ready() comes back through
    // this same process and shows the subscription is live.
    static inline const QString ready_topic = QStringLiteral("gs-test/ready");
    Subscriber(const Broker &broker, const QString &topic)
    {
        // -v prints the topic before each payload, which the reader below splits on. -c with the
        // fixed -i id asks the broker to keep this client's session. -q 1 subscribes at QoS 1.
        process.start(QStringLiteral("mosquitto_sub"),
            { "-h", "127.0.0.1", "-p", QString::number(broker.port), "-t", topic, "-t", ready_topic, "-v",
                "-q", "1", "-c", "-i", "test-subscriber" });
        // Output can arrive in pieces, so only complete lines are taken. A partial line waits in
        // the buffer for the next signal.
        QObject::connect(&process, &QProcess::readyReadStandardOutput, [this] {
            while (process.canReadLine()) {
                const QByteArray line = process.readLine().trimmed();
                // The first space ends the topic, because topics here hold no spaces and the JSON
                // after it may. A payload that is not a JSON object is stored as an empty object,
                // so it still counts in on().
                const int space = line.indexOf(' ');
                messages << qMakePair(QString::fromUtf8(line.left(space)),
                    QJsonDocument::fromJson(line.mid(space + 1)).object());
            }
        });
    }
    // True once the broker hands this subscriber what is published: until then a message that is not
    // retained would pass it by. Probes its own topic until one comes back.
    bool ready(const Broker &broker)
    {
        // A process that never started could never receive the probe, so this fails at once
        // instead of probing for 30 s.
        if (!process.waitForStarted(10000))
            return false;
        // Each attempt publishes one probe and gives it 500 ms to return. A probe sent before the
        // subscription took hold is simply lost, so the outer wait keeps probing for up to 30 s.
        return QTest::qWaitFor(
            [&] {
                QProcess probe;
                // A fresh mosquitto_pub for every attempt. Waiting for it to finish keeps probes
                // from piling up.
                probe.start(QStringLiteral("mosquitto_pub"),
                    { "-h", "127.0.0.1", "-p", QString::number(broker.port), "-t", ready_topic, "-m", "{}" });
                probe.waitForFinished(10000);
                return QTest::qWaitFor([this] { return !on(ready_topic).isEmpty(); }, 500);
            },
            30000);
    }
    // Stops the subscriber with the test, so a later test's subscriber with the same client id
    // does not meet this one on the broker.
    ~Subscriber()
    {
        process.terminate();
        process.waitForFinished(5000);
    }

    // Messages of one exact topic in arrival order. Ready probes are excluded unless ready_topic
    // itself is asked for.
    QList<QJsonObject> on(const QString &topic) const
    {
        QList<QJsonObject> found;
        for (const auto &m : messages)
            if (m.first == topic)
                found << m.second;
        return found;
    }

    // Its output feeds `messages` through the connection made in the constructor.
    TiedProcess process;
    // Every received line in arrival order, probes included.
    QList<QPair<QString, QJsonObject>> messages;
};

// Sharing on, pointed at the test broker. The station name "drone-1" is what makes every topic
// below start with groundstation/drone-1/.
QByteArray sharing_config(const Broker &broker)
{
    return QStringLiteral(
        R"({"mqtt": {"enabled": true, "host": "127.0.0.1", "port": %1, "station": "drone-1"}})")
        .arg(broker.port)
        .toUtf8();
}

// Types an address into the port box the way an operator does, then connects.
void connect_window(Station &s, const QString &address)
{
    // Clears the listed ports first, so the typed text is what the connection uses.
    s.window->home_page()->port_combo->clear();
    s.window->home_page()->port_combo->setEditText(address);
    s.window->toggle_serial_connection();
}

// The data log's lines without their time stamps, once nothing waits for the next repaint.
QStringList data_log_texts(const Station &s)
{
    // If lines are still held back after 5 s, a one-line sentinel list is returned, so a
    // comparison fails visibly instead of reading a half-flushed log.
    if (!QTest::qWaitFor([&] { return !s.window->log_flush_pending(); }, 5000))
        return { QStringLiteral("lines still held back") };
    QStringList texts;
    for (const QString &line :
        s.window->data_log()->log_text()->toPlainText().split('\n', Qt::SkipEmptyParts))
        texts << line.mid(15);
    return texts;
}

// The messages as they were written through a JSON tree before: what the broker's readers know. The
// publisher writes them straight into a buffer now, and must give the very same bytes.
QByteArray tree_stamped_dump(nlohmann::ordered_json &message)
{
    // The dump has no indent, so it is compact. It writes NaN and infinity as null, which the
    // check at the end of the first test relies on.
    return QByteArray::fromStdString(message.dump());
}

nlohmann::ordered_json tree_stamped(qint64 wall_ms, double seconds, int utc_offset_seconds)
{
    // ordered_json keeps insertion order. The key order is therefore time, seconds, then the
    // kind's fields, then raw, and the publisher's text must match it byte for byte.
    nlohmann::ordered_json message;
    // The same instant is rendered at the given offset, so the time string carries that offset's
    // suffix.
    message["time"] = QDateTime::fromMSecsSinceEpoch(wall_ms, Qt::OffsetFromUTC, utc_offset_seconds)
                          .toString(Qt::ISODateWithMs)
                          .toStdString();
    // Seconds are rounded to whole milliseconds: 59.9996 becomes 59999.6, rounds to 60000, and is
    // written as 60.0.
    message["seconds"] = std::round(seconds * 1000.0) / 1000.0;
    return message;
}

QByteArray tree_telemetry_message(
    const TelemetryFrame &f, qint64 wall_ms, double seconds, int utc_offset_seconds)
{
    nlohmann::ordered_json message = tree_stamped(wall_ms, seconds, utc_offset_seconds);
    message["kind"] = frame_kind_name(f.kind).toStdString();
    // Each kind adds only its own fields. An unknown frame gets none and carries only its raw
    // text.
    switch (f.kind) {
    case FrameKind::attitude:
        message["roll"] = f.roll;
        message["pitch"] = f.pitch;
        message["yaw"] = f.yaw;
        break;
    case FrameKind::status:
        message["yaw"] = f.yaw_deg;
        message["battery"] = f.battery_percent;
        message["m3"] = f.m3;
        message["m1"] = f.m1;
        break;
    case FrameKind::power:
        message["current"] = f.current;
        message["voltage"] = f.voltage;
        message["lost"] = f.lost_flag;
        break;
    case FrameKind::unknown:
        break;
    }
    message["raw"] = f.raw.toStdString();
    return tree_stamped_dump(message);
}

QByteArray tree_command_message(
    const QString &command, const QByteArray &bytes, qint64 wall_ms, double seconds, int utc_offset_seconds)
{
    nlohmann::ordered_json message = tree_stamped(wall_ms, seconds, utc_offset_seconds);
    message["command"] = command.toStdString();
    // Command bytes go out as hex text, not as a JSON string, so NUL and 0xff bytes survive.
    message["raw"] = bytes_to_hex_text(bytes).toStdString();
    return tree_stamped_dump(message);
}

// Builds a frame with only a kind and raw text. Every numeric field keeps its default until a test
// sets it.
TelemetryFrame frame_of(FrameKind kind, const QString &raw)
{
    TelemetryFrame f;
    f.kind = kind;
    f.raw = raw;
    return f;
}

} // namespace

// Each slot builds its own broker, fixtures and peers, so no slot depends on another's leftovers.
class TestSharing : public QObject
{
    Q_OBJECT

private slots:
    // The window's live page needs a model folder beside the executable.
    void initTestCase() { QVERIFY(QDir().mkpath(QCoreApplication::applicationDirPath() + "/model")); }
    void messages_are_written_as_the_json_tree_wrote_them();
    void frames_commands_and_state_reach_a_subscriber();
    void broker_restart_mid_flight_loses_nothing_but_old_telemetry();
    void broker_absent_at_the_start_is_reached_when_it_comes();
    void password_file_others_can_read_is_refused();
    void observed_messages_data();
    void observed_messages();
    void observer_shows_the_flight_refuses_commands_and_drops_hostile_messages();
    void an_observer_window_shows_what_the_flying_window_shows_and_sends_nothing();
    void killed_relay_is_marked_offline_by_its_will();
    void a_review_is_not_published_and_sends_nothing();
};

// Compares the publisher's direct writer with the JSON-tree reference over many frames, instants,
// offsets and seconds values. Any difference in escaping, number formatting or key order shows up
// as a byte mismatch.
void TestSharing::messages_are_written_as_the_json_tree_wrote_them()
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The two ends of the 64-bit range test integer formatting where a sign or a digit count is
    // easiest to get wrong.
    const qint64 big = std::numeric_limits<qint64>::max(), small = std::numeric_limits<qint64>::min();
    QList<TelemetryFrame> frames;
    TelemetryFrame attitude = frame_of(FrameKind::attitude, QStringLiteral("B5:-6:7"));
    attitude.roll = 5;
    attitude.pitch = -6;
    attitude.yaw = 7;
    frames << attitude;
    attitude.roll = big;
    attitude.pitch = small;
    attitude.yaw = 0;
    frames << attitude;
    TelemetryFrame status = frame_of(FrameKind::status, QStringLiteral("A1:0:87:90"));
    status.yaw_deg = -180;
    status.battery_percent = 87;
    status.m3 = 1;
    frames << status;
    // The doubles include 0.1 + 0.2, which has no short exact form, negative zero, the smallest
    // subnormal, huge and tiny magnitudes, large whole numbers, and NaN and infinity. Each must be
    // written exactly as the tree writes it.
    for (const auto &values :
        { std::pair<double, double>(1.5, 11.1), { 0.1 + 0.2, -0.0 }, { 1e300, 5e-324 },
            { -1e-7, 123456789012345678.0 }, { 0.0, 1.0 }, { nan, inf }, { -inf, 1e16 }, { 1e15, 0.0001 } }) {
        TelemetryFrame power = frame_of(FrameKind::power, QStringLiteral("C1500:11100:0"));
        power.current = values.first;
        power.voltage = values.second;
        // A negative lost flag checks that the field is written as the signed value it holds.
        power.lost_flag = -1;
        frames << power;
    }
    QString control;
    // Every control character from 0 to 0x1f must be escaped in JSON. Together with 0x7f below
    // this covers the whole control range.
    for (ushort c = 0; c < 0x20; ++c)
        control += QChar(c);
    frames << frame_of(FrameKind::unknown, QStringLiteral("X9:8")) << frame_of(FrameKind::unknown, QString())
           << frame_of(FrameKind::unknown, QStringLiteral(R"(say "hi" \ back\slash \\n /)"))
           << frame_of(FrameKind::unknown, control + QChar(0x7f) + QStringLiteral("end"))
           << frame_of(FrameKind::attitude, QStringLiteral("姿态 🔋 é ü \u2028 \uFEFF"))
           << frame_of(FrameKind::unknown, QString(3000, QLatin1Char('"')) + QString(3000, QChar(0x4e2d)));

    // Moments within one second and across seconds, before 1970, and offsets east and west of UTC and on
    // it; the same second comes back after another one.
    const qint64 now = 1797462300123; // 2026-12-16T23:05:00.123Z
    // -1, -1000 and -1001 fall before the epoch, where the millisecond part must not come out
    // negative. `now` appears twice, so a repeated second follows a different one.
    const QList<qint64> moments = { now, now + 1, now + 876, now - 123, now - 124, now + 1000000, now, 0, 999,
        -1, -1000, -1001, 951782400000 /* 2000-02-29 */ };
    // Besides whole hours these include a half-hour and a 45-minute offset, plus the widest west
    // and east offsets.
    const QList<int> offsets = { 0, 8 * 3600, -(3 * 3600 + 1800), 5 * 3600 + 2700, -12 * 3600, 14 * 3600 };
    const QList<double> seconds = { 0.0, 0.0004, 0.0005, 1.2345, 59.9996, 86400.25, 1e9 + 0.123 };
    // Counts every telemetry comparison and also rotates which seconds value each frame meets.
    int compared = 0;
    for (const int offset : offsets) {
        for (const qint64 at : moments) {
            for (int i = 0; i < frames.size(); ++i) {
                // Offsetting the index by the running count pairs each frame with different
                // seconds values across the loops. With 7 values, frame 0 takes values 0, 0+N,
                // 0+2N and so on, modulo 7.
                const double s = seconds[(i + compared) % seconds.size()];
                const QByteArray expected = tree_telemetry_message(frames[i], at, s, offset);
                // telemetry_message is the publisher's writer. Its output must equal the reference
                // byte for byte.
                QCOMPARE(telemetry_message(frames[i], at, s, offset), expected);
                ++compared;
            }
            // The explicit length of 10 keeps the embedded NUL and the 0xff byte, which a plain
            // C-string constructor would cut at the NUL.
            const QByteArray bytes("{M:1}\r\n\x00\xff", 10);
            // The command name holds CJK text, a quote and a backslash, so the command writer's
            // escaping is checked too.
            QCOMPARE(command_message(QStringLiteral("[指令] 起飞 \"x\"\\"), bytes, at, 3.0005, offset),
                tree_command_message(QStringLiteral("[指令] 起飞 \"x\"\\"), bytes, at, 3.0005, offset));
        }
    }
    // And the text is JSON that keeps the fields: NaN and infinity turn into null as they always did.
    TelemetryFrame odd = frame_of(FrameKind::power, control + QStringLiteral("\"\\中"));
    odd.current = nan;
    odd.voltage = 11.1;
    // Parsing back proves the text is valid JSON even with control characters, quotes, backslashes
    // and a NaN field.
    const QJsonObject parsed = QJsonDocument::fromJson(telemetry_message(odd, now, 1.5, 3600)).object();
    QCOMPARE(parsed["raw"].toString(), odd.raw);
    QVERIFY(parsed["current"].isNull());
    QCOMPARE(parsed["voltage"].toDouble(), 11.1);
    // Offset 3600 moves the UTC wall time one hour forward, which crosses midnight into the next
    // day. So both the day and the +01:00 suffix must change.
    QCOMPARE(parsed["time"].toString(), QStringLiteral("2026-12-17T00:05:00.123+01:00"));
}

void TestSharing::frames_commands_and_state_reach_a_subscriber()
{
    Broker broker;
    Subscriber sub(broker, "groundstation/drone-1/#");
    // The subscriber must be live before anything is published, because telemetry is not retained
    // and would pass it by.
    QVERIFY(sub.ready(broker));
    LinkFixture l(sharing_config(broker));
    TelemetryPublisher publisher(read_sharing_settings(*l.config), *l.link, *l.logger);
    QVERIFY(publisher.start());
    // The publisher connects asynchronously. Waiting for `connected` before the link opens ensures
    // no frame is published while the broker is still being reached.
    QTRY_COMPARE_WITH_TIMEOUT(publisher.sharing(), TelemetryPublisher::Sharing::connected, 10000);

    PtyPeer peer;
    QVERIFY(l.connect(peer.device()));
    QTRY_COMPARE_WITH_TIMEOUT(l.link->state(), FlightLink::State::connected, 10000);
    // Four frames, each in braces and ended by "$". Each becomes its own message on .../telemetry,
    // in the order written.
    peer.write("{B5:-6:7}${A1:0:87:90}${C1500:11100:0}${X9:8}$");
    QTRY_COMPARE_WITH_TIMEOUT(sub.on("groundstation/drone-1/telemetry").size(), 4, 10000);
    const QList<QJsonObject> telemetry = sub.on("groundstation/drone-1/telemetry");
    QCOMPARE(telemetry[0]["kind"].toString(), QStringLiteral("attitude"));
    QCOMPARE(telemetry[0]["roll"].toInt(), 5);
    QCOMPARE(telemetry[0]["pitch"].toInt(), -6);
    QCOMPARE(telemetry[0]["yaw"].toInt(), 7);
    QCOMPARE(telemetry[0]["raw"].toString(), QStringLiteral("B5:-6:7"));
    // By the checks below, the status frame "A1:0:87:90" reads as m3 1, m1 0, battery 87, yaw 90.
    QCOMPARE(telemetry[1]["kind"].toString(), QStringLiteral("status"));
    QCOMPARE(telemetry[1]["battery"].toInt(), 87);
    QCOMPARE(telemetry[1]["m3"].toInt(), 1);
    QCOMPARE(telemetry[1]["m1"].toInt(), 0);
    QCOMPARE(telemetry[1]["yaw"].toInt(), 90);
    QCOMPARE(telemetry[2]["kind"].toString(), QStringLiteral("power"));
    // By these checks, the power frame "C1500:11100:0" gives current 1.5 and voltage 11.1, the
    // first two values divided by 1000, with lost 0.
    QCOMPARE(telemetry[2]["current"].toDouble(), 1.5);
    QCOMPARE(telemetry[2]["voltage"].toDouble(), 11.1);
    QCOMPARE(telemetry[2]["lost"].toInt(), 0);
    QCOMPARE(telemetry[3]["kind"].toString(), QStringLiteral("unknown"));
    QCOMPARE(telemetry[3]["raw"].toString(), QStringLiteral("X9:8"));
    // Accepts a UTC time ending in Z or one with a ±hh:mm offset, always with exactly three
    // millisecond digits.
    static const QRegularExpression iso(
        QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d)$)"));
    for (const QJsonObject &m : telemetry) {
        QVERIFY2(iso.match(m["time"].toString()).hasMatch(), qPrintable(m["time"].toString()));
        // Seconds count from the link's own start, so this fresh link is well under a minute old.
        QVERIFY(m["seconds"].toDouble() >= 0 && m["seconds"].toDouble() < 60);
    }

    QVERIFY(l.link->send_command(Command::takeoff));
    QTRY_COMPARE_WITH_TIMEOUT(sub.on("groundstation/drone-1/command").size(), 1, 10000);
    const QJsonObject command = sub.on("groundstation/drone-1/command").front();
    QCOMPARE(command["command"].toString(), QStringLiteral("[指令] 起飞"));
    // The raw field is the hex of the nine bytes sent for takeoff, space-separated.
    QCOMPARE(command["raw"].toString(), QStringLiteral("7B 4D 3A 31 7D 5C 72 5C 6E"));

    // The state is retained: a subscriber that comes later reads it at once.
    QTRY_VERIFY_WITH_TIMEOUT(!sub.on("groundstation/drone-1/state").isEmpty()
            && sub.on("groundstation/drone-1/state").last()["state"].toString()
                == QStringLiteral("connected"),
        10000);
    QProcess late;
    // -C 1 exits after one message. It returns promptly only because the broker hands a new
    // subscriber the retained state at once.
    late.start(QStringLiteral("mosquitto_sub"),
        { "-h", "127.0.0.1", "-p", QString::number(broker.port), "-t", "groundstation/drone-1/state", "-C",
            "1" });
    QVERIFY(late.waitForFinished(10000));
    const QJsonObject state = QJsonDocument::fromJson(late.readAllStandardOutput()).object();
    QCOMPARE(state["state"].toString(), QStringLiteral("connected"));
    QCOMPARE(state["port"].toString(), peer.device());
    // Only presence is checked for these two fields, since their values depend on timing.
    QVERIFY(state.contains("stale") && state.contains("frames_per_second"));

    // Stopping the publisher must leave `offline` as the last state, so later readers do not see a
    // station that is gone as still connected.
    publisher.stop();
    QTRY_VERIFY_WITH_TIMEOUT(
        sub.on("groundstation/drone-1/state").last()["state"].toString() == QStringLiteral("offline"), 10000);
}

void TestSharing::broker_restart_mid_flight_loses_nothing_but_old_telemetry()
{
    Broker broker;
    Subscriber sub(broker, "groundstation/drone-1/#");
    QVERIFY(sub.ready(broker));
    LinkFixture l(sharing_config(broker));
    TelemetryPublisher publisher(read_sharing_settings(*l.config), *l.link, *l.logger);
    QVERIFY(publisher.start());
    QTRY_COMPARE_WITH_TIMEOUT(publisher.sharing(), TelemetryPublisher::Sharing::connected, 10000);
    PtyPeer peer;
    QVERIFY(l.connect(peer.device()));
    QTRY_COMPARE_WITH_TIMEOUT(l.link->state(), FlightLink::State::connected, 10000);
    // One state message proves the publisher is delivering before the broker goes away.
    QTRY_VERIFY_WITH_TIMEOUT(!sub.on("groundstation/drone-1/state").isEmpty(), 10000);

    broker.stop();
    // Losing the broker must move the publisher to reconnecting without touching the link.
    QTRY_COMPARE_WITH_TIMEOUT(publisher.sharing(), TelemetryPublisher::Sharing::reconnecting, 10000);
    // Flying goes on: frames come in and commands go out while the broker is away.
    int received = 0;
    connect(&l.link->telemetry(), &Telemetry::frame_received, [&] { ++received; });
    // 500 frames more than the backlog holds, so exactly the 500 oldest, rolls 0 to 499, must be
    // dropped.
    const int frames = TelemetryPublisher::telemetry_backlog + 500;
    QByteArray burst;
    for (int i = 0; i < frames; ++i)
        burst += QStringLiteral("{B%1:0:0}$").arg(i).toUtf8();
    peer.write(burst);
    // The link must take every frame while the broker is away. Sharing must never hold back
    // flying.
    QTRY_COMPARE_WITH_TIMEOUT(received, frames, 20000);
    QVERIFY(l.link->send_command(Command::landing));
    // The landing command still reaches the drone as its nine bytes while nothing can be shared.
    QCOMPARE(peer.read_exactly(9), QByteArray("{M:2}\\r\\n"));

    QVERIFY(broker.start());
    // Allows 20 s because reconnection attempts are spaced out.
    QTRY_COMPARE_WITH_TIMEOUT(publisher.sharing(), TelemetryPublisher::Sharing::connected, 20000);
    // The newest frames of the outage, then nothing older; the command is kept.
    QTRY_COMPARE_WITH_TIMEOUT(sub.on("groundstation/drone-1/command").size(), 1, 20000);
    QCOMPARE(
        sub.on("groundstation/drone-1/command").front()["command"].toString(), QStringLiteral("[指令] 降落"));
    QTRY_COMPARE_WITH_TIMEOUT(
        sub.on("groundstation/drone-1/telemetry").size(), TelemetryPublisher::telemetry_backlog, 20000);
    const QList<QJsonObject> telemetry = sub.on("groundstation/drone-1/telemetry");
    // The first kept frame is number 500 and the last is frames - 1, so the newest frames of the
    // outage survive and the oldest are the ones dropped.
    QCOMPARE(telemetry.front()["roll"].toInt(), 500);
    QCOMPARE(telemetry.back()["roll"].toInt(), frames - 1);
    // The drop is reported once with its count, and dropped() holds the same 500.
    QVERIFY(l.log().contains("WARNING - 共享: 代理中断期间丢弃 500 条遥测"));
    QCOMPARE(publisher.dropped(), qint64(500));

    // And a frame of now arrives as before.
    peer.write("{B-1:0:0}$");
    // A frame sent after the reconnect is published directly, after the backlog.
    QTRY_COMPARE_WITH_TIMEOUT(sub.on("groundstation/drone-1/telemetry").last()["roll"].toInt(), -1, 10000);
}

void TestSharing::broker_absent_at_the_start_is_reached_when_it_comes()
{
    Broker broker;
    // The broker's port is known but nothing listens on it when the publisher starts.
    broker.stop();
    LinkFixture l(sharing_config(broker));
    TelemetryPublisher publisher(read_sharing_settings(*l.config), *l.link, *l.logger);
    // start() succeeds without a broker. It reports reconnecting at once instead of failing.
    QVERIFY(publisher.start());
    QCOMPARE(publisher.sharing(), TelemetryPublisher::Sharing::reconnecting);
    QVERIFY(broker.start());
    // The subscriber is made only after the broker is back, since it needs a broker to subscribe
    // to.
    Subscriber sub(broker, "groundstation/drone-1/#");
    QVERIFY(sub.ready(broker));
    // Attempts are at most 5 s apart.
    QTRY_COMPARE_WITH_TIMEOUT(publisher.sharing(), TelemetryPublisher::Sharing::connected, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!sub.on("groundstation/drone-1/state").isEmpty(), 10000);
    // No link has been opened, so the first state the publisher shares is idle.
    QCOMPARE(sub.on("groundstation/drone-1/state").last()["state"].toString(), QStringLiteral("idle"));
    QVERIFY(l.log().contains(QStringLiteral("INFO - 共享: 已连接到代理")));
}

void TestSharing::password_file_others_can_read_is_refused()
{
    QTemporaryDir dir;
    const QString secret = dir.filePath("password");
    QFile file(secret);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("hunter2\n");
    file.close();
    // Owner read and write plus read for others is enough to be refused. The file's content never
    // matters to that check.
    QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));
    LinkFixture l(QStringLiteral(
        R"({"mqtt": {"enabled": true, "port": 1, "username": "pilot", "password_file": "%1"}})")
                      .arg(secret)
                      .toUtf8());
    TelemetryPublisher publisher(read_sharing_settings(*l.config), *l.link, *l.logger);
    // start() fails on the permission check. The log holding exactly one line shows that nothing
    // else was logged.
    QVERIFY(!publisher.start());
    QCOMPARE(l.log(), QStringList { "ERROR - 共享: 密码文件须只有所有者可读写: " + secret });
    // The password itself must never reach the log, even inside an error message.
    QVERIFY(!l.log().join('\n').contains("hunter2"));

    // An observer with the same settings does not send that password either, though the broker would
    // take the connection.
    Broker broker;
    LinkFixture observer(
        QStringLiteral(R"({"mqtt": {"username": "pilot", "password_file": "%1"}})").arg(secret).toUtf8());
    QStringList errors;
    connect(observer.link.get(), &FlightLink::error_occurred, [&](const QString &e) { errors << e; });
    QVERIFY(observer.connect(QStringLiteral("mqtt://127.0.0.1:%1/drone-1").arg(broker.port)));
    // The refusal arrives as a link error, not as a return value from connect().
    QTRY_VERIFY_WITH_TIMEOUT(!errors.isEmpty(), 10000);
    QVERIFY2(errors.first().contains("密码文件须只有所有者可读写: " + secret), qPrintable(errors.first()));
    // The observer stays unconnected, so the password never went out even though the broker would
    // have taken it.
    QVERIFY(observer.link->state() != FlightLink::State::connected);
    QVERIFY(!observer.log().join('\n').contains("hunter2"));
}

void TestSharing::observed_messages_data()
{
    // An empty expected frame means the payload must be rejected.
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("frame");
    // Only raw is used. The frame is raw wrapped in braces and ended by "$", just as a serial
    // frame arrives.
    QTest::newRow("telemetry") << QByteArray(R"({"time": "x", "kind": "attitude", "raw": "B1:2:3"})")
                               << QByteArray("{B1:2:3}$");
    QTest::newRow("not JSON") << QByteArray("B1:2:3") << QByteArray();
    QTest::newRow("array") << QByteArray(R"(["B1:2:3"])") << QByteArray();
    QTest::newRow("raw a number") << QByteArray(R"({"raw": 5})") << QByteArray();
    QTest::newRow("no raw") << QByteArray(R"({"kind": "attitude"})") << QByteArray();
    QTest::newRow("raw empty") << QByteArray(R"({"raw": ""})") << QByteArray();
    // A raw holding a frame end and a second frame could smuggle a command in, so it is refused
    // whole.
    QTest::newRow("raw holds a second frame") << QByteArray(R"({"raw": "B1:2:3}${M:1"})") << QByteArray();
    QTest::newRow("raw with a line end") << QByteArray(R"({"raw": "B1\n"})") << QByteArray();
    // 600 characters is over the length accepted for raw.
    QTest::newRow("raw too long") << QByteArray(R"({"raw": ")" + QByteArray(600, '1') + R"("})")
                                  << QByteArray();
    QTest::newRow("1 MB of text") << QByteArray(1 << 20, 'x') << QByteArray();
    // 100000 levels of nesting must be refused without exhausting the parser.
    QTest::newRow("deep nesting") << QByteArray(100000, '[') + QByteArray(100000, ']') << QByteArray();
    // Brackets inside a string are not nesting, so this message is accepted and its raw becomes a
    // frame.
    QTest::newRow("nesting inside a string is text")
        << QByteArray(R"({"note": "[[[[[[[[[[", "raw": "C1:2:0"})") << QByteArray("{C1:2:0}$");
}

void TestSharing::observed_messages()
{
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, frame);
    const std::optional<QByteArray> observed = observed_frame(payload);
    // A rejected payload gives nullopt, which value_or turns into the empty array the table
    // expects.
    QCOMPARE(observed.value_or(QByteArray()), frame);
}

void TestSharing::observer_shows_the_flight_refuses_commands_and_drops_hostile_messages()
{
    Broker broker;
    // The flying fixture and its publisher feed the broker that the observer then reads.
    LinkFixture flying(sharing_config(broker));
    TelemetryPublisher publisher(read_sharing_settings(*flying.config), *flying.link, *flying.logger);
    QVERIFY(publisher.start());
    PtyPeer peer;
    QVERIFY(flying.connect(peer.device()));
    QTRY_COMPARE_WITH_TIMEOUT(flying.link->state(), FlightLink::State::connected, 10000);

    LinkFixture observer;
    QStringList seen;
    connect(&observer.link->telemetry(), &Telemetry::frame_received,
        [&](const TelemetryFrame &f) { seen << f.raw; });
    const QString address = QStringLiteral("mqtt://127.0.0.1:%1/drone-1").arg(broker.port);
    QVERIFY(observer.connect(address));
    QTRY_COMPARE_WITH_TIMEOUT(observer.link->state(), FlightLink::State::connected, 10000);
    QVERIFY(observer.link->observing());
    // remote_state is the flying station's retained state as the observer reads it, not the
    // observer's own link state.
    QTRY_COMPARE_WITH_TIMEOUT(observer.link->remote_state(), QStringLiteral("connected"), 10000);

    // Hostile messages on the observed topic, between two real frames.
    peer.write("{B1:1:1}$");
    // The first real frame must arrive before the hostile ones, so the later check shows order is
    // kept around them.
    QTRY_COMPARE_WITH_TIMEOUT(seen, QStringList { "B1:1:1" }, 10000);
    const QString topic = QStringLiteral("groundstation/drone-1/telemetry");
    for (const QByteArray &hostile : { QByteArray("not json"), QByteArray(R"({"raw": 7})"),
             QByteArray(R"({"raw": "B9:9:9}${M:1"})"), QByteArray(100000, '[') }) {
        QProcess pub;
        // -s reads the message from standard input, which avoids putting 100000 brackets on the
        // command line.
        pub.start(QStringLiteral("mosquitto_pub"),
            { "-h", "127.0.0.1", "-p", QString::number(broker.port), "-t", topic, "-s" });
        QVERIFY(pub.waitForStarted(10000));
        pub.write(hostile);
        // Closing the write channel gives mosquitto_pub end of input, so it publishes and exits.
        pub.closeWriteChannel();
        QVERIFY(pub.waitForFinished(10000));
        QCOMPARE(pub.exitCode(), 0);
    }
    peer.write("{B2:2:2}$");
    // The hostile messages produce no frames, and the next real frame still arrives after them.
    QTRY_COMPARE_WITH_TIMEOUT(seen, (QStringList { "B1:1:1", "B2:2:2" }), 10000);
    // Each of the four hostile messages is counted as dropped.
    QCOMPARE(qobject_cast<MqttObserverSource *>(observer.link->source())->dropped(), qint64(4));

    // The observer never sends, whatever asks it to: its source is no transport.
    QVERIFY(observer.link->source());
    // The observer has a source to read from but no transport to write to, so sending is refused
    // before any bytes exist.
    QVERIFY(!observer.link->transport());
    QVERIFY(!observer.link->can_send());
    QCOMPARE(observer.link->refusal(), FlightLink::Refusal::observing);
    QVERIFY(!observer.link->send_command(Command::emergency_stop));
    QVERIFY(!observer.link->send_bytes("x", "free", "free"));

    // The flying station goes away: the observer sees it.
    flying.link->disconnect_port();
    QTRY_COMPARE_WITH_TIMEOUT(observer.link->remote_state(), QStringLiteral("idle"), 10000);
    publisher.stop();
    // Only stopping the publisher leads to offline.
    QTRY_COMPARE_WITH_TIMEOUT(observer.link->remote_state(), QStringLiteral("offline"), 10000);
}

void TestSharing::an_observer_window_shows_what_the_flying_window_shows_and_sends_nothing()
{
    Broker broker;
    PtyPeer peer;
    Station flying(sharing_config(broker));
    // The flying window connects to the pty device and shares to the broker from its settings.
    connect_window(flying, peer.device());
    QTRY_VERIFY_WITH_TIMEOUT(flying.window->station().flight_link->can_send(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(
        flying.ground_station->publisher()->sharing(), TelemetryPublisher::Sharing::connected, 10000);
    // The sharing label shows the connection state of the publisher behind it.
    QCOMPARE(flying.window->status_panel()->sharing_label()->text(), QStringLiteral("共享: 已连接"));

    // The second station: its own folder and settings; boxes are recorded for it from here on.
    Station observer;
    connect_window(observer, QStringLiteral("mqtt://127.0.0.1:%1/drone-1").arg(broker.port));
    QTRY_COMPARE_WITH_TIMEOUT(
        observer.window->station().flight_link->state(), FlightLink::State::connected, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(
        observer.window->status_panel()->remote_label()->text(), QStringLiteral("观察: 对方已连接"), 10000);
    // The observer's link status shows the flying station's state as connected.
    QCOMPARE(observer.window->status_panel()->status_label()->text(), QStringLiteral("● 已连接"));

    peer.write("{B1:2:3}${A10:20:55:90}${C1500:11100:0}$");
    // The flying log must first hold all three lines, so the observer comparison is made against a
    // complete log.
    QTRY_COMPARE_WITH_TIMEOUT(data_log_texts(flying).size(), 3, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(data_log_texts(observer), data_log_texts(flying), 10000);
    // Battery comes from the third value of "A10:20:55:90", the same position as 87 in
    // "A1:0:87:90".
    QCOMPARE(observer.window->findChild<QLabel *>("battery_percent")->text(), QStringLiteral("55%"));

    // Whatever asks the observer to send, nothing goes: a button, a move, free data.
    observer.window->send_takeoff();
    observer.window->send_direction_command("A");
    observer.window->send_custom_data("x");
    const QString refused = QStringLiteral("warning|警告|观察模式，不发送指令");
    // Each of the three send paths shows the same warning box and sends nothing. Boxes are
    // recorded as level|title|text.
    QCOMPARE(observer.boxes, (QStringList { refused, refused, refused }));
    // Refused sends add nothing to the observer's data log.
    QCOMPARE(data_log_texts(observer), data_log_texts(flying));
    // Nothing reaches the drone within 300 ms, since the observer has no path to the pty.
    QCOMPARE(peer.drain(300), QByteArray());

    // The flying station disconnects: the observer says so.
    flying.window->toggle_serial_connection();
    QTRY_COMPARE_WITH_TIMEOUT(
        observer.window->status_panel()->remote_label()->text(), QStringLiteral("观察: 对方未连接"), 10000);
    // The link status says what the observed station is, not that the broker answers.
    QCOMPARE(observer.window->status_panel()->status_label()->text(), QStringLiteral("● 对方未连接"));
    // The link status turns red when the observed station is not connected, even though the broker
    // still answers.
    QVERIFY(observer.window->status_panel()->status_label()->styleSheet().contains("#ff4444"));
    // The flying station ends: offline.
    flying.ground_station->shutdown();
    QTRY_COMPARE_WITH_TIMEOUT(
        observer.window->status_panel()->status_label()->text(), QStringLiteral("● 对方已离线"), 10000);
    QVERIFY(observer.window->status_panel()->status_label()->styleSheet().contains("#ff4444"));
}

void TestSharing::killed_relay_is_marked_offline_by_its_will()
{
    Broker broker;
    // Only the relay's state topic is followed, since the will published on it is the point of
    // this test.
    Subscriber sub(broker, "groundstation/relay-1/state");
    QVERIFY(sub.ready(broker));
    PtyPeer peer;
    QTemporaryDir dir;
    QFile config(dir.filePath("config.json"));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write(QStringLiteral(
        R"({"mqtt": {"enabled": true, "host": "127.0.0.1", "port": %1, "station": "relay-1"}})")
                     .arg(broker.port)
                     .toUtf8());
    config.close();

    TiedProcess relay;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Without a display setting, the headless relay must run with no display at all.
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    relay.setProcessEnvironment(environment);
    // The config written above sits in the relay's working directory.
    relay.setWorkingDirectory(dir.path());
    relay.setProcessChannelMode(QProcess::ForwardedChannels);
    // A separate groundstation process in headless mode, relaying the pty peer and sharing as
    // relay-1.
    relay.start(binary_dir() + QStringLiteral("/groundstation"), { "--headless", "--link", peer.device() });
    QVERIFY(relay.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(!sub.on("groundstation/relay-1/state").isEmpty()
            && sub.on("groundstation/relay-1/state").last()["state"].toString()
                == QStringLiteral("connected"),
        20000);
    // No clean exit: only the broker can say that the relay is gone.
    QCOMPARE(::kill(pid_t(relay.processId()), SIGKILL), 0);
    QVERIFY(relay.waitForFinished(10000));
    QTRY_COMPARE_WITH_TIMEOUT(
        sub.on("groundstation/relay-1/state").last()["state"].toString(), QStringLiteral("offline"), 20000);
}

void TestSharing::a_review_is_not_published_and_sends_nothing()
{
    Broker broker;
    Subscriber sub(broker, "groundstation/drone-1/#");
    QVERIFY(sub.ready(broker));
    LinkFixture l(sharing_config(broker));
    // Writes a recorded flight by hand: a header and three attitude rows with rolls 0, 1 and 2.
    const QString path = l.dir.filePath("flight.csv");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(record_header().toUtf8() + "\r\n");
    for (int i = 0; i < 3; ++i) {
        RecordEvent event;
        // Rows are 100 ms apart in wall time, with seconds 0.0, 0.1 and 0.2.
        event.wall_ms = 1800000000000 + i * 100;
        event.seconds = i / 10.0;
        // The parser's optional is dereferenced directly. These fixed texts are all valid frames.
        event.frame = *ProtocolParser::_parse_frame_content(QStringLiteral("B%1:0:0").arg(i));
        file.write(record_row(event, 0).toUtf8() + "\r\n");
    }
    file.close();
    // A flight station with its publisher running, so anything the review did publish would reach
    // the subscriber.
    GroundStation station(*l.config, *l.logger, GroundStation::Parts::flight);
    QVERIFY(station.publisher());
    const auto last_state = [&sub] {
        const QList<QJsonObject> states = sub.on("groundstation/drone-1/state");
        return states.isEmpty() ? QString() : states.last()["state"].toString();
    };
    // The first state, idle, shows the publisher is live before the review starts.
    QTRY_COMPARE_WITH_TIMEOUT(last_state(), QStringLiteral("idle"), 10000);

    QString error;
    auto timeline = read_flight_timeline(path, *l.config, *l.logger, &error);
    QVERIFY2(timeline, qPrintable(error));
    ReviewWindow review(timeline);
    // Seeking to the end shows the last row, roll 2.
    review.seek(timeline->end_ms());
    QCOMPARE(review.roll_value->text(), QStringLiteral("2.0°"));
    // The review is no state of the link: it stays as it was, and a link opens beside the review.
    QCOMPARE(station.flight_link->refusal(), FlightLink::Refusal::no_link);
    PtyPeer peer;
    QVERIFY(station.flight_link->connect_port(peer.device(), read_link_settings(*l.config)));
    // The link opens while the review stays open, and its state is published as usual.
    QTRY_COMPARE_WITH_TIMEOUT(last_state(), QStringLiteral("connected"), 10000);
    review.seek(timeline->start_ms());
    // From the first row, one step forward reaches the second row, roll 1.
    review.step_row(true);
    QCOMPARE(review.roll_value->text(), QStringLiteral("1.0°"));
    // Moving through the review does not change the shared link state.
    QCOMPARE(last_state(), QStringLiteral("connected"));
    // A recorded flight is not the flight of now.
    QVERIFY(sub.on("groundstation/drone-1/telemetry").isEmpty());
    QVERIFY(sub.on("groundstation/drone-1/command").isEmpty());
    QCOMPARE(peer.drain(200), QByteArray());
    // Closes the link before the station and peer go out of scope.
    station.flight_link->disconnect_port();
}

QTEST_MAIN(TestSharing)
#include "test_sharing.moc"
