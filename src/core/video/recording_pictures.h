// A flight's recorded pictures for a review, decoded on this worker's thread at the size the view shows
// them: only the newest request is worked on, those it overtook are dropped unanswered.
#pragma once

#include "core/video/recording_time.h"

#include <QImage>
#include <QSize>
#include <QThread>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

class RecordedVideo;

class RecordingPictures : public QThread
{
    Q_OBJECT

public:
    explicit RecordingPictures(QObject *parent = nullptr);
    // Stops and waits: one picture's decoding at most.
    ~RecordingPictures() override;

    // The recordings to show from now on; answers to requests made before carry an older generation.
    void set_spans(std::vector<RecordingSpan> spans);
    quint64 generation() const;
    // The picture at `wall_ms`, fitted into `fit` (its proportions kept) or at its own size when `fit` is
    // empty. Replaces a request not yet taken up.
    void request(qint64 wall_ms, const QSize &fit);
    // Ends the thread after the picture being decoded, if any.
    void stop();

signals:
    // `picture` (RGB32) was filmed at `filmed_ms`; in a gap of the recordings `picture` is null and
    // `filmed_ms` is -1. A null `picture` with a `filmed_ms` says the picture of the last answer still
    // shows at `asked_ms`.
    void picture_ready(quint64 generation, qint64 asked_ms, qint64 filmed_ms, const QImage &picture);

protected:
    void run() override;

private:
    struct Request
    {
        quint64 generation;
        qint64 wall_ms;
        QSize fit;
    };
    void _answer(const Request &request, const std::vector<RecordingSpan> &spans);

    mutable std::mutex _mutex;
    std::condition_variable _wake;
    std::vector<RecordingSpan> _spans;
    quint64 _generation = 0;
    std::optional<Request> _pending;
    bool _stopping = false;
    // Worker thread only: the recording last read, kept open so that playing on decodes on.
    QString _open_path;
    std::unique_ptr<RecordedVideo> _open;
    struct Answered
    {
        quint64 generation;
        qint64 filmed_ms;
        QSize fit;
        bool operator==(const Answered &other) const
        {
            return generation == other.generation && filmed_ms == other.filmed_ms && fit == other.fit;
        }
    };
    // The picture last sent with its image.
    std::optional<Answered> _answered;
};
