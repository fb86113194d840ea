#include "core/link/bluetooth_engine.h"

#include <QEventLoop>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QTimer>

#include <algorithm>
#include <stdexcept>
#include <utility>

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
    stop();
    wait();
}

bool SerialManager::send_data(const QByteArray &data)
{
    {
        QMutexLocker lock(&_queue_mutex);
        _send_queue.push_back(data);
    }
    _post(&SerialManager::_write_next);
    return true;
}

bool SerialManager::send_data(const QString &data)
{
    return send_data(data.toUtf8());
}

void SerialManager::stop()
{
    is_running = false;
    _post(&SerialManager::_quit_loop);
    if (QThread::currentThread() != this)
        wait(1000);
}

void SerialManager::_post(void (SerialManager::*call)())
{
    QMutexLocker lock(&_queue_mutex);
    if (_loop_context)
        QMetaObject::invokeMethod(
            _loop_context, [this, call] { (this->*call)(); }, Qt::QueuedConnection);
}

bool SerialManager::_take_next(QByteArray &item)
{
    QMutexLocker lock(&_queue_mutex);
    if (_send_queue.empty())
        return false;
    item = std::move(_send_queue.front());
    _send_queue.pop_front();
    return true;
}

// Worker thread. One item per write; the next waits until the pause has passed and the port has taken
// the whole item, so that a stalled link holds the queue rather than piling bytes into the port.
void SerialManager::_write_next()
{
    if (_failed || !_loop || _writing || _pace->isActive() || serial->bytesToWrite() > 0)
        return;
    QByteArray item;
    while (_take_next(item)) {
        if (item.isEmpty())
            continue;
        if (_write_observer)
            _write_observer(item, std::chrono::steady_clock::now());
        // Handing the bytes over may report them written and re-enter here at once: held off meanwhile.
        _writing = true;
        const bool written = serial->write(item) == item.size() && serial->flush();
        _writing = false;
        if (!written && serial->error() != QSerialPort::NoError) {
            _fail();
            return;
        }
        // The pause counts from when the bytes went to the system, however late this thread got here.
        _pace->start();
        return;
    }
}

void SerialManager::_fail()
{
    if (std::exchange(_failed, true))
        return;
    // The same words for a failed read and a failed write.
    emit error_occurred(QStringLiteral("串口读取错误: ") + serial->errorString());
    _loop->quit();
}

void SerialManager::_quit_loop()
{
    if (_loop)
        _loop->quit();
}

void SerialManager::_run_loop()
{
    QEventLoop loop;
    QObject context;
    QTimer pace;
    pace.setSingleShot(true);
    pace.setTimerType(Qt::PreciseTimer);
    pace.setInterval(write_pause_ms);
    _loop = &loop;
    _pace = &pace;
    _failed = false;

    connect(&pace, &QTimer::timeout, &context, [this] { _write_next(); });
    connect(serial, &QSerialPort::bytesWritten, &context, [this] {
        if (serial->bytesToWrite() == 0)
            _write_next();
    });
    connect(serial, &QSerialPort::readyRead, &context, [this] {
        const QByteArray chunk = serial->readAll();
        if (!chunk.isEmpty())
            emit data_received(chunk);
    });
    connect(serial, &QSerialPort::errorOccurred, &context, [this](QSerialPort::SerialPortError error) {
        if (error != QSerialPort::NoError && error != QSerialPort::TimeoutError)
            _fail();
    });

    {
        QMutexLocker lock(&_queue_mutex);
        _loop_context = &context;
    }
    // A stop that came before the context was known found nothing to post to: the flag tells.
    if (is_running) {
        _write_next();
        loop.exec();
    }
    {
        QMutexLocker lock(&_queue_mutex);
        _loop_context = nullptr;
    }
    _loop = nullptr;
    _pace = nullptr;
}

void SerialManager::run()
{
    if (is_running) {
        QSerialPort port_device;
        serial = &port_device;
        try {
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
    is_running = false;
    emit connection_status(false, QStringLiteral("连接已断开"));
}

QVector<PortInfo> SerialManager::list_ports()
{
    QVector<PortInfo> ports;
    const auto available = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : available) {
#ifdef Q_OS_WIN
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
    return candidates.isEmpty() ? ports : candidates;
}

bool SerialManager::check_port_exists(const QString &port_name)
{
    const QVector<PortInfo> ports = list_ports();
    return std::any_of(
        ports.begin(), ports.end(), [&](const PortInfo &info) { return info.device == port_name; });
}
