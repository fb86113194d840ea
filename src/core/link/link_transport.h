// What every flight link transport is: the link source that also sends. It opens its device in its own
// thread and runs an event loop there that reports received bytes as they arrive and writes queued items at
// once, one item per write and at least 10 ms apart (the firmware's pace). It moves bytes and knows nothing
// of the protocol. Each transport (a serial port, a TCP or UDP socket) adds only how its device is opened,
// read and written.
#pragma once

#include "core/link/link_source.h"

#include <QByteArray>
#include <QMutex>
#include <QString>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <utility>

class QEventLoop;
class QIODevice;
class QTimer;

class LinkTransport : public LinkSource
{
    Q_OBJECT

public:
    explicit LinkTransport(const QString &port, QObject *parent = nullptr);
    ~LinkTransport() override;

    // Queues bytes (text is sent as UTF-8) and wakes the worker; never blocks, never touches the device.
    bool send_data(const QByteArray &data);
    bool send_data(const QString &data);

    // Also ends the event loop.
    void request_stop() override;

    // The shortest time between the starts of two writes.
    static constexpr int write_pause_ms = 10;

    // Told of each item as the worker hands it to the device, with that moment, in the worker thread: the
    // pacing seen where it is made rather than at the far end, which reads late on a busy machine.
    // Set before start().
    using WriteObserver
        = std::function<void(const QByteArray &item, std::chrono::steady_clock::time_point at)>;
    void _set_write_observer(WriteObserver observer) { _write_observer = std::move(observer); }

protected:
    void run() override;

    // Worker thread. Creates and opens the device; on failure returns null and sets `failure` to the
    // reason the operator reads. May throw std::exception for settings that cannot work.
    virtual QIODevice *_open_device(QString &failure) = 0;
    // Worker thread, after the loop: closes and releases the device.
    virtual void _close_device() = 0;
    // Worker thread: connects the device's own failure signals to _fail() (through `context`).
    virtual void _watch_failures(QObject *context) = 0;
    // The text of a read or write failure, with the device's own reason.
    virtual QString _failure_text() const = 0;
    // Worker thread: what arrived, or nothing.
    virtual QByteArray _read_available();
    // Worker thread: hands one item to the device. False when the device failed.
    virtual bool _write_item(const QByteArray &item) = 0;
    // Reports a failed read or write once and ends the loop.
    void _fail();

private:
    bool _take_next(QByteArray &item);
    void _run_loop(QIODevice *device);
    // Runs `call` in the worker's loop, if the loop is there to run it.
    void _post(void (LinkTransport::*call)());
    void _write_next();
    void _quit_loop();

    QIODevice *_device = nullptr;
    QMutex _queue_mutex;
    std::deque<QByteArray> _send_queue;
    // The worker-side object that posted calls are delivered to; set while the loop may run, under
    // _queue_mutex. The fields after it are touched by the worker thread only.
    QObject *_loop_context = nullptr;
    QEventLoop *_loop = nullptr;
    QTimer *_pace = nullptr;
    bool _failed = false;
    bool _writing = false;
    WriteObserver _write_observer;
};
