// The live camera page: the newest frame scaled into the view, the photo buttons, and the detection
// buttons and status panel, all following the stream's connection state.
#pragma once

#include "ui/page_controls.h"
#include "ui/widgets/video_view.h"

#include "core/recognition/recognition.h"

#include <QElapsedTimer>
#include <QWidget>

#include <functional>

#include <opencv2/core.hpp>

class QGroupBox;
class QLabel;
class QPushButton;
class QTimer;

// "runConfig.ini" in the model folder under `app_root`. Throws std::runtime_error when that folder is
// missing, after creating it: the operator has to put the model there and start again.
QString model_config_path(const QString &app_root);

// The result picture of a detection, laid over the whole page on a translucent card with a close button.
class DetectionOverlay : public QWidget
{
    Q_OBJECT

public:
    DetectionOverlay(const QString &result_image_path, QWidget *parent = nullptr);

    const QString result_image_path;
    QLabel *result_label = nullptr;
    QPushButton *close_btn = nullptr;

public slots:
    void close_overlay();

protected:
    void changeEvent(QEvent *event) override;

private:
    void retranslate_ui();
    bool _missing = false;
};

class RealtimeDataPage : public QWidget
{
    Q_OBJECT

public:
    // Throws std::runtime_error when the model directory is missing (after creating it) or a directory
    // cannot be created: the station cannot run without them.
    explicit RealtimeDataPage(CameraControls *parent_window = nullptr, QWidget *parent = nullptr);
    ~RealtimeDataPage() override;

    // The folder the model and snapshot folders are resolved against (see core/app_folders).
    static QString app_root();

    void update_video_status(bool connected);
    // The stream was lost and is being reopened: the note over the last frame, the photo and detection
    // buttons off, periodic detection paused; false when it is back or given up.
    void show_stream_interrupted(bool interrupted);
    // A recording file is open (the red time shows) or not; `wanted` is the operator's choice.
    void show_recording(bool file_open, bool wanted);

    CameraControls *const parent_window;
    QString config_path;
    QString temp_dir;

    VideoView *video_label = nullptr;
    QPushButton *capture_btn = nullptr;
    QPushButton *capture_to_btn = nullptr;
    QPushButton *detect_btn = nullptr;
    QPushButton *realtime_detect_btn = nullptr;
    QPushButton *cancel_btn = nullptr; // shown while this page's job runs
    QPushButton *record_btn = nullptr;
    // "● 录像 mm:ss" while a file is written.
    QLabel *record_label = nullptr;
    // Frames shown in the last second.
    QLabel *fps_label = nullptr;
    // "视频中断，正在重连…" over the last frame.
    QLabel *interrupted_label = nullptr;
    QLabel *status_label = nullptr;
    // Frames set on the view since the page was made.
    int frames_shown = 0;

    DetectionThread *detection_thread = nullptr;
    QTimer *realtime_timer = nullptr;
    bool is_realtime_detecting = false;
    DetectionOverlay *detection_overlay = nullptr;

public slots:
    void on_video_frame(const QImage &image);
    // Tells the camera the size its pictures are shown at, so that they are decoded for it.
    void report_view_size();
    void on_capture_clicked();
    void on_capture_to_clicked();
    void on_record_clicked();

    void on_detect_clicked();
    void on_realtime_detect_toggled(bool checked);
    void start_realtime_detection();
    void stop_realtime_detection();
    void on_realtime_detect_timer();
    void start_detection(const QString &image_path);
    void on_cancel_clicked();
    void on_detection_status_changed(const QString &status);
    void on_detection_finished(const QString &outcome);
    void show_detection_overlay(const QString &result_image_path);
    void on_overlay_closed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void init_ui();
    void retranslate_ui();
    QSize _view_size() const;
    // The detection status, kept as how it is written so that a language switch writes it again.
    void _set_status(std::function<QString()> text);
    std::function<QString()> _status;
    QGroupBox *_video_group = nullptr;
    QGroupBox *_status_group = nullptr;
    // The operator asked for a recording (the button offers 停止录像), whether or not a file is open yet.
    bool _recording_wanted = false;
    // The frames shown in the last full second; negative before the first second.
    int _fps = -1;
    // The view holds the waiting text, no picture.
    bool _waiting_shown = false;
    void _show_waiting_text();
    // Where the model package and snapshots are, in the log, when that is not the executable's folder.
    void _log_folders();
    // Once a second: the displayed frame rate and the recording time.
    void _on_second();
    void _show_recording_time();
    void _enable_detection_buttons(bool connected);
    QTimer *_second_timer = nullptr;
    QElapsedTimer _recording_since;
    int _frames_at_last_second = 0;
    bool _interrupted = false;
    bool _stream_connected() const;
    // The newest frame written as a snapshot file; false (with the status set) when no frame is there.
    bool _snapshot(const QString &path);
};
