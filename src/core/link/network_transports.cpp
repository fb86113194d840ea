#include "core/link/network_transports.h"

#include <QHostInfo>
#include <QNetworkDatagram>
#include <QTcpSocket>
#include <QUdpSocket>

namespace {

// What an error from the socket layer means for the link: the peer going away or the network failing
// ends it; a refused datagram only means nobody listens yet, which the staleness shows.
bool ends_the_link(QAbstractSocket::SocketError error, bool datagrams)
{
    if (datagrams)
        return error != QAbstractSocket::ConnectionRefusedError && error != QAbstractSocket::TemporaryError;
    return error != QAbstractSocket::TemporaryError;
}

} // namespace

TcpTransport::TcpTransport(const LinkAddress &address, int connect_timeout_ms, QObject *parent)
    : LinkTransport(address.text, parent)
    , _address(address)
    , _connect_timeout_ms(connect_timeout_ms)
{
}

TcpTransport::~TcpTransport()
{
    // The run uses this object's socket: it must be over before the socket goes.
    stop();
    wait();
}

QIODevice *TcpTransport::_open_device(QString &failure)
{
    _socket = std::make_unique<QTcpSocket>();
    _socket->connectToHost(_address.host, _address.port);
    if (!_socket->waitForConnected(_connect_timeout_ms)) {
        failure = _socket->errorString();
        return nullptr;
    }
    // Commands are a few bytes each and must leave at once.
    _socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    return _socket.get();
}

void TcpTransport::_close_device()
{
    if (_socket)
        _socket->abort();
    _socket.reset();
}

void TcpTransport::_watch_failures(QObject *context)
{
    connect(
        _socket.get(), &QAbstractSocket::errorOccurred, context, [this](QAbstractSocket::SocketError error) {
            if (ends_the_link(error, false))
                _fail();
        });
    connect(_socket.get(), &QAbstractSocket::disconnected, context, [this] { _fail(); });
}

QString TcpTransport::_failure_text() const
{
    return QStringLiteral("网络连接错误: ") + _socket->errorString();
}

bool TcpTransport::_write_item(const QByteArray &item)
{
    if (_socket->state() != QAbstractSocket::ConnectedState || _socket->write(item) != item.size())
        return false;
    _socket->flush();
    return true;
}

UdpTransport::UdpTransport(const LinkAddress &address, QObject *parent)
    : LinkTransport(address.text, parent)
    , _address(address)
{
}

UdpTransport::~UdpTransport()
{
    stop();
    wait();
}

QIODevice *UdpTransport::_open_device(QString &failure)
{
    _peer = QHostAddress(_address.host);
    if (_peer.isNull()) {
        const QHostInfo info = QHostInfo::fromName(_address.host);
        if (info.addresses().isEmpty()) {
            failure = info.errorString();
            return nullptr;
        }
        // A bridge or simulator answering on IPv4 is the common case: prefer an IPv4 address.
        _peer = info.addresses().front();
        for (const QHostAddress &candidate : info.addresses()) {
            if (candidate.protocol() == QAbstractSocket::IPv4Protocol) {
                _peer = candidate;
                break;
            }
        }
    }
    _socket = std::make_unique<QUdpSocket>();
    const QHostAddress any
        = _peer.protocol() == QAbstractSocket::IPv6Protocol ? QHostAddress::AnyIPv6 : QHostAddress::AnyIPv4;
    if (!_socket->bind(any, _address.local_port)) {
        failure = _socket->errorString();
        return nullptr;
    }
    _bound_port = _socket->localPort();
    return _socket.get();
}

void UdpTransport::_close_device()
{
    if (_socket)
        _socket->close();
    _socket.reset();
    _bound_port = 0;
}

void UdpTransport::_watch_failures(QObject *context)
{
    connect(
        _socket.get(), &QAbstractSocket::errorOccurred, context, [this](QAbstractSocket::SocketError error) {
            if (ends_the_link(error, true))
                _fail();
        });
}

QString UdpTransport::_failure_text() const
{
    return QStringLiteral("网络连接错误: ") + _socket->errorString();
}

QByteArray UdpTransport::_read_available()
{
    QByteArray data;
    while (_socket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = _socket->receiveDatagram();
        // Only the bridge's host feeds the telemetry; anyone else on the network is not the aircraft.
        if (datagram.isValid() && datagram.senderAddress().isEqual(_peer, QHostAddress::TolerantConversion))
            data += datagram.data();
    }
    return data;
}

bool UdpTransport::_write_item(const QByteArray &item)
{
    const qint64 sent = _socket->writeDatagram(item, _peer, _address.port);
    return sent == item.size() || !ends_the_link(_socket->error(), true);
}
