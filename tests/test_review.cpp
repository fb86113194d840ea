// A flight's review: the timeline read from records the real recorder wrote and from handwritten ones with
// link rows, the review window's clock, keys and marks, and the live link beside it: a real pseudo-terminal
// peer that must keep getting the operator's commands, and nothing from the review.
#include "core/link/commands.h"
#include "core/link/protocol.h"
#include "core/record/flight_timeline.h"
#include "core/record/recorder.h"
#include "core/station/ground_station.h"
#include "core/video/recording_time.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"
#include "ui/pages/flights_page.h"
#include "ui/pages/home_page.h"
#include "ui/pages/waveform_page.h"
#include "ui/review/clip_export_dialog.h"
#include "ui/review/review_picture.h"
#include "ui/review/review_window.h"
#include "ui/review/timeline_bar.h"

#include "link_fixture.h"
#include "peer_events.h"
#include "pty_peer.h"
#include "station.h"
#include "test_paths.h"
#include "tied_process.h"

#include <QComboBox>
#include <QDateTime>
#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QtTest>

#include <memory>
#include <thread>

namespace {

using Kind = FlightTimeline::Mark::Kind;

const FlightTimeline::Mark *first_mark(const FlightTimeline &timeline, Kind kind)
{
    for (const FlightTimeline::Mark &mark : timeline.marks()) {
        if (mark.kind == kind)
            return &mark;
    }
    return nullptr;
}

int count_marks(const FlightTimeline &timeline, Kind kind)
{
    int count = 0;
    for (const FlightTimeline::Mark &mark : timeline.marks())
        count += mark.kind == kind;
    return count;
}

// A handwritten record: rows at `seconds` after 2026-12-15 09:00:00 UTC+8, as "direction,kind,...".
constexpr qint64 handwritten_start_ms = 1797296400000; // 2026-12-15T09:00:00+08:00
QString write_record(const QTemporaryDir &dir, const QVector<QPair<double, QString>> &rows)
{
    const QString path = dir.filePath(QStringLiteral("flight_20261215_090000.csv"));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("\xEF\xBB\xBF" + record_header().toUtf8() + "\r\n");
    for (const auto &row : rows) {
        if (row.first < 0) {
            file.write(row.second.toUtf8() + "\r\n");
            continue;
        }
        const QString time = QDateTime::fromMSecsSinceEpoch(
            handwritten_start_ms + qRound64(row.first * 1000), Qt::OffsetFromUTC, 8 * 3600)
                                 .toString(Qt::ISODateWithMs);
        file.write(
            QStringLiteral("%1,%2,%3\r\n").arg(time).arg(row.first, 0, 'f', 3).arg(row.second).toUtf8());
    }
    return path;
}

QString rx(const QString &content)
{
    const TelemetryFrame frame = *ProtocolParser::_parse_frame_content(content);
    RecordEvent event;
    event.frame = frame;
    // The row after its time and seconds.
    return record_row(event, 0).section(QLatin1Char(','), 2);
}

// A link row: every numeric cell empty, the source in the command cell.
QString link_row(const QString &kind, const QString &source = QString())
{
    return QStringLiteral("link,") + kind + QString(10, QLatin1Char(',')) + source + QLatin1Char(',');
}

QString tx(Command command)
{
    RecordEvent event;
    event.sent = true;
    event.bytes = command_info(command).bytes;
    event.command = command_info(command).data_log_text;
    return record_row(event, 0).section(QLatin1Char(','), 2);
}

// The link rows' flight: open, frames, lost for 3 s, back, a silence of 2.8 s, closed.
QVector<QPair<double, QString>> linked_flight()
{
    return {
        { 0.0, link_row("open", "/dev/pts/3") },
        { 0.1, rx("B1:2:3") },
        { 0.5, rx("B2:2:3") },
        { 1.0, link_row("lost") },
        { 4.0, link_row("back") },
        { 4.2, rx("B3:2:3") },
        { -1, QStringLiteral("not a row of any record") },
        { 7.0, rx("B4:2:3") },
        { 7.1, link_row("closed") },
    };
}

std::shared_ptr<FlightTimeline> load(const QString &path, Logger &logger, int stale_after_ms = 1500)
{
    auto timeline = std::make_shared<FlightTimeline>();
    QString error;
    if (!timeline->load(path, logger, stale_after_ms, &error)) {
        qWarning() << error;
        return nullptr;
    }
    return timeline;
}

// `seconds` of attitude frames at 20 a second whose roll is the whole second, with a take-off at 1 s.
QString steady_flight(const QTemporaryDir &dir, int seconds)
{
    QVector<QPair<double, QString>> rows;
    for (int i = 0; i <= seconds * 20; ++i) {
        rows.append({ i / 20.0, rx(QStringLiteral("B%1:0:0").arg(i / 20)) });
        if (i == 20)
            rows.append({ 1.0, tx(Command::takeoff) });
    }
    return write_record(dir, rows);
}

// A shown, active review window, for its keys.
void show_active(QWidget *window)
{
    window->show();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
}

void connect_station(Station &s, PtyPeer &peer)
{
    sent_by(*s.window->station().flight_link);
    s.window->show();
    QVERIFY(QTest::qWaitForWindowActive(s.window.get()));
    s.window->home_page()->port_combo->clear();
    s.window->home_page()->port_combo->setEditText(peer.device());
    s.window->toggle_serial_connection();
    QTRY_VERIFY(s.window->station().flight_link->can_send());
}

ReviewWindow *open_from_page(Station &s, const QString &path)
{
    dialogs::set_file_answerer([path](const QString &, const QString &, const QString &) { return path; });
    const int before = int(s.window->findChildren<ReviewWindow *>().size());
    s.window->waveform_page()->open_record_btn->click();
    // Read off the window's thread: the review opens when the record has been read.
    if (!QTest::qWaitFor([&] { return s.window->findChildren<ReviewWindow *>().size() > before; }, 20000))
        return nullptr;
    const QList<ReviewWindow *> reviews = s.window->findChildren<ReviewWindow *>();
    return int(reviews.size()) > before ? reviews.last() : nullptr;
}

} // namespace

class TestReview : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(QDir().mkpath(QCoreApplication::applicationDirPath() + "/model")); }
    void a_recorded_flight_gives_values_and_marks();
    void link_rows_give_the_link_state_data();
    void link_rows_give_the_link_state();
    void link_rows_give_lost_back_and_stale_marks();
    void what_is_not_a_record_is_refused();
    void records_are_read_on_threads_of_their_own();
    void playing_follows_the_record_clock_data();
    void playing_follows_the_record_clock();
    void clip_moments_outlive_the_window_and_answer_from_another_thread();
    void step_keys_data();
    void step_keys();
    void speed_and_exports_by_keys();
    void a_click_on_a_mark_goes_to_it();
    void review_beside_a_live_link_that_keeps_flying();
    void emergency_stop_from_the_review_reaches_the_peer();
    void command_line_opens_a_review_or_fails_with_status_2();
    void a_filmed_flight_opens_from_the_library_with_its_picture();
};

void TestReview::a_recorded_flight_gives_values_and_marks()
{
    PtyPeer peer;
    LinkFixture live;
    FlightRecorder recorder(*live.config, *live.logger, *live.link);
    int frames = 0;
    QObject::connect(&live.link->telemetry(), &Telemetry::frame_received, [&frames] { ++frames; });
    live.connect(peer.device());
    QTRY_COMPARE(live.link->state(), FlightLink::State::connected);
    const auto send_frame = [&](const QByteArray &frame) {
        const int before = frames;
        peer.write(frame);
        QTRY_COMPARE(frames, before + 1);
    };
    send_frame("{B10:-5:90}$");
    QVERIFY(live.link->send_command(Command::takeoff));
    QCOMPARE(
        peer.read_exactly(command_info(Command::takeoff).bytes.size()), command_info(Command::takeoff).bytes);
    // Rows a few milliseconds apart keep their order on the millisecond clock of the record.
    QTest::qWait(20);
    send_frame("{A0:0:77:45}$");
    send_frame("{C1500:11800:0}$");
    // A silence longer than the review's stale time below: at least 400 ms, however busy the machine.
    QTest::qWait(400);
    send_frame("{B20:-6:100}$");
    QVERIFY(live.link->send_command(Command::forward));
    QVERIFY(live.link->send_command(Command::landing));
    QTest::qWait(20);
    send_frame("{B30:-7:110}$");
    const QString path = recorder.file_path();
    live.link->disconnect_port();
    QTRY_VERIFY(!recorder.is_recording());

    Logger logger(live.dir.filePath("review_logs"));
    const std::shared_ptr<FlightTimeline> t = load(path, logger, 300);
    QVERIFY(t);
    QVERIFY2(t->warnings().isEmpty(), qPrintable(t->warnings().join(", ")));
    const FlightTimeline::Mark *takeoff = first_mark(*t, Kind::takeoff);
    const FlightTimeline::Mark *landing = first_mark(*t, Kind::landing);
    const FlightTimeline::Mark *forward = first_mark(*t, Kind::command);
    QVERIFY(takeoff && landing && forward);
    QCOMPARE(count_marks(*t, Kind::takeoff), 1);
    QCOMPARE(count_marks(*t, Kind::landing), 1);
    QCOMPARE(count_marks(*t, Kind::command), 1);
    QCOMPARE(takeoff->text, QStringLiteral("[指令] 起飞"));
    QCOMPARE(landing->text, QStringLiteral("[指令] 降落"));
    QCOMPARE(forward->text, QStringLiteral("[指令] 向前"));
    QVERIFY(takeoff->wall_ms <= forward->wall_ms && forward->wall_ms <= landing->wall_ms);

    // At the take-off only the first attitude frame had come.
    ClipMoment at = t->values_at(takeoff->wall_ms);
    QCOMPARE(at.roll, std::optional<double>(10));
    QCOMPARE(at.pitch, std::optional<double>(-5));
    QCOMPARE(at.yaw, std::optional<double>(90));
    QVERIFY(!at.battery && !at.current && !at.voltage);
    QCOMPARE(at.link_state, QStringLiteral("已连接"));
    // At the landing: the status frame's battery and heading, the power frame, the second attitude.
    at = t->values_at(landing->wall_ms);
    QCOMPARE(at.roll, std::optional<double>(20));
    QCOMPARE(at.yaw, std::optional<double>(100));
    QCOMPARE(at.battery, std::optional<int>(77));
    QCOMPARE(at.current, std::optional<double>(1.5));
    QCOMPARE(at.voltage, std::optional<double>(11.8));
    QCOMPARE(t->values_at(t->end_ms()).roll, std::optional<double>(30));

    // The silence is a stale episode, and its inside reads as such.
    bool found = false;
    for (const FlightTimeline::Mark &mark : t->marks()) {
        // The 400 ms silence gives an episode of 100 ms or more; a busy machine may add shorter ones.
        if (mark.kind != Kind::stale || mark.end_ms > forward->wall_ms || mark.end_ms - mark.wall_ms < 99)
            continue;
        found = true;
        QCOMPARE(t->values_at(mark.wall_ms + 1).link_state, QStringLiteral("数据中断"));
    }
    QVERIFY(found);

    // The data log as the window wrote it: frames as received and commands by their text.
    const QStringList lines = t->log_lines_around(landing->wall_ms, 4, 1);
    QCOMPARE(lines.size(), 5);
    const QStringList texts { "C1500:11800:0", "B20:-6:100", "[指令] 向前", "[指令] 降落", "B30:-7:110" };
    static const QRegularExpression stamp(QStringLiteral(R"(^\[\d\d:\d\d:\d\d\.\d\d\d\] )"));
    for (int i = 0; i < lines.size(); ++i) {
        QVERIFY2(stamp.match(lines[i]).hasMatch(), qPrintable(lines[i]));
        QCOMPARE(lines[i].mid(15), texts[i]);
    }
    QCOMPARE(t->log_lines_around(t->start_ms() - 1, 3, 1).size(), 1);

    // The whole flight is on the plot, one sample every 50 ms of the record's clock.
    const FlightTimeline::Series &s = t->series();
    QVERIFY(s.time_ms.size() >= int((t->end_ms() - t->start_ms()) / 50) - 1);
    for (int i = 1; i < s.time_ms.size(); ++i)
        QVERIFY(qAbs(s.time_ms[i] - s.time_ms[i - 1] - 50.0) < 1e-3);
    QCOMPARE(s.roll.last(), 30.0);
    QCOMPARE(s.battery.last(), 77.0);

    // A photo taken during the flight becomes a mark where it was taken; one taken after it does not.
    QTemporaryDir media;
    const qint64 photo_ms = takeoff->wall_ms + 1;
    for (const qint64 at_ms : { photo_ms, t->end_ms() + 60000 }) {
        QFile photo(media.filePath(
            "image_" + QDateTime::fromMSecsSinceEpoch(at_ms).toString("yyyyMMdd_HHmmss_zzz") + ".jpg"));
        QVERIFY(photo.open(QIODevice::WriteOnly));
    }
    auto with_media = load(path, logger, 300);
    with_media->match_media(media.path());
    QCOMPARE(count_marks(*with_media, Kind::photo), 1);
    QCOMPARE(first_mark(*with_media, Kind::photo)->wall_ms, photo_ms);
    QVERIFY(first_mark(*with_media, Kind::photo)->text.endsWith(".jpg"));
}

void TestReview::link_rows_give_the_link_state_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("state");
    QTest::addColumn<double>("roll"); // NaN: none yet
    QTest::newRow("before the link") << -0.5 << "未连接" << qQNaN();
    QTest::newRow("opened, no frame yet") << 0.05 << "已连接" << qQNaN();
    QTest::newRow("frames") << 0.3 << "已连接" << 1.0;
    QTest::newRow("lost") << 1.0 << "重连中" << 2.0;
    QTest::newRow("reconnecting long") << 3.9 << "重连中" << 2.0;
    QTest::newRow("back") << 4.1 << "已连接" << 2.0;
    QTest::newRow("silent within the stale time") << 5.6 << "已连接" << 3.0;
    QTest::newRow("silent beyond it") << 5.8 << "数据中断" << 3.0;
    QTest::newRow("frames again") << 7.05 << "已连接" << 4.0;
    QTest::newRow("closed") << 7.1 << "未连接" << 4.0;
}

void TestReview::link_rows_give_the_link_state()
{
    QFETCH(double, seconds);
    QFETCH(QString, state);
    QFETCH(double, roll);
    QTemporaryDir dir;
    Logger logger(dir.filePath("logs"));
    const auto t = load(write_record(dir, linked_flight()), logger);
    QVERIFY(t);
    const ClipMoment moment = t->values_at(handwritten_start_ms + qRound64(seconds * 1000));
    QCOMPARE(moment.link_state, state);
    QCOMPARE(moment.roll.has_value(), !std::isnan(roll));
    if (moment.roll)
        QCOMPARE(*moment.roll, roll);
}

void TestReview::link_rows_give_lost_back_and_stale_marks()
{
    QTemporaryDir dir;
    Logger logger(dir.filePath("logs"));
    const auto t = load(write_record(dir, linked_flight()), logger);
    QVERIFY(t);
    QCOMPARE(t->start_ms(), handwritten_start_ms);
    QCOMPARE(t->end_ms(), handwritten_start_ms + 7100);
    QVector<QPair<int, qint64>> marks;
    for (const FlightTimeline::Mark &mark : t->marks())
        marks.append({ int(mark.kind), mark.end_ms - mark.wall_ms });
    // The loss is no stale episode; the silence after the return is one, from 1.5 s after the last frame.
    const QVector<QPair<int, qint64>> expected { { int(Kind::lost), 0 }, { int(Kind::back), 0 },
        { int(Kind::stale), 7000 - 5700 } };
    QCOMPARE(marks, expected);
    QCOMPARE(t->marks()[0].wall_ms, handwritten_start_ms + 1000);
    QCOMPARE(t->marks()[1].wall_ms, handwritten_start_ms + 4000);
    QCOMPARE(t->marks()[2].wall_ms, handwritten_start_ms + 5700);
    // The damaged row is passed over and said; the rows after it are read.
    QCOMPARE(t->warnings(), QStringList { QStringLiteral("1 行无法读取") });
    QCOMPARE(t->values_at(t->end_ms()).roll, std::optional<double>(4));
}

void TestReview::what_is_not_a_record_is_refused()
{
    QTemporaryDir dir;
    QFile other(dir.filePath("other.csv"));
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.write("a,b,c\n1,2,3\n");
    other.close();
    Logger logger(dir.filePath("logs"));
    FlightTimeline t;
    QString error;
    QVERIFY(!t.load(other.fileName(), logger, 1500, &error));
    QCOMPARE(error, QStringLiteral("不是飞行记录文件"));
    error.clear();
    QVERIFY(!t.load(dir.filePath("missing.csv"), logger, 1500, &error));
    QVERIFY(!error.isEmpty());
}

void TestReview::playing_follows_the_record_clock_data()
{
    QTest::addColumn<double>("speed");
    QTest::addColumn<qint64>("after_one_tick_ms");
    QTest::newRow("0.25x") << 0.25 << qint64(62);
    QTest::newRow("1x") << 1.0 << qint64(250);
    QTest::newRow("4x") << 4.0 << qint64(1000);
    QTest::newRow("16x") << 16.0 << qint64(4000);
}

void TestReview::playing_follows_the_record_clock()
{
    QFETCH(double, speed);
    QFETCH(qint64, after_one_tick_ms);
    QTemporaryDir dir;
    Logger logger(dir.filePath("logs"));
    ReviewWindow review(load(steady_flight(dir, 60), logger));
    // The window's own clock, moved by the test: what the cursor covers is exactly what that clock says.
    qint64 now_ns = 0;
    review._set_clock([&now_ns] { return now_ns; });
    QSignalSpy moved(&review, &ReviewWindow::moment_changed);
    review.speed_combo->setCurrentIndex(review.speed_combo->findData(speed));
    QCOMPARE(review.speed(), speed);
    const qint64 start = review.position();
    review.play_btn->click();
    QVERIFY(review.is_playing());
    QCOMPARE(review.play_btn->text(), QStringLiteral("暂停"));
    now_ns = 250'000'000;
    QVERIFY(moved.wait(10000));
    QCOMPARE(review.position(), start + after_one_tick_ms);
    QCOMPARE(moved.last().at(0).toLongLong(), review.position());
    // Later ticks count only the time since the last: nothing is lost or counted twice.
    now_ns = 1'250'000'000;
    QVERIFY(moved.wait(10000));
    QCOMPARE(review.position(), start + qint64(1250 * speed));
    review.play_btn->click();
    QVERIFY(!review.is_playing());
    QCOMPARE(review.play_btn->text(), QStringLiteral("播放"));
    // What is shown follows the cursor: the roll is the whole second of the record.
    QCOMPARE(
        review.roll_value->text(), QString::number(std::floor(1.25 * speed), 'f', 1) + QStringLiteral("°"));

    // Played to the end it stops there.
    review.seek(review.core().end_ms() - 100);
    review.play();
    now_ns += 10'000'000'000;
    QTRY_VERIFY(!review.is_playing());
    QCOMPARE(review.position(), review.core().end_ms());
}

void TestReview::clip_moments_outlive_the_window_and_answer_from_another_thread()
{
    QTemporaryDir dir;
    Logger logger(dir.filePath("logs"));
    ClipMoments moments;
    qint64 start = 0;
    {
        ReviewWindow review(load(steady_flight(dir, 10), logger));
        moments = review.clip_moments();
        start = review.core().start_ms();
    }
    QVector<std::optional<double>> rolls;
    std::thread exporter([&] {
        for (const qint64 at : { 2500, 9999, 0 })
            rolls << moments(start + at).roll;
    });
    exporter.join();
    QCOMPARE(rolls, (QVector<std::optional<double>> { 2.0, 9.0, 0.0 }));
}

void TestReview::step_keys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<qint64>("to_ms"); // from the start, starting at 10 s
    QTest::newRow("Right: the next row") << int(Qt::Key_Right) << int(Qt::NoModifier) << qint64(10050);
    QTest::newRow("Left: the row before") << int(Qt::Key_Left) << int(Qt::NoModifier) << qint64(9950);
    QTest::newRow("Shift+Right: a second on")
        << int(Qt::Key_Right) << int(Qt::ShiftModifier) << qint64(11000);
    QTest::newRow("Shift+Left: a second back") << int(Qt::Key_Left) << int(Qt::ShiftModifier) << qint64(9000);
    QTest::newRow("Home") << int(Qt::Key_Home) << int(Qt::NoModifier) << qint64(0);
    QTest::newRow("End") << int(Qt::Key_End) << int(Qt::NoModifier) << qint64(30000);
}

void TestReview::step_keys()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(qint64, to_ms);
    QTemporaryDir dir;
    Logger logger(dir.filePath("logs"));
    ReviewWindow review(load(steady_flight(dir, 30), logger));
    show_active(&review);
    const qint64 start = review.core().start_ms();
    review.seek(start + 10000);
    QSignalSpy moved(&review, &ReviewWindow::moment_changed);
    QTest::keyClick(&review, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(review.position() - start, to_ms);
    QCOMPARE(moved.size(), 1);
    QCOMPARE(moved[0][0].toLongLong(), review.position());
    QVERIFY(!review.is_playing());
    // The data log's line at the cursor is the record's row there, and it is in view.
    QCOMPARE(review.log_view->textCursor().block().text(),
        review.core().log_lines_around(review.position(), 1, 0).last());
    QVERIFY(review.log_view->viewport()->rect().contains(review.log_view->cursorRect().center()));
    // Space and K play and pause while no link takes commands.
    for (const Qt::Key play_key : { Qt::Key_Space, Qt::Key_K }) {
        QTest::keyClick(&review, play_key);
        QVERIFY(review.is_playing());
        QTest::keyClick(&review, play_key);
        QVERIFY(!review.is_playing());
    }
    QVERIFY(review.key_help_label->text().contains(QStringLiteral("K 播放/暂停")));
}

// The keyboard alone reaches what the buttons do: the speed one step at a time, within its bounds, and
// the exports, each through its own file question; a clip without a recording is not offered.
void TestReview::speed_and_exports_by_keys()
{
    QTemporaryDir dir;
    Logger logger(dir.filePath("logs"));
    ReviewWindow review(load(steady_flight(dir, 30), logger));
    show_active(&review);
    const struct
    {
        Qt::Key key;
        double speed;
    } steps[] = { { Qt::Key_BracketRight, 2 }, { Qt::Key_BracketRight, 4 }, { Qt::Key_BracketLeft, 2 },
        { Qt::Key_BracketLeft, 1 }, { Qt::Key_BracketLeft, 0.5 }, { Qt::Key_BracketLeft, 0.25 },
        { Qt::Key_BracketLeft, 0.25 } };
    for (const auto &step : steps) {
        QTest::keyClick(&review, step.key);
        QCOMPARE(review.speed(), step.speed);
        QCOMPARE(review.speed_combo->currentData().toDouble(), step.speed);
    }
    for (int i = 0; i < 8; ++i)
        QTest::keyClick(&review, Qt::Key_BracketRight);
    QCOMPARE(review.speed(), 16.0);

    QStringList asked;
    dialogs::set_file_answerer([&](const QString &title, const QString &, const QString &) {
        asked << title;
        return dir.filePath(title == QStringLiteral("导出图片") ? "plot.png" : "plot.csv");
    });
    QTest::keyClick(&review, Qt::Key_I, Qt::ControlModifier);
    QTest::keyClick(&review, Qt::Key_D, Qt::ControlModifier);
    QCOMPARE(asked, (QStringList { "导出图片", "导出数据" }));
    QVERIFY(!QImage(dir.filePath("plot.png")).isNull());
    QFile data(dir.filePath("plot.csv"));
    QVERIFY(data.open(QIODevice::ReadOnly));
    QCOMPARE(data.readLine(), QByteArray("time,pitch,roll,yaw,current,voltage\r\n"));
    QVERIFY(!review.export_clip_btn->isEnabled());
    QTest::keyClick(&review, Qt::Key_E, Qt::ControlModifier);
    QCOMPARE(review.findChildren<QDialog *>().size(), 0);
    QVERIFY(review.key_help_label->text().contains(QStringLiteral("Ctrl+E 导出片段")));
    dialogs::set_file_answerer(nullptr);
}

void TestReview::a_click_on_a_mark_goes_to_it()
{
    QTemporaryDir dir;
    Logger logger(dir.filePath("logs"));
    ReviewWindow review(load(steady_flight(dir, 30), logger));
    review.resize(1000, 800);
    show_active(&review);
    TimelineBar &bar = *review.timeline_bar;
    const FlightTimeline::Mark *takeoff = first_mark(review.core(), Kind::takeoff);
    QVERIFY(takeoff);
    // A pixel beside the mark finds it; the cursor lands on the mark's own moment, not on the pixel's.
    const int x = bar.x_of(takeoff->wall_ms) + 2;
    QVERIFY(bar.ms_at(x) != takeoff->wall_ms);
    QTest::mouseClick(&bar, Qt::LeftButton, Qt::NoModifier, QPoint(x, bar.height() / 2));
    QCOMPARE(review.position(), takeoff->wall_ms);
    // Away from any mark a click goes where it points.
    const int away = bar.width() * 3 / 4;
    QTest::mouseClick(&bar, Qt::LeftButton, Qt::NoModifier, QPoint(away, bar.height() / 2));
    QCOMPARE(review.position(), bar.ms_at(away));
    QCOMPARE(TimelineBar::mark_near(review.core().marks(), review.core().start_ms(), review.core().end_ms(),
                 bar.width(), away, 4),
        -1);
}

void TestReview::review_beside_a_live_link_that_keeps_flying()
{
    QTemporaryDir records;
    const QString path = steady_flight(records, 30);
    PtyPeer peer;
    Station s;
    connect_station(s, peer);
    ReviewWindow *review = open_from_page(s, path);
    QVERIFY(review);
    QCOMPARE(review->windowTitle(), QStringLiteral("飞行回看 — flight_20261215_090000.csv"));
    QVERIFY(review->isVisible());
    QVERIFY(s.log_lines().contains("INFO - 打开飞行回看: " + QFileInfo(path).absoluteFilePath()));
    // Playing and moving through the flight sends nothing and leaves the link as it was.
    review->set_speed(16);
    review->play();
    review->seek(review->core().start_ms() + 20000);
    review->step_row(true);
    review->pause();
    QCOMPARE(review->roll_value->text(), QStringLiteral("20.0°"));
    QTRY_COMPARE(s.window->station().flight_link->state(), FlightLink::State::connected);
    QVERIFY(s.window->station().flight_link->can_send());
    // The live display took nothing of the recorded flight.
    QVERIFY(!s.window->station().flight_link->telemetry().battery_percent());
    QCOMPARE(s.window->station().flight_link->telemetry().current_attitude().roll, 0.0);
    QVERIFY(settle_running(peer, *s.window->station().flight_link).isEmpty());
    // The operator still flies: a take-off reaches the aircraft while the review is open.
    s.window->send_takeoff();
    QCOMPARE(read_running(peer, command_info(Command::takeoff).bytes.size()),
        command_info(Command::takeoff).bytes);
    QVERIFY(s.boxes.isEmpty());
    QVERIFY(review->isVisible());
}

void TestReview::emergency_stop_from_the_review_reaches_the_peer()
{
    QTemporaryDir records;
    const QString path = steady_flight(records, 30);
    PtyPeer peer;
    Station s;
    connect_station(s, peer);
    ReviewWindow *review = open_from_page(s, path);
    QVERIFY(review);
    show_active(review);
    QVERIFY(review->key_help_label->text().contains(QStringLiteral("链路可发指令时空格为紧急停止")));
    const QByteArray stop = command_info(Command::emergency_stop).bytes;
    QTest::keyClick(review, Qt::Key_Space);
    QCOMPARE(read_running(peer, stop.size()), stop);
    QVERIFY(settle_running(peer, *s.window->station().flight_link).isEmpty());
    QVERIFY(s.log_lines().contains(QStringLiteral("INFO - 发送紧急停止指令")));
    // Space stopped the aircraft and did not play; K plays.
    QVERIFY(!review->is_playing());
    QTest::keyClick(review, Qt::Key_K);
    QVERIFY(review->is_playing());
    QTest::keyClick(review, Qt::Key_K);
    // No other flight key flies from the review: the arrows step, the letters do nothing.
    const qint64 before = review->position();
    for (const Qt::Key key : { Qt::Key_W, Qt::Key_T, Qt::Key_L, Qt::Key_R, Qt::Key_Up, Qt::Key_Right }) {
        QTest::keyPress(review, key);
        QTest::keyRelease(review, key);
    }
    QTest::qWait(FlightInput::hold_ms + 200);
    QVERIFY(settle_running(peer, *s.window->station().flight_link).isEmpty());
    QVERIFY(review->position() > before);

    // Without a link that takes commands Space is the review's again.
    s.window->station().flight_link->disconnect_port();
    QTRY_VERIFY(!s.window->station().flight_link->link_exists());
    show_active(review);
    QTest::keyClick(review, Qt::Key_Space);
    QVERIFY(review->is_playing());
    QCOMPARE(peer.drain(200), QByteArray());
}

void TestReview::command_line_opens_a_review_or_fails_with_status_2()
{
    // A copy of the station in the scratch directory, which thereby is its application root.
    QTemporaryDir dir;
    const QString station = dir.filePath(QStringLiteral("groundstation"));
    QVERIFY(QFile::copy(binary_dir() + QStringLiteral("/groundstation"), station));
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("model")));
    QFile config(dir.filePath("config.json"));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write("{}");
    config.close();
    {
        QProcess missing;
        missing.setWorkingDirectory(dir.path());
        missing.start(station, { "--review", dir.filePath("missing.csv"), "-platform", "offscreen" });
        QVERIFY(missing.waitForFinished(60000));
        QCOMPARE(missing.exitStatus(), QProcess::NormalExit);
        QCOMPARE(missing.exitCode(), 2);
        QVERIFY2(QString::fromUtf8(missing.readAllStandardError())
                     .contains("无法打开飞行记录 " + dir.filePath("missing.csv")),
            "the reason on standard error");
    }
    {
        QProcess bad;
        bad.setWorkingDirectory(dir.path());
        bad.start(station, { "--review", steady_flight(dir, 2), "--at", "soon", "-platform", "offscreen" });
        QVERIFY(bad.waitForFinished(60000));
        QCOMPARE(bad.exitCode(), 2);
    }
    TiedProcess review;
    review.setWorkingDirectory(dir.path());
    review.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QString path = steady_flight(dir, 5);
    review.start(station, { "--review", path, "--at", "2.5", "-platform", "offscreen" });
    QVERIFY(review.waitForStarted(60000));
    const QString log_dir = dir.filePath("logs");
    const auto log_text = [&] {
        QString text;
        for (const QString &name : QDir(log_dir).entryList({ "*.log" }, QDir::Files)) {
            QFile file(QDir(log_dir).filePath(name));
            if (file.open(QIODevice::ReadOnly))
                text += QString::fromUtf8(file.readAll());
        }
        return text;
    };
    QTRY_VERIFY_WITH_TIMEOUT(
        log_text().contains("打开飞行回看: " + QFileInfo(path).absoluteFilePath()), 60000);
    review.terminate();
    QVERIFY(review.waitForFinished(60000));
    QCOMPARE(review.exitCode(), 0);
}

QTEST_MAIN(TestReview)
// The library's 打开 on a flight with a recording: the review shows what was filmed at the cursor, a gap
// outside it, and offers the clip export; a flight without one reviews its telemetry alone.
// Each record is read once however often it is asked for while being read, and its answer comes through the
// event loop; a record that cannot be read says why; a loader that goes away mid-read says nothing after.
void TestReview::records_are_read_on_threads_of_their_own()
{
    QTemporaryDir dir;
    Logger logger(dir.filePath("logs"));
    const QString path = steady_flight(dir, 600);
    const QString junk = dir.filePath("junk.csv");
    QFile file(junk);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("a,b\n");
    file.close();
    TimelineSettings settings;
    settings.stale_after_ms = 1500;
    settings.media_dir = dir.filePath("data");

    FlightTimelineLoader loader(logger);
    QSignalSpy loaded(&loader, &FlightTimelineLoader::loaded);
    QVERIFY(loader.load(path, settings));
    QVERIFY(!loader.load(path, settings));
    QVERIFY(loader.load(junk, settings));
    QVERIFY(loader.loading(path));
    QCOMPARE(loaded.size(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 2, 20000);
    QVERIFY(!loader.loading(path) && !loader.loading(junk));
    for (const QList<QVariant> &answer : loaded) {
        const auto timeline = answer.at(1).value<std::shared_ptr<FlightTimeline>>();
        if (answer.at(0).toString() == junk) {
            QVERIFY(!timeline);
            QCOMPARE(answer.at(2).toString(), QStringLiteral("不是飞行记录文件"));
        } else {
            QCOMPARE(answer.at(0).toString(), path);
            QVERIFY(timeline);
            QCOMPARE(timeline->series().time_ms.size(), 600 * 20 + 1);
        }
    }
    // Asked again once read: read again.
    QVERIFY(loader.load(path, settings));
    QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 3, 20000);

    int after_going = 0;
    {
        FlightTimelineLoader going(logger);
        QObject::connect(&going, &FlightTimelineLoader::loaded, [&after_going] { ++after_going; });
        QVERIFY(going.load(path, settings));
    }
    QCoreApplication::processEvents();
    QCOMPARE(after_going, 0);

    // The window asks and goes on: the review opens from the event loop.
    Station s;
    emit s.window->flights_page()->open_flight(path);
    QCOMPARE(s.window->findChildren<ReviewWindow *>().size(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(s.window->findChildren<ReviewWindow *>().size(), 1, 20000);
}

void TestReview::a_filmed_flight_opens_from_the_library_with_its_picture()
{
    Station s;
    QTemporaryDir records;
    const QString filmed = steady_flight(records, 10);
    // Three seconds filmed from the flight's second 2, in the station's media folder.
    const qint64 t0 = handwritten_start_ms;
    QVERIFY(QDir(s.dir.path()).mkpath(QStringLiteral("data")));
    const QString video = s.dir.filePath(
        QStringLiteral("data/video_%1.avi")
            .arg(QDateTime::fromMSecsSinceEpoch(t0 + 2000).toString(QStringLiteral("yyyyMMdd_HHmmss"))));
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
        { "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=30:duration=3", "-c:v",
            "mjpeg", video });
    QVERIFY(ffmpeg.waitForFinished(60000));
    QCOMPARE(ffmpeg.exitCode(), 0);
    QVERIFY(write_first_picture_side_file(video, t0 + 2000));

    emit s.window->flights_page()->open_flight(filmed);
    QTRY_COMPARE(s.window->findChildren<ReviewWindow *>().size(), 1);
    QList<ReviewWindow *> reviews = s.window->findChildren<ReviewWindow *>();
    ReviewWindow *review = reviews.first();
    auto *picture = review->findChild<ReviewPicture *>();
    QVERIFY(picture);
    QVERIFY(picture->isVisibleTo(review));
    QCOMPARE(picture->spans(), (QVector<QPair<qint64, qint64>> { { t0 + 2000, t0 + 5000 } }));
    QVERIFY(review->export_clip_btn->isEnabled());
    QCOMPARE(review->position(), t0);
    // Its clip export is reached from the keyboard too.
    show_active(review);
    QTest::keyClick(review, Qt::Key_E, Qt::ControlModifier);
    auto *clip = review->findChild<ClipExportDialog *>();
    QVERIFY(clip);
    QVERIFY(clip->isVisible());
    clip->close();

    QSignalSpy shown(picture, &ReviewPicture::picture_shown);
    const auto shown_for
        = [&shown](qint64 asked) { return !shown.isEmpty() && shown.last().at(0).toLongLong() == asked; };
    review->seek(t0 + 3500);
    QTRY_VERIFY_WITH_TIMEOUT(shown_for(t0 + 3500), 20000);
    // The picture filmed at that moment: the last one that started by then, at 30 a second.
    const qint64 at = shown.last().at(1).toLongLong();
    QVERIFY2(at > t0 + 3500 - 34 && at <= t0 + 3500, qPrintable(QString::number(at - t0)));
    QVERIFY(!picture->picture().isNull());
    review->seek(t0 + 7500);
    QTRY_VERIFY_WITH_TIMEOUT(shown_for(t0 + 7500), 20000);
    QCOMPARE(shown.last().at(1).toLongLong(), qint64(-1));

    // Without its recording the same flight reviews its telemetry alone.
    QVERIFY(QFile::remove(video));
    QVERIFY(QFile::remove(first_picture_side_path(video)));
    emit s.window->flights_page()->open_flight(filmed);
    QTRY_COMPARE(s.window->findChildren<ReviewWindow *>().size(), 2);
    reviews = s.window->findChildren<ReviewWindow *>();
    QVERIFY(!reviews.last()->findChild<ReviewPicture *>());
    QVERIFY(!reviews.last()->export_clip_btn->isEnabled());
    QVERIFY(s.boxes.isEmpty());
}

#include "test_review.moc"
