#include "core/share/control_inbox.h"

#include "core/share/remote_seat.h"

#include "core/shared/utils.h"

#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace {

constexpr int summary_interval_ms = 1000;

} // namespace

ControlInbox::ControlInbox(ControlVerifier verifier, Logger &logger, QObject *parent)
    : QObject(parent)
    , _logger(logger)
    , _session(verifier.session())
    , _verifier(std::move(verifier))
    , _summary_timer(new QTimer(this))
{
    connect(_summary_timer, &QTimer::timeout, this, &ControlInbox::_summarise);
    _summary_timer->start(summary_interval_ms);
}

void ControlInbox::receive(const QByteArray &payload, bool retained)
{
    if (retained)
        return count_dropped(QStringLiteral("保留消息"));
    // A seat's last will carries no command and no signature (it was left with the broker long before):
    // all it can do is end that seat's control or its request, never send anything.
    if (const std::optional<QString> seat = seat_gone(payload)) {
        QMetaObject::invokeMethod(
            this, [this, seat = *seat] { emit seat_left(seat); }, Qt::QueuedConnection);
        return;
    }
    ControlVerifier::Verdict verdict = _verifier.verify(payload);
    if (verdict.rejection != ControlVerifier::Rejection::none)
        return count_dropped(rejection_text(verdict.rejection));
    QMetaObject::invokeMethod(
        this, [this, verdict = std::move(verdict)] { emit verified(verdict); }, Qt::QueuedConnection);
}

// Reasons only, never what a message claims (a seat's name, a command): a flood of made-up names would
// grow the summary without bound.
void ControlInbox::count_dropped(const QString &reason)
{
    QMutexLocker lock(&_mutex);
    ++_reasons[reason];
    ++_dropped;
}

void ControlInbox::_summarise()
{
    QHash<QString, qint64> reasons;
    {
        QMutexLocker lock(&_mutex);
        reasons.swap(_reasons);
    }
    if (reasons.isEmpty())
        return;
    QStringList keys = reasons.keys();
    std::sort(keys.begin(), keys.end());
    QStringList parts;
    qint64 total = 0;
    for (const QString &key : keys) {
        parts << QStringLiteral("%1 %2 条").arg(key).arg(reasons.value(key));
        total += reasons.value(key);
    }
    _logger.warning(QStringLiteral("远程控制: 已拒绝 %1 条控制消息: %2")
                        .arg(total)
                        .arg(parts.join(QStringLiteral(", "))));
    const qint64 dropped = _dropped;
    if (dropped != _shown) {
        _shown = dropped;
        emit dropped_changed(dropped);
    }
}
