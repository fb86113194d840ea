#include "ui/widgets/video_view.h"

#include <QPaintEvent>
#include <QPainter>
#include <QStyle>

VideoView::VideoView(const QColor &background, QWidget *parent)
    : QLabel(parent)
    , _background(background)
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
    // The picture covers its own pixels; at the view's size (the usual case) nothing else is filled.
    const QRegion uncovered = QRegion(event->rect()).subtracted(picture_rect());
    if (!uncovered.isEmpty()) {
        QPainter painter(this);
        for (const QRect &part : uncovered)
            painter.fillRect(part, _background);
    }
    QLabel::paintEvent(event);
}
