// Reads game controllers through SDL2 in its own thread: hot-plug, the first controller present is used,
// and what its sticks and buttons ask for is reported whenever it changes. SDL is loaded at run time, so
// the station starts without it (and sooner): without the library there is simply no controller.
#pragma once

#include "core/input/input.h"

#include <QString>
#include <QThread>

#include <atomic>

class GamepadReader : public QThread
{
    Q_OBJECT

public:
    // dead_zone: fraction of full stick deflection that asks for nothing.
    explicit GamepadReader(double dead_zone, QObject *parent = nullptr);

    // Ends the loop; the thread finishes within one poll period. Safe before start: the run then reads
    // nothing.
    void stop();

    // Time between two looks at a connected controller, and between two looks for one to appear: a stick
    // is read often, for a quick response; hot-plug is looked for seldom, to cost next to nothing.
    static constexpr int poll_ms = 4;
    static constexpr int search_ms = 100;

    // Set from construction so that a stop requested before the thread runs is not overwritten: the window
    // may close moments after starting the reader.
    std::atomic<bool> is_running { true };

signals:
    // SDL could not be loaded or started; the text says why.
    void unavailable(const QString &reason);
    void controller_connected(const QString &name);
    void controller_disconnected(const QString &name);
    void intent_changed(const GamepadIntent &intent);

protected:
    void run() override;

private:
    const double _dead_zone;
};

Q_DECLARE_METATYPE(GamepadIntent)
