/*
 * Each worker's run() makes one blocking WiFiManager call on its own thread and emits the result
 * once; the scan worker also asks for the joined network, sending an empty string when none can be
 * told.
 */
#include "core/wifi/wifi_threads.h"

WiFiScanThread::WiFiScanThread(QObject *parent)
    : QThread(parent)
{
    // The list crosses to the GUI thread as a queued signal argument.
    qRegisterMetaType<QVector<WifiNetwork>>("QVector<WifiNetwork>");
}

void WiFiScanThread::run()
{
    const QVector<WifiNetwork> networks = WiFiManager::scan_networks();
    emit scanned(networks, WiFiManager::get_current_network().value_or(QString()));
}

WiFiConnectThread::WiFiConnectThread(const QString &ssid_, const QString &password_, QObject *parent)
    : QThread(parent)
    , ssid(ssid_)
    , password(password_)
{
}

void WiFiConnectThread::run()
{
    const auto [success, message] = WiFiManager::connect_to_network(ssid, password);
    emit connected(success, message);
}
