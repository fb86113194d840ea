#include "ui/widgets/focus_ring.h"

#include "ui/style.h"

#include <QApplication>
#include <QKeyEvent>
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
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::FocusIn:
    case QEvent::FocusOut:
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ZOrderChange:
        break;
    default:
        return false;
    }
    auto *widget = qobject_cast<QWidget *>(watched);
    if (!widget || widget == this || widget->window() != _window)
        return false;
    switch (event->type()) {
    case QEvent::KeyPress: {
        // The operator moves the focus with the keyboard. (Qt also names the move of the focus away from a
        // control that is disabled or hidden a Tab move; that one alone does not show the ring.)
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Tab || key == Qt::Key_Backtab)
            _keyboard = true;
        return false;
    }
    case QEvent::MouseButtonPress:
        _keyboard = false;
        _follow(nullptr, false);
        return false;
    case QEvent::FocusIn:
        // Containers take the focus to give it away; only a control the keyboard can reach is ringed.
        _follow(widget, _keyboard && (widget->focusPolicy() & Qt::TabFocus));
        return false;
    case QEvent::FocusOut:
        if (widget == _target && QApplication::focusWidget() != _target)
            _follow(nullptr, false);
        return false;
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ZOrderChange:
        // The control or something around it moved, or something may now cover it: the ring follows.
        if (_target)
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
    if (!_target || !_target->isVisible() || !_uncovered()) {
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

bool FocusRing::_uncovered() const
{
    // What the window shows at the control's centre is the control (or a part of it), not a note or an
    // overlay laid over it; the ring lets the pointer through, so it is never found there itself.
    const QPoint centre = _target->mapTo(_window, _target->rect().center());
    const QWidget *shown = _window->childAt(centre);
    return shown && (shown == _target || _target->isAncestorOf(shown));
}

void FocusRing::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), QColor(style::color::orange));
}
