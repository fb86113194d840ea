// The telemetry model on its own, fed bytes on a clock the test moves (staleness, rates, the sampler on a
// source's clock), and fed the same frames by a live link on a pseudo-terminal and by the flight record
// of that link played back.
#include "core/link/flight_link.h"
#include "core/link/telemetry.h"
#include "core/record/flight_timeline.h"
#include "core/record/recorder.h"
#include "core/shared/utils.h"

#include "link_fixture.h"
#include "pty_peer.h"

#include <QTemporaryDir>
#include <QtTest>

#include <functional>

namespace {

// A model with a log in a scratch folder, on a clock that moves only when the test says.
struct Model
{
    Model()
        : logger(dir.filePath("logs"))
        , telemetry(logger)
    {
        telemetry._set_clock([this] { return now_ms; });
    }

    QStringList log() const { return log_lines(logger); }

    QTemporaryDir dir;
    Logger logger;
    Telemetry telemetry;
    qint64 now_ms = 0;
};

// The values a series goes through, each once however long it is held, without the zeros before the first
// frame (how many depends on the sampler's phase).
QVector<double> values_of(const QVector<double> &samples)
{
    QVector<double> values;
    for (double v : samples) {
        if (values.isEmpty() ? v != 0.0 : values.last() != v)
            values << v;
    }
    return values;
}

using Series = std::function<const QVector<double> &(const AttitudeHistory &)>;

const Series roll = [](const AttitudeHistory &h) -> const QVector<double> & { return h.attitude_data.roll; };
const Series pitch
    = [](const AttitudeHistory &h) -> const QVector<double> & { return h.attitude_data.pitch; };
const Series yaw = [](const AttitudeHistory &h) -> const QVector<double> & { return h.attitude_data.yaw; };
const Series current
    = [](const AttitudeHistory &h) -> const QVector<double> & { return h.power_data.current; };
const Series voltage
    = [](const AttitudeHistory &h) -> const QVector<double> & { return h.power_data.voltage; };

// How many of the last samples of `series` hold `value`.
int held(const QVector<double> &series, double value)
{
    int count = 0;
    for (int i = series.size() - 1; i >= 0 && series[i] == value; --i)
        ++count;
    return count;
}

} // namespace

class TestTelemetry : public QObject
{
    Q_OBJECT

private slots:
    void frames_set_the_state_data();
    void frames_set_the_state();
    void silence_makes_it_stale_and_rates_follow_the_clock();
    void sampler_samples_only_while_the_source_says();
    void a_source_clock_samples_every_step();
    void live_link_and_its_flight_record_give_the_same_history();
};

void TestTelemetry::frames_set_the_state_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<int>("frames");
    QTest::addColumn<QVector<qint64>>("battery_reports");
    QTest::addColumn<QVector<double>>("attitude"); // pitch, roll, yaw
    QTest::addColumn<QVector<double>>("power"); // current, voltage, lost flag
    QTest::addColumn<int>("dropped");
    QTest::newRow("one of each kind")
        << QList<QByteArray> { "{B5:-7:30}${A0:0:85:-12}${C1500:11800:1}$" } << 3 << QVector<qint64> { 85 }
        << QVector<double> { -7, 5, -12 } << QVector<double> { 1.5, 11.8, 1 } << 0;
    QTest::newRow("a frame split across chunks")
        << QList<QByteArray> { "{B1", ":2:", "3}$" } << 1 << QVector<qint64> {} << QVector<double> { 2, 1, 3 }
        << QVector<double> { 0, 0, 0 } << 0;
    QTest::newRow("a negative battery keeps the figure")
        << QList<QByteArray> { "{A0:0:30:0}$", "{A0:0:-5:44}$" } << 2 << QVector<qint64> { 30 }
        << QVector<double> { 0, 0, 44 } << QVector<double> { 0, 0, 0 } << 0;
    QTest::newRow("a field that does not convert drops its frame")
        << QList<QByteArray> { "{B+-5:1:2}${C2000:12000:0}$" } << 1 << QVector<qint64> {}
        << QVector<double> { 0, 0, 0 } << QVector<double> { 2, 12, 0 } << 1;
    QTest::newRow("an unknown kind passes as a frame only")
        << QList<QByteArray> { "{Z1:2}$" } << 1 << QVector<qint64> {} << QVector<double> { 0, 0, 0 }
        << QVector<double> { 0, 0, 0 } << 0;
}

void TestTelemetry::frames_set_the_state()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(int, frames);
    QFETCH(QVector<qint64>, battery_reports);
    QFETCH(QVector<double>, attitude);
    QFETCH(QVector<double>, power);
    QFETCH(int, dropped);
    Model m;
    int received = 0;
    QObject::connect(&m.telemetry, &Telemetry::frame_received, [&received] { ++received; });
    QSignalSpy battery(&m.telemetry, &Telemetry::battery_changed);
    for (const QByteArray &chunk : chunks)
        m.telemetry.on_data_received(chunk);

    QCOMPARE(received, frames);
    QVector<qint64> reported;
    for (const QList<QVariant> &report : battery)
        reported << report[0].toLongLong();
    QCOMPARE(reported, battery_reports);
    QCOMPARE(m.telemetry.battery_percent().has_value(), !battery_reports.isEmpty());
    if (!battery_reports.isEmpty())
        QCOMPARE(*m.telemetry.battery_percent(), battery_reports.last());
    const Attitude &a = m.telemetry.current_attitude();
    QCOMPARE((QVector<double> { a.pitch, a.roll, a.yaw }), attitude);
    QCOMPARE(
        (QVector<double> { m.telemetry.current(), m.telemetry.voltage(), double(m.telemetry.lost_flag()) }),
        power);
    QCOMPARE(m.telemetry.health().frames_dropped, qint64(dropped));
    QVERIFY(m.telemetry.health().receiving);
}

void TestTelemetry::silence_makes_it_stale_and_rates_follow_the_clock()
{
    Model m;
    bool watched = true;
    m.telemetry.set_live_gates([] { return false; }, [&watched] { return watched; });
    QVector<bool> stale_changes;
    QObject::connect(&m.telemetry, &Telemetry::stale_changed, [&](bool stale) { stale_changes << stale; });
    QSignalSpy resets(&m.telemetry, &Telemetry::telemetry_reset);
    QSignalSpy ticks(&m.telemetry, &Telemetry::health_changed);
    // The health check runs on its own timer: each wait returns the health of a tick that saw the clock as
    // it is now.
    const auto next_tick = [&ticks] {
        ticks.clear();
        return ticks.wait(5000) ? ticks.last()[0].value<Telemetry::Health>() : Telemetry::Health {};
    };
    const QByteArray frame = "{B1:2:3}$";

    m.telemetry.watch(300);
    m.telemetry.start_stale_clock();
    Telemetry::Health h = next_tick();
    QCOMPARE(h.frames_per_second, 0.0);
    QVERIFY(!h.receiving);
    QCOMPARE(h.last_frame_age_ms, qint64(-1));

    // Ten frames in 200 ms: 50 a second and 450 bytes a second, measured from the first tick.
    for (int i = 0; i < 10; ++i)
        m.telemetry.on_data_received(frame);
    m.now_ms = 200;
    h = next_tick();
    QCOMPARE(h.frames_per_second, 50.0);
    QCOMPARE(h.bytes_per_second, 450.0);
    QCOMPARE(h.last_frame_age_ms, qint64(200));
    QVERIFY(h.receiving);
    QVERIFY(!h.stale);

    // At the limit it is not stale; past it, it is, and the rate counts only the last second.
    m.now_ms = 300;
    QVERIFY(!next_tick().stale);
    m.now_ms = 1301;
    h = next_tick();
    QVERIFY(h.stale);
    QCOMPARE(h.stale_seconds, 1.301);
    QCOMPARE(h.frames_per_second, 0.0);
    QCOMPARE(stale_changes, QVector<bool> { true });
    QVERIFY(m.telemetry.is_stale());

    // A frame ends the episode at once, without waiting for a tick.
    m.now_ms = 1400;
    m.telemetry.on_data_received(frame);
    QCOMPARE(stale_changes, (QVector<bool> { true, false }));
    QCOMPARE(m.log().filter(QStringLiteral("遥测数据")),
        (QStringList { "WARNING - 遥测数据中断", "INFO - 遥测数据恢复，中断 1.4 秒" }));

    // Unwatched (the link is opening), a silence is not a loss.
    watched = false;
    m.now_ms = 9000;
    QVERIFY(!next_tick().stale);
    QCOMPARE(stale_changes.size(), 2);

    // The watch ends: one last report, nothing received, the display back to its start; no more ticks.
    watched = true;
    ticks.clear();
    m.telemetry.end_watch();
    QCOMPARE(ticks.size(), 1);
    h = ticks[0][0].value<Telemetry::Health>();
    QVERIFY(!h.receiving);
    QVERIFY(!h.stale);
    QCOMPARE(h.last_frame_age_ms, qint64(-1));
    QCOMPARE(resets.size(), 1);
    QVERIFY(!ticks.wait(300));
}

void TestTelemetry::sampler_samples_only_while_the_source_says()
{
    Model m;
    bool sampling = false;
    m.telemetry.set_live_gates([&sampling] { return sampling; }, [] { return false; });
    QCOMPARE(m.telemetry.update_timer()->interval(), 50);
    QSignalSpy ticks(m.telemetry.update_timer(), &QTimer::timeout);
    m.telemetry.on_data_received("{B4:5:6}${C1000:12500:0}$");
    QVERIFY(ticks.wait(5000) && ticks.wait(5000));
    QVERIFY(m.telemetry.history().time_data.isEmpty());

    int sampled = 0;
    QObject::connect(&m.telemetry, &Telemetry::history_sampled, [&sampled] { ++sampled; });
    sampling = true;
    // The history is handed on from its second sample.
    QTRY_VERIFY_WITH_TIMEOUT(sampled > 0, 5000);
    const AttitudeHistory &history = m.telemetry.history();
    QVERIFY(history.time_data.size() >= 2);
    QCOMPARE(history.attitude_data.pitch.last(), 5.0);
    QCOMPARE(history.attitude_data.roll.last(), 4.0);
    QCOMPARE(history.attitude_data.yaw.last(), 6.0);
    QCOMPARE(history.power_data.current.last(), 1.0);
    QCOMPARE(history.power_data.voltage.last(), 12.5);

    sampling = false;
    const int samples = history.time_data.size();
    ticks.clear();
    QVERIFY(ticks.wait(5000) && ticks.wait(5000));
    QCOMPARE(history.time_data.size(), samples);

    // A new stretch: emptied and handed on at once.
    sampled = 0;
    m.telemetry.clear_history();
    QCOMPARE(sampled, 1);
    QVERIFY(history.time_data.isEmpty());
}

void TestTelemetry::a_source_clock_samples_every_step()
{
    Model m;
    m.telemetry.on_data_received("{B9:9:9}${A0:0:70:9}${C900:9000:1}$");
    QSignalSpy resets(&m.telemetry, &Telemetry::telemetry_reset);
    int sampled = 0;
    QObject::connect(&m.telemetry, &Telemetry::history_sampled, [&sampled] { ++sampled; });
    // Restarting empties the held values too, and starts the clock on a whole step.
    m.telemetry.restart_at(2.03);
    QCOMPARE(resets.size(), 1);
    QVERIFY(!m.telemetry.battery_percent());
    const Attitude &held_attitude = m.telemetry.current_attitude();
    QCOMPARE((QVector<double> { held_attitude.pitch, held_attitude.roll, held_attitude.yaw }),
        (QVector<double> { 0, 0, 0 }));
    QCOMPARE(m.telemetry.current(), 0.0);
    QCOMPARE(m.telemetry.voltage(), 0.0);
    QCOMPARE(m.telemetry.lost_flag(), qint64(0));
    QCOMPARE(m.telemetry.history().total_time_elapsed, 2.0);

    m.telemetry.on_data_received("{B1:2:3}$");
    m.telemetry.sample_until(2.1);
    m.telemetry.on_data_received("{C500:11000:0}$");
    m.telemetry.sample_until(2.2);
    QCOMPARE(sampled, 0);
    m.telemetry.show_history();
    QCOMPARE(sampled, 1);

    const AttitudeHistory &h = m.telemetry.history();
    QCOMPARE(h.time_data.size(), 4);
    const QVector<double> expected_times { 2.05, 2.1, 2.15, 2.2 };
    for (int i = 0; i < expected_times.size(); ++i)
        QVERIFY2(
            qAbs(h.time_data[i] - expected_times[i]) < 1e-9, qPrintable(QString::number(h.time_data[i])));
    QCOMPARE(h.attitude_data.roll, (QVector<double> { 1, 1, 1, 1 }));
    QCOMPARE(h.power_data.current, (QVector<double> { 0, 0, 0.5, 0.5 }));
    QCOMPARE(h.power_data.voltage, (QVector<double> { 0, 0, 11, 11 }));
}

void TestTelemetry::live_link_and_its_flight_record_give_the_same_history()
{
    struct Step
    {
        QByteArray frame;
        Series series;
        double value;
    };
    // One frame at a time, each changing one series to a value it did not hold just before.
    const QVector<Step> steps {
        { "{B10:-5:90}$", roll, 10 },
        { "{C1500:11800:0}$", current, 1.5 },
        { "{A0:0:80:45}$", yaw, 45 },
        { "{B20:-6:100}$", pitch, -6 },
        { "{C1200:11600:1}$", voltage, 11.6 },
        { "{A0:0:79:-30}$", yaw, -30 },
        { "{B30:7:110}$", roll, 30 },
    };

    PtyPeer peer;
    LinkFixture live;
    FlightRecorder recorder(*live.config, *live.logger, *live.link);
    const Telemetry &live_telemetry = live.link->telemetry();
    live.connect(peer.device());
    QTRY_COMPARE(live.link->state(), FlightLink::State::connected);
    for (const Step &step : steps) {
        peer.write(step.frame);
        // Three samples hold the value: at least two sampler periods pass before the next frame, so the
        // recording's clock too has a sample instant that holds it.
        QTRY_VERIFY_WITH_TIMEOUT(held(step.series(live_telemetry.history()), step.value) >= 3, 10000);
    }
    const AttitudeHistory live_history = live_telemetry.history();
    const QString path = recorder.file_path();
    live.link->disconnect_port();

    LinkFixture reviewed;
    FlightTimeline timeline;
    QString error;
    QVERIFY2(timeline.load(path, *reviewed.logger, 1500, &error), qPrintable(error));

    // The timeline's series in the history's shape, for the same comparison.
    AttitudeHistory reviewed_history(timeline.series().time_ms.size());
    reviewed_history.attitude_data
        = { timeline.series().pitch, timeline.series().roll, timeline.series().yaw };
    reviewed_history.power_data = { timeline.series().current, timeline.series().voltage };
    for (const Series &series : { roll, pitch, yaw, current, voltage })
        QCOMPARE(values_of(series(reviewed_history)), values_of(series(live_history)));
    QCOMPARE(values_of(yaw(live_history)), (QVector<double> { 90, 45, 100, -30, 110 }));
    QCOMPARE(timeline.values_at(timeline.end_ms()).battery, std::optional<int>(79));
    QCOMPARE(timeline.lost_flag_at(timeline.end_ms()), qint64(1));
    QVERIFY(reviewed.link->telemetry().history().time_data.isEmpty());
}

QTEST_GUILESS_MAIN(TestTelemetry)
#include "test_telemetry.moc"
