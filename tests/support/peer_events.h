// Reading the peer while the GUI thread's events run: for senders driven by timers and queued signals
// of the thread that reads (held keys, controller input), which a blocking read would hold still.
#pragma once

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

// After a release: what was already on its way arrives, then nothing more may.
inline QByteArray settle_running(PtyPeer &peer)
{
    drain_running(peer, 250);
    return drain_running(peer, 400);
}
