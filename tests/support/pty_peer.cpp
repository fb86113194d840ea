/*
 * Opens a pseudo-terminal pair, sets it raw, and works its master side, while the port under test
 * opens the slave path held in device(). write() loops until every byte is taken. read_bytes()
 * polls the master until `count` bytes or the deadline, splitting a chunk that overshoots and
 * keeping the surplus in _kept for the next call, so bytes are handed out in arrival order and
 * never beyond what was asked. drain() and read_exactly() join those reads into one array, and
 * _handed_out totals every byte returned across calls.
 */
#include "pty_peer.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>
#include <utility>

PtyPeer::PtyPeer()
{
    // openpty writes the slave's path here, which becomes device().
    char name[256] = {};
    if (openpty(&_master, &_slave, name, nullptr, nullptr) != 0)
        throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
    // Raw mode on the slave: no echo, line buffering or newline translation, so the bytes the port
    // writes reach the master unchanged.
    termios raw {};
    tcgetattr(_slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(_slave, TCSANOW, &raw);
    _device = QString::fromLocal8Bit(name);
}

PtyPeer::~PtyPeer()
{
    close_master();
    if (_slave >= 0)
        ::close(_slave);
}

void PtyPeer::write(const QByteArray &bytes)
{
    const char *p = bytes.constData();
    qint64 left = bytes.size();
    // A write may take fewer bytes than asked, so the pointer and remaining count advance by what
    // it took; EINTR retries without advancing.
    while (left > 0) {
        const ssize_t n = ::write(_master, p, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw std::runtime_error(std::string("pty write: ") + std::strerror(errno));
        p += n;
        left -= n;
    }
}

QVector<PtyPeer::Read> PtyPeer::read_bytes(int count, int timeout_ms)
{
    QVector<Read> reads;
    int got = 0;
    // Hands out up to what is still wanted and keeps the rest.
    const auto take = [&](Read read) {
        // For example, count 10 with 4 already taken and a chunk of 8: 6 are handed out and 2 are
        // kept with the chunk's arrival time.
        const int wanted = count - got;
        if (read.bytes.size() > wanted) {
            _kept = { read.at, read.bytes.mid(wanted) };
            read.bytes.truncate(wanted);
        }
        got += static_cast<int>(read.bytes.size());
        _handed_out += read.bytes.size();
        reads.append(read);
    };
    // Kept bytes go first so order is preserved; a zero count leaves them kept.
    if (!_kept.bytes.isEmpty() && count > 0)
        take(std::exchange(_kept, Read {}));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (got < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd pfd { _master, POLLIN, 0 };
        // A poll that timed out or failed goes back to the deadline check, which ends the loop
        // once time is up.
        if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char chunk[4096];
        const ssize_t n = ::read(_master, chunk, sizeof chunk);
        // A read of zero bytes or an error ends the read with what was taken so far.
        if (n <= 0)
            break;
        take({ std::chrono::steady_clock::now(), QByteArray(chunk, static_cast<int>(n)) });
    }
    return reads;
}

QByteArray PtyPeer::drain(int timeout_ms)
{
    // A count this large is never reached, so only the timeout ends the drain.
    return read_exactly(1 << 30, timeout_ms);
}

QByteArray PtyPeer::read_exactly(int count, int timeout_ms)
{
    QByteArray all;
    for (const Read &r : read_bytes(count, timeout_ms))
        all += r.bytes;
    return all;
}

void PtyPeer::close_master()
{
    if (_master >= 0)
        ::close(_master);
    // Marked closed so the destructor does not close the descriptor a second time.
    _master = -1;
}
