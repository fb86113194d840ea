#include "ui/pages/realtime_data_page.h"

#include "core/video_engine.h"
#include "ui/main_window.h"
#include "ui/style.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <stdexcept>

namespace {

const QString waiting_text = QStringLiteral("等待连接视频流...");

void _make_dir(const QString &path)
{
    if (!QDir().mkpath(path))
        throw std::runtime_error(
            QStringLiteral("无法创建目录: %1").arg(QDir::toNativeSeparators(path)).toStdString());
}

} // namespace

RealtimeDataPage::RealtimeDataPage(MainWindow *parent)
    : QWidget(parent)
    , parent_window(parent)
{
    const QString model_dir = QDir(app_root()).filePath(QStringLiteral("model"));
    config_path = QDir::toNativeSeparators(QDir(model_dir).filePath(QStringLiteral("runConfig.ini")));
    if (!QFileInfo::exists(model_dir)) {
        _make_dir(model_dir);
        throw std::runtime_error("未找到 model 目录，已创建。请放入模型和配置文件后重新启动程序。");
    }
    temp_dir = QDir::toNativeSeparators(QDir(app_root()).filePath(QStringLiteral("data")));
    _make_dir(temp_dir);
    init_ui();
}

QString RealtimeDataPage::app_root()
{
    return QCoreApplication::applicationDirPath();
}

void RealtimeDataPage::init_ui()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(15);

    auto *video_group = new QGroupBox(QStringLiteral("视频流"), this);
    auto *video_layout = new QVBoxLayout(video_group);
    video_layout->setContentsMargins(10, 10, 10, 10);
    video_label = new QLabel(video_group);
    video_label->setAlignment(Qt::AlignCenter);
    video_label->setMinimumHeight(650);
    video_label->setStyleSheet(QStringLiteral("QLabel { background-color: #f0f0f0; border: 2px solid #ddd; "
                                              "border-radius: 5px; color: #666; font-size: 16px; }"));
    video_label->setScaledContents(true);
    _show_waiting_text();
    video_layout->addWidget(video_label);

    auto *buttons = new QHBoxLayout();
    const QString button_look = style::outline_button(QStringLiteral("font-size: 14px;"), false);
    const auto make_button = [&](const char16_t *text, int min_width) {
        auto *button = new QPushButton(QString::fromUtf16(text), video_group);
        button->setMinimumSize(min_width, 35);
        button->setEnabled(false);
        button->setStyleSheet(button_look);
        return button;
    };
    capture_btn = make_button(u"拍照", 100);
    capture_to_btn = make_button(u"拍照到...", 120);
    detect_btn = make_button(u"拍照检测", 120);
    realtime_detect_btn = make_button(u"实时检测", 120);
    realtime_detect_btn->setCheckable(true);
    buttons->addWidget(capture_btn);
    buttons->addWidget(capture_to_btn);
    buttons->addStretch();
    buttons->addWidget(detect_btn);
    buttons->addWidget(realtime_detect_btn);
    video_layout->addLayout(buttons);
    layout->addWidget(video_group);

    auto *status_group = new QGroupBox(QStringLiteral("检测状态"), this);
    auto *status_layout = new QVBoxLayout(status_group);
    status_layout->setContentsMargins(10, 10, 10, 10);
    status_label = new QLabel(QStringLiteral("就绪"), status_group);
    status_label->setStyleSheet(style::status_panel(QStringLiteral("max-height: 60px;")));
    status_label->setWordWrap(true);
    status_label->setFixedHeight(50);
    status_layout->addWidget(status_label);
    layout->addWidget(status_group);

    connect(capture_btn, &QPushButton::clicked, this, &RealtimeDataPage::on_capture_clicked);
    connect(capture_to_btn, &QPushButton::clicked, this, &RealtimeDataPage::on_capture_to_clicked);
}

void RealtimeDataPage::_show_waiting_text()
{
    video_label->clear();
    video_label->setText(waiting_text);
}

void RealtimeDataPage::on_video_frame(const cv::Mat &frame)
{
    const QImage image = cv2_to_qimage(frame);
    if (image.isNull())
        return;
    // The picture fills the whole label, stretched to it. Scaling once, straight to the label's contents
    // size, gives that same picture: scaling to fit first and letting the label stretch the result would
    // convert and smooth-scale every frame twice.
    const QImage shown
        = image.scaled(video_label->contentsRect().size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    video_label->setPixmap(QPixmap::fromImage(shown));
}

void RealtimeDataPage::update_video_status(bool connected)
{
    for (QPushButton *button : { capture_btn, capture_to_btn, detect_btn, realtime_detect_btn })
        button->setEnabled(connected);
    if (!connected)
        _show_waiting_text();
}

void RealtimeDataPage::on_capture_clicked()
{
    if (parent_window)
        parent_window->capture_photo();
}

void RealtimeDataPage::on_capture_to_clicked()
{
    if (parent_window)
        parent_window->capture_photo_to();
}
