/*
 * Implements the serial transport's device hooks: it opens a QSerialPort with 8N1 framing and no
 * flow control, closes it, reports port errors and writes items. Static helpers list the system's
 * serial ports and put first those whose description names the aircraft's adapter. The port object
 * exists only from _open_device to _close_device, and the other hooks dereference it.
 */
#include "core/link/bluetooth_engine.h"

#include <QFileInfo>
#include <QSerialPort>
#include <QSerialPortInfo>

#include <algorithm>
#include <iterator>
#include <stdexcept>

namespace {

// The aircraft's Bluetooth adapter calls itself Q318 or offers the serial port profile (SPP).
bool _names_the_adapter(const PortInfo &info)
{
    const QString description = info.description.toUpper();
    return description.contains(QLatin1String("Q318")) || description.contains(QLatin1String("SPP"));
}

} // namespace

SerialManager::SerialManager(const QString &port_, int baudrate_, double timeout_, QObject *parent)
    : LinkTransport(port_, parent)
    , baudrate(baudrate_)
    , timeout(timeout_)
{
}

SerialManager::~SerialManager()
{
    // The run uses this object's port: it must be over before the port goes.
    stop();
    // The thread is stopped and waited for before the members, including the port, are destroyed.
    wait();
}

QIODevice *SerialManager::_open_device(QString &failure)
{
    // A non-positive baud rate throws instead of returning a failure text.
    if (baudrate <= 0)
        throw std::invalid_argument(QStringLiteral("无效的波特率: %1").arg(baudrate).toStdString());
    serial = std::make_unique<QSerialPort>();
    serial->setPortName(port);
    serial->setBaudRate(baudrate);
    serial->setDataBits(QSerialPort::Data8);
    serial->setParity(QSerialPort::NoParity);
    serial->setStopBits(QSerialPort::OneStop);
    serial->setFlowControl(QSerialPort::NoFlowControl);
    if (serial->open(QIODevice::ReadWrite))
        return serial.get();
    // On failure, the port's error text goes back through `failure` and nullptr signals it.
    failure = serial->errorString();
    return nullptr;
}

void SerialManager::_close_device()
{
    if (serial && serial->isOpen())
        serial->close();
    serial.reset();
}

void SerialManager::_watch_failures(QObject *context)
{
    connect(serial.get(), &QSerialPort::errorOccurred, context, [this](QSerialPort::SerialPortError error) {
        // Timeouts are not treated as failures; any other port error ends the link through _fail.
        // The context object decides where the slot runs and how long the connection lasts.
        if (error != QSerialPort::NoError && error != QSerialPort::TimeoutError)
            _fail();
    });
}

QString SerialManager::_failure_text() const
{
    return QStringLiteral("串口读取错误: ") + serial->errorString();
}

bool SerialManager::_write_item(const QByteArray &item)
{
    const bool written = serial->write(item) == item.size() && serial->flush();
    // A short write or a failed flush still counts as written while the port reports no error;
    // only a port error returns false.
    return written || serial->error() == QSerialPort::NoError;
}

QVector<PortInfo> SerialManager::list_ports()
{
    QVector<PortInfo> ports;
    const auto available = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : available) {
#ifdef Q_OS_WIN
        // Windows gives COM names and other systems give device paths, which port_present tells
        // apart by a '/'.
        const QString device = info.portName();
#else
        const QString device = info.systemLocation();
#endif
        ports.append({ device, info.description() });
    }
    return ports;
}

QVector<SerialManager::PortChoice> SerialManager::ranked_ports()
{
    return _rank_ports(list_ports());
}

QVector<SerialManager::PortChoice> SerialManager::_rank_ports(const QVector<PortInfo> &ports)
{
    QVector<PortChoice> choices;
    // Two passes, matching ports first, each in system order; a port either matches or not, so
    // each appears exactly once.
    for (const bool recommended : { true, false }) {
        for (const PortInfo &port : ports) {
            if (_names_the_adapter(port) == recommended)
                choices.append({ port, recommended });
        }
    }
    return choices;
}

QVector<PortInfo> SerialManager::list_q318_ports()
{
    return _preferred_ports(list_ports());
}

QVector<PortInfo> SerialManager::_preferred_ports(const QVector<PortInfo> &ports)
{
    QVector<PortInfo> candidates;
    std::copy_if(ports.begin(), ports.end(), std::back_inserter(candidates), _names_the_adapter);
    return candidates.isEmpty() ? ports : candidates;
}

bool SerialManager::check_port_exists(const QString &port_name)
{
    const QVector<PortInfo> ports = list_ports();
    return std::any_of(
        ports.begin(), ports.end(), [&](const PortInfo &info) { return info.device == port_name; });
}

bool SerialManager::port_present(const QString &port_name)
{
    // A name without '/' cannot be checked on the file system, so it counts as present.
    if (!port_name.contains(QLatin1Char('/')))
        return true;
    return QFileInfo::exists(port_name);
}
