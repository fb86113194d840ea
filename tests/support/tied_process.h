// A child process that dies with the test that started it, however the test ends, a crash included: a
// simulator left running keeps ctest's output pipes open, and ctest then waits for it for ever.
#pragma once

#include <QProcess>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>
#endif

class TiedProcess : public QProcess
{
public:
    explicit TiedProcess(QObject *parent = nullptr)
        : QProcess(parent)
    {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
        setChildProcessModifier([parent_pid = _parent_pid] { _die_with(parent_pid); });
#endif
    }

protected:
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    void setupChildProcess() override
    {
        _die_with(_parent_pid);
    }
#endif

private:
    // Runs in the child between fork and exec.
    static void _die_with([[maybe_unused]] qint64 parent_pid)
    {
#ifdef Q_OS_LINUX
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The test may have died before the line above took effect.
        if (::getppid() != parent_pid)
            ::_exit(127);
#endif
    }

#ifdef Q_OS_LINUX
    const qint64 _parent_pid = ::getpid();
#else
    const qint64 _parent_pid = 0;
#endif
};
