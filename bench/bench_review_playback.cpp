// A review playing its recording: the CPU the station spends playing a 720p MJPEG recording at 1x in the
// review window, against ffplay playing the same file (SDL's dummy video driver, so that both draw nowhere
// visible), one after the other in one run; and how far the picture on show is from the cursor while
// playing at 1x, 4x and 16x (the cursor's moment when a picture arrives, less the moment it was filmed).
// Goals: the station's CPU at most half of ffplay's; the picture within one camera frame (34 ms) of the
// cursor.
#include "bench_support.h"
#include "core/record/flight_timeline.h"
#include "core/record/recorder.h"
#include "core/shared/utils.h"
#include "core/video/recording_time.h"
#include "ui/review/review_picture.h"
#include "ui/review/review_window.h"

#include <QApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int recording_seconds = 40;
constexpr int measured_seconds = 20;

bool ffmpeg(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("ffmpeg"), QStringList { "-v", "error", "-y" } + arguments);
    return process.waitForFinished(600000) && process.exitCode() == 0;
}

// Seconds of CPU another process has used, from /proc.
double cpu_seconds_of(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    // The fields after the command's closing parenthesis: utime and stime are the 12th and 13th.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / double(sysconf(_SC_CLK_TCK));
}

// A record at 50 attitude frames a second covering the recording and a second either side.
QString write_flight(const QString &path, qint64 start_ms)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    QByteArray text = "\xEF\xBB\xBF" + record_header().toUtf8() + "\r\n";
    for (int i = 0; i <= (recording_seconds + 2) * 50; ++i) {
        RecordEvent event;
        event.wall_ms = start_ms + i * 20;
        event.seconds = i * 0.02;
        event.frame = *ProtocolParser::_parse_frame_content(
            QStringLiteral("B%1:%2:%3").arg(i % 40 - 20).arg(i % 30 - 15).arg(i % 360 - 180));
        text += record_row(event, 0).toUtf8() + "\r\n";
    }
    file.write(text);
    return path;
}

struct Offsets
{
    std::vector<qint64> ms;
    void print(const char *speed)
    {
        if (ms.empty()) {
            std::printf("%-6s no picture arrived\n", speed);
            return;
        }
        std::sort(ms.begin(), ms.end());
        std::printf("%-6s pictures %4zu  cursor - filmed: median %5lld ms, p95 %5lld ms, worst %5lld ms\n",
            speed, ms.size(), static_cast<long long>(ms[ms.size() / 2]),
            static_cast<long long>(ms[std::min(ms.size() - 1, ms.size() * 95 / 100)]),
            static_cast<long long>(ms.back()));
    }
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const QString video = dir.filePath(QStringLiteral("video.avi"));
    if (!ffmpeg({ "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30", "-t",
            QString::number(recording_seconds), "-c:v", "mjpeg", "-q:v", "3", video })) {
        std::fprintf(stderr, "bench_review_playback: ffmpeg could not make the recording\n");
        return 1;
    }
    const qint64 filmed_from = QDateTime::currentMSecsSinceEpoch() - 3600 * 1000;
    write_first_picture_side_file(video, filmed_from);
    Logger logger(dir.filePath(QStringLiteral("logs")));
    auto timeline = std::make_shared<FlightTimeline>();
    QString error;
    if (!timeline->load(write_flight(dir.filePath(QStringLiteral("flight.csv")), filmed_from - 1000), logger,
            1500, &error)) {
        std::fprintf(stderr, "bench_review_playback: %s\n", qPrintable(error));
        return 1;
    }

    ReviewWindow review(timeline);
    auto *picture = new ReviewPicture(&review);
    picture->set_recordings({ video });
    review.set_picture_widget(picture);
    QObject::connect(&review, &ReviewWindow::moment_changed, picture, &ReviewPicture::show_moment);
    Offsets *offsets = nullptr;
    QObject::connect(picture, &ReviewPicture::picture_shown, [&](qint64, qint64 filmed) {
        if (offsets && filmed >= 0)
            offsets->ms.push_back(review.position() - filmed);
    });
    review.show();
    std::printf("review window %dx%d, picture %dx%d\n", review.width(), review.height(), picture->width(),
        picture->height());

    // The station at 1x.
    review.seek(filmed_from + 1000);
    run_events_for(1000);
    review.play();
    run_events_for(1000);
    const double station_from = cpu_seconds();
    Offsets at_1x;
    offsets = &at_1x;
    run_events_for(measured_seconds * 1000);
    offsets = nullptr;
    const double station_cpu = (cpu_seconds() - station_from) / measured_seconds;
    review.pause();

    Offsets at_4x, at_16x;
    for (auto [speed, into] : { std::pair<double, Offsets *> { 4.0, &at_4x }, { 16.0, &at_16x } }) {
        review.seek(filmed_from + 500);
        run_events_for(500);
        review.set_speed(speed);
        review.play();
        offsets = into;
        run_events_for(int(1000.0 * (recording_seconds - 2) / speed));
        offsets = nullptr;
        review.pause();
    }

    // ffplay on the same file, drawing into SDL's dummy video driver.
    QProcess ffplay;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SDL_VIDEODRIVER"), QStringLiteral("dummy"));
    env.insert(QStringLiteral("SDL_AUDIODRIVER"), QStringLiteral("dummy"));
    ffplay.setProcessEnvironment(env);
    ffplay.start(QStringLiteral("ffplay"), { "-v", "quiet", "-an", "-autoexit", "-ss", "1", video });
    if (!ffplay.waitForStarted(10000)) {
        std::fprintf(stderr, "bench_review_playback: ffplay did not start\n");
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double ffplay_from = cpu_seconds_of(ffplay.processId());
    std::this_thread::sleep_for(std::chrono::seconds(measured_seconds));
    const double ffplay_cpu = (cpu_seconds_of(ffplay.processId()) - ffplay_from) / measured_seconds;
    ffplay.kill();
    ffplay.waitForFinished(5000);

    std::printf("playing 1280x720 MJPEG at 1x for %d s: station %.1f %% of a core, ffplay %.1f %% "
                "(station / ffplay = %.2f; goal <= 0.5)\n",
        measured_seconds, station_cpu * 100.0, ffplay_cpu * 100.0,
        ffplay_cpu > 0 ? station_cpu / ffplay_cpu : 0.0);
    at_1x.print("1x");
    at_4x.print("4x");
    at_16x.print("16x");
    return 0;
}
