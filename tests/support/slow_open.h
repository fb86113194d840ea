// A device that is slow to open, as a Bluetooth port still paging the aircraft: opening the one path
// chosen here waits before the system call goes on. It replaces the C library's open64 for the whole
// test executable (the serial library calls it), so include it in exactly one source file.
#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <thread>

namespace slow_open {

inline std::mutex mutex;
inline std::string path;
inline int delay_ms = 0;
// How many opens of the slow path have begun: a test waits for this before it acts on the opening.
inline std::atomic<int> entered { 0 };

inline void set(const QString &slow_path, int ms)
{
    std::lock_guard<std::mutex> lock(mutex);
    path = slow_path.toStdString();
    delay_ms = ms;
}

} // namespace slow_open

extern "C" int open64(const char *file, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    using Open = int (*)(const char *, int, ...);
    static const Open real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "open64"));
    int delay = 0;
    {
        std::lock_guard<std::mutex> lock(slow_open::mutex);
        if (!slow_open::path.empty() && slow_open::path == file)
            delay = slow_open::delay_ms;
    }
    if (delay > 0) {
        ++slow_open::entered;
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    }
    return real(file, flags, mode);
}
