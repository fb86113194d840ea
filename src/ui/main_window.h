// The ground station's one window: navigation, page stack, sidebar and status bar, the display of the
// flight link (which core/flight_link runs) and the video connection. One class; one source file per
// concern: main_window.cpp (shell), main_window_serial.cpp (link and commands), main_window_telemetry.cpp.
// The sidebar's video group and data log and the status bar are panels of their own (ui/panels); the
// window builds them and writes their texts.
#pragma once

#include "core/input/input.h"
#include "core/link/commands.h"
#include "core/link/flight_link.h"
#include "core/share/telemetry_publisher.h"
#include "core/shared/text_helpers.h"
#include "core/wifi/wifi_manager.h"
#include "ui/language.h"
#include "ui/page_controls.h"

#include <QElapsedTimer>
#include <QMainWindow>
#include <QStringList>

#include <memory>
#include <optional>

class DataLogPanel;
class StatusPanel;
class VideoPanel;
class GroundStation;
class KeyboardFlight;
class PilotBar;
class FlightsPage;
class RoomPage;
class FlightTimeline;
class FlightTimelineLoader;
class ReviewWindow;
class HomePage;
class QComboBox;
class RealtimeDataPage;
class PicPage;
class VoicePage;
class Logger;
class QGroupBox;
class QLabel;
class QListWidget;
class QStackedWidget;
class QTimer;
class VideoStreamManager;
class WaveformPage;
class WiFiController;

class MainWindow : public QMainWindow, public FlightControls, public CameraControls, public ReviewControls
{
    Q_OBJECT

public:
    // Binds the window to the station's services; the station outlives the window.
    explicit MainWindow(GroundStation &station, QWidget *parent = nullptr);
    ~MainWindow() override;

    // Flight link (main_window_serial.cpp).
    void refresh_ports() override;
    void toggle_serial_connection() override;
    void send_takeoff() override;
    void send_landing() override;
    void send_emergency_stop();
    void send_direction_command(const QString &direction) override;
    void send_altitude_command(bool up) override;
    // Any command of the table; warns "串口未连接" and returns false when the link does not take it.
    bool send_command(Command command) override;
    void send_custom_data(const QString &text, bool is_hex = false) override;
    const KeyMap &flight_keys() const override;
    // Chooses a flight record and opens its review, beside the live display and link.
    void open_recording() override;
    // A review of a loaded flight in a window of its own, paused at `at_ms` (clamped to the flight). The
    // emergency stop key works there too while the link takes commands; no other flight key does.
    ReviewWindow *open_review(std::shared_ptr<const FlightTimeline> timeline, qint64 at_ms);
    // Reads a flight record and opens its review at the flight's start; a box says why when it cannot.
    void open_flight(const QString &path);
    void append_log(const QString &text);
    // True while lines wait for the next 100 ms tick to enter the data log.
    bool log_flush_pending() const;

    // Video connection panel and photos (main_window_video.cpp).
    void scan_wifi_networks();
    void toggle_video_connection();
    void capture_photo() override;
    void capture_photo_to() override;
    // Starts or stops recording the stream; a recording that cannot be written says so in a box.
    void toggle_recording() override;
    VideoStreamManager *camera() const override;
    Logger &station_log() const override;

    // The interface language (setting `ui.language`): switches every text of the window at once and keeps
    // the choice in the settings.
    void set_language(language::Choice choice);

    // The services the window binds to.
    GroundStation &station() const { return _station; }
    // The pages, in the navigation's order.
    HomePage *home_page() const { return _home_page; }
    RealtimeDataPage *realtime_data_page() const { return _realtime_data_page; }
    WaveformPage *waveform_page() const { return _waveform_page; }
    VoicePage *voice_page() const { return _voice_page; }
    PicPage *pic_page() const { return _pic_page; }
    // The flight library; its open_flight is for the review window.
    FlightsPage *flights_page() const { return _flights_page; }
    // Every station on the broker, one tile each; its stations' full views are windows of their own.
    RoomPage *room_page() const { return _room_page; }
    // A seat's request, the seat in control and what a seat sent without control; hidden otherwise.
    PilotBar *pilot_bar() const { return _pilot_bar; }
    StatusPanel *status_panel() const { return _status_bar; }
    VideoPanel *video_panel() const { return _video_panel; }
    DataLogPanel *data_log() const { return _data_log; }

public slots:
    void on_nav_changed(int index);
    void on_serial_status_changed(bool connected, const QString &message);
    void on_serial_error(const QString &error_msg);
    // A scan's list and the network joined now (empty when none).
    void on_wifi_networks_scanned(const QVector<WifiNetwork> &networks, const QString &current = QString());
    void on_wifi_connected(bool success, const QString &message);
    void on_video_status_changed(bool connected, const QString &message);

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // What the video connect button offers; its text follows it in any language.
    enum class VideoButton
    {
        connect,
        joining,
        disconnect,
    };
    // What the record status shows.
    enum class RecordStatus
    {
        hidden,
        recording,
        failed,
    };

    void init_ui();
    // Sets every text of the window and its sidebar and status bar from the window's state, in the current
    // language (the pages set their own).
    void retranslate_ui();
    void _apply_language();
    void _show_link_status_text();
    void _show_data_status();
    void _show_record_status();
    void _show_gamepad();
    void _show_video_button(VideoButton button);
    // Fills the network box from the last scan (new_list) or only writes its texts again.
    void _show_wifi_list(bool new_list);
    void _retranslate_port_entries();
    QWidget *create_title_bar();
    QWidget *create_right_sidebar();
    void create_status_bar();
    void _load_style_sheet();
    void _apply_windows_effects(QWidget *widget);
    void _apply_windows_effects_to_pages();
    QGroupBox *_create_video_group();
    void _connect_video_manager();
    QGroupBox *_create_battery_group();
    QGroupBox *_create_log_group();

    void _bind_flight_link();
    // The display follows the link's telemetry.
    void _bind_telemetry();
    void _create_flight_input();
    void _stop_flight_input();
    void _show_link_state();
    void _show_sharing(TelemetryPublisher::Sharing sharing);
    void _show_pilot();
    void _show_remote_state(const QString &state);
    QString _remote_state_name(const QString &state) const;
    void _reset_telemetry_display();
    void _set_battery_figure(qint64 percent);
    void _show_stale(bool stale);
    void _show_health(const Telemetry::Health &health);
    void _show_history(const AttitudeHistory &history);
    void _show_recording(bool recording);
    void _show_recording_failed();
    void _show_frame(const TelemetryFrame &frame);
    // Says why the link did not take a command ("串口未连接" and the like); nothing when it did.
    void _warn_refused(FlightLink::Refusal refusal);
    // The same for a key or a stick, in the status bar: it is pressed again and again.
    void _note_refused(FlightLink::Refusal refusal);
    void _show_refusal_note();
    // Why the link refuses, as the boxes say it; empty for none.
    QString _refusal_text(FlightLink::Refusal refusal) const;
    void _append_data_log_line(const QString &text);
    void _report_photo(const std::optional<QString> &path);
    void _review_loaded(const QString &path, std::shared_ptr<FlightTimeline> timeline, const QString &error);

    GroundStation &_station;
    // Records opened for review are read off this thread.
    FlightTimelineLoader *_review_loader = nullptr;
    // The window's key watcher; the station turns held controls into commands.
    KeyboardFlight *_keyboard_flight = nullptr;
    WiFiController *_wifi = nullptr;
    HomePage *_home_page = nullptr;
    RealtimeDataPage *_realtime_data_page = nullptr;
    WaveformPage *_waveform_page = nullptr;
    VoicePage *_voice_page = nullptr;
    PicPage *_pic_page = nullptr;
    FlightsPage *_flights_page = nullptr;
    RoomPage *_room_page = nullptr;
    PilotBar *_pilot_bar = nullptr;
    // The language picker in the title bar: 中文, English, 跟随系统.
    QComboBox *_language_combo = nullptr;
    QListWidget *_nav_list = nullptr;
    QStackedWidget *_stacked_widget = nullptr;
    StatusPanel *_status_bar = nullptr;
    language::Translations *_translations = nullptr;
    language::Choice _language_choice = language::Choice::chinese;
    LocalClockText _clock; // the data log's time stamps
    QLabel *_title_label = nullptr;
    QLabel *_language_label = nullptr;
    VideoPanel *_video_panel = nullptr;
    QGroupBox *_battery_group = nullptr;
    QLabel *_battery_caption = nullptr;
    QLabel *_battery_indicator = nullptr;
    QLabel *_battery_percent_label = nullptr;
    DataLogPanel *_data_log = nullptr;
    VideoButton _video_button = VideoButton::connect;
    // The last scan's networks, shown as "NAME (SIGNAL)"; empty with _wifi_scanning or when none was found.
    QVector<WifiNetwork> _networks;
    bool _wifi_scanning = false;
    Telemetry::Health _health;
    // The telemetry the display shows.
    const Telemetry *_telemetry = nullptr;
    RecordStatus _record_status = RecordStatus::hidden;
    QString _remote_state;
    // The connected controller's name; empty when none is connected.
    QString _gamepad_name;
    TelemetryPublisher::Sharing _sharing = TelemetryPublisher::Sharing::off;
    // Control messages dropped so far, as the sharing text counts them.
    qint64 _control_dropped = 0;
    // The refusal the status bar shows now (none: hidden), and when it goes.
    FlightLink::Refusal _refusal = FlightLink::Refusal::none;
    QTimer *_refusal_note_timer = nullptr;
    // The link being made is a serial port's (its errors are "串口错误"), not a network address.
    bool _link_is_serial = true;
    // When the frame rate was last written into the data status: once a second is enough to read it,
    // and a status bar relaid out ten times a second costs more than the rest of the link's display.
    QElapsedTimer _rate_shown;
};
