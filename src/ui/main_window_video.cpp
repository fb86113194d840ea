// The video connection panel: Wi-Fi scan and join (core/wifi runs them off this thread), the stream
// connect/disconnect toggle, the two photo operations and the recording of the live video page.
#include "core/shared/messages.h"
#include "core/shared/utils.h"
#include "core/station/ground_station.h"
#include "core/video/video_engine.h"
#include "core/wifi/wifi_controller.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"
#include "ui/pages/realtime_data_page.h"
#include "ui/panels/video_panel.h"

#include <QComboBox>
#include <QDateTime>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>

QGroupBox *MainWindow::_create_video_group()
{
    _video_panel = new VideoPanel(_station.config, this);
    _wifi = new WiFiController(this);
    connect(_wifi, &WiFiController::scanned, this, &MainWindow::on_wifi_networks_scanned);
    connect(_wifi, &WiFiController::joined, this, &MainWindow::on_wifi_connected);
    connect(_video_panel->scan_button(), &QPushButton::clicked, this, &MainWindow::scan_wifi_networks);
    connect(
        _video_panel->connect_button(), &QPushButton::clicked, this, &MainWindow::toggle_video_connection);
    _connect_video_manager();
    return _video_panel;
}

void MainWindow::_connect_video_manager()
{
    // Once for the window's life: the manager passes on only its current worker's reports.
    VideoStreamManager *manager = _station.video_manager();
    connect(
        manager, &VideoStreamManager::frame_ready, _realtime_data_page, &RealtimeDataPage::on_video_frame);
    _realtime_data_page->report_view_size();
    connect(manager, &VideoStreamManager::connection_status, this, &MainWindow::on_video_status_changed);
    connect(manager, &VideoStreamManager::state_changed, this, [this](VideoStreamManager::State state) {
        _realtime_data_page->show_stream_interrupted(state == VideoStreamManager::State::reconnecting);
    });
    connect(manager, &VideoStreamManager::recording_changed, this, [this](bool file_open) {
        _realtime_data_page->show_recording(file_open, _station.video_manager()->is_recording());
    });
    connect(manager, &VideoStreamManager::recording_failed, this, [this](const QString &message) {
        _realtime_data_page->show_recording(false, false);
        dialogs::warning(this, tr("录像失败"), translated_message(message));
    });
}

void MainWindow::scan_wifi_networks()
{
    _wifi_scanning = true;
    _networks.clear();
    _show_wifi_list(true);
    _video_panel->wifi_combo()->setEnabled(false);
    _wifi->scan();
}

void MainWindow::on_wifi_networks_scanned(const QVector<WifiNetwork> &networks, const QString &current)
{
    _wifi_scanning = false;
    _networks = networks;
    _show_wifi_list(true);
    _video_panel->wifi_combo()->setEnabled(true);
    // The scan worker asked which network is joined: the tool never runs on this thread.
    if (const int index = current.isEmpty() ? -1 : _video_panel->wifi_combo()->findData(current); index >= 0)
        _video_panel->wifi_combo()->setCurrentIndex(index);
    // Show names from their start, not their end, in the narrow sidebar.
    _video_panel->wifi_combo()->lineEdit()->setCursorPosition(0);
}

// The networks of the last scan as "NAME (SIGNAL)", each with its name as data. While a scan runs, or when it
// found nothing, the list is empty and the field says so as its placeholder: there is no entry to take
// for a network's name.
void MainWindow::_show_wifi_list(bool new_list)
{
    _video_panel->wifi_combo()->lineEdit()->setPlaceholderText(_wifi_scanning ? tr("正在扫描...")
            : _networks.isEmpty()                                             ? tr("未找到Wi-Fi网络")
                                                                              : QString());
    if (new_list) {
        // What was typed over the old list goes with it.
        _video_panel->wifi_combo()->clear();
        _video_panel->wifi_combo()->clearEditText();
        for (const WifiNetwork &network : qAsConst(_networks))
            _video_panel->wifi_combo()->addItem(QString(), network.ssid);
    }
    const int current = _video_panel->wifi_combo()->currentIndex();
    const bool typed = current >= 0
        && _video_panel->wifi_combo()->currentText() != _video_panel->wifi_combo()->itemText(current);
    const QString typed_text = _video_panel->wifi_combo()->currentText();
    for (int i = 0; i < _networks.size(); ++i) {
        // The signal as the tool gave it ("67%"), or "未知" in the interface language.
        _video_panel->wifi_combo()->setItemText(
            i, QStringLiteral("%1 (%2)").arg(_networks[i].ssid, translated_message(_networks[i].signal)));
    }
    if (typed)
        _video_panel->wifi_combo()->setEditText(typed_text);
}

void MainWindow::_show_video_button(VideoButton button)
{
    _video_button = button;
    switch (button) {
    case VideoButton::connect:
        _video_panel->connect_button()->setText(tr("连接视频流"));
        return;
    case VideoButton::joining:
        _video_panel->connect_button()->setText(tr("正在连接Wi-Fi..."));
        return;
    case VideoButton::disconnect:
        _video_panel->connect_button()->setText(tr("断开视频流"));
        return;
    }
}

void MainWindow::toggle_video_connection()
{
    if (_station.video_manager()->state() != VideoStreamManager::State::idle) {
        _station.video_manager()->disconnect();
        _show_video_button(VideoButton::connect);
        _realtime_data_page->update_video_status(false);
        return;
    }

    // A network of the list, or a name the operator typed (a hidden network).
    QString ssid = _video_panel->wifi_combo()->currentData().toString();
    if (ssid.isEmpty())
        ssid = _video_panel->wifi_combo()->currentText().section(QLatin1Char('('), 0, 0).trimmed();
    const QString password = _video_panel->password_edit()->text().trimmed();
    if (ssid.isEmpty()) {
        dialogs::warning(this, tr("警告"), tr("请选择Wi-Fi网络"));
        return;
    }
    _show_video_button(VideoButton::joining);
    _video_panel->connect_button()->setEnabled(false);
    _wifi->join(ssid, password);
}

void MainWindow::on_wifi_connected(bool success, const QString &message)
{
    _video_panel->connect_button()->setEnabled(true);
    if (!success) {
        dialogs::warning(this, tr("Wi-Fi连接失败"), translated_message(message));
        _show_video_button(VideoButton::connect);
        return;
    }

    const QString type = _video_panel->type_combo()->currentData().toString();
    const QString ip = _video_panel->ip_edit()->text().trimmed();
    // An empty field means the setting; so does a text that is not a port number, rather than a
    // stream address that can never open.
    bool port_ok = false;
    int port = _video_panel->port_edit()->text().trimmed().toInt(&port_ok);
    if (!port_ok || port <= 0 || port > 65535)
        port = VideoPanel::port_setting(_station.config);
    const QString url_path = _station.config.get_text("video.url_path", QStringLiteral("/stream"));
    if (ip.isEmpty()) {
        dialogs::warning(this, tr("警告"), tr("请输入IP地址"));
        _show_video_button(VideoButton::connect);
        return;
    }

    if (!_station.video_manager()->connect(type, ip, port, QString(), QString(), url_path)) {
        _show_video_button(VideoButton::connect);
        return;
    }
    _show_video_button(VideoButton::disconnect);
}

void MainWindow::on_video_status_changed(bool connected, const QString &)
{
    _realtime_data_page->update_video_status(connected);
}

void MainWindow::toggle_recording()
{
    if (_station.video_manager()->is_recording()) {
        _station.video_manager()->stop_recording();
        _realtime_data_page->show_recording(false, false);
        return;
    }
    try {
        _station.video_manager()->start_recording();
    } catch (const std::exception &e) {
        dialogs::warning(this, tr("录像失败"), translated_message(QString::fromUtf8(e.what())));
        return;
    }
    // The file may wait for the stream's first frame; the button says at once that recording is on.
    _realtime_data_page->show_recording(_station.video_manager()->recorder() != nullptr, true);
}

void MainWindow::_report_photo(const std::optional<QString> &path)
{
    if (path)
        dialogs::information(this, tr("成功"), tr("照片已保存到:\n") + *path);
    else
        dialogs::warning(this, tr("失败"), tr("拍照失败，请检查视频流连接"));
}

void MainWindow::capture_photo()
{
    _report_photo(_station.video_manager()->capture_photo());
}

void MainWindow::capture_photo_to()
{
    if (!_station.video_manager()->is_connected()) {
        dialogs::warning(this, tr("失败"), tr("视频流未连接，无法拍照"));
        return;
    }
    const QString proposed
        = QStringLiteral("image_%1.jpg").arg(QDateTime::currentDateTime().toString("yyyyMMdd_HHmmss"));
    const QString path = dialogs::save_file_name(
        this, tr("保存照片"), proposed, tr("图片文件 (*.jpg *.jpeg *.png);;所有文件 (*)"));
    if (path.isEmpty())
        return;
    _report_photo(_station.video_manager()->capture_photo_to(path));
}
