// The life of an owner's one worker thread at a time: start it, hear only the current worker's reports,
// stop it with a bounded wait or let go of it at once, and time the attempts that follow a loss. Written
// once for every owner that reconnects (the flight link, the video stream).
#pragma once

#include "core/shared/reconnect_policy.h"

#include <QObject>
#include <QThread>

#include <functional>
#include <utility>

class QTimer;

// A worker thread that a WorkerSupervisor can end: asked to at once, or asked and waited for, bounded.
class SupervisedWorker : public QThread
{
    Q_OBJECT

public:
    using QThread::QThread;

    // The longest a stop waits for the thread.
    static constexpr int stop_wait_ms = 1000;

    // Asks the loop to end and returns at once; the owner retires the worker. Safe before start: the run
    // then opens nothing.
    virtual void request_stop() = 0;
    // The same, then waits for the loop at most stop_wait_ms (never from the worker's own thread).
    void stop();
};

class WorkerSupervisor : public QObject
{
    Q_OBJECT

public:
    explicit WorkerSupervisor(QObject *parent = nullptr);
    // Lets go of the worker, without the let-go hook: its owner is being torn down.
    ~WorkerSupervisor() override;

    // The current worker, or null.
    SupervisedWorker *worker() const { return _worker; }
    // A current worker exists and its thread runs.
    bool is_running() const;

    // Lets go of the current worker and takes `worker` (not started) in its place. Connect its reports with
    // report() and on_finished(), then start().
    void adopt(SupervisedWorker *worker);
    // `handler` gets the current worker's `signal` (queued into this thread) only while that worker is
    // still the current one: reports of a worker that has been let go may still be on their way.
    template <typename Sender, typename... Args, typename Handler>
    void report(void (Sender::*signal)(Args...), Handler handler)
    {
        const quint64 generation = _generation;
        connect(static_cast<Sender *>(_worker), signal, this, [this, generation, handler](Args... args) {
            if (generation == _generation)
                handler(args...);
        });
    }
    // The same for the end of the current worker's thread.
    void on_finished(std::function<void()> handler);
    void start();

    // Asks the worker to end and lets go of it at once: the GUI thread never waits for a worker, since a
    // device stalled on a dead link would freeze the display. A worker that still runs ends by itself
    // (retire_worker deletes it then) and nothing it reports afterwards reaches anyone.
    void retire();
    // At exit: asks the worker to end and waits for it at most SupervisedWorker::stop_wait_ms.
    void stop_and_wait();
    // Called with each worker as it is let go, before it is retired (what the owner takes back from it).
    void set_let_go(std::function<void(SupervisedWorker *)> hook) { _let_go = std::move(hook); }

    // Attempts after a loss, numbered from 1; 0 outside them.
    void set_policy(const ReconnectPolicy &policy) { _policy = policy; }
    const ReconnectPolicy &policy() const { return _policy; }
    int attempt() const { return _attempt; }
    // The first attempt after a loss, and each one after an attempt that failed.
    void first_attempt() { _attempt = 1; }
    void next_attempt() { ++_attempt; }
    // Emits attempt_due after the policy's pause for the attempt under way.
    void schedule_attempt();
    // Emits attempt_due now, instead of at the end of a pause under way.
    void attempt_now();
    // No attempt under way or due.
    void reset_attempts();
    bool attempt_pending() const;

signals:
    // An attempt was scheduled: its number and its pause.
    void attempt_scheduled(int attempt, int pause_ms);
    // Time to start the next attempt's worker.
    void attempt_due();

private:
    SupervisedWorker *_worker = nullptr;
    // Each worker's reports carry the generation it was adopted with; others' are dropped.
    quint64 _generation = 0;
    std::function<void(SupervisedWorker *)> _let_go;
    ReconnectPolicy _policy;
    int _attempt = 0;
    QTimer *_attempt_timer = nullptr;
};
