// Captures what this process writes to a file descriptor (stdout or stderr) while the object lives.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QTemporaryFile>

#include <cstdio>
#include <unistd.h>

class CaptureFd
{
public:
    explicit CaptureFd(int fd)
        : _fd(fd)
    {
        _file.open();
        std::fflush(nullptr);
        _saved = ::dup(_fd);
        ::dup2(_file.handle(), _fd);
    }
    ~CaptureFd() { restore(); }

    // Stops capturing and returns everything written meanwhile.
    QByteArray text()
    {
        restore();
        _file.seek(0);
        return _file.readAll();
    }

    // What was written so far; capturing goes on.
    QByteArray so_far()
    {
        std::fflush(nullptr);
        QFile written(_file.fileName());
        written.open(QIODevice::ReadOnly);
        return written.readAll();
    }

private:
    void restore()
    {
        if (_saved < 0)
            return;
        std::fflush(nullptr);
        ::dup2(_saved, _fd);
        ::close(_saved);
        _saved = -1;
    }

    int _fd;
    int _saved = -1;
    QTemporaryFile _file;
};
