#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <QWidget>

#include "database/repositories/prospect_repository.h"
#include "database/repositories/watch_repository.h"
#include "gui/common/background_work.h"
#include "gui/common/page_helpers.h"
#include "gui/common/service_factory.h"
#include "gui/watches/watch_run_worker.h"
#include "utils/row.h"

class QLabel;
class QPushButton;

namespace orsanel {

class WatchResultsReader;
class WatchResultsTable;
class WatchRunSeries;
class WatchTable;
struct WatchResultsData;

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

    bool work_running() const override;
    void stop_work() override;

signals:
    void search_requested();
    void settings_requested();
    void changed();
    void run_completed(const orsanel::WatchRunResult& result);
    // The selected watch's results are in the table.
    void results_loaded();

private:
    friend class WatchesPageTestAccess;

    void run_selected();
    // Runs every active watch in turn; a cancel stops the series after undoing the watch in progress.
    void run_all_active();
    void toggle_selected();
    void edit_selected();
    void delete_selected();
    void mark_seen();
    void open_selected_result();
    void add_selected_prospect();
    void export_results();
    // Asks the selected watch's results of the reader thread; the table stays empty until they come.
    void load_results();
    void _show_results(const std::shared_ptr<orsanel::WatchResultsData>& data);
    void _update_actions();
    void _start(std::vector<std::int64_t> watch_ids, bool series);
    QString _watch_name(std::int64_t watch_id) const;
    // The watch's results not yet marked seen, as last read; nothing when it is not listed.
    std::optional<std::int64_t> _unseen_count(std::int64_t watch_id) const;

    WatchRepository repository_;
    ServiceFactory service_factory_;
    ProspectRepository prospect_repository_;
    Rows watches_;

    QLabel* summary_ = nullptr;
    QLabel* empty_hint_ = nullptr;
    QPushButton* create_button_ = nullptr;
    QPushButton* run_button_ = nullptr;
    QPushButton* run_all_button_ = nullptr;
    QPushButton* cancel_button_ = nullptr;
    QPushButton* edit_button_ = nullptr;
    QPushButton* toggle_button_ = nullptr;
    QPushButton* delete_button_ = nullptr;
    WatchTable* watch_table_ = nullptr;
    QLabel* results_title_ = nullptr;  // the one section title, as the style sheet names it
    QPushButton* mark_seen_button_ = nullptr;
    QPushButton* add_prospects_button_ = nullptr;
    QPushButton* export_button_ = nullptr;
    WatchResultsTable* result_table_ = nullptr;
    QLabel* status_ = nullptr;
    WatchRunSeries* runs_ = nullptr;
    // The results' reader; each selection is a new request and only the newest one's answer shows.
    WatchResultsReader* reader_ = nullptr;
};

}  // namespace orsanel
