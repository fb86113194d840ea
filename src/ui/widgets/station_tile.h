// One station of the room as a tile: its name, state, pilot in command, battery in its colour band,
// attitude, frames per second and the time since its last frame, ringed in the warning colour of its
// worst trouble. It paints itself from a StationSummary and only when what it shows changed. A click, or
// Enter while it has the keyboard, activates it; the arrows move to its neighbours (the room says which).
#pragma once

#include "core/share/room_model.h"

#include <QStringList>
#include <QWidget>

class StationTile : public QWidget
{
    Q_OBJECT

public:
    static constexpr int tile_width = 250;
    static constexpr int tile_height = 178;

    explicit StationTile(QWidget *parent = nullptr);

    // Repaints only when a shown text or colour differs.
    void set_summary(const StationSummary &summary);
    const StationSummary &summary() const { return _summary; }
    // The lines as painted, from the top; the frame's colour (empty: none).
    const QStringList &lines() const { return _lines; }
    QString warning_color() const;

    // The station's state in words ("已连接", "离线", ...); an unknown state as it came.
    static QString state_text(const QString &state);

signals:
    void activated(const QString &station);
    // An arrow was pressed on the tile: -1/+1 along the row, or -1/+1 rows.
    void move_requested(int columns, int rows);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QStringList _make_lines() const;

    StationSummary _summary;
    QStringList _lines;
    bool _has_summary = false;
};
