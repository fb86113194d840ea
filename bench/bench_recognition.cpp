// Recognition job overhead: time from start to the outcome signal minus the time spent inside
// myProcess, for the first job (Python start and import) and for the jobs after it.
#include "bench_support.h"
#include "core/recognition/recognition.h"
#include "ui/pages/realtime_data_page.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace {

void write(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(content);
}

// Milliseconds from start to outcome, less the milliseconds the package reports for its own call.
double overhead_ms(const QTemporaryDir &root)
{
    DetectionThread worker(root.filePath("picture.jpg"), root.filePath("model/runConfig.ini"), root.path());
    QSignalSpy finished(&worker, &DetectionThread::detection_finished);
    QElapsedTimer clock;
    clock.start();
    worker.start();
    finished.wait(60000);
    const double total = double(clock.nsecsElapsed()) / 1e6;
    worker.wait();
    QFile spent(root.filePath("model/spent_ms.txt"));
    spent.open(QIODevice::ReadOnly);
    return total - spent.readAll().toDouble();
}

void BM_RecognitionJobOverhead(benchmark::State &state)
{
    qputenv("GS_PYTHON", GS_PYTHON);
    QTemporaryDir root;
    write(root.filePath("picture.jpg"), "x");
    write(root.filePath("model/runConfig.ini"), "[config]\nresult_path = model\n");
    // A package whose call takes about 20 ms of real work and reports how long it took.
    write(root.filePath("model/run.py"),
        "import time\n"
        "def myProcess():\n"
        "    start = time.perf_counter()\n"
        "    end = start + 0.02\n"
        "    while time.perf_counter() < end:\n"
        "        pass\n"
        "    open('result.jpg', 'wb').write(b'x')\n"
        "    ms = (time.perf_counter() - start) * 1000\n"
        "    open('spent_ms.txt', 'w').write(str(ms))\n"
        "    return 'success'\n");
    for (auto _ : state) {
        stop_recognition_host();
        const double first = overhead_ms(root);
        std::vector<double> later;
        for (int i = 0; i < 50; ++i)
            later.push_back(overhead_ms(root));
        std::sort(later.begin(), later.end());
        state.counters["first_job_overhead_ms"] = first;
        state.counters["later_job_overhead_ms_median"] = later[later.size() / 2];
        state.counters["later_job_overhead_ms_max"] = later.back();
    }
}
BENCHMARK(BM_RecognitionJobOverhead)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return run_benchmarks<QCoreApplication>(argc, argv);
}
