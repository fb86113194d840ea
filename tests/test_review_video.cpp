// Recorded video for the review: the first picture's time a recording keeps, reading a recording at any
// moment, the review's picture widget, and clip export. Files whose pictures carry their own number (as
// their colour) show which picture came back.
#include "core/record/flight_summary.h"
#include "core/video/clip_export.h"
#include "core/video/recording_time.h"
#include "core/video/video_codecs.h"
#include "core/video/video_recorder.h"
#include "sim_camera.h"
#include "ui/dialogs.h"
#include "ui/review/clip_export_dialog.h"
#include "ui/review/review_picture.h"

#include <QDateTimeEdit>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <mutex>

namespace {

constexpr int fps = 30;

// Picture n of a numbered file is one flat colour: n in base 8 over red, green and blue, with steps of 32
// that survive JPEG and H.264 at their usual quality.
int number_of(const QColor &colour)
{
    const auto digit = [](int value) { return std::clamp(value / 32, 0, 7); };
    return digit(colour.red()) + 8 * digit(colour.green()) + 64 * digit(colour.blue());
}

int number_of(const cv::Mat &bgr, int x, int y)
{
    const cv::Vec3b pixel = bgr.at<cv::Vec3b>(y, x);
    return number_of(QColor(pixel[2], pixel[1], pixel[0]));
}

QString run_tool(const QString &tool, const QStringList &arguments)
{
    QProcess process;
    process.start(tool, arguments);
    if (!process.waitForFinished(120000) || process.exitCode() != 0)
        return QStringLiteral("failed: ") + QString::fromUtf8(process.readAllStandardError());
    return QString::fromUtf8(process.readAllStandardOutput());
}

// `seconds` of numbered pictures at 30 fps: MJPEG in an AVI or H.264 (key picture each second, B pictures)
// in an MP4, as the station's recordings are.
bool make_numbered(const QString &path, int seconds, int width = 320, int height = 240)
{
    const QString source
        = QStringLiteral("color=c=black:s=%1x%2:r=%3:d=%4,format=gbrp,"
                         "geq=r='32*mod(N,8)+16':g='32*mod(floor(N/8),8)+16':b='32*floor(N/64)+16'")
              .arg(width)
              .arg(height)
              .arg(fps)
              .arg(seconds);
    QStringList codec = path.endsWith(QLatin1String(".avi"))
        ? QStringList { "-c:v", "mjpeg", "-q:v", "3" }
        : QStringList { "-c:v", "libx264", "-g", "30", "-bf", "2", "-pix_fmt", "yuv420p" };
    const QString said = run_tool(QStringLiteral("ffmpeg"),
        QStringList { "-v", "error", "-y", "-f", "lavfi", "-i", source } + codec + QStringList { path });
    return !said.startsWith(QLatin1String("failed")) && QFile::exists(path);
}

QString probe(const QString &path, const QStringList &what)
{
    return run_tool(QStringLiteral("ffprobe"), QStringList { "-v", "error" } + what + QStringList { path });
}

// The wall-clock time of each flight-record and recording in these tests: fixed, so the numbers are known.
constexpr qint64 t0 = 1797450650123; // 2026-12-16T19:50:50.123Z

} // namespace

class TestReviewVideo : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void recorder_keeps_the_first_picture_time_data();
    void recorder_keeps_the_first_picture_time();
    void start_from_tag_side_file_or_name();
    void flight_media_matched_by_the_first_picture();
    void picture_at_moments_data();
    void picture_at_moments();
    void review_picture_shows_the_moment();
    void review_picture_newest_request_wins();
    void clip_export_draws_the_telemetry();
    void clip_export_cancelled_leaves_no_file();
    void clip_export_failure_leaves_no_file_data();
    void clip_export_failure_leaves_no_file();
    void dialog_exports_and_cancels();

private:
    QTemporaryDir _dir;
    QString _avi;
    QString _mp4;
};

void TestReviewVideo::initTestCase()
{
    QVERIFY(_dir.isValid());
    _avi = _dir.filePath("numbered.avi");
    _mp4 = _dir.filePath("numbered.mp4");
    QVERIFY(make_numbered(_avi, 10));
    QVERIFY(make_numbered(_mp4, 10));
}

void TestReviewVideo::recorder_keeps_the_first_picture_time_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("tag");
    // The simulated camera's MJPEG over HTTP, as the station records it, and an H.264 stream (a file
    // read as a stream: the same packets and times a camera's would give).
    QTest::newRow("mjpeg camera") << QString() << "avi"
                                  << "date";
    QTest::newRow("h264 stream") << "mp4"
                                 << "mp4"
                                 << "first_picture";
}

// The station's recorder writes the first picture's time into the file's tag and the side file; both read
// back as the time the recorder took for that picture.
void TestReviewVideo::recorder_keeps_the_first_picture_time()
{
    QFETCH(QString, input);
    QFETCH(QString, extension);
    QFETCH(QString, tag);
    std::unique_ptr<SimCamera> camera;
    QString url = _mp4;
    if (input.isEmpty()) {
        camera = std::make_unique<SimCamera>(QStringList { "--width", "320", "--height", "240" });
        QVERIFY(camera->port > 0);
        url = QStringLiteral("http://127.0.0.1:%1/stream").arg(camera->port);
    }
    const std::atomic<bool> keep_going { true };
    std::string reason;
    const std::unique_ptr<VideoSource> source
        = video_codecs().open_source(url.toStdString(), 10000, 10000, keep_going, reason);
    QVERIFY2(source, reason.c_str());
    QTemporaryDir dir;
    const QString path = dir.filePath("video_20261216_195050." + extension);
    VideoRecorder recorder(path, source->info(), *source->recording_format());
    QCOMPARE(VideoRecorder::extension_for(source->info()), extension);
    for (int i = 0; i < 40; ++i) {
        VideoPacket packet;
        QVERIFY2(source->read(packet, reason), reason.c_str());
        recorder.push(packet, VideoRecorder::Clock::now());
    }
    recorder.finish();
    QVERIFY(recorder.written_frames() > 0);
    const std::optional<qint64> kept = recorder.first_picture_wall_ms();
    QVERIFY(kept);

    QCOMPARE(recording_start_ms(path), kept);
    const QString text = first_picture_text(*kept);
    QVERIFY2(probe(path, { "-show_format" }).contains("TAG:" + tag + "=" + text), qPrintable(text));
    QFile side(dir.filePath("video_20261216_195050.json"));
    QVERIFY(side.open(QIODevice::ReadOnly));
    QCOMPARE(QJsonDocument::fromJson(side.readAll()).object().value("first_picture").toString(), text);
    // The tag alone tells it.
    side.remove();
    QCOMPARE(recording_start_ms(path), kept);
}

// Without the tag (a file copied by a tool that drops it) the side file tells; without either, the name's
// second.
void TestReviewVideo::start_from_tag_side_file_or_name()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("video_20261216_195050.avi");
    QVERIFY(!run_tool("ffmpeg",
        { "-v", "error", "-i", _avi, "-c", "copy", "-metadata", "date=2026-12-16T19:50:50.456Z", path })
                 .startsWith("failed"));
    QCOMPARE(recording_start_ms(path), std::optional<qint64>(t0 + 333));

    const QString bare = dir.filePath("video_20261216_195051.avi");
    QVERIFY(QFile::copy(_avi, bare));
    QVERIFY(write_first_picture_side_file(bare, t0 + 1777));
    QCOMPARE(recorded_start_ms(bare), std::optional<qint64>(t0 + 1777));
    QCOMPARE(recording_start_ms(bare), std::optional<qint64>(t0 + 1777));

    QVERIFY(QFile::remove(first_picture_side_path(bare)));
    QCOMPARE(recorded_start_ms(bare), std::nullopt);
    QCOMPARE(recording_start_ms(bare),
        std::optional<qint64>(
            QDateTime::fromString("20261216_195051", "yyyyMMdd_HHmmss").toMSecsSinceEpoch()));
    QCOMPARE(recording_start_ms(dir.filePath("other.avi")), std::nullopt);
    // A date without a time is no first picture's time.
    QCOMPARE(first_picture_from_text("2026-12-16"), std::nullopt);
    QCOMPARE(first_picture_from_text("2026-12-16T19:50:50.123+00:00"), std::optional<qint64>(t0));
}

// A recording named within a flight's last second but whose first picture came after the flight ended
// belongs to no flight; one whose first picture came within it does.
void TestReviewVideo::flight_media_matched_by_the_first_picture()
{
    QTemporaryDir dir;
    const QDateTime named = QDateTime::fromString("20261216_195050", "yyyyMMdd_HHmmss");
    const QString late = dir.filePath("video_20261216_195050.avi");
    const QString early = dir.filePath("video_20261216_195040.avi");
    QVERIFY(QFile::copy(_avi, late));
    QVERIFY(QFile::copy(_avi, early));
    QVERIFY(write_first_picture_side_file(late, named.toMSecsSinceEpoch() + 800));
    QVERIFY(write_first_picture_side_file(early, named.toMSecsSinceEpoch() - 10000 + 900));
    std::vector<FlightSummary> flights(1);
    flights[0].start_ms = named.toMSecsSinceEpoch() - 60000;
    flights[0].end_ms = named.toMSecsSinceEpoch() + 500;
    match_flight_media(flights, dir.path());
    QCOMPARE(flights[0].recordings, QStringList { QFileInfo(early).absoluteFilePath() });
}

void TestReviewVideo::picture_at_moments_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("scaled");
    QTest::newRow("mjpeg avi") << "avi" << false;
    QTest::newRow("mjpeg avi, decoded small") << "avi" << true;
    QTest::newRow("h264 mp4") << "mp4" << false;
    QTest::newRow("h264 mp4, decoded small") << "mp4" << true;
}

// The picture shown at a moment is the last one that begins at or before it, whichever way the moments
// come: forward a picture at a time (as in play), jumps ahead, back and to the ends.
void TestReviewVideo::picture_at_moments()
{
    QFETCH(QString, file);
    QFETCH(bool, scaled);
    std::string reason;
    const std::unique_ptr<RecordedVideo> video
        = video_codecs().open_recording((file == "avi" ? _avi : _mp4).toStdString(), reason);
    QVERIFY2(video, reason.c_str());
    QCOMPARE(video->width(), 320);
    QCOMPARE(video->height(), 240);
    QVERIFY2(std::abs(video->duration() - 10.0) < 1e-3, qPrintable(QString::number(video->duration())));

    struct Moment
    {
        double seconds;
        int number;
    };
    std::vector<Moment> moments {
        { 0.0, 0 },
        { 0.5, 15 },
        { 0.51, 15 },
        { 1.0 - 0.001, 29 },
        { 1.0, 30 },
        { 7.2, 216 },
        { 2.0, 60 },
        { 0.2, 6 },
        { 9.99, 299 },
        { 10.0, 299 },
        { 4.95, 148 },
        { 3.5, 105 },
    };
    // Playing: every picture in turn across a key picture, and moments between pictures.
    for (int n = 20; n < 75; ++n)
        moments.push_back({ (n + 0.5) / fps, n });
    for (const Moment &moment : moments) {
        cv::Mat picture;
        if (scaled)
            picture.create(120, 160, CV_8UC3);
        double shown = -1;
        QVERIFY2(
            video->picture_at(moment.seconds, picture, shown), qPrintable(QString::number(moment.seconds)));
        QCOMPARE(picture.cols, scaled ? 160 : 320);
        const int number = number_of(picture, picture.cols / 2, picture.rows / 2);
        QVERIFY2(number == moment.number,
            qPrintable(
                QStringLiteral("at %1 s: #%2, not #%3").arg(moment.seconds).arg(number).arg(moment.number)));
        QVERIFY(std::abs(shown - double(moment.number) / fps) < 1e-6);
    }
    cv::Mat picture;
    double shown = -1;
    QVERIFY(!video->picture_at(10.5, picture, shown));
    // And back again after the end.
    QVERIFY(video->picture_at(1.0, picture, shown));
    QCOMPARE(number_of(picture, 160, 120), 30);
}

// Two recordings of a flight with a gap between: each moment shows its own picture, the gap and the time
// before the first recording show the gap's face.
void TestReviewVideo::review_picture_shows_the_moment()
{
    QTemporaryDir dir;
    const QString first = dir.filePath("first.avi");
    const QString second = dir.filePath("second.mp4");
    QVERIFY(make_numbered(first, 3));
    QVERIFY(make_numbered(second, 3));
    QVERIFY(write_first_picture_side_file(first, t0));
    QVERIFY(write_first_picture_side_file(second, t0 + 5000));

    ReviewPicture view;
    view.resize(400, 300);
    view.show();
    QSignalSpy shown(&view, &ReviewPicture::picture_shown);
    view.set_recordings({ second, first });
    QCOMPARE(view.spans(), (QVector<QPair<qint64, qint64>> { { t0, t0 + 3000 }, { t0 + 5000, t0 + 8000 } }));

    struct Case
    {
        qint64 asked;
        qint64 filmed; // -1: the gap
        int number;
    };
    const Case cases[] = {
        { t0 + 1000, t0 + 1000, 30 },
        { t0 + 4000, -1, 0 },
        { t0 + 5510, t0 + 5500, 15 },
        { t0 + 1234, t0 + 1233, 37 },
        // Within the same picture: the one on show stays.
        { t0 + 1260, t0 + 1233, 37 },
        { t0 - 1000, -1, 0 },
        { t0 + 7990, t0 + 7967, 89 },
    };
    for (const Case &each : cases) {
        shown.clear();
        view.show_moment(each.asked);
        QVERIFY(shown.wait(20000));
        QCOMPARE(shown.last().at(0).toLongLong(), each.asked);
        QCOMPARE(shown.last().at(1).toLongLong(), each.filmed);
        const QImage grabbed = view.grab().toImage();
        const QPoint centre(grabbed.width() / 2, grabbed.height() / 2);
        if (each.filmed < 0) {
            QVERIFY(view.picture().isNull());
            // Black around the gap's text: no picture left over.
            QCOMPARE(grabbed.pixelColor(5, 5), QColor(Qt::black));
            QCOMPARE(grabbed.pixelColor(centre + QPoint(0, 60)), QColor(Qt::black));
            continue;
        }
        // 4:3 in 400 x 300: the picture fills the view, decoded at the view's size.
        QCOMPARE(view.picture_rect(), view.rect());
        QCOMPARE(view.picture().size(), view.size() * view.devicePixelRatioF());
        QCOMPARE(number_of(grabbed.pixelColor(centre)), each.number);
        QCOMPARE(number_of(grabbed.pixelColor(3, 3)), each.number);
    }
    if (!qEnvironmentVariableIsEmpty("GS_SCREENSHOTS")) {
        view.show_moment(t0 + 2000);
        QVERIFY(shown.wait(20000));
        view.grab().save(qEnvironmentVariable("GS_SCREENSHOTS") + "/review_picture.png");
        view.show_moment(t0 + 4000);
        QVERIFY(shown.wait(20000));
        view.grab().save(qEnvironmentVariable("GS_SCREENSHOTS") + "/review_picture_gap.png");
    }
}

// Requests faster than pictures decode: the answers come in the order asked and the last one asked is the
// one shown. Answers still on their way when the recordings change are dropped: after the change only the
// new recordings' pictures are shown.
void TestReviewVideo::review_picture_newest_request_wins()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("long.mp4");
    const QString other = dir.filePath("other.avi");
    QVERIFY(QFile::copy(_mp4, path));
    QVERIFY(QFile::copy(_avi, other));
    QVERIFY(write_first_picture_side_file(path, t0));
    QVERIFY(write_first_picture_side_file(other, t0 + 60000));
    ReviewPicture view;
    view.resize(320, 240);
    QSignalSpy shown(&view, &ReviewPicture::picture_shown);
    view.set_recordings({ path });
    std::vector<qint64> asked;
    for (int i = 0; i < 200; ++i) {
        // Jumps back and forth, each a seek.
        asked.push_back(t0 + (i % 2 ? 9000 : 500) - i * 20);
        view.show_moment(asked.back());
    }
    QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty() && shown.last().at(0).toLongLong() == asked.back(), 30000);
    std::size_t next = 0;
    for (const QList<QVariant> &answer : shown) {
        const auto found
            = std::find(asked.begin() + std::ptrdiff_t(next), asked.end(), answer.at(0).toLongLong());
        QVERIFY2(found != asked.end(), "an answer out of order or never asked");
        next = std::size_t(found - asked.begin()) + 1;
    }
    const qint64 filmed = shown.last().at(1).toLongLong();
    QCOMPARE(number_of(view.picture().pixelColor(160, 120)), int((filmed - t0) * fps / 1000));
    QVERIFY(asked.back() - filmed >= 0 && asked.back() - filmed < 1000 / fps + 1);

    // Requests for the first recordings, then a change before any answer can be taken in.
    for (int i = 0; i < 50; ++i)
        view.show_moment(t0 + 1000 + i * 100);
    shown.clear();
    view.set_recordings({ other });
    view.show_moment(t0 + 62000);
    QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty() && shown.last().at(0).toLongLong() == t0 + 62000, 30000);
    // The moment shown last is asked again of the new recordings (a gap there); nothing of the old ones.
    for (const QList<QVariant> &answer : shown) {
        const bool again = answer == QList<QVariant> { t0 + 5900, qint64(-1) };
        QVERIFY2(again || answer.at(0).toLongLong() == t0 + 62000, qPrintable(answer.at(0).toString()));
    }
    QCOMPARE(shown.last().at(1).toLongLong(), t0 + 62000);
    QCOMPARE(number_of(view.picture().pixelColor(160, 120)), 60);
}

// A clip of 2 s across the gap between two recordings: H.264, 60 pictures, each the recording's picture of
// its moment with that moment's telemetry over it, the gap black; the telemetry asked for on the export's
// thread, once per picture, in order.
void TestReviewVideo::clip_export_draws_the_telemetry()
{
    QTemporaryDir dir;
    const QString first = dir.filePath("first.avi");
    const QString second = dir.filePath("second.avi");
    QVERIFY(make_numbered(first, 3, 640, 480));
    QVERIFY(make_numbered(second, 3, 640, 480));
    QVERIFY(write_first_picture_side_file(first, t0));
    QVERIFY(write_first_picture_side_file(second, t0 + 4000));
    std::mutex mutex;
    std::vector<qint64> asked;
    bool on_gui_thread = false;
    QThread *const gui = QThread::currentThread();
    const ClipMoments moments = [&](qint64 wall_ms) {
        std::lock_guard lock(mutex);
        asked.push_back(wall_ms);
        on_gui_thread = on_gui_thread || QThread::currentThread() == gui;
        ClipMoment moment;
        moment.roll = 12.5;
        moment.pitch = -3.25;
        moment.battery = 87;
        moment.link_state = QStringLiteral("已连接");
        return moment;
    };
    const QString output = dir.filePath("clip.mp4");
    ClipExport job({ first, second }, t0 + 2000, t0 + 4000, moments, output);
    QSignalSpy ended(&job, &ClipExport::export_ended);
    QSignalSpy progress(&job, &ClipExport::progress);
    job.start();
    QVERIFY(ended.wait(120000));
    QCOMPARE(ended.first(), (QList<QVariant> { true, false, QString() }));
    QCOMPARE(progress.last(), (QList<QVariant> { 60, 60 }));
    QVERIFY(!QFile::exists(ClipExport::partial_path(output)));
    QVERIFY(!on_gui_thread);
    QCOMPARE(int(asked.size()), 60);
    for (int i = 0; i < 60; ++i)
        QCOMPARE(asked[std::size_t(i)], t0 + 2000 + qRound64(i * 1000.0 / fps));

    const QString streams = probe(output,
        { "-count_frames", "-show_entries", "stream=codec_name,width,height,nb_read_frames:format=duration",
            "-of", "default=noprint_wrappers=1" });
    QVERIFY2(streams.contains("codec_name=h264\n") && streams.contains("width=640\n")
            && streams.contains("height=480\n") && streams.contains("nb_read_frames=60\n"),
        qPrintable(streams));
    const double duration = streams.section("duration=", 1).section('\n', 0, 0).toDouble();
    QVERIFY2(std::abs(duration - 2.0) < 0.05, qPrintable(streams));

    std::string reason;
    const std::unique_ptr<RecordedVideo> clip = video_codecs().open_recording(output.toStdString(), reason);
    QVERIFY2(clip, reason.c_str());
    cv::Mat picture;
    double shown = 0;
    // 0.5 s in: the first recording's 2.5 s, under the panel at the top left only.
    QVERIFY(clip->picture_at(0.5, picture, shown));
    QCOMPARE(number_of(picture, 600, 440), 75);
    QCOMPARE(number_of(picture, 320, 240), 75);
    // Under the telemetry panel hardly a pixel keeps the picture's own colour.
    int kept = 0;
    for (int y = 12; y < 60; ++y)
        for (int x = 12; x < 150; ++x)
            kept += number_of(picture, x, y) == 75;
    QVERIFY2(kept < 48 * 138 / 4, qPrintable(QString::number(kept)));
    if (!qEnvironmentVariableIsEmpty("GS_SCREENSHOTS"))
        QImage(picture.data, picture.cols, picture.rows, int(picture.step[0]), QImage::Format_BGR888)
            .save(qEnvironmentVariable("GS_SCREENSHOTS") + "/clip_picture.png");
    // 1.5 s in: the gap between the recordings.
    QVERIFY(clip->picture_at(1.5, picture, shown));
    const cv::Vec3b corner = picture.at<cv::Vec3b>(470, 630);
    QVERIFY(corner[0] < 20 && corner[1] < 20 && corner[2] < 20);
}

// Cancelled midway (from the export's own thread, so at a known picture): no clip and no partial file.
void TestReviewVideo::clip_export_cancelled_leaves_no_file()
{
    QTemporaryDir dir;
    const QString first = dir.filePath("first.avi");
    QVERIFY(QFile::copy(_avi, first));
    QVERIFY(write_first_picture_side_file(first, t0));
    const QString output = dir.filePath("clip.mp4");
    ClipExport *job = nullptr;
    std::atomic<int> calls { 0 };
    std::atomic<bool> partial_seen { false };
    ClipExport export_job(
        { first }, t0, t0 + 5000,
        [&](qint64) {
            if (++calls == 20) {
                partial_seen = QFile::exists(ClipExport::partial_path(output));
                job->cancel();
            }
            return ClipMoment();
        },
        output);
    job = &export_job;
    QSignalSpy ended(job, &ClipExport::export_ended);
    job->start();
    QVERIFY(ended.wait(120000));
    QCOMPARE(ended.first(), (QList<QVariant> { false, true, QString() }));
    QVERIFY(partial_seen);
    QCOMPARE(calls.load(), 20);
    QCOMPARE(QDir(dir.path()).entryList({ "clip*" }, QDir::Files), QStringList());
}

void TestReviewVideo::clip_export_failure_leaves_no_file_data()
{
    QTest::addColumn<bool>("missing_folder");
    QTest::addColumn<QString>("failure");
    QTest::newRow("output folder missing") << true << "无法写入";
    QTest::newRow("second recording gone midway") << false << "无法读取录像";
}

// A failure at the start or midway: no clip and no partial file, and the reason said.
void TestReviewVideo::clip_export_failure_leaves_no_file()
{
    QFETCH(bool, missing_folder);
    QFETCH(QString, failure);
    QTemporaryDir dir;
    const QString first = dir.filePath("first.avi");
    const QString second = dir.filePath("second.avi");
    QVERIFY(make_numbered(first, 1));
    QVERIFY(make_numbered(second, 1));
    QVERIFY(write_first_picture_side_file(first, t0));
    QVERIFY(write_first_picture_side_file(second, t0 + 1000));
    const QString output = missing_folder ? dir.filePath("none/clip.mp4") : dir.filePath("clip.mp4");
    std::atomic<bool> partial_seen { false };
    std::atomic<int> calls { 0 };
    ClipExport job(
        { first, second }, t0, t0 + 2000,
        [&](qint64) {
            if (++calls == 10) {
                partial_seen = QFile::exists(ClipExport::partial_path(output));
                QFile::rename(second, second + ".moved");
            }
            return ClipMoment();
        },
        output);
    QSignalSpy ended(&job, &ClipExport::export_ended);
    job.start();
    QVERIFY(ended.wait(120000));
    QCOMPARE(ended.first().at(0).toBool(), false);
    QCOMPARE(ended.first().at(1).toBool(), false);
    QVERIFY2(ended.first().at(2).toString().startsWith(failure), qPrintable(ended.first().at(2).toString()));
    QCOMPARE(partial_seen.load(), !missing_folder);
    QCOMPARE(QDir(dir.path()).entryList({ "clip*" }, QDir::Files), QStringList());
    QVERIFY(!QFile::exists(output));
}

// The dialog: the output chosen through the file dialog, an export to the end with the bar full, then a
// second export cancelled with 取消 while it runs.
void TestReviewVideo::dialog_exports_and_cancels()
{
    QTemporaryDir dir;
    const QString first = dir.filePath("first.avi");
    QVERIFY(QFile::copy(_avi, first));
    QVERIFY(write_first_picture_side_file(first, t0));
    std::vector<dialogs::Shown> boxes;
    dialogs::set_recorder([&](const dialogs::Shown &shown) { boxes.push_back(shown); });
    const QString chosen = dir.filePath("chosen.mp4");
    QString proposed;
    dialogs::set_file_answerer([&](const QString &, const QString &name, const QString &) {
        proposed = name;
        return chosen;
    });
    QSemaphore release;
    std::atomic<bool> hold { false };
    std::atomic<int> held_at { 0 };
    ClipExportDialog dialog({ first }, t0 + 1000, t0 + 2000, [&](qint64 wall_ms) {
        if (hold && held_at == 0) {
            held_at = int(wall_ms - t0);
            release.tryAcquire(1, 60000);
        }
        return ClipMoment();
    });
    dialog.show();
    auto *from = dialog.findChild<QDateTimeEdit *>("from");
    auto *to = dialog.findChild<QDateTimeEdit *>("to");
    QCOMPARE(from->dateTime().toMSecsSinceEpoch(), t0 + 1000);
    QCOMPARE(to->dateTime().toMSecsSinceEpoch(), t0 + 2000);
    QTest::mouseClick(dialog.findChild<QPushButton *>("browse"), Qt::LeftButton);
    QVERIFY(proposed.endsWith(".mp4"));
    QCOMPARE(dialog.findChild<QLineEdit *>("output")->text(), chosen);

    QSignalSpy ended(&dialog, &ClipExportDialog::export_ended);
    QTest::mouseClick(dialog.findChild<QPushButton *>("export"), Qt::LeftButton);
    QVERIFY(dialog.is_exporting());
    QVERIFY(!dialog.findChild<QPushButton *>("export")->isEnabled());
    QVERIFY(ended.wait(120000));
    QCOMPARE(ended.first(), (QList<QVariant> { true, chosen }));
    QCOMPARE(dialog.findChild<QProgressBar *>("progress")->value(), 100);
    QCOMPARE(dialog.findChild<QLabel *>("status")->text(), QStringLiteral("片段已导出"));
    QVERIFY(probe(chosen, { "-show_entries", "stream=codec_name" }).contains("codec_name=h264"));
    QVERIFY(boxes.empty());
    if (!qEnvironmentVariableIsEmpty("GS_SCREENSHOTS"))
        dialog.grab().save(qEnvironmentVariable("GS_SCREENSHOTS") + "/clip_export_dialog.png");

    // A second clip, held at a picture while 取消 is pressed.
    QVERIFY(QFile::remove(chosen));
    to->setDateTime(QDateTime::fromMSecsSinceEpoch(t0 + 5000));
    hold = true;
    ended.clear();
    QTest::mouseClick(dialog.findChild<QPushButton *>("export"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(held_at != 0, 60000);
    QCOMPARE(dialog.findChild<QLabel *>("status")->text(), QStringLiteral("正在导出…"));
    QTest::mouseClick(dialog.findChild<QPushButton *>("cancel"), Qt::LeftButton);
    // Still open: 取消 ends the export, not the dialog.
    QVERIFY(dialog.isVisible());
    release.release();
    QVERIFY(ended.wait(120000));
    QCOMPARE(ended.first(), (QList<QVariant> { false, QString() }));
    QCOMPARE(dialog.findChild<QLabel *>("status")->text(), QStringLiteral("已取消导出"));
    QCOMPARE(QDir(dir.path()).entryList({ "chosen*" }, QDir::Files), QStringList());
    QVERIFY(boxes.empty());
    // Idle again, 取消 closes it.
    QTest::mouseClick(dialog.findChild<QPushButton *>("cancel"), Qt::LeftButton);
    QVERIFY(!dialog.isVisible());
    dialogs::set_recorder(nullptr);
    dialogs::set_file_answerer(nullptr);
}

QTEST_MAIN(TestReviewVideo)
#include "test_review_video.moc"
