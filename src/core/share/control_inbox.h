// The station's end of PREFIX/STATION/control: every message is checked on the broker client's sender
// thread, so a flood of hostile messages costs the window nothing; only a message that passes every check
// reaches the GUI thread. What is dropped is counted, and summed up in one WARNING line at most once a
// second.
#pragma once

#include "core/share/control_protocol.h"

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QString>

#include <atomic>

class Logger;
class QTimer;

class ControlInbox : public QObject
{
    Q_OBJECT

public:
    ControlInbox(ControlVerifier verifier, Logger &logger, QObject *parent = nullptr);

    // The sender thread: checks one message; one that passes goes to the GUI thread as `verified`. One the
    // broker hands over as retained (left on the topic, given at subscription) is no command of now and is
    // dropped.
    void receive(const QByteArray &payload, bool retained);
    // Any thread: a message dropped (by its checks, the pilot-in-command rules, or a link that takes no
    // command), and why.
    void count_dropped(const QString &reason);

    // Messages dropped since the start.
    qint64 dropped() const { return _dropped; }
    const QString &session() const { return _session; }

signals:
    void verified(const ControlVerifier::Verdict &verdict);
    // A seat's connection went away unannounced (its last will).
    void seat_left(const QString &seat);
    // The dropped count changed (at most once a second).
    void dropped_changed(qint64 dropped);

private:
    void _summarise();

    Logger &_logger;
    const QString _session;
    // Sender thread only.
    ControlVerifier _verifier;
    QTimer *_summary_timer = nullptr;
    QMutex _mutex;
    QHash<QString, qint64> _reasons; // under _mutex: what was dropped since the last summary, by reason
    std::atomic<qint64> _dropped { 0 };
    qint64 _shown = 0; // GUI thread: the count last reported
};
