// Network transports of the flight link, for Wi-Fi serial bridges (an ESP8266/ESP32 module in transparent
// mode carries the same frames over TCP or UDP) and for simulators.
#pragma once

#include "core/link/link_address.h"
#include "core/link/link_transport.h"

#include <QHostAddress>

#include <memory>

class QTcpSocket;
class QUdpSocket;

// A TCP client: connects to the bridge and moves bytes over the connection. The peer closing it ends the
// link, as a serial port's hang-up does.
class TcpTransport : public LinkTransport
{
    Q_OBJECT

public:
    TcpTransport(const LinkAddress &address, int connect_timeout_ms, QObject *parent = nullptr);
    ~TcpTransport() override;

protected:
    QIODevice *_open_device(QString &failure) override;
    void _close_device() override;
    void _watch_failures(QObject *context) override;
    QString _failure_text() const override;
    bool _write_item(const QByteArray &item) override;

private:
    const LinkAddress _address;
    const int _connect_timeout_ms;
    std::unique_ptr<QTcpSocket> _socket;
};

// UDP: each item goes as one datagram to the bridge's address; what the bridge's host sends back to the
// local socket (the port it sends from, or the fixed ?local= port) is received. Datagrams from any other
// host are dropped. UDP has no connection to lose: a silent bridge shows as stale telemetry.
class UdpTransport : public LinkTransport
{
    Q_OBJECT

public:
    explicit UdpTransport(const LinkAddress &address, QObject *parent = nullptr);
    ~UdpTransport() override;

    // The local port bound while open, for the tests; 0 before.
    quint16 local_port() const { return _bound_port; }

protected:
    QIODevice *_open_device(QString &failure) override;
    void _close_device() override;
    void _watch_failures(QObject *context) override;
    QString _failure_text() const override;
    QByteArray _read_available() override;
    bool _write_item(const QByteArray &item) override;

private:
    const LinkAddress _address;
    std::unique_ptr<QUdpSocket> _socket;
    QHostAddress _peer;
    std::atomic<quint16> _bound_port { 0 };
};
