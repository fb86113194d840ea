// Small pieces shared by the benchmarks: process CPU time, running the event loop for a while, and
// reading the capture time that the simulated camera stamps into each frame.
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>

#include <QTimer>
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <map>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

inline double cpu_seconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// This process's threads: id -> (name, CPU seconds so far), from /proc.
struct ThreadTime
{
    QByteArray name;
    double cpu = 0;
};
inline std::map<int, ThreadTime> threads_now()
{
    std::map<int, ThreadTime> threads;
    const double tick = double(sysconf(_SC_CLK_TCK));
    for (const QString &task :
        QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(task));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const int open = text.indexOf('('), close = text.lastIndexOf(')');
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        threads[task.toInt()] = { text.mid(open + 1, close - open - 1),
            (fields.value(11).toDouble() + fields.value(12).toDouble()) / tick };
    }
    return threads;
}

// This process's resident memory in MB.
inline double resident_mb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

// Runs the event loop as the application does: blocked until something happens.
inline void run_events_for(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until `done` holds or `timeout_ms` passed.
template <typename Condition> bool run_until(Condition done, int timeout_ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeout_ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

// The value below which `percent` of the values lie (0 for none).
inline double percentile(std::vector<double> values, int percent)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, values.size() * std::size_t(percent) / 100)];
}

// The capture time in the camera's second row of code squares (ms since the epoch, low 32 bits).
inline quint32 frame_stamp_ms(const cv::Mat &frame)
{
    constexpr int cell = 12;
    quint32 value = 0;
    for (int bit = 0; bit < 32; ++bit) {
        const cv::Vec3b px = frame.at<cv::Vec3b>(cell + cell / 2, bit * cell + cell / 2);
        value = (value << 1) | ((px[0] + px[1] + px[2]) > 3 * 128 ? 1u : 0u);
    }
    return value;
}

// The same from a picture shown at `scale` times the camera's size (RGB32, as the display gets it).
inline quint32 frame_stamp_ms(const QImage &frame, double scale = 1.0)
{
    constexpr int cell = 12;
    quint32 value = 0;
    for (int bit = 0; bit < 32; ++bit) {
        const QRgb px = frame.pixel(int((bit * cell + cell / 2) * scale), int((cell + cell / 2) * scale));
        value = (value << 1) | ((qRed(px) + qGreen(px) + qBlue(px)) > 3 * 128 ? 1u : 0u);
    }
    return value;
}

// main() of a benchmark that needs a Qt application object of the given kind.
template <typename Application> int run_benchmarks(int argc, char **argv)
{
    Application app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
