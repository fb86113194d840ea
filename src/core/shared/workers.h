// Letting go of worker threads that may still run, and waiting for them at exit.
#pragma once

#include <QStringList>

class QThread;

// Lets go of a worker thread object that may still run: it is deleted once its thread has finished,
// never before, and detached from any parent that might die first.
void retire_worker(QThread *worker);

// At exit: waits up to timeout_ms for retired workers; false when one still runs, and the process
// must then end without running destructors that such a thread may still use.
bool wait_for_retired_workers(int timeout_ms);

// The class names of retired workers whose threads still run, so that an exit that cannot wait for them
// can say which they are.
QStringList running_retired_workers();
