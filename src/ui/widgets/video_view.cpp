#include "ui/widgets/video_view.h"

#include <QPaintEvent>
#include <QPainter>
#include <QStyle>

VideoView::VideoView(const QColor &background, const QColor &border, QWidget *parent)
    : QLabel(parent)
    , _background(background)
    , _border(border)
{
    // Opaque: a frame repaints this view and not the page and window beneath it, which cost four times
    // the picture's own painting. So everything the picture does not cover is filled here.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QRect VideoView::picture_rect() const
{
    const QPixmap shown = pixmap(Qt::ReturnByValue);
    if (shown.isNull())
        return QRect();
    const QSize size = (QSizeF(shown.size()) / shown.devicePixelRatio()).toSize();
    return QStyle::alignedRect(layoutDirection(), alignment(), size, contentsRect()).intersected(rect());
}

void VideoView::paintEvent(QPaintEvent *event)
{
    // The border around the contents (the style sheet's width), then the background where the picture does
    // not cover it; at the view's size (the usual case) the picture covers all the rest.
    const QRegion dirty(event->rect());
    const QRegion border = dirty.subtracted(contentsRect());
    const QRegion uncovered = dirty.intersected(contentsRect()).subtracted(picture_rect());
    if (!border.isEmpty() || !uncovered.isEmpty()) {
        QPainter painter(this);
        for (const QRect &part : border)
            painter.fillRect(part, _border);
        for (const QRect &part : uncovered)
            painter.fillRect(part, _background);
    }
    QLabel::paintEvent(event);
}
