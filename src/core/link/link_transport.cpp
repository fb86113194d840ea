#include "core/link/link_transport.h"

#include <QEventLoop>
#include <QIODevice>
#include <QTimer>

#include <stdexcept>

LinkTransport::LinkTransport(const QString &port_, QObject *parent)
    : LinkSource(port_, parent)
{
}

LinkTransport::~LinkTransport()
{
    // Owners hand a worker that may still run to a deleter on finished(); this only guards misuse. A
    // transport's own destructor has run by now, so its thread must already be over (see stop()).
    stop();
    wait();
}

bool LinkTransport::send_data(const QByteArray &data)
{
    {
        QMutexLocker lock(&_queue_mutex);
        _send_queue.push_back(data);
    }
    _post(&LinkTransport::_write_next);
    return true;
}

bool LinkTransport::send_data(const QString &data)
{
    return send_data(data.toUtf8());
}

void LinkTransport::request_stop()
{
    LinkSource::request_stop();
    _post(&LinkTransport::_quit_loop);
}

void LinkTransport::_post(void (LinkTransport::*call)())
{
    QMutexLocker lock(&_queue_mutex);
    if (_loop_context)
        QMetaObject::invokeMethod(
            _loop_context, [this, call] { (this->*call)(); }, Qt::QueuedConnection);
}

bool LinkTransport::_take_next(QByteArray &item)
{
    QMutexLocker lock(&_queue_mutex);
    if (_send_queue.empty())
        return false;
    item = std::move(_send_queue.front());
    _send_queue.pop_front();
    return true;
}

QByteArray LinkTransport::_read_available()
{
    return _device->readAll();
}

// Worker thread. One item per write; the next waits until the pause has passed and the device has taken
// the whole item, so that a stalled link holds the queue rather than piling bytes into the device.
void LinkTransport::_write_next()
{
    if (_failed || !_loop || _writing || _pace->isActive() || _device->bytesToWrite() > 0)
        return;
    QByteArray item;
    while (_take_next(item)) {
        if (item.isEmpty())
            continue;
        if (_write_observer)
            _write_observer(item, std::chrono::steady_clock::now());
        // Handing the bytes over may report them written and re-enter here at once: held off meanwhile.
        _writing = true;
        const bool written = _write_item(item);
        _writing = false;
        if (!written) {
            _fail();
            return;
        }
        // The pause counts from when the bytes went to the system, however late this thread got here.
        _pace->start();
        return;
    }
}

void LinkTransport::_fail()
{
    if (!_loop || std::exchange(_failed, true))
        return;
    // The same words for a failed read and a failed write.
    emit error_occurred(_failure_text());
    _loop->quit();
}

void LinkTransport::_quit_loop()
{
    if (_loop)
        _loop->quit();
}

void LinkTransport::_run_loop(QIODevice *device)
{
    QEventLoop loop;
    QObject context;
    QTimer pace;
    pace.setSingleShot(true);
    pace.setTimerType(Qt::PreciseTimer);
    pace.setInterval(write_pause_ms);
    _device = device;
    _loop = &loop;
    _pace = &pace;
    _failed = false;

    connect(&pace, &QTimer::timeout, &context, [this] { _write_next(); });
    connect(device, &QIODevice::bytesWritten, &context, [this] {
        if (_device->bytesToWrite() == 0)
            _write_next();
    });
    connect(device, &QIODevice::readyRead, &context, [this] {
        const QByteArray chunk = _read_available();
        if (!chunk.isEmpty())
            emit data_received(chunk);
    });
    _watch_failures(&context);

    {
        QMutexLocker lock(&_queue_mutex);
        _loop_context = &context;
    }
    // A stop that came before the context was known found nothing to post to: the flag tells.
    if (is_running) {
        _write_next();
        // Bytes that came with the opening are not announced again.
        if (device->bytesAvailable() > 0) {
            const QByteArray chunk = _read_available();
            if (!chunk.isEmpty())
                emit data_received(chunk);
        }
        loop.exec();
    }
    {
        QMutexLocker lock(&_queue_mutex);
        _loop_context = nullptr;
    }
    _loop = nullptr;
    _pace = nullptr;
    _device = nullptr;
}

void LinkTransport::run()
{
    if (is_running) {
        try {
            QString failure;
            if (QIODevice *device = _open_device(failure)) {
                emit connection_status(true, QStringLiteral("已连接到 ") + port);
                _run_loop(device);
            } else {
                emit connection_status(false, QStringLiteral("连接失败: ") + failure);
                emit error_occurred(failure);
            }
        } catch (const std::exception &e) {
            emit error_occurred(QStringLiteral("未知错误: ") + QString::fromUtf8(e.what()));
        }
        _close_device();
    }
    is_running = false;
    emit connection_status(false, QStringLiteral("连接已断开"));
}
