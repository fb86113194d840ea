// One worker at a time under a supervisor: a worker that has been let go is heard no more, letting go
// never waits for the thread, a stop at exit waits a bounded time, and attempts after a loss follow the
// reconnection policy.
#include "core/shared/worker_supervisor.h"
#include "core/shared/workers.h"

#include <QPointer>
#include <QSemaphore>
#include <QSignalSpy>
#include <QtTest>

#include <atomic>

// Runs until released (a stop request releases it unless it is deaf to stops), then says its word.
class HeldWorker : public SupervisedWorker
{
    Q_OBJECT

public:
    explicit HeldWorker(int word, bool hears_stop = true)
        : _word(word)
        , _hears_stop(hears_stop)
    {
    }
    ~HeldWorker() override
    {
        release.release();
        wait();
    }

    void request_stop() override
    {
        ++stop_requests;
        if (_hears_stop)
            release.release();
    }

    QSemaphore release;
    std::atomic<int> stop_requests { 0 };

signals:
    void said(int word);

protected:
    void run() override
    {
        release.acquire();
        emit said(_word);
    }

private:
    const int _word;
    const bool _hears_stop;
};

namespace {

// What an owner hears of its workers.
struct Owner
{
    WorkerSupervisor supervisor;
    QList<int> heard;
    int ends = 0;
    QList<SupervisedWorker *> let_go;

    Owner()
    {
        supervisor.set_let_go([this](SupervisedWorker *worker) { let_go << worker; });
    }

    HeldWorker *start(int word, bool hears_stop = true)
    {
        auto *worker = new HeldWorker(word, hears_stop);
        supervisor.adopt(worker);
        supervisor.report(&HeldWorker::said, [this](int said) { heard << said; });
        supervisor.on_finished([this] { ++ends; });
        supervisor.start();
        return worker;
    }
};

} // namespace

class TestWorkerSupervisor : public QObject
{
    Q_OBJECT

private slots:
    void a_let_go_worker_is_not_heard();
    void retire_lets_go_without_waiting();
    void stop_at_exit_waits_a_bounded_time();
    void attempts_follow_the_policy();
    void a_zero_pause_attempt_comes_from_the_event_loop();
};

void TestWorkerSupervisor::a_let_go_worker_is_not_heard()
{
    Owner owner;
    HeldWorker *first = owner.start(1);
    const QPointer<HeldWorker> old(first);
    // Taking a new worker lets go of the first: asked to stop, it says its word and ends, all queued
    // behind the new one's start.
    HeldWorker *second = owner.start(2);
    QCOMPARE(owner.let_go, QList<SupervisedWorker *> { first });
    QCOMPARE(first->stop_requests.load(), 1);
    QCOMPARE(owner.supervisor.worker(), second);
    // Deleted on its queued finished, after its queued word: both have been delivered (and dropped).
    QTRY_VERIFY_WITH_TIMEOUT(!old, 30000);
    QCOMPARE(owner.heard, QList<int>());
    QCOMPARE(owner.ends, 0);

    second->release.release();
    QTRY_COMPARE_WITH_TIMEOUT(owner.ends, 1, 30000);
    QCOMPARE(owner.heard, QList<int> { 2 });
    QCOMPARE(owner.supervisor.worker(), second);
    owner.supervisor.retire();
    QCOMPARE(owner.let_go, (QList<SupervisedWorker *> { first, second }));
    QVERIFY(wait_for_retired_workers(30000));
}

void TestWorkerSupervisor::retire_lets_go_without_waiting()
{
    Owner owner;
    // Deaf to stops, like a port that takes seconds to open: if letting go waited, this would never return.
    HeldWorker *worker = owner.start(7, false);
    const QPointer<HeldWorker> watched(worker);
    QTRY_VERIFY_WITH_TIMEOUT(worker->isRunning(), 30000);
    owner.supervisor.retire();
    QCOMPARE(worker->stop_requests.load(), 1);
    QVERIFY(worker->isRunning());
    QVERIFY(!owner.supervisor.worker());
    QVERIFY(!owner.supervisor.is_running());
    QCOMPARE(running_retired_workers(), QStringList { "HeldWorker" });

    // It ends by itself later; what it says then reaches no one, and it is deleted.
    worker->release.release();
    QTRY_VERIFY_WITH_TIMEOUT(!watched, 30000);
    QCOMPARE(owner.heard, QList<int>());
    QCOMPARE(owner.ends, 0);
    // A second let-go with nothing current is harmless.
    owner.supervisor.retire();
    QCOMPARE(owner.let_go.size(), 1);
}

void TestWorkerSupervisor::stop_at_exit_waits_a_bounded_time()
{
    Owner owner;
    // A worker that hears the stop has ended when the stop returns, and is still the current one.
    HeldWorker *hearing = owner.start(1);
    QTRY_VERIFY_WITH_TIMEOUT(hearing->isRunning(), 30000);
    owner.supervisor.stop_and_wait();
    QVERIFY(hearing->isFinished());
    QCOMPARE(owner.supervisor.worker(), hearing);
    owner.supervisor.retire();

    // One that does not is waited for only so long: the stop returns while its thread still runs.
    HeldWorker *deaf = owner.start(2, false);
    const QPointer<HeldWorker> watched(deaf);
    QTRY_VERIFY_WITH_TIMEOUT(deaf->isRunning(), 30000);
    owner.supervisor.stop_and_wait();
    QVERIFY(deaf->isRunning());
    QCOMPARE(deaf->stop_requests.load(), 1);
    owner.supervisor.retire();
    QCOMPARE(deaf->stop_requests.load(), 2);
    deaf->release.release();
    QTRY_VERIFY_WITH_TIMEOUT(!watched, 30000);
    QCOMPARE(owner.heard, QList<int>());
}

void TestWorkerSupervisor::attempts_follow_the_policy()
{
    WorkerSupervisor supervisor;
    supervisor.set_policy({ 1000, 5000 });
    QSignalSpy scheduled(&supervisor, &WorkerSupervisor::attempt_scheduled);
    QSignalSpy due(&supervisor, &WorkerSupervisor::attempt_due);
    QCOMPARE(supervisor.attempt(), 0);

    supervisor.first_attempt();
    supervisor.schedule_attempt();
    for (int failed = 0; failed < 4; ++failed) {
        supervisor.next_attempt();
        supervisor.schedule_attempt();
    }
    QList<QPair<int, int>> pauses;
    for (const QList<QVariant> &each : qAsConst(scheduled))
        pauses << qMakePair(each[0].toInt(), each[1].toInt());
    const QList<QPair<int, int>> expected { { 1, 1000 }, { 2, 2000 }, { 3, 4000 }, { 4, 5000 }, { 5, 5000 } };
    QCOMPARE(pauses, expected);
    QCOMPARE(supervisor.attempt(), 5);
    QVERIFY(supervisor.attempt_pending());
    QCOMPARE(due.count(), 0);

    // A port that comes back cuts the pause short: one attempt, now.
    supervisor.attempt_now();
    QCOMPARE(due.count(), 1);
    QVERIFY(!supervisor.attempt_pending());

    supervisor.schedule_attempt();
    supervisor.reset_attempts();
    QVERIFY(!supervisor.attempt_pending());
    QCOMPARE(supervisor.attempt(), 0);
    supervisor.first_attempt();
    QCOMPARE(supervisor.attempt(), 1);
}

void TestWorkerSupervisor::a_zero_pause_attempt_comes_from_the_event_loop()
{
    WorkerSupervisor supervisor;
    supervisor.set_policy({ 0, 0 });
    QSignalSpy due(&supervisor, &WorkerSupervisor::attempt_due);
    supervisor.first_attempt();
    supervisor.schedule_attempt();
    // Not from inside the call: the owner finishes what it was doing first.
    QCOMPARE(due.count(), 0);
    QVERIFY(due.wait(30000));
    QCOMPARE(due.count(), 1);
    QVERIFY(!supervisor.attempt_pending());
}

QTEST_GUILESS_MAIN(TestWorkerSupervisor)
#include "test_worker_supervisor.moc"
