// A mosquitto broker of the test's own on 127.0.0.1 at a free port, started at construction and stopped by
// its process id; it keeps sessions and their queued messages across a restart.
#pragma once

#include "tied_process.h"

#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <pwd.h>
#include <unistd.h>

namespace {

quint16 free_port()
{
    QTcpServer probe;
    probe.listen(QHostAddress(QHostAddress::LocalHost), 0);
    return probe.serverPort();
}

struct Broker
{
    Broker()
        : port(free_port())
    {
        QFile config(dir.filePath("mosquitto.conf"));
        config.open(QIODevice::WriteOnly);
        // Started as root, mosquitto would become the mosquitto user, who cannot write the database here.
        config.write(QStringLiteral("listener %1 127.0.0.1\nallow_anonymous true\npersistence true\n"
                                    "persistence_location %2/\nqueue_qos0_messages true\nuser %3\n"
                                    "set_tcp_nodelay true\nlog_type error\nlog_type warning\n")
                         .arg(port)
                         .arg(dir.path(), QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_name))
                         .toUtf8());
        config.close();
        start();
    }
    ~Broker() { stop(); }

    bool start()
    {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral("mosquitto"), { "-c", dir.filePath("mosquitto.conf") });
        if (!process.waitForStarted(10000))
            return false;
        // Ready when it accepts connections.
        return QTest::qWaitFor(
            [this] {
                QTcpSocket probe;
                probe.connectToHost(QHostAddress::LocalHost, port);
                return probe.waitForConnected(200);
            },
            10000);
    }
    void stop()
    {
        process.terminate();
        process.waitForFinished(10000);
    }

    QTemporaryDir dir;
    const quint16 port;
    TiedProcess process;
};

} // namespace
