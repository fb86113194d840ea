// The live picture's view: a label that paints every one of its pixels itself — its border, background,
// picture and waiting text — so that a new frame repaints the view alone and never leaves pixels of whatever
// was painted there before (another page, an older and smaller picture).
#pragma once

#include <QColor>
#include <QLabel>

class VideoView : public QLabel
{
    Q_OBJECT

public:
    // The border is as wide as the style sheet's (the contents margins) and drawn here in `border`.
    VideoView(const QColor &background, const QColor &border, QWidget *parent = nullptr);

    // Where the shown picture lies, in the view's coordinates; empty while no picture is shown.
    QRect picture_rect() const;
    QColor background() const { return _background; }
    QColor border() const { return _border; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    const QColor _background;
    const QColor _border;
};
