/*
 * Lists flight records from the record folder and any added folders in a table that can be
 * filtered by date and text, with open, reveal and delete actions. refresh() starts a
 * FlightLibraryWorker on its own thread, tagged with a new generation number. Its progress and
 * listing come back through connections that drop any report whose generation is no longer
 * current. _on_listed hands the list to FlightTableModel, which keeps every flight in _all and the
 * indexes the filter passes in _shown, so table rows reach flights through _shown. Added folders
 * live in config under library.folders, and the first folder is always the record directory.
 */
#include "ui/pages/flights_page.h"

#include "core/record/flight_index.h"
#include "core/record/record_lock.h"
#include "core/shared/utils.h"
#include "core/shared/workers.h"
#include "ui/dialogs.h"
#include "ui/platform.h"
#include "ui/style.h"

#include <QDateEdit>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The date boxes show 不限 at this date: no bound on that side.
const QDate no_bound_date(2000, 1, 1);
// Shown wherever a value is unknown: no start time, no battery reading, no tilt or no source.
const QString none_text = QStringLiteral("—");

// Rounds to whole seconds, then writes m:ss under an hour and h:mm:ss from an hour on. For
// example, 125.4 gives "2:05". 3725 gives hours 1, minutes 62 % 60 = 2 padded to "02" and seconds
// 5, so "1:02:05".
QString _duration(double seconds)
{
    const qint64 total = qRound64(seconds);
    const QString minutes_seconds = QStringLiteral("%1:%2")
                                        .arg((total / 60) % 60, total >= 3600 ? 2 : 1, 10, QLatin1Char('0'))
                                        .arg(total % 60, 2, 10, QLatin1Char('0'));
    return total >= 3600 ? QStringLiteral("%1:").arg(total / 3600) + minutes_seconds : minutes_seconds;
}

QString _percent(const std::optional<qint64> &value)
{
    return value ? QStringLiteral("%1%").arg(*value) : none_text;
}

// Normalises a folder path so that differently written paths to the same folder compare equal in
// folders(), add_folder and remove_folder.
QString _absolute(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

} // namespace

// The whole reset brackets the change, so views never see _shown indexing into a replaced _all.
void FlightTableModel::set_flights(FlightList flights)
{
    beginResetModel();
    _all = std::move(flights);
    _apply_filter();
    endResetModel();
}

void FlightTableModel::set_filter(const FlightFilter &filter)
{
    beginResetModel();
    _filter = filter;
    _apply_filter();
    endResetModel();
}

// _shown keeps the indexes into _all of the flights that pass, in listing order.
void FlightTableModel::_apply_filter()
{
    _shown.clear();
    for (int i = 0; i < int(_all.size()); ++i) {
        if (flight_matches(_all[std::size_t(i)], _filter))
            _shown << i;
    }
}

// Returns nullptr for any row outside the shown range, including -1 from an invalid index. The
// pointer points into _all and is only good until the next set_flights.
const FlightSummary *FlightTableModel::flight_at(int row) const
{
    return row >= 0 && row < _shown.size() ? &_all[std::size_t(_shown[row])] : nullptr;
}

// Matches the path exactly. Gives -1 when the flight is gone or hidden by the filter.
int FlightTableModel::row_of(const QString &path) const
{
    for (int row = 0; row < _shown.size(); ++row) {
        if (_all[std::size_t(_shown[row])].file == path)
            return row;
    }
    return -1;
}

// Header and cell texts come from tr() when they are asked for, so announcing a change makes views
// fetch them in the new language. With no rows, index(rowCount() - 1, …) would be invalid, so that
// signal is skipped.
void FlightTableModel::retranslate()
{
    emit headerDataChanged(Qt::Horizontal, 0, column_count - 1);
    if (!_shown.isEmpty())
        emit dataChanged(index(0, 0), index(rowCount() - 1, column_count - 1));
}

int FlightTableModel::rowCount(const QModelIndex &parent) const
{
    // A flat table: no index has children.
    return parent.isValid() ? 0 : _shown.size();
}

int FlightTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : column_count;
}

QVariant FlightTableModel::data(const QModelIndex &index, int role) const
{
    const FlightSummary *flight = flight_at(index.row());
    if (!flight)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return _text(*flight, index.column());
    case Qt::ToolTipRole: {
        const QString tip = _tooltip(*flight, index.column());
        return tip.isEmpty() ? QVariant() : QVariant(tip);
    }
    // A record being written shows in the primary colour, and a finished record with warnings
    // shows in orange. being_written wins, as it does in _text.
    case Qt::ForegroundRole:
        if (index.column() == state_column && !flight->being_written && !flight->warnings.isEmpty())
            return QColor(style::color::orange);
        if (index.column() == state_column && flight->being_written)
            return QColor(style::color::primary);
        return {};
    case Qt::TextAlignmentRole:
        return index.column() == file_column || index.column() == source_column
            ? QVariant(int(Qt::AlignLeft | Qt::AlignVCenter))
            : QVariant(int(Qt::AlignCenter));
    default:
        return {};
    }
}

// Maps a column number onto Column. The column_count case only completes the switch and yields an
// empty text.
QString FlightTableModel::_text(const FlightSummary &flight, int column) const
{
    switch (Column(column)) {
    case start_column: {
        // A negative time means the start is unknown.
        const qint64 at = flight_time_ms(flight);
        return at < 0 ? none_text
                      : QDateTime::fromMSecsSinceEpoch(at).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
    case file_column:
        return QFileInfo(flight.file).fileName();
    case duration_column:
        return _duration(flight.seconds);
    case frames_column:
        return QString::number(flight.frames);
    case battery_column:
        // The whole cell depends on the first reading. The last reading and the minimum can still
        // each show none_text.
        if (!flight.battery_first)
            return none_text;
        return tr("%1 → %2（最低 %3）")
            .arg(_percent(flight.battery_first), _percent(flight.battery_last), _percent(flight.battery_min));
    case stale_column:
        return QString::number(flight.stale_episodes);
    case reconnections_column:
        return QString::number(flight.reconnections);
    case commands_column:
        return tr("%1（起飞 %2，降落 %3）").arg(flight.commands).arg(flight.takeoffs).arg(flight.landings);
    case tilt_column:
        return flight.max_tilt_deg ? QString::number(*flight.max_tilt_deg, 'f', 1) + QStringLiteral("°")
                                   : none_text;
    case source_column:
        return flight.source.isEmpty() ? none_text : flight.source;
    case recordings_column:
        return QString::number(flight.recordings.size());
    case photos_column:
        return QString::number(flight.photos.size());
    // Being written takes precedence over warnings, the same order as the colours in data().
    case state_column:
        if (flight.being_written)
            return tr("进行中");
        if (!flight.warnings.isEmpty())
            return QStringLiteral("⚠ ") + tr("已损坏");
        return tr("完整");
    case column_count:
        break;
    }
    return {};
}

// An empty tooltip makes data() return no value, so only the file, recordings, photos and state
// columns have tips.
QString FlightTableModel::_tooltip(const FlightSummary &flight, int column) const
{
    switch (column) {
    case file_column:
        return QDir::toNativeSeparators(flight.file);
    case recordings_column:
        return QDir::toNativeSeparators(flight.recordings.join(QLatin1Char('\n')));
    case photos_column:
        return QDir::toNativeSeparators(flight.photos.join(QLatin1Char('\n')));
    case state_column:
        return flight.warnings.join(QLatin1Char('\n'));
    default:
        return {};
    }
}

// Vertical headers and other roles fall back to the base class, which helps keep row numbers
// hidden as well as the header.
QVariant FlightTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (Column(section)) {
    case start_column:
        return tr("开始时间");
    case file_column:
        return tr("文件");
    case duration_column:
        return tr("时长");
    case frames_column:
        return tr("帧数");
    case battery_column:
        return tr("电量（起 → 止，最低）");
    case stale_column:
        return tr("数据中断");
    case reconnections_column:
        return tr("重连");
    case commands_column:
        return tr("指令");
    case tilt_column:
        return tr("最大倾角");
    case source_column:
        return tr("来源");
    case recordings_column:
        return tr("录像");
    case photos_column:
        return tr("照片");
    case state_column:
        return tr("状态");
    case column_count:
        break;
    }
    return {};
}

FlightsPage::FlightsPage(ConfigManager &config, const LibraryPlaces &places, QWidget *parent)
    : QWidget(parent)
    , _config(config)
    , _places(places)
{
    _init_ui();
}

FlightsPage::~FlightsPage()
{
    // A listing may still read a record: its worker is deleted when its thread ends, never before.
    _drop_worker();
}

void FlightsPage::_init_ui()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(15);
    _title = new QLabel(this);
    _title->setStyleSheet(QStringLiteral("font-size: 24px; font-weight: bold; color: #2196F3;"));
    layout->addWidget(_title);

    const QString small_button = style::outline_button(QStringLiteral("font-size: 14px; padding: 6px 14px;"));

    _folders_group = new QGroupBox(this);
    auto *folders_layout = new QHBoxLayout(_folders_group);
    folder_list = new QListWidget(_folders_group);
    folder_list->setMaximumHeight(80);
    folders_layout->addWidget(folder_list, 1);
    auto *folder_buttons = new QVBoxLayout();
    add_folder_btn = new QPushButton(_folders_group);
    remove_folder_btn = new QPushButton(_folders_group);
    for (QPushButton *button : { add_folder_btn, remove_folder_btn }) {
        button->setStyleSheet(small_button);
        folder_buttons->addWidget(button);
    }
    folder_buttons->addStretch();
    folders_layout->addLayout(folder_buttons);
    layout->addWidget(_folders_group);

    _flights_group = new QGroupBox(this);
    auto *flights_layout = new QVBoxLayout(_flights_group);
    auto *filters = new QHBoxLayout();
    _from_label = new QLabel(_flights_group);
    _to_label = new QLabel(_flights_group);
    from_edit = new QDateEdit(_flights_group);
    to_edit = new QDateEdit(_flights_group);
    for (QDateEdit *edit : { from_edit, to_edit }) {
        edit->setCalendarPopup(true);
        edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        // The lowest allowed date is no_bound_date. A QDateEdit shows its special value text at
        // its minimum, so both boxes start showing no bound.
        edit->setDateRange(no_bound_date, QDate(2999, 12, 31));
        edit->setDate(no_bound_date);
    }
    filter_edit = new QLineEdit(_flights_group);
    filter_edit->setClearButtonEnabled(true);
    refresh_btn = new QPushButton(_flights_group);
    refresh_btn->setStyleSheet(small_button);
    filters->addWidget(_from_label);
    filters->addWidget(from_edit);
    filters->addWidget(_to_label);
    filters->addWidget(to_edit);
    filters->addWidget(filter_edit, 1);
    filters->addWidget(refresh_btn);
    flights_layout->addLayout(filters);

    progress_bar = new QProgressBar(_flights_group);
    progress_bar->setVisible(false);
    progress_bar->setTextVisible(true);
    flights_layout->addWidget(progress_bar);

    model = new FlightTableModel(this);
    table = new QTableView(_flights_group);
    table->setModel(model);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setAlternatingRowColors(true);
    table->setWordWrap(false);
    table->verticalHeader()->setVisible(false);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Columns fit the rows in view only: measuring a thousand rows' texts at every change stalls the window.
    table->horizontalHeader()->setResizeContentsPrecision(0);
    // Fixed row heights, so rows are never measured for their contents.
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->horizontalHeader()->setStretchLastSection(true);
    // The page watches the table's keys so that Enter opens a flight; see eventFilter.
    table->installEventFilter(this);
    flights_layout->addWidget(table, 1);

    auto *actions = new QHBoxLayout();
    status_label = new QLabel(_flights_group);
    status_label->setWordWrap(true);
    actions->addWidget(status_label, 1);
    open_btn = new QPushButton(_flights_group);
    // Greyed out while nothing is chosen, so that it does not look like it would open something.
    open_btn->setStyleSheet(style::primary_button()
        + QStringLiteral("QPushButton { padding: 6px 18px; }\n"
                         "QPushButton:disabled { background-color: #BDBDBD; border: 2px solid #9E9E9E; "
                         "color: #F5F5F5; }"));
    reveal_btn = new QPushButton(_flights_group);
    delete_btn = new QPushButton(_flights_group);
    reveal_btn->setStyleSheet(small_button);
    delete_btn->setStyleSheet(small_button);
    for (QPushButton *button : { open_btn, reveal_btn, delete_btn })
        actions->addWidget(button);
    flights_layout->addLayout(actions);
    layout->addWidget(_flights_group, 1);

    connect(refresh_btn, &QPushButton::clicked, this, &FlightsPage::refresh);
    connect(add_folder_btn, &QPushButton::clicked, this, [this] {
        const QString folder = dialogs::folder_name(this, tr("添加飞行记录文件夹"), _places.record_dir);
        if (!folder.isEmpty())
            add_folder(folder);
    });
    connect(remove_folder_btn, &QPushButton::clicked, this, [this] {
        if (QListWidgetItem *item = folder_list->currentItem())
            remove_folder(item->data(Qt::UserRole).toString());
    });
    // A change of folder row only updates whether the remove button is enabled.
    connect(folder_list, &QListWidget::currentRowChanged, this, &FlightsPage::_show_selection);
    connect(open_btn, &QPushButton::clicked, this, &FlightsPage::open_selected);
    connect(reveal_btn, &QPushButton::clicked, this, &FlightsPage::reveal_selected);
    connect(delete_btn, &QPushButton::clicked, this, &FlightsPage::delete_selected);
    connect(table, &QTableView::doubleClicked, this, [this](const QModelIndex &index) {
        if (const FlightSummary *flight = model->flight_at(index.row()))
            emit open_flight(flight->file);
    });
    connect(
        table->selectionModel(), &QItemSelectionModel::selectionChanged, this, &FlightsPage::_show_selection);
    // Any change to the text or either date rebuilds the filter from all three fields.
    connect(filter_edit, &QLineEdit::textChanged, this, &FlightsPage::_apply_filter);
    for (QDateEdit *edit : { from_edit, to_edit })
        connect(edit, &QDateEdit::dateChanged, this, &FlightsPage::_apply_filter);

    // _show_selection runs last, after the model and buttons exist, so that every action starts
    // disabled.
    _show_folders();
    retranslate_ui();
    _show_selection();
}

void FlightsPage::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate_ui();
    QWidget::changeEvent(event);
}

void FlightsPage::retranslate_ui()
{
    _title->setText(tr("飞行记录"));
    _folders_group->setTitle(tr("文件夹"));
    _flights_group->setTitle(tr("飞行"));
    add_folder_btn->setText(tr("添加文件夹…"));
    remove_folder_btn->setText(tr("移除文件夹"));
    _from_label->setText(tr("从"));
    _to_label->setText(tr("到"));
    for (QDateEdit *edit : { from_edit, to_edit })
        edit->setSpecialValueText(tr("不限"));
    filter_edit->setPlaceholderText(tr("按文件名或来源筛选"));
    refresh_btn->setText(tr("刷新"));
    progress_bar->setFormat(tr("正在读取飞行记录 %v / %m"));
    open_btn->setText(tr("打开"));
    reveal_btn->setText(tr("在文件夹中显示"));
    delete_btn->setText(tr("删除"));
    // The first item's tooltip, set in _show_folders, is written again in the new language.
    if (folder_list->count() > 0)
        folder_list->item(0)->setToolTip(tr("飞行记录文件夹"));
    model->retranslate();
    _show_status();
}

void FlightsPage::showEvent(QShowEvent *event)
{
    // Every showing of the page lists the folders again. refresh drops any listing still running.
    QWidget::showEvent(event);
    refresh();
}

bool FlightsPage::eventFilter(QObject *watched, QEvent *event)
{
    // Enter on the list opens the flight, as a double-click does.
    if (watched == table && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Shift is allowed, but Ctrl, Alt or Meta leave the key to the table. Returning true keeps
        // the table from handling Enter itself.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
            && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
            open_selected();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

QStringList FlightsPage::_added_folders() const
{
    QStringList folders;
    // A missing key gives an empty array. A value that is not an array gives no folders, and
    // entries that are not strings are skipped.
    const json stored = _config.get(QStringLiteral("library.folders"), json::array());
    if (!stored.is_array())
        return folders;
    for (const json &folder : stored) {
        if (folder.is_string())
            folders << QString::fromStdString(folder.get<std::string>());
    }
    return folders;
}

void FlightsPage::_save_added_folders(const QStringList &folders)
{
    json list = json::array();
    for (const QString &folder : folders)
        list.push_back(folder.toStdString());
    _config.set(QStringLiteral("library.folders"), list);
}

QStringList FlightsPage::folders() const
{
    // The record directory always comes first. Added folders are de-duplicated by absolute path,
    // so one that equals the record directory does not appear twice.
    QStringList all { _absolute(_places.record_dir) };
    for (const QString &folder : _added_folders()) {
        const QString absolute = _absolute(folder);
        if (!all.contains(absolute))
            all << absolute;
    }
    return all;
}

QVector<LibraryFolder> FlightsPage::_library_folders() const
{
    // An added folder is a record folder of its own (a copy from another machine, an archive): its
    // recordings and photos are looked for beside its records.
    const QStringList all = folders();
    // folders() always has at least the record directory, so first() is safe. Only that folder
    // finds its media in media_dir.
    QVector<LibraryFolder> library { { all.first(), _places.media_dir } };
    for (int i = 1; i < all.size(); ++i)
        library.append({ all[i], all[i] });
    return library;
}

void FlightsPage::add_folder(const QString &path)
{
    const QString absolute = _absolute(path);
    // A folder already listed, including the record directory itself, changes nothing and starts
    // no listing.
    if (folders().contains(absolute))
        return;
    QStringList added = _added_folders();
    added << absolute;
    _save_added_folders(added);
    _show_folders();
    refresh();
}

void FlightsPage::remove_folder(const QString &path)
{
    QStringList added = _added_folders();
    const int before = added.size();
    // Removes every stored entry that resolves to the same folder, so duplicates written
    // differently all go.
    added.erase(std::remove_if(added.begin(), added.end(),
                    [&](const QString &folder) { return _absolute(folder) == _absolute(path); }),
        added.end());
    // Nothing matched, so nothing is saved and no listing starts.
    if (added.size() == before)
        return;
    _save_added_folders(added);
    _show_folders();
    refresh();
}

void FlightsPage::_show_folders()
{
    folder_list->clear();
    const QStringList all = folders();
    for (int i = 0; i < all.size(); ++i) {
        auto *item = new QListWidgetItem(QDir::toNativeSeparators(all[i]), folder_list);
        // Items show native separators, but the user data keeps the absolute path that
        // remove_folder compares against.
        item->setData(Qt::UserRole, all[i]);
        if (i == 0)
            item->setToolTip(tr("飞行记录文件夹"));
    }
    _show_selection();
}

void FlightsPage::refresh()
{
    // Drops the old listing first, which also raises _generation.
    _drop_worker();
    // For example, with _generation at 4 and a listing running, _drop_worker makes it 5 and this
    // makes it 6. The old worker's reports carry 4 and are ignored.
    const quint64 generation = ++_generation;
    _worker = new FlightLibraryWorker(_library_folders(), _places.stale_after_ms, generation);
    // Queued: the worker reports from its own thread; a report of a listing let go is dropped here.
    connect(_worker, &FlightLibraryWorker::progress, this, [this](quint64 from, int done, int total) {
        if (from != _generation)
            return;
        progress_bar->setRange(0, total);
        progress_bar->setValue(done);
    });
    connect(_worker, &FlightLibraryWorker::listed, this,
        [this](quint64 from, const FlightList &flights, const QStringList &problems) {
            if (from == _generation)
                _on_listed(flights, problems);
        });
    // Only the current worker is retired here. Dropped workers were already retired in
    // _drop_worker, and this handler ignores their finish.
    connect(_worker, &QThread::finished, this, [this, generation] {
        if (generation != _generation)
            return;
        retire_worker(_worker);
        _worker = nullptr;
        progress_bar->setVisible(false);
    });
    // A 0 to 0 range shows a busy bar until the first progress report sets a real total.
    progress_bar->setRange(0, 0);
    progress_bar->setVisible(true);
    _worker->start(QThread::LowPriority);
}

void FlightsPage::_drop_worker()
{
    if (!_worker)
        return;
    // The worker is told to stop and handed to retire_worker. Raising the generation makes
    // anything it still reports go unheard.
    _worker->stop();
    ++_generation;
    retire_worker(_worker);
    _worker = nullptr;
}

void FlightsPage::_on_listed(const FlightList &flights, const QStringList &problems)
{
    // The path is copied before set_flights, because the pointer points into the list that the
    // reset replaces.
    const FlightSummary *selected = selected_flight();
    const QString kept = selected ? selected->file : QString();
    model->set_flights(flights);
    _problems = problems;
    const int row = model->row_of(kept);
    // The chosen flight stays chosen if it is still listed and passes the filter; otherwise
    // nothing is chosen.
    if (row >= 0)
        table->selectRow(row);
    _show_selection();
    _show_status();
    emit flights_listed(int(flights.size()));
}

void FlightsPage::_apply_filter()
{
    FlightFilter filter;
    // A box left at no_bound_date leaves that side of the filter unset.
    if (from_edit->date() != no_bound_date)
        filter.from = from_edit->date();
    if (to_edit->date() != no_bound_date)
        filter.to = to_edit->date();
    filter.text = filter_edit->text();
    model->set_filter(filter);
    _show_selection();
    _show_status();
}

const FlightSummary *FlightsPage::selected_flight() const
{
    const QModelIndexList rows = table->selectionModel()->selectedRows();
    // Single selection, so the first selected row is the only one.
    return rows.isEmpty() ? nullptr : model->flight_at(rows.first().row());
}

void FlightsPage::_show_selection()
{
    const FlightSummary *flight = selected_flight();
    open_btn->setEnabled(flight);
    reveal_btn->setEnabled(flight);
    // A record still being written can be opened or revealed, but not deleted.
    delete_btn->setEnabled(flight && !flight->being_written);
    // Row 0 is the record directory and cannot be removed; -1 means no folder is chosen.
    remove_folder_btn->setEnabled(folder_list->currentRow() > 0);
}

void FlightsPage::_show_status()
{
    QStringList lines;
    // Gives only the total when the filter hides nothing, otherwise the total and the shown count.
    // Any problems reported by the listing follow on lines of their own.
    if (model->rowCount() == model->flight_count())
        lines << tr("共 %1 次飞行").arg(model->flight_count());
    else
        lines << tr("共 %1 次飞行，显示 %2 次").arg(model->flight_count()).arg(model->rowCount());
    lines << _problems;
    status_label->setText(lines.join(QLatin1Char('\n')));
}

void FlightsPage::open_selected()
{
    if (const FlightSummary *flight = selected_flight())
        emit open_flight(flight->file);
}

void FlightsPage::reveal_selected()
{
    if (const FlightSummary *flight = selected_flight())
        platform::reveal_in_file_manager(flight->file);
}

void FlightsPage::delete_selected()
{
    const FlightSummary *selected = selected_flight();
    if (!selected)
        return;
    // Asked of the file itself: the list may be older than the recorder's start.
    if (selected->being_written || record_is_being_written(selected->file)) {
        dialogs::warning(this, tr("删除飞行记录"), tr("该飞行记录正在写入，不能删除"));
        return;
    }
    // A copy, because the pointer points into the model's list, which a listing arriving later
    // replaces.
    const FlightSummary flight = *selected;
    const QStringList files = flight_files(flight);
    // Recordings are what remains of the list after one file and the photos. With 5 files and 2
    // photos, the question says 2 recordings.
    const int recording_files = int(files.size()) - 1 - int(flight.photos.size());
    if (!dialogs::question(this, tr("删除飞行记录"),
            tr("删除 %1 及其 %2 个录像文件、%3 张照片？\n文件将移到回收站，没有回收站时直接删除。")
                .arg(QFileInfo(flight.file).fileName())
                .arg(recording_files)
                .arg(flight.photos.size())))
        return;
    // discard_files returns the files it could not remove, and these are reported together.
    const QStringList left = discard_files(files);
    if (!left.isEmpty())
        dialogs::warning(
            this, tr("删除飞行记录"), tr("以下文件未能删除：\n%1").arg(left.join(QLatin1Char('\n'))));
    // Lists the folders again even after a partial failure, so the table shows what is left.
    refresh();
}
