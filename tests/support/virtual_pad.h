// SDL's virtual game controller, plugged in for a test or a benchmark: sticks and buttons set by hand,
// read by the station's controller thread as a real pad. SDL must be initialised by the caller.
#pragma once

#include <SDL.h>

#include <cmath>

// A virtual controller with the standard layout, as a USB pad would be.
struct VirtualPad
{
    explicit VirtualPad(const char *name = "Virtual Test Pad")
    {
        SDL_VirtualJoystickDesc desc {};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        desc.name = name;
        index = SDL_JoystickAttachVirtualEx(&desc);
        joystick = index >= 0 ? SDL_JoystickOpen(index) : nullptr;
    }
    ~VirtualPad() { unplug(); }

    void unplug()
    {
        if (!joystick)
            return;
        const SDL_JoystickID id = SDL_JoystickInstanceID(joystick);
        SDL_JoystickClose(joystick);
        joystick = nullptr;
        for (int i = 0; i < SDL_NumJoysticks(); ++i) {
            if (SDL_JoystickGetDeviceInstanceID(i) == id)
                SDL_JoystickDetachVirtual(i);
        }
    }

    static Sint16 scaled(double value) { return static_cast<Sint16>(std::lround(value * 32767.0)); }

    // The left stick at `degrees` clockwise from straight ahead, `magnitude` of full deflection.
    void left_stick(double degrees, double magnitude)
    {
        const double radians = degrees * M_PI / 180.0;
        // Both axes under SDL's joystick lock: the station's reader, polling on its own thread, never
        // sees the stick half-way (one axis moved, the other not yet), as a real stick never is.
        SDL_LockJoysticks();
        SDL_JoystickSetVirtualAxis(
            joystick, SDL_CONTROLLER_AXIS_LEFTX, scaled(magnitude * std::sin(radians)));
        SDL_JoystickSetVirtualAxis(
            joystick, SDL_CONTROLLER_AXIS_LEFTY, scaled(-magnitude * std::cos(radians)));
        SDL_UnlockJoysticks();
    }
    void centre()
    {
        SDL_LockJoysticks();
        for (int axis = 0; axis < SDL_CONTROLLER_AXIS_MAX; ++axis)
            SDL_JoystickSetVirtualAxis(joystick, axis, 0);
        SDL_UnlockJoysticks();
    }
    void right_stick_y(double value)
    {
        SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_RIGHTY, scaled(value));
    }
    void button(SDL_GameControllerButton button, bool down)
    {
        SDL_JoystickSetVirtualButton(joystick, button, down ? 1 : 0);
    }

    int index = -1;
    SDL_Joystick *joystick = nullptr;
};
