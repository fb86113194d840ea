// The Wi-Fi scan and join for a window, without widgets: one worker per scan or join, so that the
// system's tool never runs on the caller's thread, and their reports as signals.
#pragma once

#include "core/wifi/wifi_manager.h"

#include <QObject>
#include <QString>
#include <QVector>

class WiFiConnectThread;
class WiFiScanThread;

class WiFiController : public QObject
{
    Q_OBJECT

public:
    explicit WiFiController(QObject *parent = nullptr);
    // Workers still running are let go, never waited for: each is deleted when its thread ends.
    ~WiFiController() override;

    // Lists the networks, then asks which one is joined. A scan still running is let go; its list
    // still comes.
    void scan();
    // Joins `ssid` (a hidden one too) with `password`. A join still running is let go; its result still
    // comes.
    void join(const QString &ssid, const QString &password);

signals:
    // A scan's list and the network joined now (empty when none).
    void scanned(const QVector<WifiNetwork> &networks, const QString &current);
    // A join's outcome and its message for the operator.
    void joined(bool success, const QString &message);

private:
    WiFiScanThread *_scan = nullptr;
    WiFiConnectThread *_join = nullptr;
};
