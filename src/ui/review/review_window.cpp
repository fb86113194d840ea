/*
 * A review window for one recorded flight: it shows two telemetry plots, the values and log lines
 * at a cursor, a timeline bar, play controls and exports, all driven by one position in wall-clock
 * ms. `_position_ms` is the single moment; `_move_to` clamps it to the flight and, when its whole
 * millisecond changes, calls `_show_moment` to redraw and emits `moment_changed`. Playback is a
 * precise timer whose ticks advance the position by measured elapsed time times the speed, so
 * `_wall_counted_ns` must be reset on play and on seek. The picture widget, recording spans and
 * clip recordings are handed in from outside after construction.
 */
#include "ui/review/review_window.h"

#include "ui/dialogs.h"
#include "ui/review/clip_export_dialog.h"
#include "ui/review/timeline_bar.h"
#include "ui/style.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTextBlock>
#include <QTimer>
#include <QVBoxLayout>

#include <qcustomplot.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

// Each tick advances by the time actually measured, not by this interval, so a late tick does not
// slow playback.
constexpr int tick_ms = 20;
// 100 ms in nanoseconds, compared with differences of `_now_ns()`.
constexpr qint64 texts_every_ns = 100 * 1000 * 1000;
// The same name both creates the layer and later replots only it.
constexpr const char *cursor_layer = "review_cursor";

// 95.25 s as "01:35.2"; an hour and more as "1:02:03.4".
QString _clock(double seconds)
{
    // Negative input shows as zero and tenths are truncated: 95.25 s gives 952 tenths, minutes 952
    // / 600 = 1, seconds 952 / 10 % 60 = 35, tenth 2. For 3723.4 s, 37234 tenths gives 62 minutes,
    // printed as 1 hour and 02 minutes.
    const qint64 tenths = qint64(std::max(0.0, seconds) * 10.0);
    const qint64 minutes = tenths / 600;
    const QString rest
        = QStringLiteral("%1.%2").arg(tenths / 10 % 60, 2, 10, QLatin1Char('0')).arg(tenths % 10);
    // Below an hour the minutes take two digits and no hour field is printed.
    if (minutes < 60)
        return QStringLiteral("%1:").arg(minutes, 2, 10, QLatin1Char('0')) + rest;
    return QStringLiteral("%1:%2:").arg(minutes / 60).arg(minutes % 60, 2, 10, QLatin1Char('0')) + rest;
}

// "--" for a missing value, otherwise fixed decimals with the unit appended: 3.5 with one decimal
// and "°" gives "3.5°".
QString _number(const std::optional<double> &value, int decimals, const QString &unit)
{
    return value ? QString::number(*value, 'f', decimals) + unit : QStringLiteral("--");
}

} // namespace

// The position starts at the flight's first moment and stays there until played or moved.
ReviewWindow::ReviewWindow(std::shared_ptr<const FlightTimeline> timeline, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , _timeline(std::move(timeline))
{
    resize(1200, 820);
    // Set before any widget is built, because `_show_moment` at the end of construction reads it.
    _position_ms = double(_timeline->start_ms());
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);

    auto *top = new QHBoxLayout();
    top->setSpacing(10);
    // The slot keeps the placeholder label until `set_picture_widget` adds a real picture widget
    // to the same layout.
    picture_slot = new QWidget(this);
    picture_slot->setMinimumSize(320, 240);
    _picture_layout = new QVBoxLayout(picture_slot);
    _picture_layout->setContentsMargins(0, 0, 0, 0);
    _no_picture = new QLabel(picture_slot);
    _no_picture->setAlignment(Qt::AlignCenter);
    _no_picture->setStyleSheet(QStringLiteral("background-color: #263238; color: #b0bec5; font-size: 14px;"));
    _picture_layout->addWidget(_no_picture);
    top->addWidget(picture_slot, 3);
    top->addWidget(_create_values(), 2);
    layout->addLayout(top, 2);

    _create_plot();
    layout->addWidget(plot, 3);
    layout->addWidget(_create_controls());
    key_help_label = new QLabel(this);
    key_help_label->setStyleSheet(QStringLiteral("color: #666; font-size: 12px;"));
    key_help_label->setWordWrap(true);
    layout->addWidget(key_help_label);

    _timer = new QTimer(this);
    _timer->setTimerType(Qt::PreciseTimer);
    _wall.start();
    connect(_timer, &QTimer::timeout, this, &ReviewWindow::_tick);
    _create_keys();
    // Runs only after every label, axis and curve exists, since it sets text on all of them and
    // then shows the moment.
    retranslate_ui();
    _show_moment();
}

// The only speeds accepted: `set_speed` rejects any other value, and the combo box and
// `_step_speed` both index into this list.
const QVector<double> &ReviewWindow::speeds()
{
    static const QVector<double> all { 0.25, 0.5, 1, 2, 4, 8, 16 };
    return all;
}

QWidget *ReviewWindow::_create_controls()
{
    auto *bar = new QWidget(this);
    auto *column = new QVBoxLayout(bar);
    column->setContentsMargins(0, 0, 0, 0);
    timeline_bar = new TimelineBar(bar);
    timeline_bar->set_range(_timeline->start_ms(), _timeline->end_ms());
    timeline_bar->set_marks(_timeline->marks());
    connect(timeline_bar, &TimelineBar::seek_requested, this, &ReviewWindow::seek);
    column->addWidget(timeline_bar);

    auto *row = new QHBoxLayout();
    row->setSpacing(10);
    play_btn = new QPushButton(bar);
    speed_combo = new QComboBox(bar);
    for (double speed : speeds())
        speed_combo->addItem(QString::number(speed) + QStringLiteral("×"), speed);
    // Selected before the combo box is connected, so construction does not call `set_speed`.
    speed_combo->setCurrentIndex(int(speeds().indexOf(1.0)));
    time_label = new QLabel(bar);
    export_image_btn = new QPushButton(bar);
    export_data_btn = new QPushButton(bar);
    export_clip_btn = new QPushButton(bar);
    // Stays disabled until `set_clip_recordings` gives a non-empty list.
    export_clip_btn->setEnabled(false);
    for (QPushButton *button : { play_btn, export_image_btn, export_data_btn, export_clip_btn })
        button->setStyleSheet(style::outline_button(QStringLiteral("padding: 6px 14px;")));
    // The window's keys work wherever the pointer clicked: no control keeps the keyboard for itself.
    for (QWidget *control : std::initializer_list<QWidget *> {
             play_btn, speed_combo, export_image_btn, export_data_btn, export_clip_btn })
        control->setFocusPolicy(Qt::NoFocus);
    row->addWidget(play_btn);
    row->addWidget(speed_combo);
    row->addWidget(time_label, 1);
    row->addWidget(export_image_btn);
    row->addWidget(export_data_btn);
    row->addWidget(export_clip_btn);
    column->addLayout(row);

    connect(play_btn, &QPushButton::clicked, this, &ReviewWindow::toggle_play);
    connect(speed_combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
        [this] { set_speed(speed_combo->currentData().toDouble()); });
    connect(export_image_btn, &QPushButton::clicked, this, [this] { _choose_and_export(true); });
    connect(export_data_btn, &QPushButton::clicked, this, [this] { _choose_and_export(false); });
    connect(export_clip_btn, &QPushButton::clicked, this, &ReviewWindow::_export_clip);
    return bar;
}

QWidget *ReviewWindow::_create_values()
{
    auto *panel = new QWidget(this);
    auto *column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    _values_title = new QLabel(panel);
    _values_title->setStyleSheet(QStringLiteral("color: #333; font-size: 14px; font-weight: bold;"));
    column->addWidget(_values_title);
    auto *grid = new QGridLayout();
    grid->setHorizontalSpacing(12);
    // Pointers to the member pointers let the loop create each value label in place; this order
    // must match the captions in `retranslate_ui`.
    QLabel **values[] = { &roll_value, &pitch_value, &yaw_value, &battery_value, &current_value,
        &voltage_value, &link_value };
    int at = 0;
    for (QLabel **value : values) {
        auto *caption = new QLabel(panel);
        caption->setStyleSheet(QStringLiteral("color: #666;"));
        _value_captions << caption;
        *value = new QLabel(panel);
        (*value)->setStyleSheet(QStringLiteral("color: #333; font-size: 16px; font-weight: bold;"));
        // Two caption and value pairs per row: item 3 lands in row 1, columns 2 and 3.
        grid->addWidget(caption, at / 2, (at % 2) * 2);
        grid->addWidget(*value, at / 2, (at % 2) * 2 + 1);
        ++at;
    }
    column->addLayout(grid);
    _log_title = new QLabel(panel);
    _log_title->setStyleSheet(_values_title->styleSheet());
    column->addWidget(_log_title);
    log_view = new QPlainTextEdit(panel);
    log_view->setReadOnly(true);
    log_view->setFocusPolicy(Qt::NoFocus);
    log_view->setLineWrapMode(QPlainTextEdit::NoWrap);
    log_view->setStyleSheet(QStringLiteral(
        "QPlainTextEdit { background-color: #fafafa; border: 1px solid #ddd; border-radius: 3px; "
        "font-family: 'Consolas', 'Monaco', monospace; font-size: 11px; }"));
    column->addWidget(log_view, 1);
    return panel;
}

void ReviewWindow::_create_plot()
{
    plot = new QCustomPlot(this);
    plot->setFocusPolicy(Qt::NoFocus);
    const QColor foreground(Qt::black);
    QColor grid = foreground;
    grid.setAlphaF(0.3);
    plot->setBackground(Qt::white);
    // The default axis rect holds attitude; the power rect goes below it in row 1 at half its
    // height.
    attitude_plot = plot->axisRect(0);
    power_plot = new QCPAxisRect(plot);
    plot->plotLayout()->addElement(1, 0, power_plot);
    plot->plotLayout()->setRowStretchFactor(1, 0.5);
    power_plot->axis(QCPAxis::atRight)->setVisible(true);
    for (QCPAxisRect *rect : { attitude_plot, power_plot }) {
        for (QCPAxis *axis : { rect->axis(QCPAxis::atLeft), rect->axis(QCPAxis::atBottom) })
            axis->grid()->setPen(QPen(grid, 1, Qt::SolidLine));
        rect->setRangeDrag(Qt::Horizontal);
        rect->setRangeZoom(Qt::Horizontal);
    }
    // One instant stands at one x in both plots, and both keep one time axis.
    auto *margins = new QCPMarginGroup(plot);
    attitude_plot->setMarginGroup(QCP::msLeft | QCP::msRight, margins);
    power_plot->setMarginGroup(QCP::msLeft | QCP::msRight, margins);
    QCPAxis *attitude_time = attitude_plot->axis(QCPAxis::atBottom);
    QCPAxis *power_time = power_plot->axis(QCPAxis::atBottom);
    // Each time axis copies the other's range; the echo ends because an axis does not apply a
    // range equal to the one it has.
    connect(attitude_time, QOverload<const QCPRange &>::of(&QCPAxis::rangeChanged), power_time,
        [power_time](const QCPRange &range) { power_time->setRange(range); });
    connect(power_time, QOverload<const QCPRange &>::of(&QCPAxis::rangeChanged), attitude_time,
        [attitude_time](const QCPRange &range) { attitude_time->setRange(range); });
    plot->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);

    attitude_legend = plot->legend;
    attitude_legend->setVisible(true);
    power_legend = new QCPLegend;
    power_plot->insetLayout()->addElement(power_legend, Qt::AlignTop | Qt::AlignRight);
    // On the same layer as the attitude legend, which the cursor layer is placed above.
    power_legend->setLayer(QStringLiteral("legend"));
    // Hairlines: a whole flight is many thousand points, and a wider pen goes through Qt's slow stroker.
    const struct
    {
        QCPGraph **curve;
        QCPAxisRect *rect;
        QCPAxis::AxisType value_axis;
        QColor color;
    } curves[] = { { &pitch_curve, attitude_plot, QCPAxis::atLeft, QColor(255, 0, 0) },
        { &roll_curve, attitude_plot, QCPAxis::atLeft, QColor(0, 200, 0) },
        { &yaw_curve, attitude_plot, QCPAxis::atLeft, QColor(0, 0, 255) },
        { &current_curve, power_plot, QCPAxis::atLeft, QColor(QStringLiteral("#FF9800")) },
        { &voltage_curve, power_plot, QCPAxis::atRight, QColor(QStringLiteral("#9C27B0")) } };
    // Every curve shares these x values, in seconds since the flight's start.
    const FlightTimeline::Series &s = _timeline->series();
    QVector<double> seconds(s.time_ms.size());
    for (int i = 0; i < seconds.size(); ++i)
        seconds[i] = (s.time_ms[i] - double(_timeline->start_ms())) / 1000.0;
    const QVector<double> *values[] = { &s.pitch, &s.roll, &s.yaw, &s.current, &s.voltage };
    int at = 0;
    for (const auto &c : curves) {
        *c.curve = plot->addGraph(c.rect->axis(QCPAxis::atBottom), c.rect->axis(c.value_axis));
        (*c.curve)->setPen(QPen(c.color, 1));
        (*c.curve)->setData(seconds, *values[at++], true);
        // New graphs join the default legend; power curves are moved to their own legend inside
        // the lower plot.
        if (c.rect == power_plot) {
            (*c.curve)->removeFromLegend(attitude_legend);
            (*c.curve)->addToLegend(power_legend);
        }
    }
    // Pitch gets an empty range and `found` stays false, so only current and voltage are padded
    // here by 10% of their span or at least 0.5: current 0..20 becomes -2..22, a flat voltage of
    // 12 becomes 11.5..12.5.
    for (QCPGraph *curve : { pitch_curve, current_curve, voltage_curve }) {
        bool found = false;
        const QCPRange range = curve == pitch_curve ? QCPRange() : curve->getValueRange(found);
        if (found)
            curve->valueAxis()->setRange(range.lower - std::max(0.5, range.size() * 0.1),
                range.upper + std::max(0.5, range.size() * 0.1));
    }
    // Pitch, roll and yaw share this axis, so one rescale fits all three, then widens it by 10%.
    attitude_plot->axis(QCPAxis::atLeft)->rescale();
    attitude_plot->axis(QCPAxis::atLeft)->scaleRange(1.1);
    // At least one second wide, so a flight with no length still has a usable time axis.
    attitude_time->setRange(0, std::max(1.0, double(_timeline->end_ms() - _timeline->start_ms()) / 1000.0));
    connect(plot, &QCustomPlot::legendClick, this,
        [this](QCPLegend *legend, QCPAbstractLegendItem *item, QMouseEvent *) {
            // Only entries for a plottable toggle it; a hidden curve's entry turns grey.
            auto *entry = qobject_cast<QCPPlottableLegendItem *>(item);
            if (!entry)
                return;
            QCPAbstractPlottable *curve = entry->plottable();
            curve->setVisible(!curve->visible());
            entry->setTextColor(curve->visible() ? QColor(Qt::black) : QColor(QStringLiteral("#bdbdbd")));
            Q_UNUSED(legend);
            plot->replot();
        });

    // The cursor lines have a layer of their own, so that moving them redraws only them.
    plot->addLayer(
        QString::fromLatin1(cursor_layer), plot->layer(QStringLiteral("legend")), QCustomPlot::limAbove);
    plot->layer(QString::fromLatin1(cursor_layer))->setMode(QCPLayer::lmBuffered);
    for (QCPItemStraightLine **line : { &attitude_cursor, &power_cursor }) {
        *line = new QCPItemStraightLine(plot);
        (*line)->setLayer(QString::fromLatin1(cursor_layer));
        (*line)->setPen(QPen(QColor(QStringLiteral("#e53935")), 1));
        (*line)->setClipAxisRect(line == &attitude_cursor ? attitude_plot : power_plot);
        // Both points share x and differ only in y, so each straight line is vertical and runs
        // across its own plot.
        for (QCPItemPosition *end : { (*line)->point1, (*line)->point2 })
            end->setAxes(line == &attitude_cursor ? attitude_time : power_time,
                (line == &attitude_cursor ? attitude_plot : power_plot)->axis(QCPAxis::atLeft));
    }
}

// Every key acts on this window through a shortcut; the flags say which repeat when held.
void ReviewWindow::_create_keys()
{
    const struct
    {
        QKeySequence keys;
        std::function<void()> act;
        // Held down, it acts again: moving and changing speed do, playing and exporting do not.
        bool repeats = true;
    } keys[] = {
        // Space is also the emergency stop: while the link takes commands the flight keys' watcher takes it
        // first and K stays the play key.
        { QKeySequence(Qt::Key_Space), [this] { toggle_play(); }, false },
        { QKeySequence(Qt::Key_K), [this] { toggle_play(); }, false },
        { QKeySequence(Qt::Key_Right), [this] { step_row(true); } },
        { QKeySequence(Qt::Key_Left), [this] { step_row(false); } },
        { QKeySequence(Qt::SHIFT | Qt::Key_Right), [this] { step_seconds(1); } },
        { QKeySequence(Qt::SHIFT | Qt::Key_Left), [this] { step_seconds(-1); } },
        { QKeySequence(Qt::Key_Home), [this] { seek(_timeline->start_ms()); } },
        { QKeySequence(Qt::Key_End), [this] { seek(_timeline->end_ms()); } },
        { QKeySequence(Qt::Key_BracketLeft), [this] { _step_speed(-1); } },
        { QKeySequence(Qt::Key_BracketRight), [this] { _step_speed(1); } },
        // The buttons take no focus (the keys above work wherever the pointer clicked); these reach them.
        { QKeySequence(Qt::CTRL | Qt::Key_I), [this] { export_image_btn->click(); }, false },
        { QKeySequence(Qt::CTRL | Qt::Key_D), [this] { export_data_btn->click(); }, false },
        { QKeySequence(Qt::CTRL | Qt::Key_E), [this] { export_clip_btn->click(); }, false },
    };
    for (const auto &key : keys) {
        auto *shortcut = new QShortcut(key.keys, this);
        // Space, K and the export keys have auto-repeat off, so holding them acts once.
        shortcut->setAutoRepeat(key.repeats);
        connect(shortcut, &QShortcut::activated, this, key.act);
    }
}

void ReviewWindow::_step_speed(int steps)
{
    // 2× sits at index 3, so one step up gives 4×; at 16× a step up gives index 7, outside the
    // list, and nothing changes.
    const int at = int(speeds().indexOf(_speed)) + steps;
    if (at >= 0 && at < speeds().size())
        set_speed(speeds()[at]);
}

void ReviewWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A review opened at a moment was laid out before it had a size: the line at the cursor goes to the
    // middle of the log now that the log has one.
    log_view->centerCursor();
}

void ReviewWindow::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate_ui();
    QWidget::changeEvent(event);
}

void ReviewWindow::retranslate_ui()
{
    // The title names the flight by its file name only.
    setWindowTitle(tr("飞行回看 — %1").arg(QFileInfo(_timeline->path()).fileName()));
    export_image_btn->setText(tr("导出图片"));
    export_data_btn->setText(tr("导出数据"));
    export_clip_btn->setText(tr("导出片段…"));
    _values_title->setText(tr("光标处的数值"));
    _log_title->setText(tr("数据日志"));
    const QString captions[]
        = { tr("横滚"), tr("俯仰"), tr("偏航"), tr("电池"), tr("电流"), tr("电压"), tr("链路") };
    // Seven captions for the seven labels made in `_create_values`, in the same order.
    for (int i = 0; i < _value_captions.size(); ++i)
        _value_captions[i]->setText(captions[i]);
    _no_picture->setText(tr("没有视频画面"));
    key_help_label->setText(
        tr("按键：K 播放/暂停；空格 播放/暂停（链路可发指令时空格为紧急停止）；← / → 前后一帧；"
           "Shift+← / Shift+→ 前后一秒；Home / End 开头 / 结尾；回看不会向飞机发送任何指令"));
    // The second line of help is appended after a line break to the first.
    key_help_label->setText(key_help_label->text() + QLatin1Char('\n')
        + tr("[ / ] 减速 / 加速；Ctrl+I 导出图片；Ctrl+D 导出数据；Ctrl+E 导出片段"));
    attitude_plot->axis(QCPAxis::atLeft)->setLabel(tr("角度 (°)"));
    attitude_plot->axis(QCPAxis::atBottom)->setLabel(tr("时间 (s)"));
    power_plot->axis(QCPAxis::atLeft)->setLabel(tr("电流 (A)"));
    power_plot->axis(QCPAxis::atRight)->setLabel(tr("电压 (V)"));
    power_plot->axis(QCPAxis::atBottom)->setLabel(tr("时间 (s)"));
    pitch_curve->setName(tr("俯仰 (pitch)"));
    roll_curve->setName(tr("横滚 (roll)"));
    yaw_curve->setName(tr("偏航 (yaw)"));
    current_curve->setName(tr("电流 (A)"));
    voltage_curve->setName(tr("电压 (V)"));
    // The play button and the value texts are rewritten in the new language; the link state is
    // translated each time it is shown.
    _show_play_state();
    _show_moment();
    plot->replot();
}

// The previous widget is deleted later, not at once; a null widget brings the placeholder back.
void ReviewWindow::set_picture_widget(QWidget *picture)
{
    if (_picture)
        _picture->deleteLater();
    _picture = picture;
    _no_picture->setVisible(!picture);
    if (picture)
        _picture_layout->addWidget(picture);
}

// Kept for the clip dialog's default stretch and drawn on the timeline bar.
void ReviewWindow::set_recording_spans(const QVector<QPair<qint64, qint64>> &spans)
{
    _spans = spans;
    timeline_bar->set_spans(spans);
}

void ReviewWindow::set_clip_recordings(const QStringList &recordings)
{
    _clip_recordings = recordings;
    export_clip_btn->setEnabled(!recordings.isEmpty());
}

// From the cursor for 30 s, cut at the end of the recording holding it. With spans [1000, 20000],
// a cursor at 5000 gives 5000..20000; a cursor at 25000 lies in no span, so the clip starts at
// 1000 and ends at min(31000, 20000) = 20000. With no spans the cursor and 30 s after it are kept.
void ReviewWindow::_export_clip()
{
    if (_clip_recordings.isEmpty())
        return;
    // Paused first so the cursor cannot move while the stretch is chosen.
    pause();
    constexpr qint64 default_length_ms = 30000;
    qint64 from = position();
    qint64 to = from + default_length_ms;
    const auto filmed = std::find_if(_spans.begin(), _spans.end(),
        [from](const QPair<qint64, qint64> &span) { return from >= span.first && from < span.second; });
    if (filmed != _spans.end()) {
        to = std::min(to, filmed->second);
    } else if (!_spans.isEmpty()) {
        from = _spans.first().first;
        to = std::min(from + default_length_ms, _spans.first().second);
    }
    // Window-modal and deleted when closed, so nothing here keeps a pointer to it.
    auto *dialog = new ClipExportDialog(_clip_recordings, from, to, clip_moments(), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->show();
}

bool ReviewWindow::is_playing() const
{
    return _timer->isActive();
}

void ReviewWindow::play()
{
    if (is_playing())
        return;
    // Play at the end starts again from the beginning.
    if (position() >= _timeline->end_ms())
        _move_to(double(_timeline->start_ms()));
    // Counting starts now, so time spent paused is never added.
    _wall_counted_ns = _now_ns();
    _timer->start(tick_ms);
    _show_play_state();
}

void ReviewWindow::pause()
{
    if (!is_playing())
        return;
    // The last tick counts the time since the previous one; the texts are then shown in full,
    // since playing shows them at most ten times a second.
    _tick();
    _timer->stop();
    _show_texts();
    _show_play_state();
}

void ReviewWindow::toggle_play()
{
    if (is_playing())
        pause();
    else
        play();
}

void ReviewWindow::set_speed(double speed)
{
    // Unknown speeds and the speed already in use are ignored.
    if (!speeds().contains(speed) || speed == _speed)
        return;
    // What played so far counts at the old speed.
    if (is_playing())
        _tick();
    _speed = speed;
    const QSignalBlocker block(speed_combo);
    speed_combo->setCurrentIndex(int(speeds().indexOf(speed)));
}

void ReviewWindow::seek(qint64 wall_ms)
{
    _move_to(double(wall_ms));
    // A seek while playing restarts the count, so time before the jump is not added after it.
    if (is_playing())
        _wall_counted_ns = _now_ns();
}

void ReviewWindow::step_row(bool forward)
{
    pause();
    const std::optional<qint64> next = _timeline->next_row_ms(position(), forward);
    // With no further row, moves to the flight's end or start.
    if (next)
        seek(*next);
    else
        seek(forward ? _timeline->end_ms() : _timeline->start_ms());
}

void ReviewWindow::step_seconds(int seconds)
{
    pause();
    // A step beyond either end is clamped by `_move_to`.
    seek(position() + qint64(seconds) * 1000);
}

void ReviewWindow::_tick()
{
    const qint64 now_ns = _now_ns();
    // 40 ms of real time at 4× advances the position by 160 ms.
    const double advanced_ms = double(now_ns - _wall_counted_ns) / 1e6 * _speed;
    _wall_counted_ns = now_ns;
    _move_to(_position_ms + advanced_ms, true);
    // Stops the timer directly rather than through `pause`, which would tick once more.
    if (_position_ms >= double(_timeline->end_ms())) {
        _timer->stop();
        _show_texts();
        _show_play_state();
    }
}

void ReviewWindow::_move_to(double wall_ms, bool playing)
{
    // Sub-millisecond advances accumulate in `_position_ms` but redraw nothing until the whole
    // millisecond, compared with `position()`, changes.
    const double clamped = std::clamp(wall_ms, double(_timeline->start_ms()), double(_timeline->end_ms()));
    const bool moved = qint64(clamped) != position();
    _position_ms = clamped;
    if (!moved)
        return;
    _show_moment(playing);
    emit moment_changed(position());
}

// Seconds since the flight's start, the plots' x unit.
double ReviewWindow::_plot_x(qint64 wall_ms) const
{
    return double(wall_ms - _timeline->start_ms()) / 1000.0;
}

void ReviewWindow::_show_moment(bool playing)
{
    const qint64 at = position();
    timeline_bar->set_position(at);
    _show_plot_cursor(_plot_x(at));
    // While playing, the texts follow ten times a second: each change lays the window out again, and
    // nobody reads faster. The picture and the cursor lines follow every tick.
    const qint64 now_ns = _now_ns();
    // `_texts_shown_ns` moves only when the texts are shown, so they show again 100 ms later.
    if (playing && now_ns - _texts_shown_ns < texts_every_ns)
        return;
    _texts_shown_ns = now_ns;
    _show_texts();
}

void ReviewWindow::_show_texts()
{
    const qint64 at = position();
    time_label->setText(_clock(_plot_x(at)) + QStringLiteral(" / ") + _clock(_plot_x(_timeline->end_ms()))
        + QStringLiteral("  ")
        + QDateTime::fromMSecsSinceEpoch(at).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")));

    const ClipMoment moment = _timeline->values_at(at);
    roll_value->setText(_number(moment.roll, 1, QStringLiteral("°")));
    pitch_value->setText(_number(moment.pitch, 1, QStringLiteral("°")));
    yaw_value->setText(_number(moment.yaw, 1, QStringLiteral("°")));
    battery_value->setText(
        moment.battery ? QString::number(*moment.battery) + QLatin1Char('%') : QStringLiteral("--"));
    current_value->setText(_number(moment.current, 2, QStringLiteral(" A")));
    voltage_value->setText(_number(moment.voltage, 2, QStringLiteral(" V")));
    link_value->setText(
        QCoreApplication::translate("FlightTimeline", moment.link_state.toUtf8().constData()));

    _show_log_around(at);
}

void ReviewWindow::_show_plot_cursor(double x)
{
    // The plot is drawn again only when the line moves by a pixel (or the view moved under it).
    QCPAxis *time_axis = attitude_plot->axis(QCPAxis::atBottom);
    const int pixel = int(std::lround(time_axis->coordToPixel(x)));
    const QCPRange view = time_axis->range();
    // Nothing redraws if x is unchanged, or if it falls on the same pixel with the same view and
    // plot width; the coordinates are still set so the next full replot is exact.
    const bool same = attitude_cursor->point1->coords().x() == x
        || (pixel == _cursor_pixel && view.lower == _cursor_view_lower && view.upper == _cursor_view_upper
            && plot->width() == _cursor_width);
    for (QCPItemStraightLine *line : { attitude_cursor, power_cursor }) {
        line->point1->setCoords(x, 0);
        line->point2->setCoords(x, 1);
    }
    if (same)
        return;
    _cursor_pixel = pixel;
    _cursor_view_lower = view.lower;
    _cursor_view_upper = view.upper;
    _cursor_width = plot->width();
    plot->layer(QString::fromLatin1(cursor_layer))->replot();
}

void ReviewWindow::_show_log_around(qint64 at)
{
    // `at_or_before` counts the shown lines at or before the cursor, so the marked block is that
    // count minus one; zero marks nothing.
    const QStringList lines = _timeline->log_lines_around(at, log_before, log_after);
    const int at_or_before = _timeline->log_lines_before(at, log_before);
    // Laid out again only when other lines are shown: playing moves the cursor far more often.
    if (lines == _log_lines && at_or_before == _log_marked)
        return;
    _log_lines = lines;
    _log_marked = at_or_before;
    log_view->setPlainText(lines.join(QLatin1Char('\n')));
    // The line at the cursor: the last one at or before it.
    QList<QTextEdit::ExtraSelection> marked;
    if (at_or_before > 0) {
        QTextEdit::ExtraSelection line;
        line.cursor = QTextCursor(log_view->document()->findBlockByNumber(at_or_before - 1));
        line.format.setBackground(QColor(QStringLiteral("#ffe0b2")));
        line.format.setProperty(QTextFormat::FullWidthSelection, true);
        marked << line;
        // The line at the cursor stays in view, in the middle where the lines allow.
        log_view->setTextCursor(line.cursor);
        log_view->centerCursor();
    }
    log_view->setExtraSelections(marked);
}

void ReviewWindow::_show_play_state()
{
    play_btn->setText(is_playing() ? tr("暂停") : tr("播放"));
}

bool ReviewWindow::export_image(const QString &path)
{
    // The whole plot, both rects, as it is shown.
    return plot->savePng(path);
}

bool ReviewWindow::export_data(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // Only rows inside the visible time range are written: a view of 10..20 s keeps just those
    // rows.
    const QCPRange view = attitude_plot->axis(QCPAxis::atBottom)->range();
    const FlightTimeline::Series &s = _timeline->series();
    // Comma-separated with CRLF line ends, a header first.
    QByteArray text = "time,pitch,roll,yaw,current,voltage\r\n";
    for (int i = 0; i < s.time_ms.size(); ++i) {
        const double t = (s.time_ms[i] - double(_timeline->start_ms())) / 1000.0;
        if (!view.contains(t))
            continue;
        text += QByteArray::number(t, 'f', 2) + ',' + QByteArray::number(s.pitch[i]) + ','
            + QByteArray::number(s.roll[i]) + ',' + QByteArray::number(s.yaw[i]) + ','
            + QByteArray::number(s.current[i]) + ',' + QByteArray::number(s.voltage[i]) + "\r\n";
    }
    // Success only if every byte was written and the flush succeeded.
    return file.write(text) == text.size() && file.flush();
}

void ReviewWindow::_choose_and_export(bool image)
{
    // Default names come from the log's base name, with ".png" or "_plot.csv" added.
    const QString stem = QFileInfo(_timeline->path()).completeBaseName();
    const QString path = image
        ? dialogs::save_file_name(this, tr("导出图片"), stem + QStringLiteral(".png"), tr("PNG 图片 (*.png)"))
        : dialogs::save_file_name(
            this, tr("导出数据"), stem + QStringLiteral("_plot.csv"), tr("CSV 文件 (*.csv)"));
    // An empty path means the save dialog was cancelled.
    if (path.isEmpty())
        return;
    if (!(image ? export_image(path) : export_data(path)))
        dialogs::warning(this, tr("导出失败"), tr("无法写入: ") + path);
}
