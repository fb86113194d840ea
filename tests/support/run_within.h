// Running a step that must stay shorter than a timer of the code under test.
#pragma once

#include <QElapsedTimer>

#include <functional>

// Some checks hold only while a step stays shorter than a timer of the code under test: a tap shorter than
// the take-off hold sends nothing. The wall time measured around the step bounds what the code can have
// seen of it. A busy machine can stretch the step past the timer, and then the code was right to act: the
// step is undone and tried again. True once a step ran within limit_ms.
inline bool run_within(int limit_ms, const std::function<void()> &step, const std::function<void()> &undo)
{
    for (int tries = 0; tries < 20; ++tries) {
        QElapsedTimer elapsed;
        elapsed.start();
        step();
        if (elapsed.nsecsElapsed() < qint64(limit_ms) * 1000000)
            return true;
        undo();
    }
    return false;
}
