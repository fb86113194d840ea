// The room: every station on the configured broker, one tile each, through one broker connection for the
// whole page (RoomClient, started when the page is first shown). The tiles keep the place they took when
// their station appeared, or follow the order chosen (by name, trouble first), and are redrawn at most ten
// times a second from the room's model. Activating a tile opens that station's full view in a window of
// its own, fed by the same model.
#pragma once

#include "core/share/room_client.h"
#include "core/share/room_model.h"
#include "ui/pages/station_window.h"

#include <QHash>
#include <QPointer>
#include <QVector>
#include <QWidget>

#include <functional>

class Logger;
class QComboBox;
class QGridLayout;
class QLabel;
class QScrollArea;
class QTimer;
class RemoteSeat;
class StationTile;

class RoomPage : public QWidget
{
    Q_OBJECT

public:
    static constexpr int refresh_interval_ms = 100;

    RoomPage(const RoomSettings &settings, Logger &logger, QWidget *parent = nullptr);
    ~RoomPage() override;

    // Connects to the broker; the first show does it. Nothing when already connected or connecting.
    void start();
    bool is_started() const { return _client != nullptr; }
    // The broker connection, once started.
    const RoomClient *client() const { return _client; }

    RoomModel &model() const { return *_model; }
    // The tiles in the order shown.
    QVector<StationTile *> tiles_in_order() const;
    StationTile *tile(const QString &station) const { return _tiles.value(station); }
    RoomOrder order() const;
    void set_order(RoomOrder order);

    // With remote control on: makes this seat's client for a station (not started). Each full view opened
    // from then on gets its own, started, or the reason it cannot command.
    using SeatMaker = std::function<RemoteSeat *(const QString &station)>;
    void set_seat_maker(SeatMaker maker) { _seat_maker = std::move(maker); }

    // The station's full view, opened or brought to the front; null for a station not in the room.
    StationWindow *open_station(const QString &station);
    StationWindow *station_window(const QString &station) const { return _windows.value(station); }

    QComboBox *order_box = nullptr;
    QLabel *status_label = nullptr;
    QLabel *count_label = nullptr;

signals:
    // A station's full view opened (the window registers it with its keys).
    void station_window_opened(QWidget *window);
    // The tiles were brought up to date with the model.
    void tiles_refreshed();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    enum class Connection
    {
        idle,
        connecting,
        connected,
        lost,
    };
    void retranslate_ui();
    void _show_status();
    void _take_messages();
    void _on_connection(bool connected, const QString &detail);
    void _refresh();
    void _place_tiles();
    int _columns() const;
    void _move_focus(StationTile *from, int columns, int rows);

    const RoomSettings _settings;
    Logger &_logger;
    RoomModel *_model = nullptr;
    RoomClient *_client = nullptr;
    QTimer *_refresh_timer = nullptr;
    QScrollArea *_scroll = nullptr;
    QWidget *_grid_host = nullptr;
    QGridLayout *_grid = nullptr;
    QLabel *_title = nullptr;
    QLabel *_order_label = nullptr;
    QLabel *_empty_label = nullptr;
    QHash<QString, StationTile *> _tiles;
    QVector<StationTile *> _by_appearance;
    QVector<int> _placed_order;
    int _placed_columns = 0;
    Connection _connection = Connection::idle;
    QString _connection_detail;
    QHash<QString, QPointer<StationWindow>> _windows;
    SeatMaker _seat_maker;
};
