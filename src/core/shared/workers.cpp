#include "core/shared/workers.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QSet>
#include <QThread>

namespace {

// Retired workers whose threads may still run; touched by the GUI thread only.
QSet<QThread *> &_retired()
{
    static QSet<QThread *> workers;
    return workers;
}

} // namespace

void retire_worker(QThread *worker)
{
    if (!worker)
        return;
    worker->setParent(nullptr);
    _retired().insert(worker);
    // Connected before the check, so a thread that ends in between is still caught; a second
    // deleteLater on the same object is harmless.
    QObject::connect(worker, &QThread::finished, worker, [worker] {
        _retired().remove(worker);
        worker->deleteLater();
    });
    if (!worker->isRunning()) {
        _retired().remove(worker);
        worker->deleteLater();
    }
}

bool wait_for_retired_workers(int timeout_ms)
{
    QDeadlineTimer deadline(timeout_ms);
    for (QThread *worker : qAsConst(_retired())) {
        if (!worker->wait(deadline))
            return false;
    }
    return true;
}

QStringList running_retired_workers()
{
    QStringList names;
    for (const QThread *worker : qAsConst(_retired())) {
        if (worker->isRunning())
            names << QString::fromLatin1(worker->metaObject()->className());
    }
    names.sort();
    return names;
}
