// The recorded picture of a flight at any moment of it; decoded off the GUI thread, the newest request wins.
// Paints every one of its pixels (picture, bars beside it, the gap's face), like the live view.
#pragma once

#include <QImage>
#include <QPair>
#include <QStringList>
#include <QVector>
#include <QWidget>

#include <optional>
#include <vector>

class RecordingPictures;
struct RecordingSpan;

class ReviewPicture : public QWidget
{
    Q_OBJECT

public:
    explicit ReviewPicture(QWidget *parent = nullptr);
    ~ReviewPicture() override;

    // The flight's recordings (absolute paths), any order; they play in turn in the order filmed.
    void set_recordings(const QStringList &paths);
    // The picture shown at that wall-clock moment (ms since the epoch), or the gap's face between and
    // around the recordings.
    void show_moment(qint64 wall_ms);
    // Wall-clock [start, end] in ms of each recording, in the order filmed, for the timeline's marks.
    QVector<QPair<qint64, qint64>> spans() const;

    // What is shown now: the picture (null in a gap or before any answer) and where it lies in the widget.
    QImage picture() const { return _picture; }
    QRect picture_rect() const;

signals:
    // `picture_wall_ms`: when the shown picture was filmed; -1 when the gap's face is shown.
    void picture_shown(qint64 asked_wall_ms, qint64 picture_wall_ms);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void _on_picture(quint64 generation, qint64 asked_ms, qint64 filmed_ms, const QImage &picture);
    QSize _fit() const;

    RecordingPictures *_worker;
    QVector<QPair<qint64, qint64>> _spans;
    std::optional<qint64> _asked;
    QImage _picture;
    QString _gap_text;
};
