// The flight link worker: opens the serial port in its own thread and runs an event loop there that
// reports received bytes as they arrive and writes queued commands at once, one item per write and at
// least 10 ms apart (the firmware's pace). It moves bytes and knows nothing of the protocol.
#pragma once

#include <QByteArray>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QVector>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <utility>

class QEventLoop;
class QSerialPort;
class QTimer;

struct PortInfo
{
    QString device;
    QString description;
};

class SerialManager : public QThread
{
    Q_OBJECT

public:
    explicit SerialManager(
        const QString &port, int baudrate = 230400, double timeout = 1.0, QObject *parent = nullptr);
    ~SerialManager() override;

    // Queues bytes (text is sent as UTF-8) and wakes the worker; never blocks, never touches the port.
    bool send_data(const QByteArray &data);
    bool send_data(const QString &data);

    // Asks the loop to end and waits for it at most 1000 ms. Safe before start: the run then opens nothing.
    void stop();

    // The shortest time between the starts of two writes.
    static constexpr int write_pause_ms = 10;

    // Told of each item as the worker hands it to the port, with that moment, in the worker thread: the
    // pacing seen where it is made rather than at the far end, which reads late on a busy machine.
    // Set before start().
    using WriteObserver
        = std::function<void(const QByteArray &item, std::chrono::steady_clock::time_point at)>;
    void _set_write_observer(WriteObserver observer) { _write_observer = std::move(observer); }

    static QVector<PortInfo> list_ports();
    static QVector<PortInfo> list_q318_ports();
    static bool check_port_exists(const QString &port_name);
    // The Q318/SPP ports of the list (description compared upper-cased), or the whole list when none is.
    static QVector<PortInfo> _preferred_ports(const QVector<PortInfo> &ports);

    const QString port;
    const int baudrate;
    const double timeout;

    // Set from construction so that a stop requested before the thread runs is not overwritten.
    std::atomic<bool> is_running { true };

signals:
    void data_received(const QByteArray &data);
    void connection_status(bool connected, const QString &message);
    void error_occurred(const QString &message);

protected:
    void run() override;

private:
    bool _take_next(QByteArray &item);
    void _run_loop();
    // Runs `call` in the worker's loop, if the loop is there to run it.
    void _post(void (SerialManager::*call)());
    void _write_next();
    // Reports a failed read or write once and ends the loop.
    void _fail();
    void _quit_loop();

    QSerialPort *serial = nullptr;
    QMutex _queue_mutex;
    std::deque<QByteArray> _send_queue;
    // The worker-side object that posted calls are delivered to; set while the loop may run, under
    // _queue_mutex. The two fields after it are touched by the worker thread only.
    QObject *_loop_context = nullptr;
    QEventLoop *_loop = nullptr;
    QTimer *_pace = nullptr;
    bool _failed = false;
    bool _writing = false;
    WriteObserver _write_observer;
};
