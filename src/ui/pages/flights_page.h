// The flight library page: every flight record of the record folder and of the folders the operator adds,
// newest first, with what each says of its flight; a flight is opened for review, shown in the file
// manager or deleted from here. The listing runs in a worker thread, and the page never waits for it.
#pragma once

#include "core/record/flight_library.h"

#include <QAbstractTableModel>
#include <QWidget>

#include <functional>

class ConfigManager;
class QDateEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QTableView;

// The flights that pass the filter, one row each, as the table shows them.
class FlightTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column
    {
        start_column,
        file_column,
        duration_column,
        frames_column,
        battery_column,
        stale_column,
        reconnections_column,
        commands_column,
        tilt_column,
        source_column,
        recordings_column,
        photos_column,
        state_column,
        column_count
    };

    using QAbstractTableModel::QAbstractTableModel;

    void set_flights(FlightList flights);
    void set_filter(const FlightFilter &filter);
    // The flight of a shown row; null outside them.
    const FlightSummary *flight_at(int row) const;
    // The row showing the record at `path`, or -1.
    int row_of(const QString &path) const;
    int flight_count() const { return int(_all.size()); }
    // Every text again, in the current language.
    void retranslate();

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QString _text(const FlightSummary &flight, int column) const;
    QString _tooltip(const FlightSummary &flight, int column) const;
    void _apply_filter();

    FlightList _all;
    QVector<int> _shown;
    FlightFilter _filter;
};

// Where the station keeps what the library lists.
struct LibraryPlaces
{
    QString record_dir; // the recorder's record.dir
    QString media_dir; // the station's recordings and photos (data.save_path)
    int stale_after_ms = 1500;
};

class FlightsPage : public QWidget
{
    Q_OBJECT

public:
    // The folders the operator adds are kept in `config` (library.folders).
    FlightsPage(ConfigManager &config, const LibraryPlaces &places, QWidget *parent = nullptr);
    ~FlightsPage() override;

    // Lists every folder again in a new worker; a listing under way is let go and its reports dropped.
    void refresh();
    bool is_listing() const { return _worker != nullptr; }
    // The record folder first, then the added ones, absolute.
    QStringList folders() const;
    void add_folder(const QString &path);
    void remove_folder(const QString &path);

    // The selected flight, or null.
    const FlightSummary *selected_flight() const;
    void open_selected();
    void reveal_selected();
    // Asks once, then moves the flight's files to the trash; refused for a record being written.
    void delete_selected();

    FlightTableModel *model = nullptr;
    QTableView *table = nullptr;
    QProgressBar *progress_bar = nullptr;
    QLabel *status_label = nullptr;
    QLineEdit *filter_edit = nullptr;
    QDateEdit *from_edit = nullptr;
    QDateEdit *to_edit = nullptr;
    QListWidget *folder_list = nullptr;
    QPushButton *refresh_btn = nullptr;
    QPushButton *add_folder_btn = nullptr;
    QPushButton *remove_folder_btn = nullptr;
    QPushButton *open_btn = nullptr;
    QPushButton *reveal_btn = nullptr;
    QPushButton *delete_btn = nullptr;

signals:
    // The operator opens a flight for review.
    void open_flight(const QString &path);
    // A listing ended and the table shows it.
    void flights_listed(int flights);

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _init_ui();
    void retranslate_ui();
    QVector<LibraryFolder> _library_folders() const;
    QStringList _added_folders() const;
    void _save_added_folders(const QStringList &folders);
    void _show_folders();
    void _drop_worker();
    void _on_listed(const FlightList &flights, const QStringList &problems);
    void _apply_filter();
    void _show_selection();
    void _show_status();

    ConfigManager &_config;
    const LibraryPlaces _places;
    FlightLibraryWorker *_worker = nullptr;
    // Each listing's reports carry the generation it was started with; others' are dropped.
    quint64 _generation = 0;
    QStringList _problems;
    QLabel *_title = nullptr;
    QGroupBox *_folders_group = nullptr;
    QGroupBox *_flights_group = nullptr;
    QLabel *_from_label = nullptr;
    QLabel *_to_label = nullptr;
};
