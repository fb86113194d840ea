/*
 * Builds the room page: a bar with title, connection status, station count and order choice, above
 * a scrolling grid of station tiles. Messages from the RoomClient, created on the first show, go
 * straight into the RoomModel whether or not the page is visible. While the page is shown, a timer
 * redraws the tiles from the model's summaries, makes a tile for each newly appeared station, and
 * places the tiles again only when the chosen order or the column count changes. Tiles are kept by
 * appearance index, and _placed_order lists those indices in display order; placement,
 * tiles_in_order and arrow-key focus moves all read it. Activating a tile opens or raises one
 * StationWindow per station, with a started remote seat when a seat maker is set.
 */
#include "ui/pages/room_page.h"

#include "core/share/remote_seat.h"
#include "core/shared/utils.h"
#include "core/shared/workers.h"
#include "ui/pages/station_window.h"
#include "ui/style.h"
#include "ui/widgets/station_tile.h"

#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Pixel gap between tiles in both directions; _columns counts it between tiles so that its
// division matches the grid's real spacing.
constexpr int tile_spacing = 12;

} // namespace

RoomPage::RoomPage(const RoomSettings &settings, Logger &logger, QWidget *parent)
    : QWidget(parent)
    , _settings(settings)
    , _logger(logger)
{
    _model = new RoomModel(logger, settings.stale_after_ms, this);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);

    auto *bar = new QHBoxLayout();
    _title = new QLabel(this);
    _title->setStyleSheet(QStringLiteral("color: #333; font-size: 18px; font-weight: bold;"));
    bar->addWidget(_title);
    status_label = new QLabel(this);
    status_label->setStyleSheet(QStringLiteral("color: #666;"));
    bar->addWidget(status_label, 1);
    count_label = new QLabel(this);
    count_label->setStyleSheet(QStringLiteral("color: #666;"));
    bar->addWidget(count_label);
    _order_label = new QLabel(this);
    bar->addWidget(_order_label);
    order_box = new QComboBox(this);
    order_box->setFocusPolicy(Qt::TabFocus);
    // Items are added in this order because retranslate_ui sets their texts by index 0, 1 and 2;
    // each item carries its RoomOrder as int data, which order() and set_order() read back.
    for (const RoomOrder order : { RoomOrder::appearance, RoomOrder::name, RoomOrder::trouble })
        order_box->addItem(QString(), int(order));
    // A new order takes effect at once rather than at the next timer tick.
    connect(order_box, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this] { _refresh(); });
    bar->addWidget(order_box);
    layout->addLayout(bar);

    _empty_label = new QLabel(this);
    _empty_label->setAlignment(Qt::AlignCenter);
    _empty_label->setStyleSheet(QStringLiteral("color: #999; font-size: 15px;"));
    layout->addWidget(_empty_label);

    _scroll = new QScrollArea(this);
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setFocusPolicy(Qt::NoFocus);
    _grid_host = new QWidget(_scroll);
    _grid = new QGridLayout(_grid_host);
    _grid->setSpacing(tile_spacing);
    _grid->setContentsMargins(4, 4, 4, 4);
    // Keeps the grid packed in the top-left corner instead of spreading a few tiles over the
    // viewport.
    _grid->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    _scroll->setWidget(_grid_host);
    layout->addWidget(_scroll, 1);

    // However many messages came, the tiles are drawn again at most this often.
    _refresh_timer = new QTimer(this);
    // Only showEvent starts this timer and hideEvent stops it.
    _refresh_timer->setInterval(refresh_interval_ms);
    connect(_refresh_timer, &QTimer::timeout, this, &RoomPage::_refresh);

    retranslate_ui();
}

RoomPage::~RoomPage()
{
    // The client may still be in its broker's connect; it is deleted when its thread ends.
    if (_client) {
        _client->stop();
        retire_worker(_client);
    }
    _model->shutdown();
}

void RoomPage::start()
{
    // Called on every show; because a client already exists, repeat calls do nothing, so the
    // connection is made once and is kept while the page is hidden.
    if (_client)
        return;
    _client = new RoomClient(_settings, this);
    connect(_client, &RoomClient::messages_waiting, this, &RoomPage::_take_messages);
    connect(_client, &RoomClient::connection_changed, this, &RoomPage::_on_connection);
    // The status reads 正在连接 until connection_changed reports the first result.
    _connection = Connection::connecting;
    _logger.info(QStringLiteral("机群: 连接 %1:%2，主题 %3/+/state 与 %3/+/telemetry")
                     .arg(_settings.host)
                     .arg(_settings.port)
                     .arg(_settings.topic_prefix));
    _client->start();
    _show_status();
}

void RoomPage::_take_messages()
{
    // Each announced batch is applied at once, independent of the refresh timer, so the model
    // stays current even while the page is hidden.
    if (_client)
        _model->apply(_client->take_messages());
}

void RoomPage::_on_connection(bool connected, const QString &detail)
{
    // Any false report is shown as lost with the client's detail, whether it ends a connection or
    // ends a first attempt that never connected.
    _connection = connected ? Connection::connected : Connection::lost;
    _connection_detail = detail;
    if (connected)
        _logger.info(QStringLiteral("机群: 已连接到 ") + detail);
    else
        _logger.warning(QStringLiteral("机群: 连接失败: ") + detail);
    _show_status();
}

void RoomPage::_show_status()
{
    const QString where = QStringLiteral("%1:%2").arg(_settings.host).arg(_settings.port);
    switch (_connection) {
    case Connection::idle:
        status_label->setText(tr("未连接"));
        break;
    case Connection::connecting:
        status_label->setText(tr("正在连接 %1…").arg(where));
        break;
    case Connection::connected:
        status_label->setText(tr("已连接 %1").arg(where));
        break;
    case Connection::lost:
        status_label->setText(tr("连接中断 (%1)，正在重连").arg(_connection_detail));
        break;
    }
}

RoomOrder RoomPage::order() const
{
    return RoomOrder(order_box->currentData().toInt());
}

void RoomPage::set_order(RoomOrder order)
{
    // A changed index fires currentIndexChanged and so an immediate _refresh; choosing the order
    // already selected changes nothing.
    order_box->setCurrentIndex(order_box->findData(int(order)));
}

QVector<StationTile *> RoomPage::tiles_in_order() const
{
    QVector<StationTile *> tiles;
    // _placed_order holds indices into _by_appearance, so this lists the tiles as they stood at
    // the last placement.
    for (const int index : _placed_order)
        tiles << _by_appearance[index];
    return tiles;
}

int RoomPage::_columns() const
{
    // The 8 taken off is the grid host's 4-pixel margin on each side. n tiles need n*tile_width +
    // (n-1)*tile_spacing pixels, so n = (width + spacing) / (tile_width + spacing); with a
    // 200-pixel tile, a 640-pixel viewport gives (632+12)/212 = 3 columns. A viewport narrower
    // than one tile still gets one column.
    const int width = _scroll->viewport()->width() - 8;
    return std::max(1, (width + tile_spacing) / (StationTile::tile_width + tile_spacing));
}

void RoomPage::_refresh()
{
    const QVector<StationSummary> summaries = _model->summaries();
    // Summaries are taken to keep their appearance order and only grow: each summary past the
    // known ones gets a tile at the same index, and no tile is ever removed.
    while (_by_appearance.size() < summaries.size()) {
        auto *tile = new StationTile(_grid_host);
        const QString name = summaries[_by_appearance.size()].name;
        _tiles.insert(name, tile);
        _by_appearance << tile;
        connect(
            tile, &StationTile::activated, this, [this](const QString &station) { open_station(station); });
        connect(tile, &StationTile::move_requested, this,
            [this, tile](int columns, int rows) { _move_focus(tile, columns, rows); });
    }
    // Every tile gets its current summary on each refresh, even when nothing moves.
    for (int i = 0; i < summaries.size(); ++i)
        _by_appearance[i]->set_summary(summaries[i]);
    const QVector<int> order = room_order(summaries, this->order());
    // The grid is laid out again only when the display order or the column count differs from the
    // last placement.
    if (order != _placed_order || _columns() != _placed_columns) {
        _placed_order = order;
        _place_tiles();
    }
    // %n picks the plural form of the station count in translations.
    count_label->setText(tr("%n 个站点", nullptr, summaries.size()));
    _empty_label->setVisible(summaries.isEmpty());
    emit tiles_refreshed();
}

void RoomPage::_place_tiles()
{
    // Recorded so that _refresh and resizeEvent can tell when a new width needs a new layout.
    _placed_columns = _columns();
    for (StationTile *tile : std::as_const(_by_appearance))
        _grid->removeWidget(tile);
    QWidget *previous = order_box;
    for (int i = 0; i < _placed_order.size(); ++i) {
        StationTile *tile = _by_appearance[_placed_order[i]];
        // Tiles fill rows left to right: with 3 columns, the fifth tile (i = 4) goes to row 1,
        // column 1.
        _grid->addWidget(tile, i / _placed_columns, i % _placed_columns);
        // A tile made after the page was shown stays hidden until it is shown here.
        tile->show();
        // Tab goes through the tiles as they are shown.
        QWidget::setTabOrder(previous, tile);
        previous = tile;
    }
}

void RoomPage::_move_focus(StationTile *from, int columns, int rows)
{
    // Maps the tile to its appearance index, then to its position in the displayed order; a tile
    // not yet placed gives -1, and focus does not move.
    const int at = _placed_order.indexOf(_by_appearance.indexOf(from));
    if (at < 0)
        return;
    // Positions count row by row, so one row step equals the column count: with 3 columns, moving
    // up from position 4 gives 4 + 0 - 3 = 1, and moving right from the end of a row continues at
    // the start of the next row.
    const int target = at + columns + rows * std::max(1, _placed_columns);
    // A move before the first tile or past the last one is ignored, not wrapped.
    if (target < 0 || target >= _placed_order.size())
        return;
    StationTile *tile = _by_appearance[_placed_order[target]];
    tile->setFocus(Qt::TabFocusReason);
    _scroll->ensureWidgetVisible(tile);
}

StationWindow *RoomPage::open_station(const QString &station)
{
    // Only a station the model knows can be opened.
    const int index = _model->index_of(station);
    if (index < 0)
        return nullptr;
    // _windows holds QPointers, and a station window deletes itself on close, so its entry then
    // reads null and a fresh window is made.
    if (StationWindow *open = _windows.value(station)) {
        open->raise();
        open->activateWindow();
        return open;
    }
    auto *window = new StationWindow(*_model, index, this);
    _windows.insert(station, window);
    if (_seat_maker) {
        // If the seat cannot start, the unique_ptr deletes it at the end of this block, after its
        // error has been read; on success the window takes it and reparents it.
        std::unique_ptr<RemoteSeat> seat(_seat_maker(station));
        if (seat->start()) {
            window->set_seat(seat.release());
        } else {
            _logger.warning(QStringLiteral("机群: 站点 %1 的远程控制不可用: %2").arg(station, seat->error()));
            window->show_seat_unavailable(seat->error());
        }
    }
    window->show();
    emit station_window_opened(window);
    return window;
}

void RoomPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The first show connects to the broker; later shows find the client already there.
    start();
    _refresh_timer->start();
    // Draws at once instead of a whole interval after the page appears.
    _refresh();
}

// A hidden room keeps its model current and draws nothing.
void RoomPage::hideEvent(QHideEvent *event)
{
    _refresh_timer->stop();
    QWidget::hideEvent(event);
}

void RoomPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A hidden page is not laid out here; the first refresh after the next show compares the
    // column count again.
    if (isVisible() && _columns() != _placed_columns)
        _place_tiles();
}

void RoomPage::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate_ui();
    QWidget::changeEvent(event);
}

void RoomPage::retranslate_ui()
{
    _title->setText(tr("机群"));
    _order_label->setText(tr("排序:"));
    order_box->setItemText(0, tr("出现顺序"));
    order_box->setItemText(1, tr("按名称"));
    order_box->setItemText(2, tr("故障优先"));
    order_box->setToolTip(tr("站点的排列顺序"));
    _empty_label->setText(tr("尚未收到任何站点的消息"));
    // The count is written again with the new language's plural forms, taken from the model's
    // size.
    count_label->setText(tr("%n 个站点", nullptr, _model->size()));
    _show_status();
}
