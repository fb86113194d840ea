// The flight link worker: opens the serial port in its own thread, writes queued commands one per
// 10 ms pass and reports every received chunk. It moves bytes and knows nothing of the protocol.
#pragma once

#include <QByteArray>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QVector>

#include <atomic>
#include <deque>

class QSerialPort;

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

    // Queues bytes (text is sent as UTF-8) for the worker; never blocks, never touches the port.
    bool send_data(const QByteArray &data);
    bool send_data(const QString &data);

    // Asks the loop to end and waits for it at most 1000 ms. Safe before start: the run then opens nothing.
    void stop();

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
    bool _write_whole(const QByteArray &item);
    void _run_loop();

    QSerialPort *serial = nullptr;
    QMutex _queue_mutex;
    std::deque<QByteArray> _send_queue;
};
