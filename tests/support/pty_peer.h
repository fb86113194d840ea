// The far end of a real pseudo-terminal, standing in for the flight controller's Bluetooth module.
// The port under test opens device(); the peer reads and writes the master side.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

#include <chrono>

class PtyPeer
{
public:
    PtyPeer();
    ~PtyPeer();
    PtyPeer(const PtyPeer &) = delete;
    PtyPeer &operator=(const PtyPeer &) = delete;

    QString device() const { return _device; }

    void write(const QByteArray &bytes);

    struct Read
    {
        std::chrono::steady_clock::time_point at;
        QByteArray bytes;
    };
    // Reads as bytes arrive, one entry per read() call, until `count` bytes came or `timeout_ms` passed.
    // Never more than `count`: bytes that arrived in the same read() beyond them are kept for the next call.
    QVector<Read> read_bytes(int count, int timeout_ms);
    // Whatever arrives within timeout_ms.
    QByteArray drain(int timeout_ms);
    // The first `count` bytes, or fewer when they do not all arrive within timeout_ms.
    QByteArray read_exactly(int count, int timeout_ms = 5000);

    // Closes the master side, as an adapter that disappears.
    void close_master();

    // How many bytes the reads have handed out so far.
    qint64 handed_out() const { return _handed_out; }

private:
    int _master = -1;
    int _slave = -1;
    QString _device;
    Read _kept; // read from the terminal, not yet handed out
    qint64 _handed_out = 0;
};
