#include "core/record/record_lock.h"

#include <QFile>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

#if defined(Q_OS_LINUX) && defined(F_OFD_GETLK)
// Locks that belong to the open file rather than the process: a reader in the writer's own process
// sees them too.
struct flock _whole_file(short type)
{
    struct flock lock
    {
    };
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    return lock;
}
#endif

} // namespace

void hold_record_lock(QFile &file)
{
#if defined(Q_OS_LINUX) && defined(F_OFD_SETLK)
    struct flock lock = _whole_file(F_WRLCK);
    // A file system without locks records all the same; readers then cannot tell it is in flight.
    ::fcntl(file.handle(), F_OFD_SETLK, &lock);
#else
    Q_UNUSED(file);
#endif
}

bool record_is_being_written(const QString &path)
{
#if defined(Q_OS_LINUX) && defined(F_OFD_GETLK)
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Asks whether a read lock could be taken, without taking it.
    struct flock lock = _whole_file(F_RDLCK);
    return ::fcntl(file.handle(), F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
#else
    Q_UNUSED(path);
    return false;
#endif
}
