// Voice control: the page that shows what the listening worker (core/voice) hears and turns spoken
// keywords into flight commands.
#pragma once

#include "ui/page_controls.h"

#include "core/voice/voice_thread.h"

#include <QMutex>
#include <QThread>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>

class QGroupBox;
class QLabel;
class QPushButton;
class QTextEdit;

class VoicePage : public QWidget
{
    Q_OBJECT

public:
    explicit VoicePage(FlightControls *parent_window = nullptr, QWidget *parent = nullptr);
    ~VoicePage() override;

    static QString app_root();

    FlightControls *const parent_window;
    VoiceRecognitionThread *recognition_thread = nullptr;
    // Where the speech model is looked for, and the folder used: found again at every start, so a model
    // put in place while the station runs is used without a restart.
    const QStringList model_places;
    QString model_path;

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
    void on_status_changed(const QString &status, VoiceRecognitionThread::Status kind);

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void init_ui();
    void retranslate_ui();
    // The status is kept as how it is written, so that a language switch writes it again.
    void _set_status(std::function<QString()> text, const QString &color);
    std::function<QString()> _status;
    QGroupBox *_status_group = nullptr;
    QGroupBox *_result_group = nullptr;
    QGroupBox *_control_group = nullptr;
    QGroupBox *_help_group = nullptr;
    QLabel *_help_label = nullptr;
    void _append_plain(const QString &line);
    // Stops the held worker and lets go of it. With `wait` (only as the page goes) waits up to 2000 ms;
    // without, warns once when it still runs after that time.
    void _stop_worker(bool wait);
};
