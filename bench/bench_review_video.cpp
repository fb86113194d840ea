// Recorded video in the review: a seek from the request to the picture ready, at random moments of a
// ten-minute 720p recording (MJPEG in an AVI: goal 100 ms at worst; H.264 in an MP4: 250 ms), one step of
// play (the next picture), and a one-minute 720p clip export (goal: at least twice real time). The inputs are
// made with the ffmpeg tool: 20 s of a moving test picture, repeated without encoding again to 10 minutes.
// Run offscreen: QT_QPA_PLATFORM=offscreen bench_review_video
#include "bench_support.h"
#include "core/video/clip_export.h"
#include "core/video/recording_time.h"
#include "core/video/video_codecs.h"

#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <random>

namespace {

using Clock = std::chrono::steady_clock;

bool ffmpeg(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("ffmpeg"), QStringList { "-v", "error", "-y" } + arguments);
    return process.waitForFinished(30 * 60 * 1000) && process.exitCode() == 0;
}

// The ten-minute recording of that kind, made once per run.
QString recording(const QString &extension)
{
    static QTemporaryDir dir;
    const QString path = dir.filePath("video_20261216_120000." + extension);
    if (QFile::exists(path))
        return path;
    const QString piece = dir.filePath("piece." + extension);
    const QStringList codec = extension == "avi"
        ? QStringList { "-c:v", "mjpeg", "-q:v", "5", "-pix_fmt", "yuvj422p" }
        // A camera's usual stream: a key picture every two seconds, no B pictures.
        : QStringList { "-c:v", "libx264", "-preset", "veryfast", "-g", "60", "-bf", "0", "-pix_fmt",
              "yuv420p" };
    if (!ffmpeg(QStringList { "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30", "-t", "20" } + codec
            + QStringList { piece })
        || !ffmpeg({ "-stream_loop", "29", "-i", piece, "-c", "copy", path }))
        return QString();
    write_first_picture_side_file(path, 1797422400000);
    return path;
}

double percentile(std::vector<double> values, double share)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(share * double(values.size())))];
}

void BM_SeekToRandomMoment(benchmark::State &state, const QString &extension)
{
    const QString path = recording(extension);
    if (path.isEmpty()) {
        state.SkipWithError("ffmpeg could not make the recording");
        return;
    }
    std::string reason;
    std::unique_ptr<RecordedVideo> video = video_codecs().open_recording(path.toStdString(), reason);
    if (!video) {
        state.SkipWithError(reason.c_str());
        return;
    }
    std::mt19937 random(20261216);
    std::uniform_real_distribution<double> moment(0, video->duration());
    std::vector<double> ms;
    cv::Mat picture(720, 1280, CV_8UC3);
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i) {
            const double at = moment(random);
            const auto start = Clock::now();
            double shown = 0;
            if (!video->picture_at(at, picture, shown)) {
                state.SkipWithError("no picture");
                return;
            }
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
    }
    state.counters["median_ms"] = percentile(ms, 0.5);
    state.counters["p90_ms"] = percentile(ms, 0.9);
    state.counters["worst_ms"] = percentile(ms, 1.0);
    state.counters["duration_s"] = video->duration();
}
BENCHMARK_CAPTURE(BM_SeekToRandomMoment, mjpeg_avi, QStringLiteral("avi"))
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_SeekToRandomMoment, h264_mp4, QStringLiteral("mp4"))
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Playing: each request the next picture's moment, decoded on from the last.
void BM_PlayNextPicture(benchmark::State &state, const QString &extension)
{
    const QString path = recording(extension);
    std::string reason;
    std::unique_ptr<RecordedVideo> video
        = path.isEmpty() ? nullptr : video_codecs().open_recording(path.toStdString(), reason);
    if (!video) {
        state.SkipWithError("no recording");
        return;
    }
    cv::Mat picture(720, 1280, CV_8UC3);
    double at = 100;
    double shown = 0;
    video->picture_at(at, picture, shown);
    for (auto _ : state) {
        at += 1.0 / 30;
        if (!video->picture_at(at, picture, shown))
            at = 100;
    }
}
BENCHMARK_CAPTURE(BM_PlayNextPicture, mjpeg_avi, QStringLiteral("avi"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PlayNextPicture, h264_mp4, QStringLiteral("mp4"))->Unit(benchmark::kMillisecond);

// A one-minute clip at 720p with the telemetry drawn over each picture.
void BM_ExportOneMinute(benchmark::State &state, const QString &extension)
{
    const QString path = recording(extension);
    if (path.isEmpty()) {
        state.SkipWithError("no recording");
        return;
    }
    const qint64 start = *recording_start_ms(path) + 120000;
    QTemporaryDir out;
    const ClipMoments moments = [](qint64 wall_ms) {
        ClipMoment moment;
        moment.roll = double(wall_ms % 90);
        moment.pitch = -5.5;
        moment.yaw = 181.0;
        moment.battery = 76;
        moment.current = 3.2;
        moment.voltage = 11.4;
        moment.link_state = QStringLiteral("已连接");
        return moment;
    };
    double seconds = 0;
    double cpu = 0;
    for (auto _ : state) {
        ClipExport job({ path }, start, start + 60000, moments, out.filePath("clip.mp4"));
        bool written = false;
        // Direct: set on the export's thread before wait() returns.
        QObject::connect(
            &job, &ClipExport::export_ended, [&](bool ok, bool, const QString &) { written = ok; });
        const auto begun = Clock::now();
        const double cpu_before = cpu_seconds();
        job.start();
        job.wait();
        seconds = std::chrono::duration<double>(Clock::now() - begun).count();
        cpu = cpu_seconds() - cpu_before;
        if (!written) {
            state.SkipWithError("export failed");
            return;
        }
    }
    state.counters["times_real_time"] = 60.0 / seconds;
    // What two free cores would give: the machine is shared, and the wall clock follows its load.
    state.counters["cpu_s"] = cpu;
}
BENCHMARK_CAPTURE(BM_ExportOneMinute, mjpeg_avi, QStringLiteral("avi"))
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_ExportOneMinute, h264_mp4, QStringLiteral("mp4"))
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return run_benchmarks<QGuiApplication>(argc, argv);
}
