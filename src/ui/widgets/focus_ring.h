// A plain ring around the control that has the keyboard focus in one window, drawn above every widget and
// in one colour that stands out on the white surfaces and on the blue ones alike, whatever the control's
// own style sheet draws. Shown once the operator moves the focus with the keyboard (Tab), until a click: a
// click puts the focus where the pointer is, and there the ring would only repeat what the click showed.
#pragma once

#include <QPointer>
#include <QWidget>

class FocusRing : public QWidget
{
    Q_OBJECT

public:
    static constexpr int width = 3;

    // Follows the focus inside `window`, whose child it becomes.
    explicit FocusRing(QWidget *window);

    // The control the ring surrounds now, or null while it is hidden.
    QWidget *target() const { return isVisible() ? _target.data() : nullptr; }

    bool eventFilter(QObject *watched, QEvent *event) override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void _follow(QWidget *widget, bool shown);
    void _place();
    bool _uncovered() const;

    QWidget *const _window;
    QPointer<QWidget> _target;
    // The operator last pressed Tab or Shift+Tab in the window, not a mouse button since.
    bool _keyboard = false;
};
