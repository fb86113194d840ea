/*
 * Runs the serial link worker. run() opens the port as 8 data bits, no parity, one stop bit and no
 * flow control, then _run_loop writes at most one queued item per pass, forwards whatever bytes
 * have arrived and sleeps 10 ms. send_data may be called from any thread: it only appends to a
 * deque under _queue_mutex, and _take_next drains that deque on the worker thread, so serial is
 * used only inside run. is_running is the shared stop flag, checked at the top of each pass and
 * during stalled writes. The static helpers list ports and pick the Q318/SPP ones without opening
 * anything.
 */
#include "core/bluetooth_engine.h"

#include <QSerialPort>
#include <QSerialPortInfo>

#include <algorithm>
#include <stdexcept>

namespace {

// Pass pacing: one queued item at most per pass, then this pause.
constexpr unsigned long pass_pause_ms = 10;
// Slice of a pending write, so that a stalled link still notices a stop request.
constexpr int write_slice_ms = 10;

// Time-outs are not failures: a zero-length waitForReadyRead or a 10 ms write slice with nothing
// moved reports TimeoutError, so only other errors end the link.
bool _port_failed(const QSerialPort &serial)
{
    const auto error = serial.error();
    return error != QSerialPort::NoError && error != QSerialPort::TimeoutError;
}

} // namespace

SerialManager::SerialManager(const QString &port_, int baudrate_, double timeout_, QObject *parent)
    : QThread(parent)
    , port(port_)
    , baudrate(baudrate_)
    , timeout(timeout_)
{
}

SerialManager::~SerialManager()
{
    // Owners hand a worker that may still run to a deleter on finished(); this only guards misuse.
    is_running = false;
    // Unlike stop(), this wait has no bound, because run() uses members of this object until it
    // returns.
    wait();
}

bool SerialManager::send_data(const QByteArray &data)
{
    QMutexLocker lock(&_queue_mutex);
    // Empty items are queued too; the loop drops them without writing.
    _send_queue.push_back(data);
    return true;
}

bool SerialManager::send_data(const QString &data)
{
    return send_data(data.toUtf8());
}

void SerialManager::stop()
{
    is_running = false;
    // A stalled write checks is_running after every 10 ms slice, so the loop normally ends well
    // inside this bound; if it does not, stop returns anyway.
    wait(1000);
}

bool SerialManager::_take_next(QByteArray &item)
{
    QMutexLocker lock(&_queue_mutex);
    if (_send_queue.empty())
        return false;
    // Moved out under the lock, so the write that follows runs without holding it and senders
    // never wait on the port.
    item = std::move(_send_queue.front());
    _send_queue.pop_front();
    return true;
}

bool SerialManager::_write_whole(const QByteArray &item)
{
    // A short write counts as failure, as does any non-timeout error while the rest drains in 10
    // ms slices.
    if (serial->write(item) != item.size())
        return false;
    while (serial->bytesToWrite() > 0) {
        if (serial->waitForBytesWritten(write_slice_ms))
            continue;
        if (_port_failed(*serial))
            return false;
        serial->clearError();
        // No write time-out, but a stop request ends the wait.
        if (!is_running)
            return true;
    }
    return true;
}

void SerialManager::_run_loop()
{
    while (is_running && serial->isOpen()) {
        QByteArray item;
        // One item per pass, so queued commands go out at most one per pass of about 10 ms plus
        // read time. A failed write reports and returns; run() then closes the port and announces
        // the disconnect.
        if (_take_next(item) && !item.isEmpty() && !_write_whole(item)) {
            emit error_occurred(QStringLiteral("串口读取错误: ") + serial->errorString());
            return;
        }

        // Without an event loop in this thread, this is what moves waiting bytes into the port's buffer.
        serial->waitForReadyRead(0);
        if (_port_failed(*serial)) {
            emit error_occurred(QStringLiteral("串口读取错误: ") + serial->errorString());
            return;
        }
        serial->clearError();

        // Everything that arrived since the last pass is forwarded as one chunk, with no framing.
        const qint64 waiting = serial->bytesAvailable();
        if (waiting > 0) {
            const QByteArray chunk = serial->read(waiting);
            if (!chunk.isEmpty())
                emit data_received(chunk);
        }
        msleep(pass_pause_ms);
    }
}

void SerialManager::run()
{
    // is_running starts true, so this is false only when stop() came before start(); nothing is
    // opened then and only the final disconnect is reported.
    if (is_running) {
        QSerialPort port_device;
        // serial points at this stack object only while run is inside this block and is reset to
        // null before the object is destroyed.
        serial = &port_device;
        try {
            // Thrown before opening so that a bad rate goes through the same catch as any other
            // exception and reaches error_occurred.
            if (baudrate <= 0)
                throw std::invalid_argument(QStringLiteral("无效的波特率: %1").arg(baudrate).toStdString());
            port_device.setPortName(port);
            port_device.setBaudRate(baudrate);
            port_device.setDataBits(QSerialPort::Data8);
            port_device.setParity(QSerialPort::NoParity);
            port_device.setStopBits(QSerialPort::OneStop);
            port_device.setFlowControl(QSerialPort::NoFlowControl);
            if (port_device.open(QIODevice::ReadWrite)) {
                emit connection_status(true, QStringLiteral("已连接到 ") + port);
                _run_loop();
            } else {
                const QString description = port_device.errorString();
                emit connection_status(false, QStringLiteral("连接失败: ") + description);
                emit error_occurred(description);
            }
        } catch (const std::exception &e) {
            emit error_occurred(QStringLiteral("未知错误: ") + QString::fromUtf8(e.what()));
        }
        if (port_device.isOpen())
            port_device.close();
        serial = nullptr;
    }
    // Reached on every path, so each run ends with one disconnected status, even after a failed
    // open that already sent its own.
    is_running = false;
    emit connection_status(false, QStringLiteral("连接已断开"));
}

QVector<PortInfo> SerialManager::list_ports()
{
    QVector<PortInfo> ports;
    const auto available = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : available) {
#ifdef Q_OS_WIN
        // On Windows the short port name is the device; elsewhere it is the full system path, such
        // as a /dev entry.
        const QString device = info.portName();
#else
        const QString device = info.systemLocation();
#endif
        ports.append({ device, info.description() });
    }
    return ports;
}

QVector<PortInfo> SerialManager::list_q318_ports()
{
    return _preferred_ports(list_ports());
}

QVector<PortInfo> SerialManager::_preferred_ports(const QVector<PortInfo> &ports)
{
    QVector<PortInfo> candidates;
    for (const PortInfo &info : ports) {
        const QString description = info.description.toUpper();
        if (description.contains(QLatin1String("Q318")) || description.contains(QLatin1String("SPP")))
            candidates.append(info);
    }
    // For descriptions "Q318 link" and "USB" only the first is returned; for "USB" alone the whole
    // list is.
    return candidates.isEmpty() ? ports : candidates;
}

bool SerialManager::check_port_exists(const QString &port_name)
{
    const QVector<PortInfo> ports = list_ports();
    // Matches only the device strings list_ports builds, so port_name must be in the same platform
    // form.
    return std::any_of(
        ports.begin(), ports.end(), [&](const PortInfo &info) { return info.device == port_name; });
}
