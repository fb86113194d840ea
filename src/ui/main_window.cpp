#include "ui/main_window.h"

#include "core/share/remote_seat.h"
#include "core/share/control_inbox.h"
#include "core/share/pilot_in_command.h"
#include "core/share/telemetry_publisher.h"
#include "core/shared/app_folders.h"
#include "core/station/ground_station.h"

#include "core/link/bluetooth_engine.h"
#include "core/record/recorder.h"
#include "core/shared/utils.h"
#include "core/video/video_engine.h"
#include "core/wifi/wifi_threads.h"
#include "ui/keyboard_flight.h"
#include "ui/pages/flights_page.h"
#include "ui/pages/home_page.h"
#include "ui/pages/pic_page.h"
#include "ui/pages/realtime_data_page.h"
#include "ui/pages/room_page.h"
#include "ui/pages/voice_page.h"
#include "ui/pages/waveform_page.h"
#include "ui/platform.h"
#include "ui/style.h"
#include "ui/widgets/pilot_bar.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QGraphicsDropShadowEffect>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTextStream>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// How long the status bar says why a key sent nothing.
constexpr int refusal_note_ms = 4000;

const char *const windows_additions = R"(
QMainWindow { background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #f8f8f8, stop: 1 #f0f0f0); }
QGroupBox { background-color: rgba(255, 255, 255, 250); border: 1px solid #ddd; border-radius: 6px; }
QPushButton { background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #2196F3, stop: 1 #1976D2); border: none; }
QPushButton:hover { background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #1976D2, stop: 1 #1565C0); }
QPushButton:pressed { background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #1565C0, stop: 1 #0D47A1); }
QComboBox, QLineEdit { background-color: #ffffff; border: 1px solid #ddd; border-radius: 4px; }
QComboBox:hover, QLineEdit:hover { border: 1px solid #2196F3; background-color: #fafafa; }
QTextEdit { background-color: #fafafa; border: 1px solid #ddd; }
)";

void _add_shadows(QWidget *root, qreal blur, int alpha)
{
    const auto boxes = root->findChildren<QGroupBox *>();
    for (QGroupBox *box : boxes) {
        auto *shadow = new QGraphicsDropShadowEffect(box);
        shadow->setBlurRadius(blur);
        shadow->setOffset(0, 2);
        shadow->setColor(QColor(0, 0, 0, alpha));
        box->setGraphicsEffect(shadow);
    }
}

} // namespace

MainWindow::MainWindow(GroundStation &station_, QWidget *parent)
    : QMainWindow(parent)
    , station(station_)
    , config(station_.config)
    , logger(station_.logger)
    , flight_link(station_.flight_link)
    , flight_recorder(station_.flight_recorder)
    , video_manager(station_.video_manager())
    , key_map(station_.key_map)
{
    _translations = new language::Translations(this);
    // Read with its fallback: an older settings file has no choice, and the interface stays Chinese.
    _language_choice
        = language::from_setting(config.get_text(QStringLiteral("ui.language"), QStringLiteral("zh_CN")));
    _apply_language();
    _bind_flight_link();
    init_ui();
    _create_flight_input();
    logger.info(QStringLiteral("主窗口初始化完成"));
}

MainWindow::~MainWindow()
{
    _stop_flight_input();
    // Workers may outlive the window: each is deleted when its thread ends, never before.
    for (QThread *worker : std::initializer_list<QThread *> { wifi_scan_thread, wifi_connect_thread })
        retire_worker(worker);
}

void MainWindow::init_ui()
{
    setGeometry(100, 100, 1600, 1000);
    _load_style_sheet();

    auto *central = new QWidget(this);
    setCentralWidget(central);
    auto *main_layout = new QVBoxLayout(central);
    main_layout->setContentsMargins(0, 0, 0, 0);
    main_layout->setSpacing(0);
    main_layout->addWidget(create_title_bar());
    pilot_bar = new PilotBar(*station.pilot_in_command(), central);
    main_layout->addWidget(pilot_bar);

    auto *content = new QHBoxLayout();
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(0);

    nav_list = new QListWidget(central);
    nav_list->setMaximumWidth(200);
    nav_list->setStyleSheet(QStringLiteral(
        "QListWidget { background-color: #ffffff; border: none; border-right: 1px solid #ddd; }\n"
        "QListWidget::item { padding: 15px; border-bottom: 1px solid #eee; }\n"
        "QListWidget::item:hover { background-color: #e3f2fd; }\n"
        "QListWidget::item:selected { background-color: #2196F3; color: white; }"));
    // One entry per page; their texts come with the others.
    for (int page = 0; page < 7; ++page)
        nav_list->addItem(QString());
    content->addWidget(nav_list);

    stacked_widget = new QStackedWidget(central);
    home_page = new HomePage(this, this);
    realtime_data_page = new RealtimeDataPage(this, this);
    waveform_page = new WaveformPage(this, this);
    voice_page = new VoicePage(this, this);
    pic_page = new PicPage(this);
    flights_page = new FlightsPage(config,
        { flight_recorder->record_dir,
            config.get_text(QStringLiteral("data.save_path"), QStringLiteral("data")),
            int(std::max<qint64>(1, config.get_integer(QStringLiteral("serial.stale_after_ms"), 1500))) },
        this);
    connect(flights_page, &FlightsPage::open_flight, this, &MainWindow::open_flight);
    room_page = new RoomPage(read_room_settings(config), logger, this);
    if (read_control_settings(config, app_root()).enabled) {
        room_page->set_seat_maker([this](const QString &station) {
            const ControlSettings control = read_control_settings(config, app_root());
            return new RemoteSeat(
                read_sharing_settings(config), station, control, seat_counter_path(app_root(), control.seat));
        });
    }
    // A station's view has no flight controls: only the emergency stop key flies from it.
    connect(room_page, &RoomPage::station_window_opened, this, [this](QWidget *window) {
        if (keyboard_flight)
            keyboard_flight->add_stop_only_window(window);
    });
    for (QWidget *page : std::initializer_list<QWidget *> {
             home_page, realtime_data_page, waveform_page, voice_page, pic_page, flights_page, room_page })
        stacked_widget->addWidget(page);

    connect(nav_list, &QListWidget::currentRowChanged, this, &MainWindow::on_nav_changed);
    nav_list->setCurrentRow(0);
    if (platform::is_windows())
        _apply_windows_effects_to_pages();
    content->addWidget(stacked_widget, 1);
    content->addWidget(create_right_sidebar());
    main_layout->addLayout(content, 1);

    create_status_bar();
    refresh_ports();
    scan_wifi_networks();
    retranslate_ui();
}

void MainWindow::_apply_language()
{
    // The default locale is the system's (nothing here sets another; a test may).
    const bool english = language::shows_english(_language_choice, QLocale());
    if (!_translations->apply(english))
        logger.warning(QStringLiteral("未找到英文界面翻译 groundstation_en.qm，界面保持中文"));
}

void MainWindow::set_language(language::Choice choice)
{
    if (language_combo) {
        const QSignalBlocker block(language_combo);
        language_combo->setCurrentIndex(language_combo->findData(int(choice)));
    }
    if (choice == _language_choice)
        return;
    _language_choice = choice;
    const QString setting = language::setting_of(choice);
    logger.info(QStringLiteral("界面语言: ") + setting);
    config.set(QStringLiteral("ui.language"), setting.toStdString());
    _apply_language();
}

void MainWindow::changeEvent(QEvent *event)
{
    // Before the window is built, its texts are set by init_ui itself.
    if (event->type() == QEvent::LanguageChange && status_bar)
        retranslate_ui();
    QMainWindow::changeEvent(event);
}

void MainWindow::retranslate_ui()
{
    setWindowTitle(tr("无人机控制软件"));
    _title_label->setText(tr("无人机控制软件"));
    _language_label->setText(tr("语言:"));
    language_combo->setToolTip(tr("界面语言"));
    // The languages are named in their own tongue, so that each reader finds theirs whatever is shown.
    language_combo->setItemText(2, tr("跟随系统"));
    const QStringList pages { tr("首页"), tr("实时数据"), tr("数据波影"), tr("语音控制"), tr("图像识别"),
        tr("飞行记录"), tr("机群") };
    for (int i = 0; i < pages.size(); ++i)
        nav_list->item(i)->setText(pages[i]);

    video_group->setTitle(tr("视频流设置"));
    const QStringList video_labels { tr("连接类型:"), tr("IP地址:"), tr("端口:"), tr("Wi-Fi网络:"),
        tr("Wi-Fi密码:") };
    for (int i = 0; i < video_labels.size(); ++i)
        _video_labels[i]->setText(video_labels[i]);
    scan_wifi_btn->setText(tr("扫描"));
    _show_video_button(_video_button);
    _show_wifi_list(false);
    _retranslate_port_entries();

    _battery_group->setTitle(tr("电量状态"));
    _battery_caption->setText(tr("电量:"));
    _log_group->setTitle(tr("数据日志"));
    log_checkbox->setText(tr("显示日志"));

    _show_link_status_text();
    _show_refusal_note();
    _show_data_status();
    _show_record_status();
    _show_remote_state(_remote_state);
    _show_sharing(_sharing);
    _show_pilot();
    _show_gamepad();
}

void MainWindow::_load_style_sheet()
{
    const QString path = QFile::exists(QStringLiteral("ui/styles.qss")) ? QStringLiteral("ui/styles.qss")
                                                                        : QStringLiteral("styles.qss");
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    QTextStream stream(&file);
    QString sheet = stream.readAll();
    if (stream.status() != QTextStream::Ok || file.error() != QFileDevice::NoError) {
        print_line(QStringLiteral("加载样式表失败: ") + file.errorString());
        return;
    }
    if (platform::is_windows()) {
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
        // Scaling itself must be switched on before the application object exists (see main); Qt 6 does both.
        QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
#endif
        QFont font(QStringLiteral("Microsoft YaHei UI"), 9);
        font.setHintingPreference(QFont::PreferFullHinting);
        setFont(font);
        sheet += QString::fromUtf8(windows_additions);
    }
    setStyleSheet(sheet);
}

QWidget *MainWindow::create_title_bar()
{
    auto *bar = new QWidget(this);
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setFixedHeight(50);
    bar->setStyleSheet(QStringLiteral("QWidget { background-color: #2196F3; border: none; }"));
    auto *layout = new QHBoxLayout(bar);
    layout->setContentsMargins(20, 0, 20, 0);
    layout->setSpacing(0);
    _title_label = new QLabel(bar);
    _title_label->setStyleSheet(QStringLiteral("color: white; font-size: 18px; font-weight: bold;"));
    layout->addWidget(_title_label);
    layout->addStretch();
    _language_label = new QLabel(bar);
    _language_label->setStyleSheet(QStringLiteral("color: white; font-size: 13px; padding-right: 6px;"));
    layout->addWidget(_language_label);
    language_combo = new QComboBox(bar);
    language_combo->setStyleSheet(QStringLiteral(
        "QComboBox { background-color: #ffffff; color: #333; border: none; border-radius: 4px; "
        "padding: 3px 8px; font-size: 13px; }"));
    language_combo->addItem(QStringLiteral("中文"), int(language::Choice::chinese));
    language_combo->addItem(QStringLiteral("English"), int(language::Choice::english));
    language_combo->addItem(QString(), int(language::Choice::system));
    language_combo->setCurrentIndex(language_combo->findData(int(_language_choice)));
    connect(language_combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
        [this](int index) { set_language(language::Choice(language_combo->itemData(index).toInt())); });
    layout->addWidget(language_combo);
    return bar;
}

QWidget *MainWindow::create_right_sidebar()
{
    auto *sidebar = new QWidget(this);
    sidebar->setAttribute(Qt::WA_StyledBackground);
    sidebar->setStyleSheet(
        QStringLiteral("QWidget { background-color: #ffffff; border-left: 1px solid #ddd; }"));
    auto *layout = new QVBoxLayout(sidebar);
    layout->setContentsMargins(15, 15, 15, 15);
    layout->setSpacing(15);
    layout->addWidget(_create_video_group(), 0);
    layout->addWidget(_create_battery_group(), 0);
    layout->addWidget(_create_log_group(), 1);
    if (platform::is_windows())
        _apply_windows_effects(sidebar);
    sidebar->setMaximumWidth(440);
    return sidebar;
}

void MainWindow::create_status_bar()
{
    status_bar = new QStatusBar(this);
    setStatusBar(status_bar);
    status_label = new QLabel(status_bar);
    status_bar->addWidget(status_label);
    // Why a flight key or stick sent nothing, for a few seconds after the last press.
    refusal_label = new QLabel(status_bar);
    refusal_label->setStyleSheet(QStringLiteral("color: %1; font-weight: bold;").arg(style::color::orange));
    refusal_label->setVisible(false);
    status_bar->addWidget(refusal_label);
    _refusal_note_timer = new QTimer(this);
    _refusal_note_timer->setSingleShot(true);
    _refusal_note_timer->setInterval(refusal_note_ms);
    connect(_refusal_note_timer, &QTimer::timeout, this, [this] {
        _refusal = FlightLink::Refusal::none;
        _show_refusal_note();
    });
    status_bar->addPermanentWidget(new QLabel(QStringLiteral("│"), status_bar));
    data_status_label = new QLabel(status_bar);
    status_bar->addPermanentWidget(data_status_label);
    record_status_label = new QLabel(status_bar);
    record_status_label->setVisible(false);
    status_bar->addPermanentWidget(record_status_label);
    // The observed station's state, while observing.
    remote_status_label = new QLabel(status_bar);
    remote_status_label->setVisible(false);
    status_bar->addPermanentWidget(remote_status_label);
    // Sharing through the broker: nothing when it is off.
    sharing_status_label = new QLabel(status_bar);
    sharing_status_label->setVisible(false);
    status_bar->addPermanentWidget(sharing_status_label);
    if (TelemetryPublisher *publisher = station.publisher()) {
        connect(publisher, &TelemetryPublisher::sharing_changed, this, &MainWindow::_show_sharing);
        _show_sharing(publisher->sharing());
    }
    pilot_status_label = new QLabel(status_bar);
    pilot_status_label->setVisible(false);
    status_bar->addPermanentWidget(pilot_status_label);
    connect(station.pilot_in_command(), &PilotInCommand::pilot_changed, this, &MainWindow::_show_pilot);
    if (ControlInbox *inbox = station.control_inbox()) {
        connect(inbox, &ControlInbox::dropped_changed, this, [this](qint64 dropped) {
            _control_dropped = dropped;
            _show_sharing(_sharing);
        });
    }
    _show_pilot();
}

void MainWindow::_show_pilot()
{
    pilot_status_label->setVisible(station.control_inbox() != nullptr);
    pilot_status_label->setText(PilotBar::pilot_text(station.pilot_in_command()->pilot()));
}

void MainWindow::_show_sharing(TelemetryPublisher::Sharing sharing)
{
    _sharing = sharing;
    sharing_status_label->setVisible(sharing != TelemetryPublisher::Sharing::off);
    QString text
        = sharing == TelemetryPublisher::Sharing::connected ? tr("共享: 已连接") : tr("共享: 重连中");
    if (_control_dropped > 0)
        text += tr(" · 已拒绝 %1 条控制消息").arg(_control_dropped);
    sharing_status_label->setText(text);
}

void MainWindow::_apply_windows_effects(QWidget *widget)
{
    _add_shadows(widget, 10, 60);
}

void MainWindow::_apply_windows_effects_to_pages()
{
    _add_shadows(home_page, 8, 50);
    _add_shadows(realtime_data_page, 8, 50);
}

void MainWindow::on_nav_changed(int index)
{
    stacked_widget->setCurrentIndex(index);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // A write stalled on a dead link can outlast the wait; the exit path waits for retired workers.
    _stop_flight_input();
    station.shutdown();
    event->accept();
}
