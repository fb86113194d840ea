// Reading the peer while the GUI thread's events run: for senders driven by timers and queued signals
// of the thread that reads (held keys, controller input), which a blocking read would hold still.
#pragma once

#include "core/link/flight_link.h"
#include "pty_peer.h"

#include <QCoreApplication>
#include <QElapsedTimer>

// The first `count` bytes, or fewer when they do not all arrive within timeout_ms.
inline QByteArray read_running(PtyPeer &peer, int count, int timeout_ms = 5000)
{
    QByteArray got;
    QElapsedTimer elapsed;
    elapsed.start();
    while (got.size() < count && elapsed.elapsed() < timeout_ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        for (const PtyPeer::Read &read : peer.read_bytes(count - got.size(), 5))
            got += read.bytes;
    }
    return got;
}

// Everything that arrives within timeout_ms.
inline QByteArray drain_running(PtyPeer &peer, int timeout_ms)
{
    return read_running(peer, 1 << 20, timeout_ms);
}

// Every byte a flight link queued for its port, from the link's own report at the moment it queued them.
// Attached to the link as its child; sent_by() finds or makes it, so call it before anything is sent.
class SentBytes : public QObject
{
public:
    explicit SentBytes(FlightLink &link)
        : QObject(&link)
    {
        connect(&link, &FlightLink::command_sent, this,
            [this](const QString &, const QByteArray &sent) { bytes += sent; });
    }
    QByteArray bytes;
};

inline const SentBytes &sent_by(FlightLink &link)
{
    for (QObject *child : link.children()) {
        if (auto *sent = dynamic_cast<SentBytes *>(child))
            return *sent;
    }
    return *new SentBytes(link);
}

// After a release the station has taken in: what it had queued by then arrives, then nothing more may be
// queued or arrive. Returns what came beyond that, empty when all is well. What counts as sent before the
// release is what the link reported queued by then, not what reached the peer by some time, so a write
// that a busy machine delays is not taken for a command sent after the release.
inline QByteArray settle_running(PtyPeer &peer, FlightLink &link)
{
    const SentBytes &sent = sent_by(link);
    const qint64 queued = sent.bytes.size();
    read_running(peer, int(queued - peer.handed_out()), 10000);
    const QByteArray arrived = drain_running(peer, 400);
    return sent.bytes.size() > queued ? sent.bytes.mid(int(queued)) : arrived;
}
