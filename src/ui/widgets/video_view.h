// The live picture's view: a label that paints every one of its pixels itself — its background, the picture
// and the waiting text — so that a new frame repaints the view alone and never leaves pixels of whatever
// was painted there before (another page, an older and smaller picture).
#pragma once

#include <QColor>
#include <QLabel>

class VideoView : public QLabel
{
    Q_OBJECT

public:
    VideoView(const QColor &background, QWidget *parent = nullptr);

    // Where the shown picture lies, in the view's coordinates; empty while no picture is shown.
    QRect picture_rect() const;
    QColor background() const { return _background; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    const QColor _background;
};
