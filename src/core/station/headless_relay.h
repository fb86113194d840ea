// The station without a window, for a small computer beside the aircraft: keeps the link open (serial or
// network), records the flight and logs as the window does. Nobody sits at it, so it gives no command of its
// own: it sends only the signed commands of a remote seat that the station's pilot-in-command rules allow
// at that moment (a seat in control.auto_grant that asked for control, or any seat's landing and stop; see
// GroundStation and PilotInCommand), and only while remote control is on. A first open that fails is tried
// again with the link's reconnection pauses, since a relay is often started before the aircraft is switched
// on; a lost link reconnects as the link's settings say.
#pragma once

#include "core/link/link_address.h"

#include <QObject>
#include <QString>

class GroundStation;
class QTimer;

class HeadlessRelay : public QObject
{
    Q_OBJECT

public:
    HeadlessRelay(GroundStation &station, const QString &address, QObject *parent = nullptr);

    // Opens the link; false (and the reason logged) when the address cannot be a link.
    bool start();
    // Stops retrying; the station's shutdown ends the link.
    void stop();

    // Failed first opens so far.
    int failed_opens() const { return _failed_opens; }

private:
    void _open();
    void _on_status();

    GroundStation &_station;
    const QString _address;
    const LinkSettings _settings;
    QTimer *_retry = nullptr;
    int _failed_opens = 0;
    bool _stopped = false;
    bool _was_up = false;
};
