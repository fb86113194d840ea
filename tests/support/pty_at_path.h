// A pseudo-terminal peer reached through a stable path (a symbolic link), which can vanish and come
// back as a new device at the same path, as a Bluetooth module that drops out of range and returns.
#pragma once

#include "pty_peer.h"

#include <QFile>

#include <cstdio>
#include <memory>

class PtyAtPath
{
public:
    explicit PtyAtPath(const QString &path)
        : path(path)
    {
        come_back();
    }
    ~PtyAtPath() { QFile::remove(path); }

    // The device goes away: its path first, then the terminal itself, so the open port fails.
    void vanish()
    {
        QFile::remove(path);
        peer.reset();
    }

    void come_back()
    {
        peer = std::make_unique<PtyPeer>();
        const QString temporary = path + QStringLiteral(".new");
        QFile::remove(temporary);
        QFile::link(peer->device(), temporary);
        std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData());
    }

    const QString path;
    std::unique_ptr<PtyPeer> peer;
};
