// A shown main window connected to a pseudo-terminal peer, and a writer that streams numbered frames
// into the peer at a set rate: the load of the window benchmarks.
#pragma once

#include "core/shared/utils.h"
#include "core/station/ground_station.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"
#include "ui/pages/home_page.h"

#include "pty_peer.h"

#include <QComboBox>
#include <QDir>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

// A window in a scratch directory, shown, connected to the peer.
struct Station
{
    explicit Station(PtyPeer &peer)
    {
        previous = QDir::currentPath();
        QDir::setCurrent(dir.path());
        dialogs::set_recorder([](const dialogs::Shown &) {});
        config = std::make_unique<ConfigManager>();
        logger = std::make_unique<Logger>();
        ground_station
            = std::make_unique<GroundStation>(*config, *logger, GroundStation::Parts::flight_and_video);
        window = std::make_unique<MainWindow>(*ground_station);
        window->show();
        window->home_page()->port_combo->clear();
        window->home_page()->port_combo->setEditText(peer.device());
        window->toggle_serial_connection();
    }
    ~Station()
    {
        window->close();
        window.reset();
        ground_station.reset();
        QDir::setCurrent(previous);
    }

    QTemporaryDir dir;
    QString previous;
    std::unique_ptr<ConfigManager> config;
    std::unique_ptr<Logger> logger;
    std::unique_ptr<GroundStation> ground_station;
    std::unique_ptr<MainWindow> window;
};

// Writes frames in the background: `bytes_per_second` paces the stream; each frame carries its number.
class FrameWriter
{
public:
    FrameWriter(PtyPeer &peer, double frames_per_second)
        : _peer(peer)
        , _rate(frames_per_second)
    {
        _thread = std::thread([this] { _run(); });
    }
    ~FrameWriter() { stop(); }

    void stop()
    {
        _stop = true;
        if (_thread.joinable())
            _thread.join();
    }

    std::atomic<qint64> frames_sent { 0 };

private:
    void _run()
    {
        const auto period = std::chrono::duration<double>(1.0 / _rate);
        auto due = std::chrono::steady_clock::now();
        while (!_stop) {
            const qint64 n = frames_sent;
            QByteArray frame = "{B" + QByteArray::number(n % 40 - 20) + ":" + QByteArray::number(n) + ":0}$";
            if (n % 5 == 0)
                frame = "{A0:0:" + QByteArray::number(80 - n % 50) + ":" + QByteArray::number(n) + "}$";
            _peer.write(frame);
            ++frames_sent;
            due += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
            std::this_thread::sleep_until(due);
        }
    }

    PtyPeer &_peer;
    double _rate;
    std::atomic<bool> _stop { false };
    std::thread _thread;
};
