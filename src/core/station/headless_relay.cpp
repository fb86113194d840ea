/*
 * Keeps the station's flight link open without a window. start checks the address and makes the
 * first open, and each status change of the link either marks it up or, while it has never been
 * up, schedules another open after the link's reconnection pause for that many failures. The
 * single-shot timer and _open both respect _stopped, so stop ends any retry still pending.
 */
#include "core/station/headless_relay.h"

#include "core/link/flight_link.h"
#include "core/shared/utils.h"
#include "core/station/ground_station.h"

#include <QTimer>

HeadlessRelay::HeadlessRelay(GroundStation &station, const QString &address, QObject *parent)
    : QObject(parent)
    , _station(station)
    , _address(address)
    , _settings(read_link_settings(station.config))
{
    _retry = new QTimer(this);
    _retry->setSingleShot(true);
    connect(_retry, &QTimer::timeout, this, &HeadlessRelay::_open);
    connect(_station.flight_link, &FlightLink::connection_status, this, &HeadlessRelay::_on_status);
}

bool HeadlessRelay::start()
{
    QString why;
    const std::optional<LinkAddress> address = LinkAddress::parse(_address, &why);
    // An address that parses but is blank is refused too; when the parser gave no reason, the log
    // says that no port or address was given.
    if (_address.trimmed().isEmpty() || !address) {
        _station.logger.error(why.isEmpty() ? QStringLiteral("未指定串口或地址") : why);
        return false;
    }
    _station.logger.info(QStringLiteral("无窗口模式，转发飞行数据: ") + address->text);
    _open();
    return true;
}

void HeadlessRelay::stop()
{
    _stopped = true;
    _retry->stop();
}

void HeadlessRelay::_open()
{
    // Only an idle link is opened, so a timeout that arrives while the link is already opening or
    // connected does nothing.
    if (_stopped || _station.flight_link->state() != FlightLink::State::idle)
        return;
    _station.flight_link->connect_port(_address, _settings);
}

void HeadlessRelay::_on_status()
{
    const FlightLink::State state = _station.flight_link->state();
    if (state == FlightLink::State::connected) {
        _was_up = true;
        _failed_opens = 0;
        return;
    }
    if (state != FlightLink::State::idle || _stopped)
        return;
    // A lost link is the link's own to reopen (serial.auto_reconnect); the relay retries only opens that
    // failed before the link was ever up.
    if (_was_up)
        return;
    // The count grows by one with each failed first open, so the policy gives the pause for the
    // first, second, third failure in turn.
    ++_failed_opens;
    _retry->start(FlightLink::reconnect_policy.pause_ms(_failed_opens));
}
