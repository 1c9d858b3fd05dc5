#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QTableWidget>
#include <QThread>
#include <QWidget>

#include "database/repositories/prospect_repository.h"
#include "database/repositories/watch_repository.h"
#include "gui/background_work.h"
#include "gui/common/worker_run.h"
#include "gui/page_helpers.h"
#include "gui/service_factory.h"
#include "services/search_monitor.h"
#include "services/watch_service.h"
#include "utils/row.h"

namespace orsanel {

class RecordTableModel;

// Runs one watch, or several one after the other, on its own thread. Never touches a widget.
// A cancel undoes the watch in progress (nothing of it is saved) and starts no further one.
class WatchRunWorker : public QObject {
    Q_OBJECT
public:
    WatchRunWorker(std::shared_ptr<WatchService> service, std::vector<std::int64_t> watch_ids,
                   std::shared_ptr<SearchMonitor> monitor);

public slots:
    void run();

signals:
    // A watch starts: its id, its position in the series (from 1) and the series' length.
    void watch_started(qint64 watch_id, int position, int count);
    void progress(const orsanel::SearchProgress& progress);
    // One watch has run and its results are recorded.
    void finished(const orsanel::WatchRunResult& result);
    // One watch failed with this text; nothing of it was recorded.
    void failed(const QString& message);
    void cancelled();
    // The series is over, whatever its outcome; always the last signal.
    void done();

private:
    std::shared_ptr<WatchService> service_;
    std::vector<std::int64_t> watch_ids_;
    std::shared_ptr<SearchMonitor> monitor_;
};

// What one read of a watch's results found: the watch (none once deleted), its results, or the failure.
struct WatchResultsData {
    std::optional<Row> watch;
    Rows rows;
    std::exception_ptr failure;
};

// Reads a watch's results on a thread of its own, over a read-only connection of its own, so that
// selecting a watch with tens of thousands of results never freezes the window.
class WatchResultsLoader : public QObject {
    Q_OBJECT
public:
    explicit WatchResultsLoader(std::filesystem::path database) : database_(std::move(database)) {}

public slots:
    // `request` comes back with the answer, so that the page can drop an answer it no longer wants.
    void load(quint64 request, qint64 watch_id);

signals:
    void loaded(quint64 request, std::shared_ptr<orsanel::WatchResultsData> data);

private:
    std::filesystem::path database_;
    std::shared_ptr<Connection> conn_;  // opened at the first read, on the loader's thread
};

// The results table: whole rows, hover tracking, and Alt+click toggling one row in the selection.
class ResultTableView : public QTableView {
    Q_OBJECT
public:
    explicit ResultTableView(QWidget* parent = nullptr);

signals:
    // The row under the pointer, or -1 once the pointer has left the table.
    void hovered_row_changed(int row);

protected:
    bool viewportEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
};

// Page 2: the stored watches, the companies the selected one found, and the runs on a worker
// thread (one at a time). GUI thread only; its repositories read and write through the
// interface's connection, while a run saves through the service factory's connection.
class WatchesPage : public QWidget, public BackgroundWork {
    Q_OBJECT
public:
    WatchesPage(WatchRepository repository, ServiceFactory service_factory, ProspectRepository prospect_repository,
                QWidget* parent = nullptr, FirstLoad first_load = FirstLoad::Now);
    ~WatchesPage() override;

    // Re-reads the watches and selects `select_watch_id`, else the current watch, else the first.
    void refresh(std::optional<std::int64_t> select_watch_id = std::nullopt);
    std::optional<std::int64_t> selected_watch_id() const;
    std::optional<Row> selected_result() const;
    Rows selected_results() const;
    // The results of the selected watch as last read, in table order.
    const Rows& results() const;

    void run_selected();
    // Runs every active watch in turn; a cancel stops the series after undoing the watch in progress.
    void run_all_active();
    void cancel_run();
    void toggle_selected();
    void edit_selected();
    void delete_selected();
    void mark_seen();
    void open_selected_result();
    void add_selected_prospect();
    void export_results();

    // Asks the selected watch's results of the reader thread; the table stays empty until they come.
    void load_results();
    // True from a selection until its results are shown.
    bool results_loading() const { return results_loading_; }
    void _update_actions();
    void on_run_started(qint64 watch_id, int position, int count);
    void on_run_progress(const orsanel::SearchProgress& progress);
    void on_run_finished(const orsanel::WatchRunResult& result);
    void on_run_failed(const QString& message);
    void on_run_cancelled();
    void on_run_done();
    void _set_hovered_result_row(int row);
    void _apply_result_row_background(int row);

    bool work_running() const override { return run_.running(); }
    void stop_work() override { run_.stop(); }

    WatchRepository repository;
    ServiceFactory service_factory;
    ProspectRepository prospect_repository;
    Rows watches;
    int _hovered_result_row = -1;

    QLabel* summary = nullptr;
    QLabel* empty_hint = nullptr;
    QPushButton* create_button = nullptr;
    QPushButton* run_button = nullptr;
    QPushButton* run_all_button = nullptr;
    QPushButton* cancel_button = nullptr;
    QPushButton* edit_button = nullptr;
    QPushButton* toggle_button = nullptr;
    QPushButton* delete_button = nullptr;
    QSplitter* splitter = nullptr;
    QTableWidget* watch_table = nullptr;
    QLabel* results_title = nullptr;
    QPushButton* mark_seen_button = nullptr;
    QPushButton* add_prospects_button = nullptr;
    QPushButton* export_button = nullptr;
    ResultTableView* result_table = nullptr;
    RecordTableModel* result_model = nullptr;
    QLabel* status = nullptr;

    static const QStringList WATCH_HEADERS;
    static const QStringList RESULT_HEADERS;

signals:
    void search_requested();
    void settings_requested();
    void changed();
    void run_completed(const orsanel::WatchRunResult& result);
    // The selected watch's results are in the table.
    void results_loaded();
    void results_requested(quint64 request, qint64 watch_id);

private:
    void _show_results(quint64 request, const std::shared_ptr<orsanel::WatchResultsData>& data);

    void _start(std::vector<std::int64_t> watch_ids, bool series);
    QString _watch_name(std::int64_t watch_id) const;
    // The watch's results not yet marked seen, as last read; nothing when it is not listed.
    std::optional<std::int64_t> _unseen_count(std::int64_t watch_id) const;
    void _show_run_failure(const QString& message);

    WorkerRun run_{this};
    // The run in progress: a series (run of every active watch) or a single watch.
    bool series_ = false;
    std::int64_t running_watch_id_ = 0;
    QString running_prefix_;
    int series_count_ = 0;
    int series_done_ = 0;
    QStringList series_lines_;
    QStringList series_failures_;
    bool series_stopped_ = false;
    // The results' reader; each selection is a new request and only the newest one's answer shows.
    QThread reader_thread_;
    WatchResultsLoader* reader_ = nullptr;
    quint64 results_request_ = 0;
    bool results_loading_ = false;
};

// "69, 75, 92 +1": the first three values, then how many are left out; `empty_text` for none.
QString _codes_summary(const std::vector<std::string>& values, const QString& empty_text);

}  // namespace orsanel

Q_DECLARE_METATYPE(orsanel::WatchRunResult)
