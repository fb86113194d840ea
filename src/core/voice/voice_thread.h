// The voice worker: listens to the microphone and recognises Mandarin offline, reporting each recognised
// text and its own state. No widgets: the voice page shows what it reports.
#pragma once

#include "core/voice/speech.h"

#include <QMutex>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <memory>

// The speech model's folder name.
QString voice_model_folder_name();
// Where the speech model is looked for, in order: beside the executable, then in the user's own data folder
// (which a user of an installed station can write, unlike the executable's folder).
QStringList voice_model_places(const QString &exe_dir, const QString &user_dir);
// The model folder in the first place that holds one; in the first place when none does.
QString find_voice_model(const QStringList &places);

class VoiceRecognitionThread : public QThread
{
    Q_OBJECT

public:
    // What a status says about the run, so that no one has to read its text to know.
    enum class Status
    {
        loading,
        listening,
        start_failed, // the run could not start listening; it has ended
        failed, // listening failed; the run has ended
        stopped,
    };
    Q_ENUM(Status)

    explicit VoiceRecognitionThread(const QString &model_path, QObject *parent = nullptr);
    ~VoiceRecognitionThread() override;

    // From the GUI thread: asks the run to end; a read that is waiting returns. Does not wait.
    void stop();
    // Releases the run's stream, audio system and recognizer; runs once, later calls do nothing.
    void cleanup();

    const QString model_path;
    // Where the model may be put, named when it is missing.
    QStringList model_places;
    std::atomic<bool> is_running { false };
    std::unique_ptr<speech::Recognizer> recognizer;
    std::unique_ptr<speech::InputStream> stream;
    std::unique_ptr<speech::AudioSystem> audio;

signals:
    // What was heard; only speech, never a report of the run.
    void text_recognized(const QString &text);
    // The status text as written (Chinese), and what it says.
    void status_changed(const QString &status, VoiceRecognitionThread::Status kind);

protected:
    void run() override;

private:
    void _setup_failed(const QString &message);
    // Stops the stream if it runs, ignoring a failure; the caller holds _stream_lock.
    void _stop_stream_quietly();
    void _listen();

    bool _cleaned_up = false;
    std::atomic<bool> _should_stop { false };
    bool _has_error = false;
    // Serializes the stream's checks, stop and close between stop() and cleanup(); never held while
    // a read blocks.
    QMutex _stream_lock;
};
