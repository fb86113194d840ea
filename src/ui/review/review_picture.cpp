#include "ui/review/review_picture.h"

#include "core/video/recording_pictures.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>

ReviewPicture::ReviewPicture(QWidget *parent)
    : QWidget(parent)
    , _worker(new RecordingPictures(this))
{
    // Opaque: everything is painted here, so nothing beneath needs painting first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(160, 90);
    _gap_text = tr("无录像");
    connect(_worker, &RecordingPictures::picture_ready, this, &ReviewPicture::_on_picture);
    _worker->start();
}

ReviewPicture::~ReviewPicture()
{
    // One picture's decoding at most.
    _worker->stop();
    _worker->wait();
}

void ReviewPicture::set_recordings(const QStringList &paths)
{
    std::vector<RecordingSpan> spans = recording_spans(paths);
    _spans.clear();
    for (const RecordingSpan &span : spans)
        _spans.append({ span.start_ms, span.end_ms });
    _worker->set_spans(std::move(spans));
    _picture = QImage();
    update();
    if (_asked)
        show_moment(*_asked);
}

void ReviewPicture::show_moment(qint64 wall_ms)
{
    _asked = wall_ms;
    _worker->request(wall_ms, _fit());
}

QVector<QPair<qint64, qint64>> ReviewPicture::spans() const
{
    return _spans;
}

QSize ReviewPicture::_fit() const
{
    return size() * devicePixelRatioF();
}

QRect ReviewPicture::picture_rect() const
{
    if (_picture.isNull())
        return QRect();
    const QSize shown = QSizeF(QSizeF(_picture.size()) / devicePixelRatioF())
                            .scaled(QSizeF(size()), Qt::KeepAspectRatio)
                            .toSize();
    return QRect(QPoint((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown);
}

void ReviewPicture::_on_picture(quint64 generation, qint64 asked_ms, qint64 filmed_ms, const QImage &picture)
{
    // An answer for the recordings shown before the last change is of no use.
    if (generation != _worker->generation())
        return;
    // The picture on show is still the one filmed then.
    if (picture.isNull() && filmed_ms >= 0 && !_picture.isNull()) {
        emit picture_shown(asked_ms, filmed_ms);
        return;
    }
    _picture = picture;
    update();
    emit picture_shown(asked_ms, filmed_ms);
}

void ReviewPicture::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    const QRect shown = picture_rect();
    const QRegion uncovered = QRegion(event->rect()).subtracted(shown);
    for (const QRect &bar : uncovered)
        painter.fillRect(bar, Qt::black);
    if (!shown.isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(shown, _picture);
        return;
    }
    painter.setPen(QColor(150, 150, 150));
    painter.drawText(rect(), Qt::AlignCenter, _gap_text);
}

void ReviewPicture::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Decoded again at the new size: the picture is made as large as it is shown, no larger.
    if (_asked)
        _worker->request(*_asked, _fit());
}

void ReviewPicture::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange) {
        _gap_text = tr("无录像");
        update();
    }
    QWidget::changeEvent(event);
}
