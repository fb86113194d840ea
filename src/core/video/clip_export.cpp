/*
 * Exports a clip on its own thread. run calls _export, which finds the recordings that cover the
 * chosen period and opens an encoder on the partial path, sized from the first recording that
 * overlaps it. For each frame it decodes the picture at that wall time or marks a gap, draws the
 * telemetry panel over it and writes it. Only a finished encoding is renamed onto the output; run
 * removes the partial file on every other outcome. cancel sets an atomic flag checked before each
 * frame, so the destructor's wait lasts about one frame.
 */
#include "core/video/clip_export.h"

#include "core/video/video_codecs.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QPainter>

#include <opencv2/core.hpp>

#include <cmath>
#include <stdexcept>

namespace {

// The texts drawn into a clip, in the interface's language (each marked where it is used, for lupdate).
QString _text(const char *source)
{
    return QCoreApplication::translate("ClipExport", source);
}

QString _number(const std::optional<double> &value, int decimals, const QString &unit)
{
    return value ? QString::number(*value, 'f', decimals) + unit : QStringLiteral("--");
}

} // namespace

ClipExport::ClipExport(const QStringList &recordings, qint64 from_ms, qint64 to_ms, ClipMoments moments,
    const QString &output_, QObject *parent)
    : QThread(parent)
    , output(output_)
    , _recordings(recordings)
    , _from_ms(from_ms)
    , _to_ms(to_ms)
    , _moments(std::move(moments))
{
}

ClipExport::~ClipExport()
{
    cancel();
    wait();
}

QString ClipExport::partial_path(const QString &output)
{
    return output + QStringLiteral(".exporting");
}

int ClipExport::frame_count(qint64 from_ms, qint64 to_ms)
{
    if (to_ms <= from_ms)
        return 0;
    // Rounded to the nearest frame: 1000 ms at 30 fps gives 30 frames, and 1010 ms gives 30.3, so
    // also 30.
    return int(std::llround(double(to_ms - from_ms) * frames_per_second / 1000));
}

void ClipExport::cancel()
{
    _cancelled = true;
}

void ClipExport::draw_moment(QImage &picture, qint64 wall_ms, const ClipMoment &moment, bool gap)
{
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // The text scales with the picture, a thirtieth of its height but never below 12 px: 720 rows
    // give 24 px, and 240 rows give 12.
    const int unit = std::max(12, picture.height() / 30);
    QFont font = painter.font();
    font.setPixelSize(unit);
    painter.setFont(font);
    // A gap blacks out whatever the buffer still held and centres its notice; the telemetry panel
    // is drawn over it as usual.
    if (gap) {
        painter.fillRect(picture.rect(), Qt::black);
        painter.setPen(QColor(170, 170, 170));
        painter.drawText(picture.rect(), Qt::AlignCenter, _text(QT_TRANSLATE_NOOP("ClipExport", "无录像")));
    }
    const QStringList lines {
        QDateTime::fromMSecsSinceEpoch(wall_ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")),
        _text(QT_TRANSLATE_NOOP("ClipExport", "横滚 %1  俯仰 %2  偏航 %3"))
            .arg(_number(moment.roll, 1, QStringLiteral("°")), _number(moment.pitch, 1, QStringLiteral("°")),
                _number(moment.yaw, 1, QStringLiteral("°"))),
        _text(QT_TRANSLATE_NOOP("ClipExport", "电量 %1  电流 %2  电压 %3"))
            .arg(moment.battery ? QString::number(*moment.battery) + QLatin1Char('%') : QStringLiteral("--"),
                _number(moment.current, 2, QStringLiteral(" A")),
                _number(moment.voltage, 2, QStringLiteral(" V"))),
        _text(QT_TRANSLATE_NOOP("ClipExport", "链路 %1"))
            .arg(moment.link_state.isEmpty() ? QStringLiteral("--") : moment.link_state),
    };
    const QFontMetrics metrics(font);
    int width = 0;
    for (const QString &line : lines)
        width = std::max(width, metrics.horizontalAdvance(line));
    const int margin = unit / 2;
    const int line_height = metrics.height();
    const QRect panel(margin, margin, width + 2 * margin, int(lines.size()) * line_height + margin);
    // Legible over a bright sky and dark ground alike.
    painter.fillRect(panel, QColor(0, 0, 0, 150));
    painter.setPen(Qt::white);
    // The panel is one margin taller than its lines, which leaves half a margin above the first
    // line and half below the last.
    int y = panel.top() + margin / 2;
    for (const QString &line : lines) {
        painter.drawText(
            QRect(panel.left() + margin, y, width, line_height), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += line_height;
    }
}

void ClipExport::run()
{
    bool written = false;
    QString failure;
    try {
        failure = _export(written);
    } catch (const std::runtime_error &error) {
        failure = QString::fromStdString(error.what());
    }
    // written is set only after the rename, so a failure, a cancel or an exception all remove the
    // partial file; cancelled is reported only when no failure text came back.
    if (!written)
        QFile::remove(partial_path(output));
    emit export_ended(written, !written && failure.isEmpty(), failure);
}

QString ClipExport::_export(bool &written)
{
    const std::vector<RecordingSpan> spans = recording_spans(_recordings);
    const RecordingSpan *first = nullptr;
    for (const RecordingSpan &span : spans) {
        // Spans come sorted by start, so the earliest recording overlapping the period fixes the
        // clip's size.
        if (span.start_ms <= _to_ms && span.end_ms >= _from_ms) {
            first = &span;
            break;
        }
    }
    const int total = frame_count(_from_ms, _to_ms);
    if (!first || total <= 0)
        return QStringLiteral("所选时段没有录像");
    // The encoder takes even sizes only.
    const int width = first->width & ~1;
    const int height = first->height & ~1;
    const QString partial = partial_path(output);
    std::string reason;
    std::unique_ptr<ClipWriter> writer = video_codecs().open_clip_writer(
        QFile::encodeName(partial).toStdString(), width, height, frames_per_second, encoder_threads, reason);
    if (!writer)
        return QStringLiteral("无法写入 %1: %2")
            .arg(QDir::toNativeSeparators(output), QString::fromStdString(reason));
    const RecordingSpan *open_span = nullptr;
    std::unique_ptr<RecordedVideo> open;
    cv::Mat picture(height, width, CV_8UC3);
    int shown_percent = -1;
    for (int index = 0; index < total; ++index) {
        if (_cancelled)
            return QString();
        // Each frame's time is computed from its index rather than accumulated, so rounding never
        // drifts: frame 1 is at +33 ms and frame 2 at +67 ms.
        const qint64 wall_ms = _from_ms + std::llround(double(index) * 1000 / frames_per_second);
        const RecordingSpan *span = span_at(spans, wall_ms);
        // A recording is opened only when the frame's span changes; frames within one span keep
        // decoding from the same open file.
        if (span && span != open_span) {
            open = video_codecs().open_recording(QFile::encodeName(span->path).toStdString(), reason);
            if (!open)
                return QStringLiteral("无法读取录像 %1: %2")
                    .arg(QDir::toNativeSeparators(span->path), QString::fromStdString(reason));
            open_span = span;
        }
        double picture_seconds = 0;
        const bool gap
            = !span || !open->picture_at(double(wall_ms - span->start_ms) / 1000, picture, picture_seconds);
        // The QImage wraps the Mat's memory without copying, so the panel is painted straight into
        // the picture the writer encodes.
        QImage drawn(picture.data, picture.cols, picture.rows, int(picture.step[0]), QImage::Format_BGR888);
        draw_moment(drawn, wall_ms, _moments ? _moments(wall_ms) : ClipMoment(), gap);
        if (!writer->write(picture, index))
            return QStringLiteral("无法写入 %1: %2")
                .arg(QDir::toNativeSeparators(output), QStringLiteral("libx264"));
        // Progress is emitted only when the whole percent changes: with 300 frames it fires at
        // frame 1 (0%), then at frames 3, 6, and so on up to 300.
        const int percent = (index + 1) * 100 / total;
        if (percent != shown_percent) {
            shown_percent = percent;
            emit progress(index + 1, total);
        }
    }
    if (!writer->finish())
        return QStringLiteral("无法写入 %1").arg(QDir::toNativeSeparators(output));
    // The writer is closed before the old output is removed and the partial file renamed over it.
    writer.reset();
    // QFile::rename does not replace an existing file, so any earlier clip of that name is removed
    // first.
    QFile::remove(output);
    if (!QFile::rename(partial, output))
        return QStringLiteral("无法写入 %1").arg(QDir::toNativeSeparators(output));
    written = true;
    return QString();
}
