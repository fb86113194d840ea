/*
 * Draws a station's telemetry as two stacked plots that share one time axis: pitch, roll and yaw
 * in the upper one, current and voltage (each on its own value axis) in the lower one. Callers
 * feed whole series through update_waveform and update_power; while the view is paused, the newest
 * series are held back and applied when it resumes. Every redraw request goes through _replot,
 * which coalesces requests with a single-shot timer. The tools bar pauses the view, exports the
 * plot as PNG or the visible span as CSV, and opens a recording through the owning window when
 * there is one. set_stale greys every curve and shows a warning label.
 */
#include "ui/pages/waveform_page.h"

#include "core/link/attitude_history.h"
#include "ui/dialogs.h"
#include "ui/style.h"

#include <QDateTime>
#include <QEvent>
#include <QFile>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <qcustomplot.h>

#include <utility>

namespace {

// Qt draws a pen wider than one pixel through its general path stroker: a 2 px curve of 400 points
// costs several times what the whole rest of the plot does. Two hairlines half a pixel either side
// of the curve look the same at this size and keep a 20 Hz plot cheap.
class WideLineGraph : public QCPGraph
{
public:
    using QCPGraph::QCPGraph;

protected:
    void drawLinePlot(QCPPainter *painter, const QVector<QPointF> &lines) const override
    {
        QPen hairline = painter->pen();
        // A hidden or transparent pen, or one already 1 px or thinner, gets the stock stroker,
        // which is cheap for these.
        if (hairline.style() == Qt::NoPen || hairline.color().alpha() == 0 || hairline.widthF() <= 1)
            return QCPGraph::drawLinePlot(painter, lines);
        // Example: a 2 px pen gives half = 0.5, so the two hairlines sit at (-0.5, -0.5) and
        // (+0.5, +0.5) from the curve.
        const qreal half = hairline.widthF() / 4;
        hairline.setWidthF(1);
        painter->setPen(hairline);
        for (const QPointF offset : { QPointF(-half, -half), QPointF(half, half) }) {
            // Each offset is undone right after its polyline, so the painter's transform is back
            // where it started for the next pass and for later layers.
            painter->translate(offset);
            drawPolyline(painter, lines);
            painter->translate(-offset);
        }
    }
};

// QCustomPlot's replot clears a full-size transparent pixmap, draws every layer into it, and its repaint
// then fills the widget and blends that pixmap over it: three full-size passes for every redraw, ten a
// second while the link is up. This one paints the plot straight onto the widget over its own
// background, once. QCustomPlot's replot still works (zoom and drag call it); the page asks for update().
class DirectPlot : public QCustomPlot
{
public:
    explicit DirectPlot(QWidget *parent)
        : QCustomPlot(parent)
    {
        // The background brush set on the plot is opaque and covers the whole widget.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QCPPainter painter(this);
        if (!painter.isActive())
            return;
        // The fill is needed because WA_OpaquePaintEvent means Qt does not clear the widget first.
        // Without it, old frames would show through.
        painter.fillRect(mViewport, mBackgroundBrush);
        // Lays the plot out for the current ranges and draws every layer.
        draw(&painter);
    }
};

} // namespace

WaveformPage::WaveformPage(ReviewControls *parent_window_, QWidget *parent)
    : QWidget(parent)
    , parent_window(parent_window_)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(15);
    auto *group = new QGroupBox(this);
    _group = group;
    auto *group_layout = new QVBoxLayout(group);
    group_layout->setContentsMargins(10, 10, 10, 10);
    // The tools bar is added before the plot with stretch 0, so the plot (stretch 1) takes all the
    // spare height.
    waveform_widget = new DirectPlot(group);
    group_layout->addWidget(_create_tools_bar(), 0);
    group_layout->addWidget(waveform_widget, 1);
    layout->addWidget(group);
    _init_plot();
    _update_interactions();
    // Throttles repaints. _replot repaints at once when the timer is idle and starts it; calls
    // made while it runs only set _replot_due. The timeout then does one repaint, which restarts
    // the timer. Many updates in one interval cost one extra paint, not one each.
    _replot_timer = new QTimer(this);
    _replot_timer->setSingleShot(true);
    _replot_timer->setInterval(min_replot_interval_ms);
    connect(_replot_timer, &QTimer::timeout, this, [this] {
        if (std::exchange(_replot_due, false))
            _replot();
    });
    // Comes last because it names the curves, axes and label, so all of them must exist by now.
    retranslate_ui();
}

void WaveformPage::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate_ui();
    QWidget::changeEvent(event);
}

void WaveformPage::retranslate_ui()
{
    _group->setTitle(tr("数据波形"));
    // The pause button's text depends on the state, so a language switch must go through the flag,
    // not a fixed string.
    pause_view_btn->setText(_view_paused ? tr("恢复实时") : tr("暂停视图"));
    export_image_btn->setText(tr("导出图片"));
    export_data_btn->setText(tr("导出数据"));
    open_record_btn->setText(tr("打开记录…"));

    _plot_title->setText(tr("姿态角"));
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
    stale_label->setText(tr("数据中断，曲线为旧值"));
    // Legend names and axis labels are drawn into the plot, so they only change on screen after a
    // repaint.
    _replot();
}

QWidget *WaveformPage::_create_tools_bar()
{
    auto *bar = new QWidget(this);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    pause_view_btn = new QPushButton(bar);
    export_image_btn = new QPushButton(bar);
    export_data_btn = new QPushButton(bar);
    open_record_btn = new QPushButton(bar);
    for (QPushButton *button : { pause_view_btn, export_image_btn, export_data_btn, open_record_btn }) {
        button->setStyleSheet(style::outline_button(QStringLiteral("padding: 6px 14px;")));
        row->addWidget(button);
        // The stretch after the data export button pushes the record button to the far right of
        // the row.
        if (button == export_data_btn)
            row->addStretch();
    }
    if (parent_window) {
        ReviewControls *controls = parent_window;
        connect(open_record_btn, &QPushButton::clicked, this, [controls] { controls->open_recording(); });
    }
    // With no owning window there is nothing to open a recording with, so the button stays
    // disabled rather than doing nothing.
    open_record_btn->setEnabled(parent_window != nullptr);
    connect(pause_view_btn, &QPushButton::clicked, this, [this] { set_view_paused(!_view_paused); });
    connect(export_image_btn, &QPushButton::clicked, this, [this] { _choose_and_export(true); });
    connect(export_data_btn, &QPushButton::clicked, this, [this] { _choose_and_export(false); });
    return bar;
}

void WaveformPage::set_view_paused(bool paused)
{
    // The flag is set before the interactions are updated, because _update_interactions reads it
    // to decide whether drag and zoom are allowed.
    _view_paused = paused;
    pause_view_btn->setText(paused ? tr("恢复实时") : tr("暂停视图"));
    _update_interactions();
    if (paused)
        return;
    // std::exchange empties the held series, so a later resume does not apply them twice. Only
    // update_waveform fills latest.time; update_power held back current and voltage against it. If
    // their lengths differ, update_power drops them.
    const Series latest = std::exchange(_latest, {});
    // The updates are only called after _view_paused is cleared, so they draw at once instead of
    // storing again.
    if (latest.time.size() > 1) {
        update_waveform(latest.time, latest.pitch, latest.roll, latest.yaw);
        update_power(latest.time, latest.current, latest.voltage);
    } else {
        // Without newer data the view still goes back to the live window of what it holds.
        _show_live_window();
    }
}

void WaveformPage::_update_interactions()
{
    // Live updates move the time axis twenty times a second: zoom and drag only while the view holds still.
    waveform_widget->setInteractions(_view_paused ? QCP::iRangeDrag | QCP::iRangeZoom : QCP::Interactions());
}

void WaveformPage::toggle_curve(QCPGraph *curve)
{
    curve->setVisible(!curve->visible());
    for (QCPLegend *legend : { attitude_legend, power_legend }) {
        // A curve is in only one of the two legends; itemWithPlottable finds nothing in the other,
        // so that one is skipped.
        if (QCPPlottableLegendItem *item = legend->itemWithPlottable(curve))
            item->setTextColor(curve->visible() ? QColor(Qt::black) : QColor(QStringLiteral("#bdbdbd")));
    }
    _replot();
}

bool WaveformPage::export_image(const QString &path)
{
    return waveform_widget->savePng(path);
}

bool WaveformPage::export_data(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // Only samples whose time lies in the visible time range are written, so zooming or dragging
    // while paused chooses what is exported.
    const QCPRange view = attitude_plot->axis(QCPAxis::atBottom)->range();
    QByteArray text = "time,pitch,roll,yaw,current,voltage\r\n";
    const auto pitch = pitch_curve->data(), roll = roll_curve->data(), yaw = yaw_curve->data();
    const auto current = current_curve->data(), voltage = voltage_curve->data();
    // The power columns are read by the same index as pitch. That is done only when both hold the
    // same number of samples; otherwise each row ends in two empty fields, so every row still has
    // six columns.
    const bool with_power = current->size() == pitch->size();
    for (int i = 0; i < pitch->size(); ++i) {
        const double t = pitch->at(i)->key;
        if (!view.contains(t))
            continue;
        // Example row with no power data: t = 12.3456 writes "12.35,p,r,y,,". Time is fixed to two
        // decimals; the values use QByteArray::number's default format.
        text += QByteArray::number(t, 'f', 2) + ',' + QByteArray::number(pitch->at(i)->value) + ','
            + QByteArray::number(roll->at(i)->value) + ',' + QByteArray::number(yaw->at(i)->value) + ',';
        if (with_power)
            text += QByteArray::number(current->at(i)->value) + ','
                + QByteArray::number(voltage->at(i)->value);
        else
            text += ',';
        text += "\r\n";
    }
    // The export counts as written only when every byte went out and the flush succeeded. With no
    // samples in view the file holds just the header and still counts as a success.
    return file.write(text) == text.size() && file.flush();
}

void WaveformPage::_choose_and_export(bool image)
{
    // The timestamp gives a default name that does not collide with earlier exports; an empty path
    // means the dialog was cancelled.
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss"));
    const QString path = image ? dialogs::save_file_name(this, tr("导出图片"),
                             QStringLiteral("waveform_%1.png").arg(stamp), tr("PNG 图片 (*.png)"))
                               : dialogs::save_file_name(this, tr("导出数据"),
                                   QStringLiteral("waveform_%1.csv").arg(stamp), tr("CSV 文件 (*.csv)"));
    if (path.isEmpty())
        return;
    if (!(image ? export_image(path) : export_data(path)))
        dialogs::warning(this, tr("导出失败"), tr("无法写入: ") + path);
}

void WaveformPage::_init_plot()
{
    const QColor foreground(QStringLiteral("#000000"));
    const QColor background(QStringLiteral("#ffffff"));
    waveform_widget->setBackground(background);
    attitude_plot = waveform_widget->axisRect(0);
    // The new row 0 takes the title, which moves the attitude axis rect to row 1. That is why
    // _init_power_plot adds its plot at row 2.
    waveform_widget->plotLayout()->insertRow(0);
    _plot_title = new QCPTextElement(waveform_widget, QString(), QFont(font().family(), 12));
    _plot_title->setTextColor(foreground);
    waveform_widget->plotLayout()->addElement(0, 0, _plot_title);

    QCPAxis *value_axis = attitude_plot->axis(QCPAxis::atLeft);
    QCPAxis *time_axis = attitude_plot->axis(QCPAxis::atBottom);
    QColor grid = foreground;
    grid.setAlphaF(0.3);
    for (QCPAxis *axis : { value_axis, time_axis }) {
        axis->setBasePen(QPen(foreground));
        axis->setTickPen(QPen(foreground));
        axis->setSubTickPen(QPen(foreground));
        axis->setLabelColor(foreground);
        axis->setTickLabelColor(foreground);
        axis->grid()->setPen(QPen(grid, 1, Qt::SolidLine));
        axis->grid()->setVisible(true);
    }

    attitude_legend = waveform_widget->legend;
    attitude_legend->setVisible(true);
    attitude_legend->setBrush(background);
    attitude_legend->setTextColor(foreground);
    // This is only the starting angle range; the code does not rescale the attitude value axis
    // from the data.
    value_axis->setRange(-40, 40);

    const struct
    {
        QCPGraph **curve;
        QColor color;
    } curves[] = { { &pitch_curve, QColor(255, 0, 0) }, { &roll_curve, QColor(0, 255, 0) },
        { &yaw_curve, QColor(0, 0, 255) } };
    // Each graph is also listed in _curves with its own colour. set_stale needs that colour to
    // restore the pen after greying it.
    for (const auto &c : curves) {
        // The plot takes ownership of a graph constructed on its axes.
        *c.curve = new WideLineGraph(time_axis, value_axis);
        (*c.curve)->setPen(QPen(c.color, 2));
        _curves.append({ *c.curve, c.color });
    }

    // Drag and zoom act only on time; the value axes are moved only by code. They stay off until
    // the view is paused (see _update_interactions).
    attitude_plot->setRangeDrag(Qt::Horizontal);
    attitude_plot->setRangeZoom(Qt::Horizontal);
    // A double click is the way back to the live view without using the button.
    connect(waveform_widget, &QCustomPlot::mouseDoubleClick, this, [this] { set_view_paused(false); });
    connect(waveform_widget, &QCustomPlot::legendClick, this,
        [this](QCPLegend *, QCPAbstractLegendItem *item, QMouseEvent *) {
            if (auto *entry = qobject_cast<QCPPlottableLegendItem *>(item))
                if (auto *curve = qobject_cast<QCPGraph *>(entry->plottable()))
                    toggle_curve(curve);
        });

    _init_power_plot();

    // Positioned in fractions of the attitude plot (0.5, 0.03): top centre, just below its upper
    // edge. Clipping is off, so the label is not cut at the axis rect.
    stale_label = new QCPItemText(waveform_widget);
    stale_label->setClipToAxisRect(false);
    stale_label->position->setType(QCPItemPosition::ptAxisRectRatio);
    stale_label->position->setAxisRect(attitude_plot);
    stale_label->setPositionAlignment(Qt::AlignTop | Qt::AlignHCenter);
    stale_label->position->setCoords(0.5, 0.03);
    stale_label->setColor(QColor(QStringLiteral("#ff4444")));
    stale_label->setFont(QFont(font().family(), 12, QFont::Bold));
    stale_label->setVisible(false);
}

void WaveformPage::_init_power_plot()
{
    power_plot = new QCPAxisRect(waveform_widget);
    waveform_widget->plotLayout()->addElement(2, 0, power_plot);
    // A stretch factor of 0.5 against the attitude row's default of 1 gives the power plot a
    // smaller share of the height.
    waveform_widget->plotLayout()->setRowStretchFactor(2, 0.5);
    QCPAxis *time_axis = power_plot->axis(QCPAxis::atBottom);
    QCPAxis *current_axis = power_plot->axis(QCPAxis::atLeft);
    QCPAxis *voltage_axis = power_plot->axis(QCPAxis::atRight);
    voltage_axis->setVisible(true);
    for (QCPAxis *axis : { time_axis, current_axis, voltage_axis }) {
        QColor grid(Qt::black);
        grid.setAlphaF(0.3);
        axis->grid()->setPen(QPen(grid, 1, Qt::SolidLine));
    }
    // Only the current axis draws horizontal grid lines; a second set from the voltage scale would
    // not line up with them.
    voltage_axis->grid()->setVisible(false);
    current_axis->setRange(0, 5);
    voltage_axis->setRange(9, 13);
    // The same left and right margins, so that one instant stands at one x in both plots.
    auto *margins = new QCPMarginGroup(waveform_widget);
    attitude_plot->setMarginGroup(QCP::msLeft | QCP::msRight, margins);
    power_plot->setMarginGroup(QCP::msLeft | QCP::msRight, margins);
    power_plot->setRangeDrag(Qt::Horizontal);
    power_plot->setRangeZoom(Qt::Horizontal);
    // Both plots keep one time axis: whichever moves, the other follows.
    QCPAxis *attitude_time = attitude_plot->axis(QCPAxis::atBottom);
    // Linked in both directions, so dragging or zooming in either plot moves the other. Live
    // updates set only the attitude time axis, and the power plot follows through this link.
    connect(attitude_time, QOverload<const QCPRange &>::of(&QCPAxis::rangeChanged), time_axis,
        [time_axis](const QCPRange &range) { time_axis->setRange(range); });
    connect(time_axis, QOverload<const QCPRange &>::of(&QCPAxis::rangeChanged), attitude_time,
        [attitude_time](const QCPRange &range) { attitude_time->setRange(range); });

    const struct
    {
        QCPGraph **curve;
        QCPAxis *value_axis;
        QColor color;
    } curves[] = { { &current_curve, current_axis, QColor(QStringLiteral("#FF9800")) },
        { &voltage_curve, voltage_axis, QColor(QStringLiteral("#9C27B0")) } };
    // Its own legend, in its own corner: a graph joins the plot's first legend when it is made.
    power_legend = new QCPLegend;
    power_plot->insetLayout()->addElement(power_legend, Qt::AlignTop | Qt::AlignRight);
    // An element made by hand is on no layer; it goes on the same "legend" layer as the first
    // legend so it is drawn above the curves.
    power_legend->setLayer(QStringLiteral("legend"));
    power_legend->setBrush(attitude_legend->brush());
    power_legend->setTextColor(attitude_legend->textColor());
    power_legend->setFont(attitude_legend->font());
    // Each new graph is added to the first legend on creation, so it is taken out of that one
    // before it joins power_legend.
    for (const auto &c : curves) {
        *c.curve = new WideLineGraph(time_axis, c.value_axis);
        (*c.curve)->setPen(QPen(c.color, 2));
        (*c.curve)->removeFromLegend(attitude_legend);
        (*c.curve)->addToLegend(power_legend);
        _curves.append({ *c.curve, c.color });
    }
}

void WaveformPage::set_stale(bool stale)
{
    // Repeated calls with an unchanged state do nothing, so a caller can report the stale state on
    // every tick without a repaint each time.
    if (stale_label->visible() == stale)
        return;
    stale_label->setVisible(stale);
    for (const Curve &curve : qAsConst(_curves)) {
        QPen pen = curve.graph->pen();
        // Only the colour changes; the 2 px width is kept, so WideLineGraph still draws two
        // hairlines for a greyed curve.
        pen.setColor(stale ? QColor(QStringLiteral("#bdbdbd")) : curve.color);
        curve.graph->setPen(pen);
    }
    _replot();
}

void WaveformPage::update_waveform(const QVector<double> &time_data, const QVector<double> &pitch_data,
    const QVector<double> &roll_data, const QVector<double> &yaw_data)
{
    // Fewer than two samples, or pitch not matching time, leaves the plot as it is. Roll and yaw
    // are passed on unchecked.
    if (time_data.size() <= 1 || pitch_data.size() != time_data.size())
        return;
    // While paused, the newest series replace the held ones and nothing on screen moves, so the
    // view the operator is reading stays still.
    if (_view_paused) {
        _latest.time = time_data;
        _latest.pitch = pitch_data;
        _latest.roll = roll_data;
        _latest.yaw = yaw_data;
        return;
    }
    // The last argument tells QCustomPlot the keys are already sorted, so it skips sorting; the
    // data must come in time order.
    pitch_curve->setData(time_data, pitch_data, true);
    roll_curve->setData(time_data, roll_data, true);
    yaw_curve->setData(time_data, yaw_data, true);
    _show_live_window();
}

void WaveformPage::_show_live_window()
{
    // The samples come in time order, so the first and last keys are the extremes.
    const auto data = pitch_curve->data();
    if (data->size() > 1) {
        // Fits the time axis to the span the data covers, through waveform_time_range.
        const auto range = waveform_time_range(data->constBegin()->key, (data->constEnd() - 1)->key);
        attitude_plot->axis(QCPAxis::atBottom)->setRange(range.first, range.second);
    }
    // A repaint is requested even when there are too few samples to set a range, so cleared or new
    // curves still show.
    _replot();
}

void WaveformPage::update_power(const QVector<double> &time_data, const QVector<double> &current_data,
    const QVector<double> &voltage_data)
{
    if (time_data.size() <= 1 || current_data.size() != time_data.size()
        || voltage_data.size() != time_data.size())
        return;
    if (_view_paused) {
        _latest.current = current_data;
        _latest.voltage = voltage_data;
        return;
    }
    current_curve->setData(time_data, current_data, true);
    voltage_curve->setData(time_data, voltage_data, true);
    // The value axes follow the data with some room, never collapsing to a line.
    for (QCPGraph *curve : { current_curve, voltage_curve }) {
        bool found = false;
        const QCPRange values = curve->getValueRange(found);
        // The margin is 10% of the span, but at least 0.5. Example: voltage 11.2–12.0 has span
        // 0.8, so the margin is 0.5 and the range is 10.7–12.5. A flat series (span 0) still gets
        // ±0.5.
        const double room = std::max(0.5, values.size() * 0.1);
        // found is false when the curve has no data, and the axis then keeps its previous range.
        if (found)
            curve->valueAxis()->setRange(values.lower - room, values.upper + room);
    }
    _replot();
}

void WaveformPage::clear_waveform()
{
    // Only the data goes; ranges, pens and the stale state stay as they were until new data or a
    // resume sets them.
    for (QCPGraph *curve : { pitch_curve, roll_curve, yaw_curve, current_curve, voltage_curve })
        curve->data()->clear();
    _replot();
}

void WaveformPage::_replot()
{
    // A hidden page neither paints nor starts the timer, and nothing is marked due. Showing the
    // widget paints it again in any case.
    if (!isVisible())
        return;
    if (_replot_timer->isActive()) {
        _replot_due = true;
        return;
    }
    // update() schedules one paintEvent of DirectPlot instead of QCustomPlot's replot, so several
    // requests in one event-loop pass end in a single paint.
    waveform_widget->update();
    _replot_timer->start();
}
