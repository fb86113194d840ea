// Texts that the core hands to the window to show (a link's error, a worker's state, a job's outcome) travel,
// and are logged, in Chinese as they are written. The window shows them through translated_message(), which
// knows their forms and puts each one, with whatever fills it, into the language chosen for the interface.
#pragma once

#include <QString>

// `message` in the interface language. A known form ("连接失败: %1") is translated with each part that fills
// it translated in turn (a failure nested in a failure); anything else (a path, a tool's own output, Qt's
// error texts) comes back as it is.
QString translated_message(const QString &message);
