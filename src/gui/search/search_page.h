#pragma once

#include <memory>
#include <optional>

#include <QCheckBox>
#include <QDateEdit>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QWidget>

#include "database/repositories/prospect_repository.h"
#include "database/repositories/watch_repository.h"
#include "gui/common/background_work.h"
#include "gui/common/worker_run.h"
#include "gui/common/service_factory.h"
#include "database/search_filters.h"
#include "services/search_monitor.h"
#include "utils/row.h"

namespace orsanel {

class MultiSelectButton;
class RecordTableModel;

using SharedRows = std::shared_ptr<const Rows>;

// The status line of a running search or watch run.
QString search_progress_text(const SearchProgress& progress);

// Runs one search and its save on its own thread. Never touches a widget.
class SearchWorker : public QObject {
    Q_OBJECT
public:
    SearchWorker(std::shared_ptr<CompanyService> service, SearchFilters filters, std::shared_ptr<SearchMonitor> monitor);

public slots:
    void run();

signals:
    void finished(orsanel::SharedRows rows);
    void failed(const QString& message);
    void cancelled();
    void progress(const orsanel::SearchProgress& progress);

private:
    std::shared_ptr<CompanyService> service_;
    SearchFilters filters_;
    std::shared_ptr<SearchMonitor> monitor_;
};

// Page 1: a search of the Sirene register with its filters, run on a worker thread, its
// results, and saving the filters as a watch.
class SearchPage : public QWidget, public BackgroundWork {
    Q_OBJECT
public:
    SearchPage(ServiceFactory service_factory, ProspectRepository prospect_repository, WatchRepository watch_repository,
               QWidget* parent = nullptr);
    ~SearchPage() override;

    // The filters as entered; throws std::invalid_argument when the dates are the wrong way round.
    SearchFilters collect_filters() const;

    bool work_running() const override { return run_.running(); }
    void stop_work() override { run_.stop(); }

signals:
    void search_requested();
    void settings_requested();
    void watch_saved(qint64 watch_id);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    friend class SearchPageTestAccess;

    void search();
    void save_watch();
    void open_selected();
    // The selected results become prospects at once, in one transaction.
    void add_selected_prospects();
    void update_add_button();
    void cancel_search();
    void on_results(const orsanel::SharedRows& rows);
    void on_error(const QString& message);
    void on_cancelled();
    void on_progress(const orsanel::SearchProgress& progress);
    void set_running(bool running);
    // The filters, or nothing after the warning box that refused them.
    std::optional<SearchFilters> checked_filters();

    ServiceFactory service_factory_;
    ProspectRepository prospect_repository_;
    WatchRepository watch_repository_;
    SharedRows rows_;
    std::optional<SearchFilters> last_result_filters_;
    std::optional<SearchFilters> pending_filters_;

    QDateEdit* date_start_ = nullptr;
    QDateEdit* date_end_ = nullptr;
    MultiSelectButton* departments_ = nullptr;
    MultiSelectButton* naf_codes_ = nullptr;
    QCheckBox* active_only_ = nullptr;
    QCheckBox* headquarters_only_ = nullptr;
    QPushButton* save_button_ = nullptr;
    QPushButton* search_button_ = nullptr;
    QPushButton* cancel_button_ = nullptr;
    QPushButton* add_prospects_button_ = nullptr;
    QLabel* status_ = nullptr;
    QTableView* table_ = nullptr;
    RecordTableModel* model_ = nullptr;
    WorkerRun run_{this};
};

// The question of a new watch's name, after what the watch will search: a sliding period when the
// search reaches `today`, else its two fixed dates.
QString watch_name_label(const SearchFilters& filters, const QDate& today);

// The columns of company records in result tables, "Siege" showing "oui" or nothing.
std::vector<struct RecordColumn> company_result_columns();
QString company_cell_text(const Row& record, const struct RecordColumn& column);

}  // namespace orsanel

Q_DECLARE_METATYPE(orsanel::SharedRows)
Q_DECLARE_METATYPE(orsanel::SearchProgress)
