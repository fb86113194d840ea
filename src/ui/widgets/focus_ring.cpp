#include "ui/widgets/focus_ring.h"

#include "ui/style.h"

#include <QApplication>
#include <QFocusEvent>
#include <QPainter>

FocusRing::FocusRing(QWidget *window)
    : QWidget(window)
    , _window(window)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    hide();
    qApp->installEventFilter(this);
}

bool FocusRing::eventFilter(QObject *watched, QEvent *event)
{
    auto *widget = qobject_cast<QWidget *>(watched);
    if (!widget)
        return false;
    switch (event->type()) {
    case QEvent::FocusIn: {
        if (widget->window() != _window)
            return false;
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason
            || reason == Qt::ShortcutFocusReason)
            _keyboard = true;
        else if (reason == Qt::MouseFocusReason)
            _keyboard = false;
        // Containers take the focus to give it away; only a control the keyboard can reach is ringed.
        _follow(widget, _keyboard && (widget->focusPolicy() & Qt::TabFocus));
        return false;
    }
    case QEvent::FocusOut:
        if (widget == _target && QApplication::focusWidget() != _target)
            _follow(nullptr, false);
        return false;
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
        // The control, or something around it, moved or changed: the ring follows.
        if (_target && (widget == _target || widget->isAncestorOf(_target)))
            _place();
        return false;
    default:
        return false;
    }
}

void FocusRing::_follow(QWidget *widget, bool shown)
{
    _target = shown ? widget : nullptr;
    _place();
}

void FocusRing::_place()
{
    if (!_target || !_target->isVisible()) {
        hide();
        return;
    }
    const QRect control(_target->mapTo(_window, QPoint(0, 0)), _target->size());
    // A control at the window's edge is ringed inside the window, over its own edge.
    const QRect outer = control.adjusted(-width, -width, width, width).intersected(_window->rect());
    setGeometry(outer);
    // Only the ring itself covers the window: the control inside it stays as it paints itself.
    setMask(QRegion(rect()).subtracted(QRegion(rect().adjusted(width, width, -width, -width))));
    raise();
    show();
}

void FocusRing::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), QColor(style::color::orange));
}
