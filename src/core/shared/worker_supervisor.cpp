/*
 * Keeps one current worker at a time. adopt retires the previous one, and each retirement bumps a
 * generation counter, so reports and finished handlers connected for an older worker are dropped.
 * A single-shot timer paces reconnect attempts by emitting attempt_due.
 */
#include "core/shared/worker_supervisor.h"

#include "core/shared/workers.h"

#include <QTimer>

void SupervisedWorker::stop()
{
    request_stop();
    // Waiting from the worker's own thread would wait on itself, so from there it only requests
    // the stop.
    if (QThread::currentThread() != this)
        wait(stop_wait_ms);
}

WorkerSupervisor::WorkerSupervisor(QObject *parent)
    : QObject(parent)
    , _attempt_timer(new QTimer(this))
{
    _attempt_timer->setSingleShot(true);
    connect(_attempt_timer, &QTimer::timeout, this, &WorkerSupervisor::attempt_due);
}

WorkerSupervisor::~WorkerSupervisor()
{
    // Cleared first so the owner's let-go hook never runs while that owner is being torn down.
    _let_go = nullptr;
    retire();
}

bool WorkerSupervisor::is_running() const
{
    return _worker && _worker->isRunning();
}

void WorkerSupervisor::adopt(SupervisedWorker *worker)
{
    retire();
    _worker = worker;
}

void WorkerSupervisor::on_finished(std::function<void()> handler)
{
    const quint64 generation = _generation;
    // The generation captured here stops matching once retire() bumps it, so a late finished
    // signal of a let-go worker is ignored.
    connect(_worker, &QThread::finished, this, [this, generation, handler = std::move(handler)] {
        if (generation == _generation)
            handler();
    });
}

void WorkerSupervisor::start()
{
    if (_worker)
        _worker->start();
}

void WorkerSupervisor::retire()
{
    if (!_worker)
        return;
    SupervisedWorker *worker = std::exchange(_worker, nullptr);
    // Bumped before the stop request, so anything the old worker emits from now on fails the
    // generation check.
    ++_generation;
    worker->request_stop();
    if (_let_go)
        _let_go(worker);
    retire_worker(worker);
}

void WorkerSupervisor::stop_and_wait()
{
    if (_worker)
        _worker->stop();
}

void WorkerSupervisor::schedule_attempt()
{
    const int pause = _policy.pause_ms(_attempt);
    _attempt_timer->start(pause);
    emit attempt_scheduled(_attempt, pause);
}

void WorkerSupervisor::attempt_now()
{
    _attempt_timer->stop();
    emit attempt_due();
}

void WorkerSupervisor::reset_attempts()
{
    _attempt_timer->stop();
    _attempt = 0;
}

bool WorkerSupervisor::attempt_pending() const
{
    return _attempt_timer->isActive();
}
