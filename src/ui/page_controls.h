// What a page may ask of the window that holds it, one narrow interface per kind of page, so that a page
// reaches the operations it needs and nothing else. MainWindow implements all three; a page built without
// a window (in a test) holds none and its buttons do nothing.
#pragma once

#include "core/link/commands.h"

#include <QString>

struct KeyMap;
class Logger;
class VideoStreamManager;

// The flight link's controls and the commands: the home and voice pages. Every sender warns by itself
// when the link does not take commands.
class FlightControls
{
public:
    virtual void refresh_ports() = 0;
    virtual void toggle_serial_connection() = 0;
    virtual bool send_command(Command command) = 0;
    virtual void send_takeoff() = 0;
    virtual void send_landing() = 0;
    virtual void send_direction_command(const QString &direction) = 0;
    virtual void send_altitude_command(bool up) = 0;
    virtual void send_custom_data(const QString &text, bool is_hex) = 0;
    // The keys that fly, for the page's key help.
    virtual const KeyMap &flight_keys() const = 0;

protected:
    ~FlightControls() = default;
};

// The camera: the live page.
class CameraControls
{
public:
    virtual void capture_photo() = 0;
    virtual void capture_photo_to() = 0;
    virtual void toggle_recording() = 0;
    virtual VideoStreamManager *camera() const = 0;
    virtual Logger &station_log() const = 0;

protected:
    ~CameraControls() = default;
};

// The recorded flights, each reviewed in a window of its own: the plot page.
class ReviewControls
{
public:
    virtual void open_recording() = 0;

protected:
    ~ReviewControls() = default;
};
