// Worker threads as their owners let go of them: a stop that comes before the thread runs still ends it,
// and a retired worker lives until its thread ends, is named while it runs, and is deleted after.
#include "core/input/gamepad.h"
#include "core/shared/workers.h"
#include "core/video/video_engine.h"

#include <QPointer>
#include <QSemaphore>
#include <QtTest>

#include <memory>

// Runs until released.
class HeldWorker : public QThread
{
    Q_OBJECT

public:
    using QThread::QThread;

    QSemaphore release;

protected:
    void run() override { release.acquire(); }
};

namespace {

// A window can close moments after it started a worker, before the new thread has run a line.
template <typename Worker> bool _ends_when_stopped_before_it_runs(std::unique_ptr<Worker> worker)
{
    worker->stop();
    worker->start();
    const bool ended = worker->wait(30000);
    // One that missed the first request has taken up its loop by now, and this one ends it.
    worker->stop();
    worker->wait();
    return ended;
}

} // namespace

class TestWorkers : public QObject
{
    Q_OBJECT

private slots:
    void stop_before_the_thread_runs_ends_it();
    void retired_worker_outlives_its_owner_until_its_thread_ends();
};

void TestWorkers::stop_before_the_thread_runs_ends_it()
{
    QVERIFY(_ends_when_stopped_before_it_runs(std::make_unique<GamepadReader>(0.1)));
    QVERIFY(_ends_when_stopped_before_it_runs(
        std::make_unique<VideoStreamThread>(QStringLiteral("http://127.0.0.1:9/video"))));
}

void TestWorkers::retired_worker_outlives_its_owner_until_its_thread_ends()
{
    auto owner = std::make_unique<QObject>();
    auto *worker = new HeldWorker(owner.get());
    const QPointer<HeldWorker> watched(worker);
    worker->start();
    retire_worker(worker);
    owner.reset();
    QVERIFY(watched);
    QVERIFY(!wait_for_retired_workers(0));
    QCOMPARE(running_retired_workers(), QStringList { "HeldWorker" });

    worker->release.release();
    QVERIFY(wait_for_retired_workers(30000));
    QCOMPARE(running_retired_workers(), QStringList());
    QTRY_VERIFY(!watched);
}

QTEST_GUILESS_MAIN(TestWorkers)
#include "test_workers.moc"
