/*
 * Runs the live video page: it shows the camera's frames, forwards capture and record clicks to
 * the parent window, and runs detection jobs on snapshots, either once or every five seconds. The
 * parent window drives the button states through update_video_status, show_stream_interrupted and
 * show_recording. A one-second timer turns frames_shown into a frame rate and refreshes the
 * recording clock. Resizes of the video label are reported to the camera so frames arrive already
 * scaled. A detection writes the newest frame to the data folder and runs a DetectionThread under
 * the process-wide reservation. A DetectionOverlay then shows the result picture, and closing it
 * ends periodic detection. model_config_path, which the picture page also uses, lives here.
 */
#include "ui/pages/realtime_data_page.h"

#include "core/shared/app_folders.h"
#include "core/shared/messages.h"
#include "core/shared/utils.h"
#include "core/video/video_engine.h"
#include "ui/style.h"

#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <stdexcept>

namespace {

void _make_dir(const QString &path)
{
    // QDir::mkpath also succeeds when the folder already exists, so only a real failure to create
    // it throws, with the path in native separators.
    if (!QDir().mkpath(path))
        throw std::runtime_error(
            QStringLiteral("无法创建目录: %1").arg(QDir::toNativeSeparators(path)).toStdString());
}

} // namespace

QString model_config_path(const QString &app_root)
{
    // For example, an app_root of C:/app gives C:/app/model, and the returned path is
    // C:\app\model\runConfig.ini on Windows.
    const QString model_dir = QDir(app_root).filePath(QStringLiteral("model"));
    if (!QFileInfo::exists(model_dir)) {
        // On a first start without the model folder it is created and then the call still throws,
        // so the page is never built. Whether runConfig.ini exists is not checked here.
        _make_dir(model_dir);
        throw std::runtime_error("未找到 model 目录，已创建。请放入模型和配置文件后重新启动程序。");
    }
    return QDir::toNativeSeparators(QDir(model_dir).filePath(QStringLiteral("runConfig.ini")));
}

RealtimeDataPage::RealtimeDataPage(CameraControls *parent_window_, QWidget *parent)
    : QWidget(parent)
    , parent_window(parent_window_)
{
    // Both calls can throw before any widget exists, so a failed page leaves nothing half-built.
    config_path = model_config_path(app_root());
    // The data folder holds the snapshots detect.jpg and detect_realtime.jpg, which are
    // overwritten on each detection.
    temp_dir = QDir::toNativeSeparators(QDir(app_root()).filePath(QStringLiteral("data")));
    _make_dir(temp_dir);
    _log_folders();
    init_ui();
}

void RealtimeDataPage::_log_folders()
{
    const AppFolders &folders = app_folders();
    // Nothing is logged without a parent window or with no installed model folder; the note about
    // copying is added only when folders.copied is set.
    if (!parent_window || folders.installed_model.isEmpty())
        return;
    QString line = QStringLiteral("模型与快照目录: ") + QDir::toNativeSeparators(folders.root);
    if (folders.copied)
        line += QStringLiteral(" (模型包复制自 %1)").arg(QDir::toNativeSeparators(folders.installed_model));
    parent_window->station_log().info(line);
}

RealtimeDataPage::~RealtimeDataPage()
{
    // A job cannot be interrupted: its worker outlives the page and is deleted when its thread ends.
    if (detection_thread && detection_thread->isRunning())
        retire_worker(detection_thread);
}

QString RealtimeDataPage::app_root()
{
    // The :: prefix reaches the free function; unqualified, the name would call this static member
    // itself.
    return ::app_root();
}

void RealtimeDataPage::init_ui()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(15);

    auto *video_group = new QGroupBox(this);
    _video_group = video_group;
    auto *video_layout = new QVBoxLayout(video_group);
    video_layout->setContentsMargins(10, 10, 10, 10);
    video_label
        = new VideoView(QColor(style::color::figure_background), QColor(style::color::border), video_group);
    video_label->setAlignment(Qt::AlignCenter);
    video_label->setMinimumHeight(650);
    // Square corners: the view paints every one of its pixels itself.
    video_label->setStyleSheet(
        QStringLiteral("QLabel { background-color: %1; border: 2px solid %2; "
                       "color: %3; font-size: 16px; }")
            .arg(style::color::figure_background, style::color::border, style::color::muted));
    // Pictures come at the label's size; stretching them again would cost a conversion per frame.
    video_label->setScaledContents(false);
    // Resize events of the label reach eventFilter, which tells the camera the new view size.
    video_label->installEventFilter(this);
    _show_waiting_text();
    video_layout->addWidget(video_label);
    // The layout sits on the video label itself, so the interruption note floats centred over the
    // picture.
    auto *note_layout = new QVBoxLayout(video_label);
    interrupted_label = new QLabel(video_label);
    interrupted_label->setStyleSheet(
        QStringLiteral("QLabel { background-color: rgba(0, 0, 0, 150); color: white; "
                       "border: none; border-radius: 6px; font-size: 20px; "
                       "padding: 12px 24px; }"));
    interrupted_label->hide();
    note_layout->addWidget(interrupted_label, 0, Qt::AlignCenter);

    auto *buttons = new QHBoxLayout();
    const QString button_look = style::outline_button(QStringLiteral("font-size: 14px;"), false);
    // Every button starts disabled until update_video_status(true) enables the ones the stream
    // allows.
    const auto make_button = [&](int min_width) {
        auto *button = new QPushButton(video_group);
        button->setMinimumSize(min_width, 35);
        button->setEnabled(false);
        button->setStyleSheet(button_look);
        return button;
    };
    capture_btn = make_button(100);
    capture_to_btn = make_button(120);
    detect_btn = make_button(120);
    realtime_detect_btn = make_button(120);
    realtime_detect_btn->setCheckable(true);
    cancel_btn = make_button(100);
    // Enabled but hidden: it shows only while a job runs, and then it must be clickable.
    cancel_btn->setEnabled(true);
    cancel_btn->hide();
    record_btn = make_button(100);
    record_label = new QLabel(video_group);
    record_label->setStyleSheet(
        QStringLiteral("QLabel { color: #e53935; font-size: 14px; font-weight: bold; }"));
    record_label->hide();
    fps_label = new QLabel(video_group);
    fps_label->setStyleSheet(QStringLiteral("QLabel { color: #999; font-size: 12px; }"));
    buttons->addWidget(capture_btn);
    buttons->addWidget(capture_to_btn);
    buttons->addWidget(record_btn);
    buttons->addWidget(record_label);
    buttons->addStretch();
    buttons->addWidget(fps_label);
    buttons->addWidget(detect_btn);
    buttons->addWidget(realtime_detect_btn);
    buttons->addWidget(cancel_btn);
    video_layout->addLayout(buttons);
    layout->addWidget(video_group);

    auto *status_group = new QGroupBox(this);
    _status_group = status_group;
    auto *status_layout = new QVBoxLayout(status_group);
    status_layout->setContentsMargins(10, 10, 10, 10);
    status_label = new QLabel(status_group);
    status_label->setStyleSheet(style::status_panel(QStringLiteral("max-height: 60px;")));
    status_label->setWordWrap(true);
    status_label->setFixedHeight(50);
    status_layout->addWidget(status_label);
    layout->addWidget(status_group);

    connect(capture_btn, &QPushButton::clicked, this, &RealtimeDataPage::on_capture_clicked);
    connect(capture_to_btn, &QPushButton::clicked, this, &RealtimeDataPage::on_capture_to_clicked);
    connect(record_btn, &QPushButton::clicked, this, &RealtimeDataPage::on_record_clicked);
    connect(detect_btn, &QPushButton::clicked, this, &RealtimeDataPage::on_detect_clicked);
    connect(cancel_btn, &QPushButton::clicked, this, &RealtimeDataPage::on_cancel_clicked);
    // clicked, not toggled: only the operator's click starts or stops periodic detection.
    connect(realtime_detect_btn, &QPushButton::clicked, this, &RealtimeDataPage::on_realtime_detect_toggled);

    // Started only while the stream is connected; update_video_status stops it.
    _second_timer = new QTimer(this);
    _second_timer->setInterval(1000);
    connect(_second_timer, &QTimer::timeout, this, &RealtimeDataPage::_on_second);
    // Set before retranslate_ui, which calls _status() unconditionally; an empty std::function
    // would throw.
    _set_status([] { return tr("就绪"); });
    retranslate_ui();
}

void RealtimeDataPage::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate_ui();
    QWidget::changeEvent(event);
}

void RealtimeDataPage::retranslate_ui()
{
    _video_group->setTitle(tr("视频流"));
    // Written only while no frame has arrived since the waiting text was shown; otherwise setText
    // would replace the picture.
    if (_waiting_shown)
        video_label->setText(tr("等待连接视频流..."));
    interrupted_label->setText(tr("视频中断，正在重连…"));
    capture_btn->setText(tr("拍照"));
    capture_to_btn->setText(tr("拍照到..."));
    detect_btn->setText(tr("拍照检测"));
    realtime_detect_btn->setText(tr("实时检测"));
    cancel_btn->setText(tr("取消识别"));
    record_btn->setText(_recording_wanted ? tr("停止录像") : tr("录像"));
    // A negative _fps means no measurement (update_video_status sets -1 when the stream is lost),
    // so the label stays empty.
    if (_fps >= 0)
        fps_label->setText(tr("%1 帧/秒").arg(_fps));
    _show_recording_time();
    _status_group->setTitle(tr("检测状态"));
    status_label->setText(_status());
}

void RealtimeDataPage::_set_status(std::function<QString()> text)
{
    _status = std::move(text);
    status_label->setText(_status());
}

void RealtimeDataPage::_on_second()
{
    // With a one-second interval the frame difference is the rate: for example, 250 shown frames
    // now against 225 a second ago gives 25 frames per second.
    _fps = frames_shown - _frames_at_last_second;
    fps_label->setText(tr("%1 帧/秒").arg(_fps));
    _frames_at_last_second = frames_shown;
    _show_recording_time();
}

void RealtimeDataPage::_show_recording_time()
{
    // Skipped while no recording file is open, so _recording_since is read only after
    // show_recording has started it.
    if (record_label->isHidden())
        return;
    // For example, 125 seconds gives 02:05. The minute field is not capped at 59, so 3725 seconds
    // shows as 62:05.
    const qint64 seconds = _recording_since.elapsed() / 1000;
    record_label->setText(tr("● 录像 %1:%2")
                              .arg(seconds / 60, 2, 10, QLatin1Char('0'))
                              .arg(seconds % 60, 2, 10, QLatin1Char('0')));
}

void RealtimeDataPage::_show_waiting_text()
{
    _waiting_shown = true;
    // clear() drops the last frame's pixmap before the waiting text goes in.
    video_label->clear();
    video_label->setText(tr("等待连接视频流..."));
}

void RealtimeDataPage::on_video_frame(const QImage &image)
{
    if (image.isNull())
        return;
    // The picture fills the whole label. The video worker decodes and scales it to the label's contents
    // size in the screen's own pixel format, so here it is only handed over; only a frame decoded before
    // the label's last resize is scaled here.
    const QSize size = _view_size();
    // For example, a 640×360 contents rect at a pixel ratio of 1.5 expects 960×540. A frame
    // decoded at the old size is scaled to fit, ignoring its aspect ratio.
    QPixmap pixmap = QPixmap::fromImage(
        image.size() == size ? image : image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    // With the ratio set, the 960×540 pixmap draws over 640×360 logical pixels, so the picture
    // stays sharp.
    pixmap.setDevicePixelRatio(video_label->devicePixelRatioF());
    video_label->setPixmap(pixmap);
    _waiting_shown = false;
    // Null frames are left out of the count, so the rate shows only frames that were actually
    // displayed.
    ++frames_shown;
}

void RealtimeDataPage::update_video_status(bool connected)
{
    // Stopped first: stopping enables the button, which a lost stream must leave disabled.
    if (!connected && is_realtime_detecting)
        stop_realtime_detection();
    _enable_detection_buttons(connected);
    if (connected) {
        _second_timer->start();
        return;
    }
    _show_waiting_text();
    // On loss the timer stops, the rate is cleared and the recording display is reset to neither
    // open nor wanted.
    _second_timer->stop();
    _fps = -1;
    fps_label->clear();
    show_recording(false, false);
}

void RealtimeDataPage::_enable_detection_buttons(bool connected)
{
    // A running job or periodic detection keeps its buttons off until it ends.
    const bool job_running = detection_thread && detection_thread->isRunning();
    // Capture and record depend only on the stream; the two detection buttons also wait for a
    // running job, and the periodic one also waits while periodic detection is on.
    for (QPushButton *button : { capture_btn, capture_to_btn, record_btn })
        button->setEnabled(connected);
    detect_btn->setEnabled(connected && !job_running);
    realtime_detect_btn->setEnabled(connected && !job_running && !is_realtime_detecting);
}

void RealtimeDataPage::show_stream_interrupted(bool interrupted)
{
    // Ending the interruption only hides the note; the buttons return through update_video_status
    // once the stream reconnects.
    _interrupted = interrupted;
    interrupted_label->setVisible(interrupted);
    if (!interrupted)
        return;
    _enable_detection_buttons(false);
    // The operator can still call off a recording that waits for the stream.
    record_btn->setEnabled(_recording_wanted);
}

void RealtimeDataPage::show_recording(bool file_open, bool wanted)
{
    _recording_wanted = wanted;
    record_btn->setText(wanted ? tr("停止录像") : tr("录像"));
    // The clock starts only when the label goes from hidden to shown, so repeated calls during one
    // recording keep the elapsed time.
    if (file_open && record_label->isHidden())
        _recording_since.start();
    record_label->setVisible(file_open);
    _show_recording_time();
}

void RealtimeDataPage::on_capture_clicked()
{
    // The three capture and record clicks only forward to the parent window and do nothing without
    // one.
    if (parent_window)
        parent_window->capture_photo();
}

void RealtimeDataPage::on_capture_to_clicked()
{
    if (parent_window)
        parent_window->capture_photo_to();
}

void RealtimeDataPage::on_record_clicked()
{
    if (parent_window)
        parent_window->toggle_recording();
}

bool RealtimeDataPage::_stream_connected() const
{
    // Connected only when there is a parent window, it has a camera and the camera reports a
    // connection.
    return parent_window && parent_window->camera() && parent_window->camera()->is_connected();
}

bool RealtimeDataPage::_snapshot(const QString &path)
{
    // Callers must have checked that parent_window and its camera exist, since both are
    // dereferenced here; on_detect_clicked and on_realtime_detect_timer both do.
    const std::optional<cv::Mat> frame = parent_window->camera()->newest_frame();
    if (!frame) {
        _set_status([] { return tr("无法捕获当前帧"); });
        return false;
    }
    try {
        write_image(*frame, path);
    } catch (const std::exception &e) {
        // The job would otherwise run on the snapshot of an earlier request and report its result.
        const QString failure = QString::fromUtf8(e.what());
        _set_status([failure] { return tr("保存快照失败: ") + translated_message(failure); });
        return false;
    }
    return true;
}

void RealtimeDataPage::on_detect_clicked()
{
    if (!parent_window || !parent_window->camera())
        return;
    if (!_stream_connected()) {
        _set_status([] { return tr("视频流未连接"); });
        return;
    }
    // A one-shot detection reuses the same file, so each snapshot replaces the last.
    const QString path = QDir::toNativeSeparators(QDir(temp_dir).filePath(QStringLiteral("detect.jpg")));
    if (_snapshot(path))
        start_detection(path);
}

void RealtimeDataPage::start_detection(const QString &image_path)
{
    // A request while this page's job runs is dropped without a status change.
    if (detection_thread && detection_thread->isRunning())
        return;
    // The picture page's job holds the process-wide slot: refused, never run side by side.
    if (!RecognitionThread::try_reserve()) {
        _set_status([] { return translated_message(RecognitionThread::busy_text()); });
        return;
    }
    detect_btn->setEnabled(false);
    // Periodic detection stays stoppable while its jobs run, whatever they come to.
    realtime_detect_btn->setEnabled(is_realtime_detecting);
    _set_status([] { return tr("正在检测..."); });

    // The page keeps the newest worker only; the one it replaces has ended.
    if (detection_thread)
        detection_thread->deleteLater();
    detection_thread = new DetectionThread(image_path, config_path, app_root(), this);
    connect(detection_thread, &DetectionThread::status_changed, this,
        &RealtimeDataPage::on_detection_status_changed);
    connect(detection_thread, &DetectionThread::detection_finished, this,
        &RealtimeDataPage::on_detection_finished);
    // If the job cannot start, both detection buttons come back at once, since no finished signal
    // will follow.
    if (!detection_thread->start_job()) {
        detect_btn->setEnabled(true);
        realtime_detect_btn->setEnabled(true);
        _set_status([] { return tr("检测失败: 无法启动识别线程"); });
        return;
    }
    // The cancel button appears only once the job has really started.
    cancel_btn->show();
}

void RealtimeDataPage::on_cancel_clicked()
{
    if (!detection_thread || !detection_thread->isRunning())
        return;
    cancel_recognition();
    _set_status([] { return tr("正在取消识别..."); });
}

void RealtimeDataPage::on_detection_status_changed(const QString &status)
{
    _set_status([status] { return translated_message(status); });
}

void RealtimeDataPage::on_detection_finished(const QString &outcome)
{
    cancel_btn->hide();
    // The buttons return only if the stream is still up. During periodic detection its button
    // keeps its enabled state so it can still be stopped.
    if (_stream_connected()) {
        detect_btn->setEnabled(true);
        if (!is_realtime_detecting)
            realtime_detect_btn->setEnabled(true);
    }
    if (outcome == RecognitionThread::cancelled_outcome()) {
        _set_status([] { return tr("检测已取消"); });
        return;
    }
    // The outcome is the cancelled marker, an error message with one of these prefixes, or the
    // result picture path; only the last one reaches the overlay.
    if (outcome.startsWith(QStringLiteral("错误")) || outcome.startsWith(QStringLiteral("识别失败"))) {
        _set_status([outcome] { return tr("检测失败: ") + translated_message(outcome); });
        return;
    }
    const ResultText result = read_result_text(outcome);
    switch (result.kind) {
    case ResultText::Found:
        // What the package found is its own text, shown as it wrote it.
        if (result.text.isEmpty())
            _set_status([] { return tr("检测完成 - 未检测到目标物品"); });
        else
            _set_status([found = result.text] { return tr("检测完成 - 识别结果: ") + found; });
        break;
    case ResultText::Unreadable:
        _set_status(
            [why = result.text] { return tr("检测完成 - 读取结果失败: ") + translated_message(why); });
        break;
    case ResultText::Missing:
        _set_status([] { return tr("检测完成 - 未找到结果文件"); });
        break;
    }
    // Shown for every finished result, even when no result text was found; the overlay handles a
    // missing picture itself.
    show_detection_overlay(outcome);
}

void RealtimeDataPage::on_realtime_detect_toggled(bool checked)
{
    // clicked(bool) passes the new checked state, so one slot both starts and stops.
    if (checked)
        start_realtime_detection();
    else
        stop_realtime_detection();
}

void RealtimeDataPage::start_realtime_detection()
{
    if (!parent_window || !parent_window->camera()) {
        // Unchecked again, so the button does not claim that periodic detection is running when it
        // is not.
        realtime_detect_btn->setChecked(false);
        return;
    }
    if (!_stream_connected()) {
        realtime_detect_btn->setChecked(false);
        _set_status([] { return tr("视频流未连接"); });
        return;
    }
    is_realtime_detecting = true;
    _set_status([] { return tr("实时检测已开启，每5秒检测一次..."); });
    // A fresh timer is built on each start; stop_realtime_detection deletes it.
    realtime_timer = new QTimer(this);
    realtime_timer->setInterval(5000);
    connect(realtime_timer, &QTimer::timeout, this, &RealtimeDataPage::on_realtime_detect_timer);
    realtime_timer->start();
    // The first detection runs at once instead of five seconds later.
    on_realtime_detect_timer();
}

void RealtimeDataPage::on_realtime_detect_timer()
{
    // Ticks that arrive after a stop are ignored.
    if (!is_realtime_detecting)
        return;
    if (!_stream_connected()) {
        // Paused while the stream is being reopened; the next tick after its return detects again.
        if (!_interrupted)
            stop_realtime_detection();
        return;
    }
    // A tick during a job is lost; the snapshot the job may be reading stays untouched.
    if (detection_thread && detection_thread->isRunning())
        return;
    const QString path
        = QDir::toNativeSeparators(QDir(temp_dir).filePath(QStringLiteral("detect_realtime.jpg")));
    if (_snapshot(path))
        start_detection(path);
}

void RealtimeDataPage::stop_realtime_detection()
{
    is_realtime_detecting = false;
    if (realtime_timer) {
        realtime_timer->stop();
        // deleteLater, not delete, because this can run from inside the timer's own timeout
        // handling.
        realtime_timer->deleteLater();
        realtime_timer = nullptr;
    }
    realtime_detect_btn->setChecked(false);
    realtime_detect_btn->setEnabled(true);
    _set_status([] { return tr("实时检测已停止"); });
}

void RealtimeDataPage::show_detection_overlay(const QString &result_image_path)
{
    // Only one overlay exists at a time: the previous one is hidden and deleted before the new one
    // is built.
    if (detection_overlay) {
        detection_overlay->hide();
        detection_overlay->deleteLater();
    }
    detection_overlay = new DetectionOverlay(result_image_path, this);
    // The overlay covers the whole page; resizeEvent keeps it that size while it is visible.
    detection_overlay->setGeometry(0, 0, width(), height());
    detection_overlay->show();
    detection_overlay->raise();
}

void RealtimeDataPage::on_overlay_closed()
{
    // Each finished periodic job opens a new overlay, so closing one also ends the periodic runs.
    if (is_realtime_detecting)
        stop_realtime_detection();
}

bool RealtimeDataPage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == video_label && event->type() == QEvent::Resize)
        report_view_size();
    // The event is passed on, so the label still handles its own resize.
    return QWidget::eventFilter(watched, event);
}

QSize RealtimeDataPage::_view_size() const
{
    // In the screen's pixels, which on a high-density screen are more than the widget's.
    return video_label->contentsRect().size() * video_label->devicePixelRatioF();
}

void RealtimeDataPage::report_view_size()
{
    // The camera uses this size to scale frames before they arrive, as on_video_frame expects.
    if (parent_window && parent_window->camera())
        parent_window->camera()->set_view_size(_view_size());
}

void RealtimeDataPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A hidden overlay is not resized; it is replaced before it is shown again.
    if (detection_overlay && detection_overlay->isVisible())
        detection_overlay->setGeometry(0, 0, width(), height());
}

DetectionOverlay::DetectionOverlay(const QString &result_image_path_, QWidget *parent)
    : QWidget(parent)
    , result_image_path(result_image_path_)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(20);

    auto *card = new QWidget(this);
    card->setObjectName(QStringLiteral("detection_card"));
    card->setStyleSheet(QStringLiteral(
        "QWidget#detection_card { background-color: rgba(227, 242, 253, 178); border-radius: 12px; }"));
    auto *card_layout = new QVBoxLayout(card);
    card_layout->setContentsMargins(20, 20, 20, 20);
    card_layout->setSpacing(10);

    auto *header = new QWidget(card);
    header->setStyleSheet(QStringLiteral("background: transparent;"));
    auto *header_layout = new QHBoxLayout(header);
    header_layout->setContentsMargins(0, 0, 0, 0);
    header_layout->addStretch();
    close_btn = new QPushButton(QStringLiteral("×"), header);
    close_btn->setFixedSize(40, 40);
    close_btn->setStyleSheet(
        QStringLiteral("QPushButton { background-color: rgba(255, 255, 255, 229); border: 2px solid white; "
                       "border-radius: 20px; color: #2196F3; font-size: 24px; font-weight: bold; }\n"
                       "QPushButton:hover { background-color: rgba(255, 255, 255, 255); }"));
    header_layout->addWidget(close_btn);
    card_layout->addWidget(header);

    result_label = new QLabel(card);
    result_label->setAlignment(Qt::AlignCenter);
    // Only a missing file gets the red text. A file that exists but cannot be loaded leaves the
    // label empty on white.
    _missing = !QFileInfo::exists(result_image_path);
    if (!_missing) {
        result_label->setStyleSheet(QStringLiteral("background-color: #ffffff; border-radius: 8px;"));
        const QPixmap picture = load_uncached(result_image_path);
        if (!picture.isNull())
            result_label->setPixmap(picture.scaled(800, 600, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    } else {
        result_label->setStyleSheet(
            QStringLiteral("background-color: #ffffff; border-radius: 8px; color: red; font-size: 18px;"));
    }
    card_layout->addWidget(result_label, 1, Qt::AlignCenter);
    layout->addWidget(card, 1);

    connect(close_btn, &QPushButton::clicked, this, &DetectionOverlay::close_overlay);
    retranslate_ui();
}

void DetectionOverlay::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate_ui();
    QWidget::changeEvent(event);
}

void DetectionOverlay::retranslate_ui()
{
    close_btn->setToolTip(tr("关闭"));
    // The missing-picture text is written here, not in the constructor, so a language switch
    // renews it.
    if (_missing)
        result_label->setText(tr("结果图片不存在"));
}

void DetectionOverlay::close_overlay()
{
    // Only hidden, not deleted; the next show_detection_overlay deletes it. The cast makes sure
    // the page callback runs only when the parent really is a RealtimeDataPage.
    hide();
    if (auto *page = qobject_cast<RealtimeDataPage *>(parentWidget()))
        page->on_overlay_closed();
}
