// The whole flight on one bar: the cursor, the marks (commands, photos, stale episodes, link losses and
// returns) and the video recordings' spans. A click or a drag moves the cursor; a click on a mark goes to it.
#pragma once

#include "core/record/flight_timeline.h"

#include <QPair>
#include <QVector>
#include <QWidget>

class TimelineBar : public QWidget
{
    Q_OBJECT

public:
    explicit TimelineBar(QWidget *parent = nullptr);

    void set_range(qint64 start_ms, qint64 end_ms);
    void set_marks(const QVector<FlightTimeline::Mark> &marks);
    void set_spans(const QVector<QPair<qint64, qint64>> &spans);
    void set_position(qint64 wall_ms);
    qint64 position() const { return _position; }

    // The index of the mark drawn nearest to `x` within `reach` pixels, or -1: for a bar `width` pixels
    // wide over [start, end]. A stale episode is hit anywhere along it.
    static int mark_near(const QVector<FlightTimeline::Mark> &marks, qint64 start_ms, qint64 end_ms,
        int width, int x, int reach);
    // Where a mark or a moment stands, and back.
    int x_of(qint64 wall_ms) const;
    qint64 ms_at(int x) const;

    QSize sizeHint() const override;

signals:
    // The operator moved the cursor there.
    void seek_requested(qint64 wall_ms);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    static constexpr int mark_reach_px = 4;
    qint64 _start = 0;
    qint64 _end = 1;
    qint64 _position = 0;
    QVector<FlightTimeline::Mark> _marks;
    QVector<QPair<qint64, qint64>> _spans;
};
