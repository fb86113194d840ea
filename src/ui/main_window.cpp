/*
 * Builds the main window's shell and handles its language. The constructor reads the saved
 * language, binds the flight link, builds the title bar, navigation list, page stack, right
 * sidebar and status bar, and then starts keyboard flight input. Navigation rows and stacked pages
 * are added in the same order, so a row index is also a page index. Every visible text is set by
 * retranslate_ui, which runs at the end of init_ui and again on each LanguageChange once the
 * status bar exists. Closing the window stops flight input before the station shuts down.
 */
#include "ui/main_window.h"

#include "core/share/control_inbox.h"
#include "core/share/pilot_in_command.h"
#include "core/share/remote_seat.h"
#include "core/share/telemetry_publisher.h"
#include "core/shared/app_folders.h"
#include "core/station/ground_station.h"

#include "core/link/bluetooth_engine.h"
#include "core/record/recorder.h"
#include "core/shared/utils.h"
#include "core/video/video_engine.h"
#include "ui/keyboard_flight.h"
#include "ui/pages/flights_page.h"
#include "ui/pages/home_page.h"
#include "ui/pages/pic_page.h"
#include "ui/pages/realtime_data_page.h"
#include "ui/pages/room_page.h"
#include "ui/pages/voice_page.h"
#include "ui/pages/waveform_page.h"
#include "ui/panels/data_log_panel.h"
#include "ui/panels/status_panel.h"
#include "ui/panels/video_panel.h"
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
#include <QTextStream>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// How long the status bar says why a key sent nothing.
constexpr int refusal_note_ms = 4000;

// Appended to the loaded sheet only on Windows, and only when a style sheet file was read. Because
// these rules come after the file's own rules, they win for equal selectors.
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

// Gives every QGroupBox under root its own drop shadow. findChildren searches recursively by
// default, so nested boxes get one too. Each shadow has blur radius blur, an alpha of alpha out of
// 255, and an offset of 2 px down. Each effect is parented to its box, and setGraphicsEffect
// replaces any earlier effect, so a second call on the same tree still leaves one shadow per box.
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
    , _station(station_)
{
    _translations = new language::Translations(this);
    // Read with its fallback: an older settings file has no choice, and the interface stays Chinese.
    _language_choice = language::from_setting(
        _station.config.get_text(QStringLiteral("ui.language"), QStringLiteral("zh_CN")));
    // If installing a translation sends a LanguageChange now, changeEvent skips it because
    // _status_bar is still null; the retranslate_ui at the end of init_ui sets the texts instead.
    _apply_language();
    _bind_flight_link();
    init_ui();
    // Must follow init_ui, because it connects to _home_page and gives focus to centralWidget, and
    // both are made there.
    _create_flight_input();
    _station.logger.info(QStringLiteral("主窗口初始化完成"));
}

// The same teardown also runs in closeEvent, so after a normal close it runs a second time here.
MainWindow::~MainWindow()
{
    _stop_flight_input();
}

// Hands the station's video manager to callers that see the window only through CameraControls.
VideoStreamManager *MainWindow::camera() const
{
    return _station.video_manager();
}

Logger &MainWindow::station_log() const
{
    return _station.logger;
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
    // Dereferences the station's pilot_in_command, so that object must exist before the window is
    // built; _show_pilot relies on it as well.
    _pilot_bar = new PilotBar(*_station.pilot_in_command(), central);
    main_layout->addWidget(_pilot_bar);

    auto *content = new QHBoxLayout();
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(0);

    // Gets seven empty rows, one for each page added to _stacked_widget below. Their order must
    // match the page order and the seven titles in retranslate_ui, because on_nav_changed uses the
    // row index as the page index.
    _nav_list = new QListWidget(central);
    _nav_list->setObjectName(QStringLiteral("navigation"));
    _nav_list->setMaximumWidth(200);
    _nav_list->setStyleSheet(QStringLiteral(
        "QListWidget { background-color: #ffffff; border: none; border-right: 1px solid #ddd; }\n"
        "QListWidget::item { padding: 15px; border-bottom: 1px solid #eee; }\n"
        "QListWidget::item:hover { background-color: #e3f2fd; }\n"
        "QListWidget::item:selected { background-color: #2196F3; color: white; }"));
    // One entry per page; their texts come with the others.
    for (int page = 0; page < 7; ++page)
        _nav_list->addItem(QString());
    content->addWidget(_nav_list);

    _stacked_widget = new QStackedWidget(central);
    _stacked_widget->setObjectName(QStringLiteral("pages"));
    _home_page = new HomePage(this, this);
    _realtime_data_page = new RealtimeDataPage(this, this);
    _waveform_page = new WaveformPage(this, this);
    _voice_page = new VoicePage(this, this);
    _pic_page = new PicPage(this);
    // The stale threshold is read as a 64-bit integer, raised to at least 1 and then narrowed to
    // int. For example, a setting of 0 or -5 becomes 1, and a missing setting becomes 1500.
    _flights_page = new FlightsPage(_station.config,
        { _station.flight_recorder->record_dir,
            _station.config.get_text(QStringLiteral("data.save_path"), QStringLiteral("data")),
            int(std::max<qint64>(
                1, _station.config.get_integer(QStringLiteral("serial.stale_after_ms"), 1500))) },
        this);
    // A flight chosen in the library opens through the same loader and review path as
    // open_recording.
    connect(_flights_page, &FlightsPage::open_flight, this, &MainWindow::open_flight);
    _room_page = new RoomPage(read_room_settings(_station.config), _station.logger, this);
    // The seat maker is installed only when control is enabled at startup. The lambda reads the
    // control settings again on each call, so each seat gets the settings current at the moment it
    // is made.
    if (read_control_settings(_station.config, app_root()).enabled) {
        _room_page->set_seat_maker([this](const QString &station) {
            const ControlSettings control = read_control_settings(_station.config, app_root());
            return new RemoteSeat(read_sharing_settings(_station.config), station, control,
                seat_counter_path(app_root(), control.seat));
        });
    }
    // A station's view has no flight controls: only the emergency stop key flies from it.
    connect(_room_page, &RoomPage::station_window_opened, this, [this](QWidget *window) {
        // The check covers a station window opened before _create_flight_input has made the key
        // watcher; such a window gets no stop key.
        if (_keyboard_flight)
            _keyboard_flight->add_stop_only_window(window);
    });
    // Stack indices 0 to 6 follow this list, and that order must stay the same as the navigation
    // rows and their titles.
    for (QWidget *page : std::initializer_list<QWidget *> { _home_page, _realtime_data_page, _waveform_page,
             _voice_page, _pic_page, _flights_page, _room_page })
        _stacked_widget->addWidget(page);

    // Connected before setCurrentRow(0), so that the first selection also passes through
    // on_nav_changed.
    connect(_nav_list, &QListWidget::currentRowChanged, this, &MainWindow::on_nav_changed);
    _nav_list->setCurrentRow(0);
    // Runs after the pages exist; only the home and realtime pages get shadows.
    if (platform::is_windows())
        _apply_windows_effects_to_pages();
    content->addWidget(_stacked_widget, 1);
    content->addWidget(create_right_sidebar());
    main_layout->addLayout(content, 1);

    // The order matters: retranslate_ui writes the status labels, the sidebar widgets and the port
    // entries. So the status bar, the sidebar and the port list must all exist before it runs
    // last.
    create_status_bar();
    refresh_ports();
    scan_wifi_networks();
    retranslate_ui();
}

void MainWindow::_apply_language()
{
    // The default locale is the system's (nothing here sets another; a test may).
    const bool english = language::shows_english(_language_choice, QLocale());
    // When apply reports failure, the window keeps its Chinese source texts and only a warning is
    // logged.
    if (!_translations->apply(english))
        _station.logger.warning(QStringLiteral("未找到英文界面翻译 groundstation_en.qm，界面保持中文"));
}

// The combo is moved to the choice with its signals blocked, so a call coming from the combo's own
// handler does not re-enter this method. The combo stays in step even when the choice is
// unchanged. Only a new choice is logged, saved to ui.language and applied.
void MainWindow::set_language(language::Choice choice)
{
    if (_language_combo) {
        const QSignalBlocker block(_language_combo);
        _language_combo->setCurrentIndex(_language_combo->findData(int(choice)));
    }
    if (choice == _language_choice)
        return;
    _language_choice = choice;
    const QString setting = language::setting_of(choice);
    _station.logger.info(QStringLiteral("界面语言: ") + setting);
    _station.config.set(QStringLiteral("ui.language"), setting.toStdString());
    _apply_language();
}

void MainWindow::changeEvent(QEvent *event)
{
    // Before the window is built, its texts are set by init_ui itself.
    if (event->type() == QEvent::LanguageChange && _status_bar)
        retranslate_ui();
    QMainWindow::changeEvent(event);
}

// Requires every widget it writes to already exist. That is why it runs only at the end of
// init_ui, and on LanguageChange only after _status_bar is set.
void MainWindow::retranslate_ui()
{
    setWindowTitle(tr("无人机控制软件"));
    _title_label->setText(tr("无人机控制软件"));
    _language_label->setText(tr("语言:"));
    _language_combo->setToolTip(tr("界面语言"));
    // The languages are named in their own tongue, so that each reader finds theirs whatever is shown.
    _language_combo->setItemText(2, tr("跟随系统"));
    // The titles follow the stack's page order, one for each of the seven rows made in init_ui.
    const QStringList pages { tr("首页"), tr("实时数据"), tr("数据波影"), tr("语音控制"), tr("图像识别"),
        tr("飞行记录"), tr("机群") };
    for (int i = 0; i < pages.size(); ++i)
        _nav_list->item(i)->setText(pages[i]);

    _video_panel->setTitle(tr("视频流设置"));
    const QStringList video_labels { tr("连接类型:"), tr("IP地址:"), tr("端口:"), tr("Wi-Fi网络:"),
        tr("Wi-Fi密码:") };
    for (int i = 0; i < video_labels.size(); ++i)
        _video_panel->labels()[i]->setText(video_labels[i]);
    _video_panel->scan_button()->setText(tr("扫描"));
    // Texts that depend on state are rebuilt from what the window keeps (_video_button, the last
    // scan, each port entry's stored parts), not from the widgets' current text.
    _show_video_button(_video_button);
    _show_wifi_list(false);
    _retranslate_port_entries();

    _battery_group->setTitle(tr("电量状态"));
    _battery_caption->setText(tr("电量:"));
    _data_log->setTitle(tr("数据日志"));
    _data_log->log_checkbox()->setText(tr("显示日志"));

    // Each _show_ call rewrites its label from fields held in the window, so a language switch
    // loses no status.
    _show_link_status_text();
    _show_refusal_note();
    _show_data_status();
    _show_record_status();
    _show_remote_state(_remote_state);
    _show_sharing(_sharing);
    _show_pilot();
    _show_gamepad();
}

// Looks for ui/styles.qss and then styles.qss, relative to the working directory. If neither
// exists or the file cannot be opened, the default look stays, the Windows additions are skipped,
// and nothing is reported.
void MainWindow::_load_style_sheet()
{
    const QString path = QFile::exists(QStringLiteral("ui/styles.qss")) ? QStringLiteral("ui/styles.qss")
                                                                        : QStringLiteral("styles.qss");
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    QTextStream stream(&file);
    QString sheet = stream.readAll();
    // A failed read is reported, and the partial sheet is discarded rather than applied.
    if (stream.status() != QTextStream::Ok || file.error() != QFileDevice::NoError) {
        print_line(QStringLiteral("加载样式表失败: ") + file.errorString());
        return;
    }
    if (platform::is_windows()) {
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
        // Scaling itself must be switched on before the application object exists (see main); Qt 6 does both.
        QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
#endif
        // A 9 pt font set on the window, which child widgets inherit unless they set their own.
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
    _language_combo = new QComboBox(bar);
    _language_combo->setObjectName(QStringLiteral("language"));
    _language_combo->setStyleSheet(QStringLiteral(
        "QComboBox { background-color: #ffffff; color: #333; border: none; border-radius: 4px; "
        "padding: 3px 8px; font-size: 13px; }"));
    // Each item's data is its language::Choice as an int. The third item's text stays empty until
    // retranslate_ui names it.
    _language_combo->addItem(QStringLiteral("中文"), int(language::Choice::chinese));
    _language_combo->addItem(QStringLiteral("English"), int(language::Choice::english));
    _language_combo->addItem(QString(), int(language::Choice::system));
    // findData returns -1 for a choice with no item, which leaves the combo with no selection.
    _language_combo->setCurrentIndex(_language_combo->findData(int(_language_choice)));
    // Connected after the initial selection, so building the bar does not call set_language.
    connect(_language_combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
        [this](int index) { set_language(language::Choice(_language_combo->itemData(index).toInt())); });
    layout->addWidget(_language_combo);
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
    // The log group has stretch 1 and takes the height left over after the video and battery
    // groups.
    layout->addWidget(_create_log_group(), 1);
    if (platform::is_windows())
        _apply_windows_effects(sidebar);
    sidebar->setMaximumWidth(440);
    return sidebar;
}

void MainWindow::create_status_bar()
{
    auto *panel = new StatusPanel(this);
    _status_bar = panel;
    setStatusBar(_status_bar);
    // Why a flight key or stick sent nothing, for a few seconds after the last press.
    _refusal_note_timer = new QTimer(this);
    _refusal_note_timer->setSingleShot(true);
    _refusal_note_timer->setInterval(refusal_note_ms);
    // The timer is single-shot and each refusal restarts it, so the note clears 4 s after the last
    // refusal, not the first.
    connect(_refusal_note_timer, &QTimer::timeout, this, [this] {
        _refusal = FlightLink::Refusal::none;
        _show_refusal_note();
    });
    // Without a publisher, _show_sharing is not called here, so _sharing stays off.
    if (TelemetryPublisher *publisher = _station.publisher()) {
        connect(publisher, &TelemetryPublisher::sharing_changed, this, &MainWindow::_show_sharing);
        _show_sharing(publisher->sharing());
    }
    connect(_station.pilot_in_command(), &PilotInCommand::pilot_changed, this, &MainWindow::_show_pilot);
    if (ControlInbox *inbox = _station.control_inbox()) {
        // Stores the inbox's running count and redraws the sharing text with the sharing state
        // last shown.
        connect(inbox, &ControlInbox::dropped_changed, this, [this](qint64 dropped) {
            _control_dropped = dropped;
            _show_sharing(_sharing);
        });
    }
    _show_pilot();
}

void MainWindow::_show_pilot()
{
    // The pilot label is shown only when the station has a control inbox.
    _status_bar->pilot_label()->setVisible(_station.control_inbox() != nullptr);
    _status_bar->pilot_label()->setText(PilotBar::pilot_text(_station.pilot_in_command()->pilot()));
}

// The label is hidden when sharing is off. Any state other than connected reads as reconnecting.
// The dropped count is added only when it is positive: connected with 3 dropped reads "共享: 已连接 ·
// 已拒绝 3 条控制消息".
void MainWindow::_show_sharing(TelemetryPublisher::Sharing sharing)
{
    _sharing = sharing;
    _status_bar->sharing_label()->setVisible(sharing != TelemetryPublisher::Sharing::off);
    QString text
        = sharing == TelemetryPublisher::Sharing::connected ? tr("共享: 已连接") : tr("共享: 重连中");
    if (_control_dropped > 0)
        text += tr(" · 已拒绝 %1 条控制消息").arg(_control_dropped);
    _status_bar->sharing_label()->setText(text);
}

void MainWindow::_apply_windows_effects(QWidget *widget)
{
    // The sidebar's boxes get a larger and darker shadow (blur 10, alpha 60) than the page boxes
    // (blur 8, alpha 50).
    _add_shadows(widget, 10, 60);
}

void MainWindow::_apply_windows_effects_to_pages()
{
    _add_shadows(_home_page, 8, 50);
    _add_shadows(_realtime_data_page, 8, 50);
}

void MainWindow::on_nav_changed(int index)
{
    // The index comes from currentRowChanged and is used unchanged as the stack index.
    _stacked_widget->setCurrentIndex(index);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // A write stalled on a dead link can outlast the wait; the exit path waits for retired workers.
    _stop_flight_input();
    _station.shutdown();
    // The close is always accepted; nothing here can refuse it.
    event->accept();
}
