// The data status a window shows for a telemetry source: none yet, receiving at a rate, or interrupted for
// so long (in red). The main window's status bar and a room station's window write it the same way.
#pragma once

#include "core/link/telemetry.h"

class QLabel;

// Writes the status into `label`, touching the label only where its text or look changes (each change
// repaints it).
void show_data_status(QLabel &label, const Telemetry::Health &health);
