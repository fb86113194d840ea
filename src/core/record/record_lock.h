// Whether a flight record is still being written: the writer holds a lock on its open file that readers
// can see without taking one, so a reader never blocks or changes a record in flight.
#pragma once

#include <QString>

class QFile;

// Marks the open file as being written until it is closed. Where the system has no such lock, nothing.
void hold_record_lock(QFile &file);
// True while some writer holds the lock on the file at `path`, in this process or another.
bool record_is_being_written(const QString &path);
