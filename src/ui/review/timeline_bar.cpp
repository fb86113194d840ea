/*
 * Draws a flight's whole time range on one horizontal bar and turns clicks and drags into seek
 * requests. The range, marks, recording spans and cursor position are set from outside; each
 * setter schedules a repaint, and paintEvent draws them in layers. The file-local _x maps a
 * wall-clock time to a pixel column and ms_at maps back, so drawing, hit-testing in mark_near and
 * seeking all share one scale. A press first looks for a mark within mark_reach_px pixels;
 * otherwise, as on every drag, it seeks to the time under the pointer.
 */
#include "ui/review/timeline_bar.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// Maps start_ms to column 0 and end_ms to width - 1, rounding to the nearest column; times outside
// the range give columns outside the bar. Example: range 1000..11000 and width 101 put 6000 at
// 5000 / 10000 * 100 = 50. The span and the width are floored at 1, so an empty range or a
// zero-width bar never divides by zero.
int _x(qint64 wall_ms, qint64 start_ms, qint64 end_ms, int width)
{
    const double span = double(std::max<qint64>(1, end_ms - start_ms));
    return int(std::lround(double(wall_ms - start_ms) / span * double(std::max(1, width - 1))));
}

QColor _color(FlightTimeline::Mark::Kind kind)
{
    using Kind = FlightTimeline::Mark::Kind;
    switch (kind) {
    case Kind::takeoff:
        return QColor(QStringLiteral("#2e7d32"));
    case Kind::landing:
        return QColor(QStringLiteral("#1565c0"));
    case Kind::command:
        return QColor(QStringLiteral("#757575"));
    case Kind::photo:
        return QColor(QStringLiteral("#8e24aa"));
    case Kind::stale:
        return QColor(QStringLiteral("#bdbdbd"));
    case Kind::lost:
        return QColor(QStringLiteral("#e53935"));
    case Kind::back:
        return QColor(QStringLiteral("#fb8c00"));
    }
    return Qt::black;
}

} // namespace

TimelineBar::TimelineBar(QWidget *parent)
    : QWidget(parent)
{
    setMouseTracking(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize TimelineBar::sizeHint() const
{
    return { 600, 44 };
}

void TimelineBar::set_range(qint64 start_ms, qint64 end_ms)
{
    _start = start_ms;
    // Keeping the end at least one millisecond past the start keeps the scale finite; an end at or
    // before the start collapses to start + 1.
    _end = std::max(start_ms + 1, end_ms);
    update();
}

void TimelineBar::set_marks(const QVector<FlightTimeline::Mark> &marks)
{
    _marks = marks;
    update();
}

void TimelineBar::set_spans(const QVector<QPair<qint64, qint64>> &spans)
{
    _spans = spans;
    update();
}

void TimelineBar::set_position(qint64 wall_ms)
{
    if (_position == wall_ms)
        return;
    // Only the columns the three-pixel cursor covered and now covers are repainted: moving from
    // column 10 to 12 repaints columns 9 through 13.
    const int was = x_of(_position);
    _position = wall_ms;
    // Painted again only when the cursor moves by a pixel: playing a long flight moves it far less often.
    const int now = x_of(_position);
    if (now != was)
        update(QRect(std::min(was, now) - 1, 0, std::abs(now - was) + 3, height()));
}

int TimelineBar::x_of(qint64 wall_ms) const
{
    return _x(wall_ms, _start, _end, width());
}

qint64 TimelineBar::ms_at(int x) const
{
    const double ratio = std::clamp(double(x) / double(std::max(1, width() - 1)), 0.0, 1.0);
    return _start + qint64(std::llround(ratio * double(_end - _start)));
}

int TimelineBar::mark_near(
    const QVector<FlightTimeline::Mark> &marks, qint64 start_ms, qint64 end_ms, int width, int x, int reach)
{
    int best = -1;
    // Starting one past reach means only marks within reach can win; on an equal distance the
    // earlier mark keeps its place unless it is a stale episode and the newer one is not.
    int best_distance = reach + 1;
    for (int i = 0; i < marks.size(); ++i) {
        const FlightTimeline::Mark &mark = marks[i];
        const int from = _x(mark.wall_ms, start_ms, end_ms, width);
        const int to = _x(mark.end_ms, start_ms, end_ms, width);
        // The distance is zero anywhere between the mark's start and end columns, which is how a
        // long stale episode is hit along its whole length.
        const int distance = x < from ? from - x : x > to ? x - to : 0;
        // A point mark wins over a stale episode it lies in.
        const bool better = distance < best_distance
            || (distance == best_distance && best >= 0
                && marks[best].kind == FlightTimeline::Mark::Kind::stale
                && mark.kind != FlightTimeline::Mark::Kind::stale);
        if (distance <= reach && better) {
            best = i;
            best_distance = distance;
        }
    }
    return best;
}

void TimelineBar::paintEvent(QPaintEvent *)
{
    // Layers are painted back to front: background, recording spans, the grey track, the marks,
    // and the cursor last so that no mark hides it.
    QPainter painter(this);
    const int w = width();
    const int h = height();
    painter.fillRect(rect(), QColor(QStringLiteral("#fafafa")));
    // The video recordings' spans along the bottom.
    for (const auto &span : qAsConst(_spans)) {
        const int from = x_of(span.first);
        painter.fillRect(
            from, h - 8, std::max(1, x_of(span.second) - from), 6, QColor(QStringLiteral("#90caf9")));
    }
    painter.fillRect(0, h / 2 - 2, w, 4, QColor(QStringLiteral("#e0e0e0")));
    for (const FlightTimeline::Mark &mark : qAsConst(_marks)) {
        const int from = x_of(mark.wall_ms);
        // A stale episode is a block from its start to its end, at least 2 pixels wide; every
        // other mark is a 3-pixel tick centred on its column, short for commands and nearly full
        // height for the rest.
        if (mark.kind == FlightTimeline::Mark::Kind::stale) {
            painter.fillRect(from, 6, std::max(2, x_of(mark.end_ms) - from), h - 16, _color(mark.kind));
            continue;
        }
        const bool tall = mark.kind != FlightTimeline::Mark::Kind::command;
        painter.fillRect(from - 1, tall ? 2 : h / 2 - 8, 3, tall ? h - 12 : 16, _color(mark.kind));
    }
    const int cursor = x_of(_position);
    painter.fillRect(cursor - 1, 0, 3, h, QColor(QStringLiteral("#e53935")));
}

void TimelineBar::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const int x = event->pos().x();
    // A non-stale hit seeks to the mark itself. A stale hit seeks to the episode's start only when
    // the click lies within reach of that start; a click further along it seeks to the clicked
    // moment through ms_at.
    const int hit = mark_near(_marks, _start, _end, width(), x, mark_reach_px);
    // A stale episode is found from anywhere along it; a click inside it still moves to where it was.
    if (hit >= 0 && _marks[hit].kind != FlightTimeline::Mark::Kind::stale)
        emit seek_requested(_marks[hit].wall_ms);
    else if (hit >= 0 && std::abs(x - x_of(_marks[hit].wall_ms)) <= mark_reach_px)
        emit seek_requested(_marks[hit].wall_ms);
    else
        emit seek_requested(ms_at(x));
}

void TimelineBar::mouseMoveEvent(QMouseEvent *event)
{
    // With mouse tracking off, moves arrive only while a button is held; a drag seeks to each
    // column it passes and never snaps to marks.
    if (event->buttons() & Qt::LeftButton)
        emit seek_requested(ms_at(event->pos().x()));
}
