// The live camera page: the newest frame scaled into the view, the photo buttons, and the detection
// buttons and status panel, all following the stream's connection state.
#pragma once

#include "core/recognition.h"

#include <QWidget>

#include <opencv2/core.hpp>

class MainWindow;
class QLabel;
class QPushButton;

// The recognition job for live-video snapshots.
class DetectionThread : public RecognitionThread
{
    Q_OBJECT

public:
    using RecognitionThread::RecognitionThread;

signals:
    void detection_finished(const QString &outcome);

protected:
    QString _failure_prefix() const override { return QStringLiteral("检测过程出错: "); }
    QString _diagnostic_prefix() const override { return QStringLiteral("检测线程异常: "); }
    void _finish(const QString &outcome) override { emit detection_finished(outcome); }
};

class RealtimeDataPage : public QWidget
{
    Q_OBJECT

public:
    // Throws std::runtime_error when the model directory is missing (after creating it) or a directory
    // cannot be created: the station cannot run without them.
    explicit RealtimeDataPage(MainWindow *parent = nullptr);

    // The folder that holds the executable; the model and snapshot folders are resolved against it.
    static QString app_root();

    void update_video_status(bool connected);

    MainWindow *const parent_window;
    QString config_path;
    QString temp_dir;

    QLabel *video_label = nullptr;
    QPushButton *capture_btn = nullptr;
    QPushButton *capture_to_btn = nullptr;
    QPushButton *detect_btn = nullptr;
    QPushButton *realtime_detect_btn = nullptr;
    QLabel *status_label = nullptr;

public slots:
    void on_video_frame(const cv::Mat &frame);
    void on_capture_clicked();
    void on_capture_to_clicked();

private:
    void init_ui();
    void _show_waiting_text();
};
