// The serial flight link: the transport for a serial port (a Bluetooth SPP port or a cable). Opens the port
// in the worker thread with the link's baud rate and eight data bits, no parity, one stop bit.
#pragma once

#include "core/link/link_transport.h"

#include <QVector>

#include <memory>

class QSerialPort;

struct PortInfo
{
    QString device;
    QString description;
};

class SerialManager : public LinkTransport
{
    Q_OBJECT

public:
    explicit SerialManager(
        const QString &port, int baudrate = 230400, double timeout = 1.0, QObject *parent = nullptr);
    ~SerialManager() override;

    static QVector<PortInfo> list_ports();
    static QVector<PortInfo> list_q318_ports();
    struct PortChoice
    {
        PortInfo port;
        bool recommended = false; // its description names the aircraft's adapter (Q318 or SPP)
    };
    // The port box's list: the recommended ports first, then every other port once. A port is recommended
    // only when it matches: when none does, none is.
    static QVector<PortChoice> ranked_ports();
    static QVector<PortChoice> _rank_ports(const QVector<PortInfo> &ports);
    static bool check_port_exists(const QString &port_name);
    // The Q318/SPP ports of the list (description compared upper-cased), or the whole list when none is.
    static QVector<PortInfo> _preferred_ports(const QVector<PortInfo> &ports);
    // Whether the port can be there: a path that exists, or a name that cannot be watched cheaply (a
    // Windows COM name), which waits for its pause.
    static bool port_present(const QString &port_name);

    const int baudrate;
    const double timeout;

protected:
    QIODevice *_open_device(QString &failure) override;
    void _close_device() override;
    void _watch_failures(QObject *context) override;
    QString _failure_text() const override;
    bool _write_item(const QByteArray &item) override;

private:
    std::unique_ptr<QSerialPort> serial;
};
