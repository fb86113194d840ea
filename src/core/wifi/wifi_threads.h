// Single-run workers that keep the Wi-Fi scan and join off the GUI thread; each blocks for seconds.
#pragma once

#include "core/wifi/wifi_manager.h"

#include <QThread>
#include <QVector>

class WiFiScanThread : public QThread
{
    Q_OBJECT

public:
    explicit WiFiScanThread(QObject *parent = nullptr);

signals:
    // The list with the network joined now (empty when none), asked here too: the tool can take seconds,
    // which the window's thread must never wait.
    void scanned(const QVector<WifiNetwork> &networks, const QString &current);

protected:
    void run() override;
};

class WiFiConnectThread : public QThread
{
    Q_OBJECT

public:
    WiFiConnectThread(const QString &ssid, const QString &password, QObject *parent = nullptr);

    const QString ssid;
    const QString password;

signals:
    void connected(bool success, const QString &message);

protected:
    void run() override;
};
