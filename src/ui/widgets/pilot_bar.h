// The bar above the pages for remote control: a seat's request with 同意 / 拒绝 (never modal: flying goes
// on beside it), the seat in control with 收回控制, and the landing or stop a seat sent without control.
// Hidden while there is nothing to show. Its texts follow the state it keeps, in any language.
#pragma once

#include "core/link/commands.h"

#include <QFrame>
#include <QString>

class PilotInCommand;
class QLabel;
class QPushButton;
class QTimer;

class PilotBar : public QFrame
{
    Q_OBJECT

public:
    // How long a command a seat sent without control stays in the bar.
    static constexpr int notice_ms = 10 * 1000;

    PilotBar(PilotInCommand &pilot, QWidget *parent = nullptr);

    QLabel *text_label = nullptr;
    QPushButton *grant_button = nullptr;
    QPushButton *refuse_button = nullptr;
    QPushButton *take_back_button = nullptr;
    QLabel *notice_label = nullptr;

    // "控制: 本地", "控制: 席位 NAME", "控制: 无": for the status bar.
    static QString pilot_text(const QString &pilot);

protected:
    void changeEvent(QEvent *event) override;

private:
    void _show();
    void _show_command(const QString &seat, Command command);

    PilotInCommand &_pilot;
    QTimer *_notice_timer = nullptr;
    QString _notice_seat;
    Command _notice_command = Command::landing;
    bool _notice = false;
};
