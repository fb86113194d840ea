// Controller input to the aircraft, on a real pseudo-terminal, with SDL's virtual controller read by the
// station's own controller thread and the GUI thread's event loop blocked until something happens:
//  - stick to byte: the stick moves from the centre to a direction (a random 20 to 40 ms after the
//    last move, so the moves fall at every phase of the controller polling); the time from the move to
//    the byte read by the peer;
//  - repeat cadence: a direction held for 5 s; the gaps between its bytes at the peer.
#include "bench_support.h"
#include "core/input/gamepad.h"
#include "core/input/input.h"

#include "link_fixture.h"
#include "pty_peer.h"
#include "virtual_pad.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Reads the peer in its own thread and keeps every byte with the time it arrived.
struct PeerLog
{
    explicit PeerLog(PtyPeer &peer)
        : thread([this, &peer] {
            while (running) {
                for (const PtyPeer::Read &read : peer.read_bytes(64, 20)) {
                    std::lock_guard<std::mutex> lock(mutex);
                    for (char c : read.bytes)
                        bytes.push_back({ read.at, c });
                }
            }
        })
    {
    }
    ~PeerLog()
    {
        running = false;
        thread.join();
    }
    size_t size()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return bytes.size();
    }
    std::pair<Clock::time_point, char> at(size_t i)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return bytes[i];
    }

    std::atomic<bool> running { true };
    std::mutex mutex;
    std::vector<std::pair<Clock::time_point, char>> bytes;
    std::thread thread;
};

// The station's path from a controller to the link, without the window.
struct Rig
{
    Rig()
        : input([this](Command command) {
            if (!link.link->can_send())
                return false;
            link.link->send_command(command);
            return true;
        })
        , reader(0.25)
    {
        QObject::connect(&reader, &GamepadReader::intent_changed, &input, &FlightInput::apply_gamepad);
        QObject::connect(&reader, &GamepadReader::controller_connected, [this] { connected = true; });
        link.connect(peer.device());
        reader.start();
    }
    ~Rig()
    {
        reader.stop();
        reader.wait();
        link.link->shutdown();
    }
    bool ready()
    {
        return run_until([this] { return connected && link.link->can_send(); }, 5000);
    }
    void stick(Sint16 x, Sint16 y)
    {
        SDL_JoystickSetVirtualAxis(pad.joystick, SDL_CONTROLLER_AXIS_LEFTX, x);
        SDL_JoystickSetVirtualAxis(pad.joystick, SDL_CONTROLLER_AXIS_LEFTY, y);
    }

    PtyPeer peer;
    LinkFixture link;
    FlightInput input;
    GamepadReader reader;
    VirtualPad pad { "Bench Pad" };
    bool connected = false;
};

void BM_StickToByte(benchmark::State &state)
{
    Rig rig;
    if (!rig.pad.joystick || !rig.ready()) {
        state.SkipWithError("no virtual controller or no link");
        return;
    }
    PeerLog log(rig.peer);
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> pause_ms(20, 40);
    std::vector<double> ms;
    bool forward = true;
    for (auto _ : state) {
        run_events_for(pause_ms(rng));
        const size_t before = log.size();
        const auto moved = Clock::now();
        forward ? rig.stick(0, -32767) : rig.stick(32767, 0);
        if (!run_until([&] { return log.size() > before; }, 5000)) {
            state.SkipWithError("a move was lost");
            break;
        }
        const auto [at, byte] = log.at(before);
        if (byte != (forward ? 'A' : 'C')) {
            state.SkipWithError("a byte other than the move's arrived");
            break;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(at - moved).count());
        rig.stick(0, 0);
        forward = !forward;
    }
    state.counters["median_ms"] = percentile(ms, 50);
    state.counters["p99_ms"] = percentile(ms, 99);
    state.counters["max_ms"] = percentile(ms, 100);
}
BENCHMARK(BM_StickToByte)->Iterations(500)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RepeatCadence(benchmark::State &state)
{
    Rig rig;
    if (!rig.pad.joystick || !rig.ready()) {
        state.SkipWithError("no virtual controller or no link");
        return;
    }
    std::vector<double> gaps;
    for (auto _ : state) {
        PeerLog log(rig.peer);
        rig.stick(-32767, 0);
        run_events_for(5000);
        rig.stick(0, 0);
        run_events_for(300);
        for (size_t i = 1; i < log.size(); ++i)
            gaps.push_back(
                std::chrono::duration<double, std::milli>(log.at(i).first - log.at(i - 1).first).count());
    }
    state.counters["repeats"] = double(gaps.size() + 1);
    state.counters["gap_min_ms"] = percentile(gaps, 0);
    state.counters["gap_median_ms"] = percentile(gaps, 50);
    state.counters["gap_max_ms"] = percentile(gaps, 100);
}
BENCHMARK(BM_RepeatCadence)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_Init(SDL_INIT_GAMECONTROLLER) != 0)
        return 1;
    const int status = run_benchmarks<QCoreApplication>(argc, argv);
    SDL_Quit();
    return status;
}
