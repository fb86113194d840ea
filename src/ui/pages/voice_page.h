// Voice control: the page that shows what the listening worker (core/voice) hears and turns spoken
// keywords into flight commands.
#pragma once

#include "ui/page_controls.h"

#include "core/voice/voice_thread.h"

#include <QMutex>
#include <QThread>
#include <QWidget>

#include <atomic>
#include <memory>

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
