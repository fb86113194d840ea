#include "core/wifi/wifi_threads.h"

WiFiScanThread::WiFiScanThread(QObject *parent)
    : QThread(parent)
{
    // The list crosses to the GUI thread as a queued signal argument.
    qRegisterMetaType<QVector<WifiNetwork>>("QVector<WifiNetwork>");
}

void WiFiScanThread::run()
{
    emit networks_found(WiFiManager::scan_networks());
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
