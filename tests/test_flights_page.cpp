// The flight library page over real record folders: each record's state, the filter, deleting a flight's
// files (checked on disk), a record being written, stale listings, and reaching the table by keyboard.
#include "core/link/commands.h"
#include "core/record/flight_library.h"
#include "core/record/recorder.h"
#include "core/shared/utils.h"
#include "core/shared/workers.h"
#include "ui/dialogs.h"
#include "ui/keyboard_flight.h"
#include "ui/pages/flights_page.h"

#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Builds epoch milliseconds for a local wall-clock time on a day of December 2026, so every record
// in these tests falls in that one month and date filters can pick days by number.
qint64 at(int day, int h, int m, int s)
{
    return QDateTime(QDate(2026, 12, day), QTime(h, m, s)).toMSecsSinceEpoch();
}

// Stamps an event with both clocks the record keeps: the wall time, which becomes the row's
// timestamp, and the seconds since the flight was opened.
RecordEvent timed(RecordEvent event, qint64 wall_ms, double seconds)
{
    event.wall_ms = wall_ms;
    event.seconds = seconds;
    return event;
}

RecordEvent frame(qint64 wall_ms, double seconds, const QString &content)
{
    RecordEvent event;
    // Builds the frame the way a received line would be parsed, so the record holds exactly what
    // the link would have logged.
    event.frame = *ProtocolParser::_parse_frame_content(content);
    return timed(event, wall_ms, seconds);
}

// A whole flight as the recorder writes it: opened at `source`, a frame a second for `seconds`, closed.
QVector<RecordEvent> flight(qint64 from_ms, int seconds, const QString &source)
{
    // For seconds = 30 this gives 33 events: the open, frames at i = 0..30 (one more than the
    // duration, since both ends are included) with the third field running 90 down to 60, and the
    // close at 30 s, which the battery column later shows as 90% → 60%.
    QVector<RecordEvent> events { timed(link_event("open", source), from_ms, 0) };
    for (int i = 0; i <= seconds; ++i)
        events << frame(from_ms + i * 1000, i, QStringLiteral("A0:0:%1:0").arg(90 - i));
    events << timed(link_event("closed"), from_ms + seconds * 1000, seconds);
    return events;
}

// Writes a record with the recorder's own header and row format, then appends `tail` as raw bytes,
// so a test can leave a half-written last line.
QString write_record(const QString &path, const QVector<RecordEvent> &events, const QByteArray &tail = {})
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    // Begins with a UTF-8 byte-order mark before the header, with CRLF line ends, as record files
    // are written.
    file.write("\xEF\xBB\xBF" + record_header().toUtf8() + "\r\n");
    for (const RecordEvent &event : events)
        file.write(record_row(event, QDateTime::fromMSecsSinceEpoch(event.wall_ms).offsetFromUtc()).toUtf8()
            + "\r\n");
    file.write(tail);
    // Returns the absolute path, which is the form the page reports and the form the delete checks
    // compare against.
    return QFileInfo(path).absoluteFilePath();
}

// Creates a file holding only `bytes`; the media files need only to exist under the right names,
// not to be valid video or images.
QString touch(const QString &path, const QByteArray &bytes = "x")
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return QFileInfo(path).absoluteFilePath();
}

// A page over `record_dir` and `media_dir`, with settings of its own; boxes recorded, questions answered
// by `yes`.
struct PageFixture
{
    PageFixture(const QString &record_dir, const QString &media_dir)
    {
        // Settings live in the fixture's own temporary folder, so added folders written by one
        // test never reach another test or the user.
        config = std::make_unique<ConfigManager>(settings.filePath("config.json"));
        page = std::make_unique<FlightsPage>(*config, LibraryPlaces { record_dir, media_dir, 1500 });
        page->resize(1200, 700);
        // Message boxes are recorded as "kind: text" rather than shown, so `boxes` stays empty
        // unless the page reported something.
        dialogs::set_recorder(
            [this](const dialogs::Shown &shown) { boxes << shown.kind + ": " + shown.text; });
        // Every question is logged and answered with the current `yes`, which a test may flip
        // between clicks.
        dialogs::set_question_answerer([this](const dialogs::Shown &shown) {
            questions << shown.text;
            return yes;
        });
    }
    ~PageFixture()
    {
        dialogs::set_recorder(nullptr);
        dialogs::set_question_answerer(nullptr);
        // The dialog hooks capture `this`, so they are cleared before anything else is torn down;
        // the page goes next, and its listing threads are then waited out before the temporary
        // folders they read are removed.
        page.reset();
        wait_for_retired_workers(10000);
    }

    // Lists again and waits for the table.
    bool list()
    {
        QSignalSpy listed(page.get(), &FlightsPage::flights_listed);
        // The spy is made before refresh(), so a listing that finishes at once is still caught.
        page->refresh();
        return listed.wait(30000);
    }

    QString cell(int row, int column) const { return page->model->index(row, column).data().toString(); }
    QString tip(int row, int column) const
    {
        return page->model->index(row, column).data(Qt::ToolTipRole).toString();
    }
    QStringList shown_files() const
    {
        QStringList files;
        for (int row = 0; row < page->model->rowCount(); ++row)
            files << cell(row, FlightTableModel::file_column);
        return files;
    }
    // Picks a row by its file name as the table currently shows it, which follows sorting and
    // filtering.
    void select(const QString &name) { page->table->selectRow(shown_files().indexOf(name)); }

    QTemporaryDir settings;
    std::unique_ptr<ConfigManager> config;
    std::unique_ptr<FlightsPage> page;
    QStringList boxes;
    QStringList questions;
    bool yes = true;
};

} // namespace

class TestFlightsPage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void each_record_is_listed_with_its_state();
    void filter_data();
    void filter();
    void delete_moves_exactly_the_flights_files();
    void record_being_written_is_not_deleted();
    void added_folders_are_listed_and_kept();
    void a_listing_let_go_reports_nothing();
    void table_is_reached_by_tab_and_enter_opens();

private:
    QTemporaryDir _trash_home;
};

void TestFlightsPage::initTestCase()
{
    // The trash the deleted files go to: a scratch one, never the user's.
    qputenv("XDG_DATA_HOME", QFile::encodeName(_trash_home.path()));
}

void TestFlightsPage::each_record_is_listed_with_its_state()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath("logs") && QDir(dir.path()).mkpath("data"));
    const QString logs = dir.filePath("logs");
    // A complete 30-second flight over a serial pseudo-terminal; its name makes it the oldest row,
    // row 4.
    write_record(logs + "/flight_20261216_090000.csv", flight(at(16, 9, 0, 0), 30, "/dev/pts/3"));
    QVector<RecordEvent> lost_once = flight(at(16, 10, 0, 0), 20, "tcp://127.0.0.1:5760");
    // Inserted at 5 and 6, just after the frame at 3 s, a lost/back pair that the reconnections
    // column counts as one.
    lost_once.insert(5, timed(link_event("lost"), at(16, 10, 0, 4), 4.5));
    lost_once.insert(6, timed(link_event("back"), at(16, 10, 0, 4), 4.6));
    write_record(logs + "/flight_20261216_100000.csv", lost_once);
    // Only the open and two frames are kept, with no close, and the tail row has no line end, so
    // the record stops in the middle of a row.
    write_record(logs + "/flight_20261216_110000.csv", flight(at(16, 11, 0, 0), 3, "/dev/pts/4").mid(0, 3),
        "2026-12-16T11:00:02.000+08:00,2.0,rx,sta");
    // 4096 bytes of a fixed pattern with no header at all, which the page must list as not being a
    // flight record.
    QByteArray junk(4096, '\0');
    for (int i = 0; i < junk.size(); ++i)
        junk[i] = char((i * 131) % 251);
    touch(logs + "/flight_20261216_120000.csv", junk);
    // Held by the recorder's own writer, as in flight.
    RecordWriter writer(logs + "/flight_20261216_130000.csv");
    writer.start();
    writer.add(timed(link_event("open", "/dev/pts/5"), at(16, 13, 0, 0), 0));
    writer.add(frame(at(16, 13, 0, 1), 1, "A0:0:77:0"));
    const QString video = touch(dir.filePath("data/video_20261216_090010.avi"));
    const QString photo = touch(dir.filePath("data/image_20261216_090020_000.jpg"));
    // Waits until the writer has put the header and both events on disk, so the listing sees a
    // record with content.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(logs + "/flight_20261216_130000.csv").size() > 200, 10000);

    PageFixture f(logs, dir.filePath("data"));
    QVERIFY(f.list());
    // Rows come newest first by the time in the file name, whatever order the files were created
    // in.
    QCOMPARE(f.shown_files(),
        (QStringList { "flight_20261216_130000.csv", "flight_20261216_120000.csv",
            "flight_20261216_110000.csv", "flight_20261216_100000.csv", "flight_20261216_090000.csv" }));
    QStringList states;
    for (int row = 0; row < 5; ++row)
        states << f.cell(row, FlightTableModel::state_column);
    // Expected states: row 0 in progress, row 1 (junk) and row 2 (cut off) damaged, rows 3 and 4
    // complete; the two damaged rows are told apart only by their tooltips.
    QCOMPARE(states, (QStringList { "进行中", "⚠ 已损坏", "⚠ 已损坏", "完整", "完整" }));
    QCOMPARE(f.tip(2, FlightTableModel::state_column), QStringLiteral("记录在一行中间中断"));
    QCOMPARE(f.tip(1, FlightTableModel::state_column), QStringLiteral("不是飞行记录文件"));
    QCOMPARE(f.tip(0, FlightTableModel::state_column), QString());

    // What the records say, as the columns show it.
    QCOMPARE(f.cell(0, FlightTableModel::source_column), QStringLiteral("/dev/pts/5"));
    // Only the frame at 1 s has reached the file so far, so the count is 1.
    QCOMPARE(f.cell(0, FlightTableModel::frames_column), QStringLiteral("1"));
    QCOMPARE(f.cell(3, FlightTableModel::source_column), QStringLiteral("tcp://127.0.0.1:5760"));
    QCOMPARE(f.cell(3, FlightTableModel::reconnections_column), QStringLiteral("1"));
    QCOMPARE(f.cell(4, FlightTableModel::reconnections_column), QStringLiteral("0"));
    QCOMPARE(f.cell(4, FlightTableModel::start_column), QStringLiteral("2026-12-16 09:00:00"));
    // Duration comes from the 30 s between open and close, shown as minutes:seconds.
    QCOMPARE(f.cell(4, FlightTableModel::duration_column), QStringLiteral("0:30"));
    QCOMPARE(f.cell(4, FlightTableModel::battery_column), QStringLiteral("90% → 60%（最低 60%）"));
    // The video stamped 09:00:10 falls inside this flight's 30 seconds, so it counts here; the
    // tooltip gives its native path.
    QCOMPARE(f.cell(4, FlightTableModel::recordings_column), QStringLiteral("1"));
    QCOMPARE(f.tip(4, FlightTableModel::recordings_column), QDir::toNativeSeparators(video));
    QCOMPARE(f.cell(4, FlightTableModel::photos_column), QStringLiteral("1"));
    QCOMPARE(f.tip(4, FlightTableModel::photos_column), QDir::toNativeSeparators(photo));
    // A file that is not a record has no source; the column shows a dash.
    QCOMPARE(f.cell(1, FlightTableModel::source_column), QStringLiteral("—"));
    QCOMPARE(f.page->status_label->text(), QStringLiteral("共 5 次飞行"));
    // Once listing has finished, the progress bar is hidden again.
    QVERIFY(!f.page->progress_bar->isVisible());
    // Closes the writer only after every check, so the record stays in progress the whole time the
    // page is looked at.
    writer.finish();
}

void TestFlightsPage::filter_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDate>("from");
    QTest::addColumn<QDate>("to");
    QTest::addColumn<QStringList>("shown");
    // An invalid date means that edge of the range is left unset.
    const QDate none;
    QTest::newRow("everything") << "" << none << none
                                << QStringList { "flight_20261218_080000.csv", "flight_20261216_170000.csv",
                                       "flight_20261215_090000.csv" };
    // The text filter matches the source without regard to case.
    QTest::newRow("source, any case")
        << "TCP" << none << none << QStringList { "flight_20261216_170000.csv" };
    QTest::newRow("file name") << "1215" << none << none << QStringList { "flight_20261215_090000.csv" };
    QTest::newRow("one day") << "" << QDate(2026, 12, 16) << QDate(2026, 12, 16)
                             << QStringList { "flight_20261216_170000.csv" };
    QTest::newRow("from a day on") << "" << QDate(2026, 12, 16) << none
                                   << QStringList { "flight_20261218_080000.csv",
                                          "flight_20261216_170000.csv" };
    QTest::newRow("up to a day") << "" << none << QDate(2026, 12, 15)
                                 << QStringList { "flight_20261215_090000.csv" };
    // Text and dates combine: the 16th onward leaves the 16th and the 18th, and "pts" then drops
    // the 16th's TCP source.
    QTest::newRow("date and text") << "pts" << QDate(2026, 12, 16) << none
                                   << QStringList { "flight_20261218_080000.csv" };
    QTest::newRow("nothing matches") << "udp" << none << none << QStringList {};
}

void TestFlightsPage::filter()
{
    QFETCH(QString, text);
    QFETCH(QDate, from);
    QFETCH(QDate, to);
    QFETCH(QStringList, shown);
    QTemporaryDir dir;
    write_record(dir.filePath("flight_20261215_090000.csv"), flight(at(15, 9, 0, 0), 5, "/dev/pts/1"));
    write_record(
        dir.filePath("flight_20261216_170000.csv"), flight(at(16, 17, 0, 0), 5, "tcp://127.0.0.1:5760"));
    write_record(dir.filePath("flight_20261218_080000.csv"), flight(at(18, 8, 0, 0), 5, "/dev/pts/2"));
    // Records and media share one folder here, since only listing and filtering are under test.
    PageFixture f(dir.path(), dir.path());
    QVERIFY(f.list());
    f.page->filter_edit->setText(text);
    // The date edits are set only for rows that give a date, so unset rows keep the page's
    // defaults.
    if (from.isValid())
        f.page->from_edit->setDate(from);
    if (to.isValid())
        f.page->to_edit->setDate(to);
    QCOMPARE(f.shown_files(), shown);
    const QString status = f.page->status_label->text();
    // With all three shown the status gives only the total; with fewer it also gives how many are
    // shown, e.g. three in all, one shown.
    QCOMPARE(status,
        shown.size() == 3 ? QStringLiteral("共 3 次飞行")
                          : QStringLiteral("共 3 次飞行，显示 %1 次").arg(shown.size()));
}

void TestFlightsPage::delete_moves_exactly_the_flights_files()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath("logs") && QDir(dir.path()).mkpath("data"));
    const QString doomed = write_record(
        dir.filePath("logs/flight_20261216_090000.csv"), flight(at(16, 9, 0, 0), 60, "/dev/pts/3"));
    const QString kept = write_record(
        dir.filePath("logs/flight_20261216_100000.csv"), flight(at(16, 10, 0, 0), 60, "/dev/pts/3"));
    // Everything of the doomed flight: its record, the video at 09:00:05 with sidecar files of the
    // same base name, a second recording, and a photo, all inside its 60 seconds from 09:00:00.
    const QStringList doomed_files { doomed, touch(dir.filePath("data/video_20261216_090005.avi")),
        touch(dir.filePath("data/video_20261216_090005.srt"),
            "1\r\n00:00:00,000 --> 00:00:10,000\r\n电量 90%\r\n\r\n"),
        touch(dir.filePath("data/video_20261216_090005.json")),
        touch(dir.filePath("data/video_20261216_090030.recording.mp4")),
        touch(dir.filePath("data/image_20261216_090010_500.jpg")) };
    // Everything that must survive: the other flight's record and media, plus files that only look
    // related.
    const QStringList kept_files { kept, touch(dir.filePath("data/video_20261216_100005.avi")),
        touch(dir.filePath("data/video_20261216_100005.srt"),
            "1\r\n00:00:00,000 --> 00:00:01,000\r\nx\r\n\r\n"),
        touch(dir.filePath("data/image_20261216_100010_000.jpg")),
        // Named like the doomed recording but not of its base name.
        touch(dir.filePath("data/video_20261216_0900051.avi")), touch(dir.filePath("data/notes.txt")),
        touch(dir.filePath("logs/notes.txt")) };

    PageFixture f(dir.filePath("logs"), dir.filePath("data"));
    QVERIFY(f.list());
    f.select("flight_20261216_090000.csv");
    QVERIFY(f.page->delete_btn->isEnabled());

    // "No" leaves everything.
    f.yes = false;
    // The first click is answered no, yet the question is still recorded, so its wording can be
    // checked.
    f.page->delete_btn->click();
    QCOMPARE(f.questions.size(), 1);
    // The question counts four recording files (avi, srt, json and the mp4) and one photo, which
    // shows that sidecars and the second recording are all grouped with this flight.
    QVERIFY2(f.questions[0].startsWith("删除 flight_20261216_090000.csv 及其 4 个录像文件、1 张照片？"),
        qPrintable(f.questions[0]));
    for (const QString &path : doomed_files + kept_files)
        QVERIFY2(QFile::exists(path), qPrintable(path));

    // Same selection, now answered yes; the spy is made before the click so the relisting is
    // caught.
    f.yes = true;
    QSignalSpy listed(f.page.get(), &FlightsPage::flights_listed);
    f.page->delete_btn->click();
    QCOMPARE(f.questions.size(), 2);
    // The deletions are already done when click() returns, so the files can be checked at once,
    // before the relisting.
    for (const QString &path : doomed_files)
        QVERIFY2(!QFile::exists(path), qPrintable(path));
    for (const QString &path : kept_files)
        QVERIFY2(QFile::exists(path), qPrintable(path));
    // No message box means no file failed to move.
    QCOMPARE(f.boxes, QStringList());
    // The list follows.
    QVERIFY(listed.wait(30000));
    QCOMPARE(f.shown_files(), QStringList { "flight_20261216_100000.csv" });
}

void TestFlightsPage::record_being_written_is_not_deleted()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("flight_20261216_130000.csv");
    RecordWriter writer(path);
    writer.start();
    writer.add(timed(link_event("open", "/dev/pts/5"), at(16, 13, 0, 0), 0));
    // Waits until the writer has put the header and open row on disk before the page lists it.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(path).size() > 100, 10000);
    PageFixture f(dir.path(), dir.path());
    QVERIFY(f.list());
    f.select("flight_20261216_130000.csv");
    // Opening is still allowed while the record is written; only deletion is turned off.
    QVERIFY(f.page->open_btn->isEnabled());
    QVERIFY(!f.page->delete_btn->isEnabled());
    // Called directly to get past the disabled button: the page refuses again with a warning and
    // asks no question.
    f.page->delete_selected();
    QCOMPARE(f.boxes, QStringList { "warning: 该飞行记录正在写入，不能删除" });
    QCOMPARE(f.questions, QStringList());
    QVERIFY(QFile::exists(path));
    writer.finish();
}

void TestFlightsPage::added_folders_are_listed_and_kept()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath("logs") && QDir(dir.path()).mkpath("archive"));
    write_record(dir.filePath("logs/flight_20261216_090000.csv"), flight(at(16, 9, 0, 0), 5, "/dev/pts/3"));
    write_record(dir.filePath("archive/flight_20261201_090000.csv"), flight(at(1, 9, 0, 0), 5, "/dev/pts/7"));
    const QString archive_photo = touch(dir.filePath("archive/image_20261201_090002_000.jpg"));
    // Records and media both point at "logs", so the archive photo can only be found by looking
    // beside the archive's own records.
    PageFixture f(dir.filePath("logs"), dir.filePath("logs"));
    // Cleared so that only questions asked from here on are counted.
    f.questions.clear();
    // The folder picker answers with the archive folder; the click runs the picker before
    // returning, so the hook can be cleared right after.
    dialogs::set_file_answerer(
        [&](const QString &, const QString &, const QString &) { return dir.filePath("archive"); });
    QSignalSpy listed(f.page.get(), &FlightsPage::flights_listed);
    f.page->add_folder_btn->click();
    dialogs::set_file_answerer(nullptr);
    QVERIFY(listed.wait(30000));
    QCOMPARE(f.shown_files(), (QStringList { "flight_20261216_090000.csv", "flight_20261201_090000.csv" }));
    // An added folder's photos are looked for beside its records.
    QCOMPARE(f.tip(1, FlightTableModel::photos_column), QDir::toNativeSeparators(archive_photo));
    // The list shows the record folder and the one added.
    QCOMPARE(f.page->folder_list->count(), 2);
    // Kept in the settings file, and read back by a new page.
    ConfigManager reread(f.settings.filePath("config.json"));
    // The added folder is stored as a cleaned absolute path; the record folder itself is not
    // stored.
    QCOMPARE(reread.get(QStringLiteral("library.folders")),
        json::array(
            { QDir::cleanPath(QFileInfo(dir.filePath("archive")).absoluteFilePath()).toStdString() }));
    // The record folder cannot be removed; an added one can.
    f.page->folder_list->setCurrentRow(0);
    QVERIFY(!f.page->remove_folder_btn->isEnabled());
    f.page->folder_list->setCurrentRow(1);
    QVERIFY(f.page->remove_folder_btn->isEnabled());
    // Removing the folder lists again and drops its flight, and the stored list becomes empty.
    f.page->remove_folder_btn->click();
    QVERIFY(listed.wait(30000));
    QCOMPARE(f.shown_files(), QStringList { "flight_20261216_090000.csv" });
    QCOMPARE(ConfigManager(f.settings.filePath("config.json")).get(QStringLiteral("library.folders")),
        json::array());
}

void TestFlightsPage::a_listing_let_go_reports_nothing()
{
    QTemporaryDir dir;
    for (int h = 8; h < 12; ++h)
        write_record(
            dir.filePath(QStringLiteral("flight_20261216_%1").arg(h, 2, 10, QLatin1Char('0')) + "0000.csv"),
            flight(at(16, h, 0, 0), 20, "/dev/pts/3"));
    PageFixture f(dir.path(), dir.path());
    QSignalSpy listed(f.page.get(), &FlightsPage::flights_listed);
    // The second refresh starts while the first is still listing, so the first listing must be
    // dropped.
    f.page->refresh();
    f.page->refresh();
    // isVisibleTo is used because the page is never shown; the bar is marked visible while
    // listing.
    QVERIFY(f.page->progress_bar->isVisibleTo(f.page.get()));
    QVERIFY(listed.wait(30000));
    // Both threads have ended and every report they sent has been delivered: only the second counted.
    QVERIFY(wait_for_retired_workers(30000));
    QTRY_VERIFY_WITH_TIMEOUT(!f.page->is_listing(), 30000);
    QCoreApplication::processEvents();
    QCOMPARE(listed.count(), 1);
    QCOMPARE(listed.at(0).at(0).toInt(), 4);
    QVERIFY(!f.page->progress_bar->isVisibleTo(f.page.get()));
}

void TestFlightsPage::table_is_reached_by_tab_and_enter_opens()
{
    QTemporaryDir dir;
    const QString older
        = write_record(dir.filePath("flight_20261216_090000.csv"), flight(at(16, 9, 0, 0), 5, "a"));
    write_record(dir.filePath("flight_20261216_100000.csv"), flight(at(16, 10, 0, 0), 5, "b"));
    PageFixture f(dir.path(), dir.path());
    // As the window does: lists take the keyboard from Tab only.
    KeyboardFlight::keep_clicks_from_lists(f.page.get());
    QSignalSpy listed(f.page.get(), &FlightsPage::flights_listed);
    f.page->show();
    QVERIFY(QTest::qWaitForWindowActive(f.page.get()));
    QVERIFY(listed.wait(30000));
    QCOMPARE(f.page->table->focusPolicy(), Qt::TabFocus);
    QSignalSpy opened(f.page.get(), &FlightsPage::open_flight);
    f.page->filter_edit->setFocus();
    // Tabs from the filter box until the table has focus, giving up after 20 presses so a missing
    // tab stop fails the next check instead of looping forever.
    for (int i = 0; i < 20 && QApplication::focusWidget() != f.page->table; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(f.page->table));
    // Rows are newest first, so after two Down presses the current row is the older flight, and
    // Return opens it.
    QTest::keyClick(f.page->table, Qt::Key_Down);
    QTest::keyClick(f.page->table, Qt::Key_Down);
    QTest::keyClick(f.page->table, Qt::Key_Return);
    QCOMPARE(opened.count(), 1);
    // The signal carries the record's absolute path.
    QCOMPARE(opened.at(0).at(0).toString(), older);
    // A double-click opens the row under it too.
    const QRect first = f.page->table->visualRect(f.page->model->index(0, FlightTableModel::file_column));
    // A real double-click begins with a press: the view opens only the row that press was on.
    QTest::mousePress(f.page->table->viewport(), Qt::LeftButton, {}, first.center());
    QTest::mouseRelease(f.page->table->viewport(), Qt::LeftButton, {}, first.center());
    QTest::mouseDClick(f.page->table->viewport(), Qt::LeftButton, {}, first.center());
    QCOMPARE(opened.count(), 2);
    // The first row is the newer flight, so the second open names its file.
    QCOMPARE(opened.at(1).at(0).toString(),
        QFileInfo(dir.filePath("flight_20261216_100000.csv")).absoluteFilePath());
}

QTEST_MAIN(TestFlightsPage)

#include "test_flights_page.moc"
