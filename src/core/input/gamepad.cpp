/*
 * Reads a game controller through SDL2 loaded at run time, so a missing library is reported
 * through unavailable instead of stopping the program. run() resolves the functions it needs,
 * starts the game-controller subsystem, then polls: it drains SDL events to notice the open
 * controller's removal, opens the first game controller when none is open, and turns its sticks
 * and buttons into a GamepadIntent, emitted only when it differs from the last one. stop() only
 * clears is_running, which the loop checks once per pass.
 */
#include "core/input/gamepad.h"

#include <QLibrary>

#include <SDL.h>

namespace {

// The few SDL functions the reader uses, resolved from the library loaded at run time.
struct Sdl
{
    // Each pointer takes its type from the SDL header's declaration, so calls are checked at
    // compile time while the symbols are found at run time.
    decltype(&SDL_SetHint) set_hint = nullptr;
    decltype(&SDL_InitSubSystem) init_sub_system = nullptr;
    decltype(&SDL_QuitSubSystem) quit_sub_system = nullptr;
    decltype(&SDL_GetError) get_error = nullptr;
    decltype(&SDL_PollEvent) poll_event = nullptr;
    decltype(&SDL_NumJoysticks) num_joysticks = nullptr;
    decltype(&SDL_IsGameController) is_game_controller = nullptr;
    decltype(&SDL_GameControllerOpen) open = nullptr;
    decltype(&SDL_GameControllerClose) close = nullptr;
    decltype(&SDL_GameControllerName) name = nullptr;
    decltype(&SDL_GameControllerGetJoystick) joystick = nullptr;
    decltype(&SDL_JoystickInstanceID) instance_id = nullptr;
    decltype(&SDL_GameControllerGetAxis) axis = nullptr;
    decltype(&SDL_GameControllerGetButton) button = nullptr;

    template <typename F> bool resolve(QLibrary &library, F &function, const char *symbol)
    {
        // A missing symbol leaves the pointer null, and the && chain in load stops at the first
        // one.
        function = reinterpret_cast<F>(library.resolve(symbol));
        return function != nullptr;
    }

    // False, with the reason in error, when the library or one of its functions is missing.
    bool load(QString &error)
    {
#ifdef Q_OS_WIN
        QLibrary library(QStringLiteral("SDL2"));
#else
        // Version 0 asks for the versioned file name, such as libSDL2-2.0.so.0 on Linux.
        QLibrary library(QStringLiteral("SDL2-2.0"), 0);
#endif
        // The library stays loaded for the life of the process: SDL may keep threads of its own.
        if (!library.load()) {
            error = library.errorString();
            return false;
        }
        const bool all = resolve(library, set_hint, "SDL_SetHint")
            && resolve(library, init_sub_system, "SDL_InitSubSystem")
            && resolve(library, quit_sub_system, "SDL_QuitSubSystem")
            && resolve(library, get_error, "SDL_GetError") && resolve(library, poll_event, "SDL_PollEvent")
            && resolve(library, num_joysticks, "SDL_NumJoysticks")
            && resolve(library, is_game_controller, "SDL_IsGameController")
            && resolve(library, open, "SDL_GameControllerOpen")
            && resolve(library, close, "SDL_GameControllerClose")
            && resolve(library, name, "SDL_GameControllerName")
            && resolve(library, joystick, "SDL_GameControllerGetJoystick")
            && resolve(library, instance_id, "SDL_JoystickInstanceID")
            && resolve(library, axis, "SDL_GameControllerGetAxis")
            && resolve(library, button, "SDL_GameControllerGetButton");
        // errorString then describes the first symbol that could not be resolved.
        if (!all)
            error = library.errorString();
        return all;
    }
};

double _axis(const Sdl &sdl, SDL_GameController *controller, SDL_GameControllerAxis axis)
{
    // SDL axes run from -32768 to 32767. Dividing by 32767 takes full negative just past -1, so it
    // is clamped: -32768 gives -1.0 and 16384 about 0.5.
    return std::max(-1.0, sdl.axis(controller, axis) / 32767.0);
}

GamepadState _state(const Sdl &sdl, SDL_GameController *controller)
{
    GamepadState state;
    state.left_x = _axis(sdl, controller, SDL_CONTROLLER_AXIS_LEFTX);
    state.left_y = _axis(sdl, controller, SDL_CONTROLLER_AXIS_LEFTY);
    state.right_y = _axis(sdl, controller, SDL_CONTROLLER_AXIS_RIGHTY);
    state.a = sdl.button(controller, SDL_CONTROLLER_BUTTON_A) != 0;
    state.b = sdl.button(controller, SDL_CONTROLLER_BUTTON_B) != 0;
    state.start = sdl.button(controller, SDL_CONTROLLER_BUTTON_START) != 0;
    state.back = sdl.button(controller, SDL_CONTROLLER_BUTTON_BACK) != 0;
    return state;
}

} // namespace

GamepadReader::GamepadReader(double dead_zone, QObject *parent)
    : QThread(parent)
    , _dead_zone(dead_zone)
{
    // Registered so that intent_changed can be queued to receivers in other threads.
    qRegisterMetaType<GamepadIntent>();
}

void GamepadReader::stop()
{
    // The loop sees this after its current sleep; run then closes the controller and quits the
    // subsystem itself.
    is_running = false;
}

void GamepadReader::run()
{
    Sdl sdl;
    QString error;
    if (!sdl.load(error)) {
        emit unavailable(error);
        return;
    }
    // SDL would otherwise take over SIGINT and SIGTERM, and the station's own handling of them with it.
    sdl.set_hint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    sdl.set_hint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    // On failure run returns without quit_sub_system, as nothing was started.
    if (sdl.init_sub_system(SDL_INIT_GAMECONTROLLER) != 0) {
        emit unavailable(QString::fromUtf8(sdl.get_error()));
        return;
    }

    SDL_GameController *controller = nullptr;
    SDL_JoystickID controller_id = -1;
    QString controller_name;
    GamepadIntent last;
    const auto open_first = [&] {
        // Stops at the first index that is a game controller and opens; an index that fails to
        // open is skipped, so a failed index 0 still lets index 1 be used.
        for (int i = 0; i < sdl.num_joysticks() && !controller; ++i) {
            if (!sdl.is_game_controller(i))
                continue;
            controller = sdl.open(i);
            if (!controller)
                continue;
            // Removal events carry the instance id in cdevice.which, not the device index, so the
            // id is kept to match them.
            controller_id = sdl.instance_id(sdl.joystick(controller));
            const char *name = sdl.name(controller);
            controller_name = name ? QString::fromUtf8(name) : QStringLiteral("未知手柄");
            emit controller_connected(controller_name);
        }
    };

    while (is_running) {
        SDL_Event event;
        bool removed = false;
        // All queued events are drained each pass. Only removal of the open controller is acted
        // on; new controllers are found by open_first.
        while (sdl.poll_event(&event)) {
            if (event.type == SDL_CONTROLLERDEVICEREMOVED && controller
                && event.cdevice.which == controller_id)
                removed = true;
        }
        if (removed) {
            sdl.close(controller);
            controller = nullptr;
            // Whatever was held is let go before anyone hears of the loss.
            if (last != GamepadIntent {}) {
                last = GamepadIntent {};
                emit intent_changed(last);
            }
            emit controller_disconnected(controller_name);
        }
        // Also runs in the pass of a removal, so another controller that is already connected is
        // picked up at once.
        if (!controller)
            open_first();
        if (controller) {
            // An unchanged intent is not emitted again, so receivers see only changes.
            const GamepadIntent intent = gamepad_intent(_state(sdl, controller), _dead_zone);
            if (intent != last) {
                last = intent;
                emit intent_changed(intent);
            }
        }
        QThread::msleep(controller ? poll_ms : search_ms);
    }
    // Closed before the subsystem is shut down.
    if (controller)
        sdl.close(controller);
    sdl.quit_sub_system(SDL_INIT_GAMECONTROLLER);
}
