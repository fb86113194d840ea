// Voice control: a worker that listens to the microphone and recognizes Mandarin offline, and the page
// that shows what it hears and turns spoken keywords into flight commands.
#pragma once

#include "ui/page_controls.h"

#include "core/voice/speech.h"

#include <QMutex>
#include <QThread>
#include <QWidget>

#include <atomic>
#include <memory>

class QLabel;
class QPushButton;
class QTextEdit;

class VoiceRecognitionThread : public QThread
{
    Q_OBJECT

public:
    explicit VoiceRecognitionThread(const QString &model_path, QObject *parent = nullptr);
    ~VoiceRecognitionThread() override;

    // From the GUI thread: asks the run to end; a read that is waiting returns. Does not wait.
    void stop();
    // Releases the run's stream, audio system and recognizer; runs once, later calls do nothing.
    void cleanup();

    const QString model_path;
    std::atomic<bool> is_running { false };
    std::unique_ptr<speech::Recognizer> recognizer;
    std::unique_ptr<speech::InputStream> stream;
    std::unique_ptr<speech::AudioSystem> audio;

signals:
    void text_recognized(const QString &text);
    void status_changed(const QString &status);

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

class VoicePage : public QWidget
{
    Q_OBJECT

public:
    explicit VoicePage(FlightControls *parent_window = nullptr, QWidget *parent = nullptr);
    ~VoicePage() override;

    static QString app_root();

    FlightControls *const parent_window;
    VoiceRecognitionThread *recognition_thread = nullptr;
    const QString model_path;

    QLabel *status_label = nullptr;
    QTextEdit *result_text = nullptr;
    QPushButton *start_btn = nullptr;
    QPushButton *stop_btn = nullptr;
    QPushButton *clear_btn = nullptr;

public slots:
    void on_start_clicked();
    void on_stop_clicked();
    void on_clear_clicked();
    void on_text_recognized(const QString &text);
    void on_status_changed(const QString &status);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void init_ui();
    void _set_status(const QString &text, const QString &color);
    void _append_plain(const QString &line);
    // Stops the held worker and waits up to 2000 ms; false when it still runs. Lets go of it either way.
    bool _stop_worker();
};
