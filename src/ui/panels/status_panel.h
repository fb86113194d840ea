// The window's status bar: the link's state, why a flight key sent nothing, the data, the flight record, the
// observed station, sharing, who is in control and the game controller. Widgets only; the window writes their
// texts.
#pragma once

#include <QStatusBar>

class QLabel;

class StatusPanel : public QStatusBar
{
    Q_OBJECT

public:
    explicit StatusPanel(QWidget *parent = nullptr);

    QLabel *status_label() const { return _status; }
    // Why the last flight key or stick sent nothing ("串口未连接，按键未发送"); hidden otherwise.
    QLabel *refusal_label() const { return _refusal; }
    QLabel *data_label() const { return _data; }
    // "● 记录中" while a recording is written, "● 记录失败" when it cannot be; hidden otherwise.
    QLabel *record_label() const { return _record; }
    // The observed station's state, while observing.
    QLabel *remote_label() const { return _remote; }
    // Sharing through the broker: hidden when it is off.
    QLabel *sharing_label() const { return _sharing; }
    // Who commands the aircraft ("控制: 本地"), while remote control is on; hidden otherwise.
    QLabel *pilot_label() const { return _pilot; }
    // "手柄: NAME" while a controller is connected; hidden otherwise.
    QLabel *gamepad_label() const { return _gamepad; }

private:
    QLabel *_status = nullptr;
    QLabel *_refusal = nullptr;
    QLabel *_data = nullptr;
    QLabel *_record = nullptr;
    QLabel *_remote = nullptr;
    QLabel *_sharing = nullptr;
    QLabel *_pilot = nullptr;
    QLabel *_gamepad = nullptr;
};
