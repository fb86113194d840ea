// How long a worker that lost its peer waits before each new attempt: a first pause that doubles with every
// further attempt up to the longest. One value for the flight link, the video stream, the relay's first
// open and the broker client, so that they all back off alike.
#pragma once

#include <QtGlobal>

#include <algorithm>

struct ReconnectPolicy
{
    int first_pause_ms = 1000;
    int longest_pause_ms = 5000;

    // The pause before attempt `attempt` (1, 2, ...): the first pause, doubled once per earlier attempt,
    // at most the longest.
    constexpr int pause_ms(int attempt) const
    {
        const qint64 doubled = qint64(first_pause_ms) << std::clamp(attempt - 1, 0, 30);
        return int(std::min<qint64>(longest_pause_ms, doubled));
    }
};
