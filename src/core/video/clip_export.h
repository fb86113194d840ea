// A clip of a flight: its recorded pictures between two moments with the telemetry of each moment drawn
// over them (attitude, battery, power, link state, the time), encoded as H.264 in an MP4 on this thread.
// The clip is written under a partial name and takes its own only when finished, so a cancelled or failed
// export leaves no file.
#pragma once

#include "core/video/clip_moment.h"
#include "core/video/recording_time.h"

#include <QImage>
#include <QStringList>
#include <QThread>

#include <atomic>

class ClipExport : public QThread
{
    Q_OBJECT

public:
    static constexpr int frames_per_second = 30;
    // libx264's threads: the machine's two cores, with the decoding and drawing between its pictures.
    static constexpr int encoder_threads = 2;

    ClipExport(const QStringList &recordings, qint64 from_ms, qint64 to_ms, ClipMoments moments,
        const QString &output, QObject *parent = nullptr);
    // Cancels and waits.
    ~ClipExport() override;

    // The name the clip has until it is finished.
    static QString partial_path(const QString &output);
    // The clip's pictures: one every 1/30 s from `from_ms` up to `to_ms`.
    static int frame_count(qint64 from_ms, qint64 to_ms);
    // Draws what `moment` says at `wall_ms` over `picture`; a null picture gets the gap's face instead.
    static void draw_moment(QImage &picture, qint64 wall_ms, const ClipMoment &moment, bool gap);

    const QString output;
    // From any thread; the export ends at its next picture.
    void cancel();

signals:
    void progress(int done, int total);
    // `written`: the clip is there under its name. Otherwise `cancelled`, or `failure` says why (in the
    // forms core/shared/messages knows).
    void export_ended(bool written, bool cancelled, const QString &failure);

protected:
    void run() override;

private:
    // The failure, or nothing when the clip was written (`written`) or cancelled.
    QString _export(bool &written);

    const QStringList _recordings;
    const qint64 _from_ms;
    const qint64 _to_ms;
    const ClipMoments _moments;
    std::atomic<bool> _cancelled { false };
};
