/*
 * Builds the remote-control bar and keeps it in step with the PilotInCommand it is given. The
 * constructor lays out a status label, three buttons and a notice label, wires each button to a
 * PilotInCommand slot and connects the rules' signals back to _show. _show is the one place that
 * reads the rules' state and sets every text and visibility from it, so the signals, the notice
 * timer and a language change all end there. _show_command stores the last command a seat sent and
 * starts a timer that clears it after notice_ms.
 */
#include "ui/widgets/pilot_bar.h"

#include "core/share/pilot_in_command.h"
#include "ui/style.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

PilotBar::PilotBar(PilotInCommand &pilot, QWidget *parent)
    : QFrame(parent)
    , _pilot(pilot)
{
    setStyleSheet(QStringLiteral("PilotBar { background-color: %1; border-bottom: 2px solid %2; }")
                      .arg(style::color::pale_blue, style::color::orange));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 6, 12, 6);
    auto *row = new QHBoxLayout();
    text_label = new QLabel(this);
    text_label->setStyleSheet(
        QStringLiteral("font-size: 16px; font-weight: bold; color: %1;").arg(style::color::text));
    row->addWidget(text_label, 1);
    const QString button_style = style::outline_button(QStringLiteral("font-size: 15px; padding: 4px 16px;"));
    grant_button = new QPushButton(this);
    refuse_button = new QPushButton(this);
    take_back_button = new QPushButton(this);
    for (QPushButton *button : { grant_button, refuse_button, take_back_button }) {
        // Reached with Tab like any button; never given the focus by itself, so a key meant for flying
        // does not answer the request.
        button->setFocusPolicy(Qt::StrongFocus);
        button->setStyleSheet(button_style);
        row->addWidget(button);
    }
    layout->addLayout(row);
    notice_label = new QLabel(this);
    notice_label->setStyleSheet(QStringLiteral("font-size: 15px; color: %1;").arg(style::color::red));
    layout->addWidget(notice_label);

    // Single-shot and restarted by each command, so a second command within notice_ms replaces the
    // first and keeps the notice up notice_ms from the second.
    _notice_timer = new QTimer(this);
    _notice_timer->setSingleShot(true);
    _notice_timer->setInterval(notice_ms);
    connect(_notice_timer, &QTimer::timeout, this, [this] {
        _notice = false;
        _show();
    });
    connect(grant_button, &QPushButton::clicked, &_pilot, &PilotInCommand::grant);
    connect(refuse_button, &QPushButton::clicked, &_pilot, &PilotInCommand::refuse);
    connect(take_back_button, &QPushButton::clicked, &_pilot, &PilotInCommand::take_back);
    // The rules answer through these signals, also for the buttons' own acts.
    connect(&_pilot, &PilotInCommand::control_requested, this, &PilotBar::_show);
    connect(&_pilot, &PilotInCommand::request_withdrawn, this, &PilotBar::_show);
    connect(&_pilot, &PilotInCommand::pilot_changed, this, &PilotBar::_show);
    // Connected after the rules' slots above, so Qt calls grant or refuse first and _show then
    // reads the state they left.
    connect(grant_button, &QPushButton::clicked, this, &PilotBar::_show);
    connect(refuse_button, &QPushButton::clicked, this, &PilotBar::_show);
    connect(&_pilot, &PilotInCommand::remote_command_shown, this, &PilotBar::_show_command);
    // The first pass hides the whole bar while nothing is pending, in control or noticed.
    _show();
}

QString PilotBar::pilot_text(const QString &pilot)
{
    // An empty name means no pilot; any name other than the local one is shown as a seat.
    if (pilot.isEmpty())
        return tr("控制: 无");
    if (pilot == PilotInCommand::local_pilot())
        return tr("控制: 本地");
    return tr("控制: 席位 %1").arg(pilot);
}

void PilotBar::_show_command(const QString &seat, Command command)
{
    _notice_seat = seat;
    _notice_command = command;
    _notice = true;
    _notice_timer->start();
    _show();
}

void PilotBar::_show()
{
    // A pending request takes the label over the seat in control: with seat A flying and seat B
    // asking, the label names B while 收回控制 stays visible beside 同意 and 拒绝.
    const QString pending = _pilot.pending_request();
    const bool seat_in_control = _pilot.seat_in_control();
    if (!pending.isEmpty())
        text_label->setText(tr("席位 %1 请求控制").arg(pending));
    else if (seat_in_control)
        text_label->setText(tr("席位 %1 正在控制飞行器").arg(_pilot.pilot()));
    else
        text_label->clear();
    text_label->setVisible(!pending.isEmpty() || seat_in_control);
    // Set on every pass, so a language change retranslates them through tr.
    grant_button->setText(tr("同意"));
    refuse_button->setText(tr("拒绝"));
    take_back_button->setText(tr("收回控制"));
    grant_button->setVisible(!pending.isEmpty());
    refuse_button->setVisible(!pending.isEmpty());
    take_back_button->setVisible(seat_in_control);
    notice_label->setVisible(_notice);
    if (_notice)
        notice_label->setText(
            tr("席位 %1 发送了指令: %2").arg(_notice_seat, shown_command_name(_notice_command)));
    // isVisibleTo, not isVisible: while the bar itself is hidden, every child reads as hidden, and
    // the bar could never show again.
    setVisible(text_label->isVisibleTo(this) || _notice);
}

void PilotBar::changeEvent(QEvent *event)
{
    // Rebuilds every text in the new language.
    if (event->type() == QEvent::LanguageChange)
        _show();
    QFrame::changeEvent(event);
}
