// What feeds a flight link: a worker that opens its source in its own thread and reports what comes in the
// form a port carries it, with its state and its failures. A byte transport (LinkTransport: a serial port,
// a TCP or UDP socket) is one kind and also takes commands to send; an observed station (MqttObserverSource)
// is another, and has nothing to send with.
#pragma once

#include "core/shared/worker_supervisor.h"

#include <QByteArray>
#include <QString>

#include <atomic>

class LinkSource : public SupervisedWorker
{
    Q_OBJECT

public:
    // `port` is what the operator typed: a port name or a source's address.
    explicit LinkSource(const QString &port, QObject *parent = nullptr);

    // Asks the worker to end and returns at once; the owner retires the worker. Safe before start: the run
    // then opens nothing.
    void request_stop() override { is_running = false; }

    const QString port;

    // Set from construction so that a stop requested before the thread runs is not overwritten.
    std::atomic<bool> is_running { true };

signals:
    void data_received(const QByteArray &data);
    void connection_status(bool connected, const QString &message);
    void error_occurred(const QString &message);
};
