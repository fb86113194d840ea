/*
 * Starts a fresh worker thread for each scan or join, first passing any earlier worker of the same
 * kind to retire_worker, and re-emits each worker's report unchanged as the controller's own
 * signal.
 */
#include "core/wifi/wifi_controller.h"

#include "core/shared/workers.h"
#include "core/wifi/wifi_threads.h"

WiFiController::WiFiController(QObject *parent)
    : QObject(parent)
{
}

WiFiController::~WiFiController()
{
    retire_worker(_scan);
    retire_worker(_join);
}

void WiFiController::scan()
{
    retire_worker(_scan);
    _scan = new WiFiScanThread();
    connect(_scan, &WiFiScanThread::scanned, this, &WiFiController::scanned);
    _scan->start();
}

void WiFiController::join(const QString &ssid, const QString &password)
{
    retire_worker(_join);
    _join = new WiFiConnectThread(ssid, password);
    connect(_join, &WiFiConnectThread::connected, this, &WiFiController::joined);
    _join->start();
}
