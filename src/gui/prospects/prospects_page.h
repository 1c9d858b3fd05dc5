#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QHash>
#include <QSplitter>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextEdit>
#include <QThread>
#include <QWidget>

#include "database/repositories/prospect_repository.h"
#include "gui/prospects/kanban_list_widget.h"
#include "gui/page_helpers.h"
#include "gui/prospects/prospect_board.h"
#include "gui/prospects/prospect_check_worker.h"
#include "gui/view_state.h"
#include "utils/row.h"

namespace orsanel {

// The prospects page: the filtered, sortable table of every prospect with its detail editor and
// journal, the board, and the bulk actions over the prospects selected in the view that shows.
// Everything is read and written through the repository on the GUI thread; the table and the
// board are always rebuilt together from one reading of the list. Every change the page makes to
// the stored prospects is announced once through `changed`.
class ProspectsPage : public QWidget {
    Q_OBJECT
public:
    // With FirstLoad::Now the scores are recalculated at construction; with AtFirstRefresh, not
    // until recalculate_scores_in_background() is called.
    explicit ProspectsPage(ProspectRepository repository, QWidget* parent = nullptr,
                           FirstLoad first_load = FirstLoad::Now);
    ~ProspectsPage() override;
    // Recalculates the scores on a thread and connection of their own (once); the page, if already
    // read, reads again when any score changed.
    void recalculate_scores_in_background();

    static const QStringList HEADERS;

    void refresh();
    // Before the page goes (another page, the window closing): unsaved changes of the prospect
    // shown ask "Enregistrer les modifications ?". False when the user chose to stay.
    bool confirm_leave();
    // The detail's fields differ from what was read or saved last.
    bool detail_dirty() const;
    // The prospect whose detail is shown (it may no longer be the selected row).
    std::optional<qint64> detail_prospect_id() const { return detail_id_; }
    void _selection_changed();
    std::optional<Row> selected_row() const;
    std::optional<qint64> selected_prospect_id() const;
    Rows selected_rows() const;
    QList<qint64> _selected_prospect_ids() const;
    void delete_selected();
    void load_selected();
    void save_current();
    void add_interaction();
    void _refresh_history(qint64 prospect_id);
    void open_company();

    void _refresh_kanban();
    void _kanban_moved(const QList<qint64>& prospect_ids, const QString& status);
    void _open_kanban_company(QListWidgetItem* card, int column = 0);
    void bulk_edit();
    void add_tag_to_selection();
    void remove_tag_from_selection();
    void export_selection();

    ProspectRepository repository;
    Rows rows;

    // The daily check of the pipeline, on demand: "Verifier maintenant" runs it on a worker with
    // its progress in `check_status`; "Annuler" stops it, saving nothing.
    void set_check_factory(ProspectCheckFactory factory) { check_factory_ = std::move(factory); }
    void check_now();
    void cancel_check();
    bool check_running() const { return check_thread_ != nullptr; }
    QPushButton* check_now_btn = nullptr;
    QPushButton* cancel_check_btn = nullptr;
    QLabel* check_status = nullptr;
    // The companies with an alert not yet seen: their rows and cards are marked.
    std::set<std::int64_t> alerted_companies;
    static constexpr int ALERT_MARK_ROLE = Qt::UserRole + 2;
    // On the first cell: the prospect is a unit in partial diffusion.
    static constexpr int MASKED_MARK_ROLE = Qt::UserRole + 3;

    QComboBox* status_filter = nullptr;
    QComboBox* priority_filter = nullptr;
    QComboBox* tag_filter = nullptr;
    QLineEdit* search_text = nullptr;
    QCheckBox* due_only = nullptr;
    QPushButton* refresh_btn = nullptr;
    QPushButton* delete_btn = nullptr;
    QPushButton* bulk_btn = nullptr;
    QPushButton* add_tag_btn = nullptr;
    QPushButton* remove_tag_btn = nullptr;
    QPushButton* export_selection_btn = nullptr;
    QLabel* selection_label = nullptr;
    QLabel* empty_hint = nullptr;
    QTabWidget* view_tabs = nullptr;
    QSplitter* content_splitter = nullptr;
    QSplitter* details_splitter = nullptr;
    QTableWidget* table = nullptr;
    QTabWidget* details_tabs = nullptr;
    std::map<std::string, QLineEdit*> company_fields;
    QLabel* score = nullptr;
    QComboBox* status = nullptr;
    QComboBox* priority = nullptr;
    QLabel* tags_label = nullptr;
    QLineEdit* contact_name = nullptr;
    QLineEdit* contact_email = nullptr;
    QLineEdit* contact_phone = nullptr;
    QLineEdit* website = nullptr;
    QLineEdit* next_action = nullptr;
    QCheckBox* reminder_enabled = nullptr;
    QDateTimeEdit* reminder_at = nullptr;
    QTextEdit* notes = nullptr;
    QPushButton* save_btn = nullptr;
    QComboBox* event_type = nullptr;
    QPushButton* add_interaction_btn = nullptr;
    QListWidget* history = nullptr;
    ProspectBoard* board = nullptr;
    // The board's columns and count labels, in the order of ProspectRepository::STATUSES.
    std::vector<std::pair<QString, KanbanListWidget*>> kanban_lists;
    std::vector<std::pair<QString, QLabel*>> kanban_counts;

signals:
    void changed();
    // The recalculation started by the page has ended: how many prospects it wrote (-1: failed).
    void scores_recalculated(qint64 written);
    // A check asked here has ended with `new_alerts` alerts added.
    void check_completed(qint64 new_alerts);

private:
    QWidget* _build_table_view();
    QWidget* _company_tab();
    QWidget* _qualification_tab();
    QWidget* _journal();
    void _fill_table();
    void _rebuild_tag_filter();
    bool _kanban_showing() const;
    // The prospect row a table row shows, or nullptr.
    const Row* _row_at(int table_row) const;
    // The prospect rows of the selected table rows, in table order.
    std::vector<const Row*> _selected_table_rows() const;
    // Shows a failed repository call to the user and writes it to the log; a prospect removed
    // meanwhile also leaves the list.
    void _report_failure(const QString& title, const std::exception& error);
    // The editable fields of the detail, as text, in one fixed order.
    QStringList _detail_texts() const;
    // Fills the detail from `row`: every field, or (keep_edits) only those the user cannot edit.
    void _fill_detail(const Row& row, bool keep_edits);
    // Puts texts in the order of _detail_texts back into the editable fields.
    void _set_detail_texts(const QStringList& texts);
    // Saves the detail to the prospect it shows (false when refused before writing), then reads
    // the list again, at once or (queue_refresh) from the event loop.
    bool _save_detail(bool queue_refresh = false);
    // Runs a write of the user's: on the window's writer when there is one (`after` or `failed`
    // follows once it is through), else at once. A failure is reported under `title`. False when
    // a write made at once failed.
    bool _write(const QString& title, std::function<void(ProspectRepository&)> write, std::function<void()> after,
                std::function<void()> failed = {});
    // Asks about the detail's unsaved changes; false when the user chose to keep them in view.
    bool _settle_unsaved(const QString& next);
    // True when there is a selection; otherwise tells the user so.
    bool _has_selection(const QList<qint64>& ids, const QString& title);

    // What the user had in hand in the table, by prospect id, for its next rebuild.
    struct TableState {
        std::optional<qint64> current_id;
        int current_position = -1;
        QList<qint64> selected_ids;
        ViewAnchor anchor;
        std::vector<std::string> filters;  // of the reading the table showed
    };
    std::vector<std::string> _current_filters() const;
    void _capture_table_state();
    // Shows `rows` on the board and, when it is in sight, in the table.
    void _show_rows();
    // Takes stored status changes (id to the change time stored) into `rows`, keeping the list's
    // filters and order.
    void _apply_moves(const QHash<qint64, std::string>& moved, const std::string& new_status);
    // Fills the table from `rows` and puts the user's place back.
    void _rebuild_table();

    bool building_ = true;
    std::optional<qint64> detail_id_;
    QStringList detail_loaded_;
    bool asking_ = false;
    int detail_saves_pending_ = 0;
    // Detail saves asked so far, and the last one asked for each prospect while it waits (by
    // prospect id), with the texts it saves in the order of _detail_texts.
    int detail_saves_made_ = 0;
    struct WaitingSave {
        int number = 0;
        QStringList texts;
    };
    std::map<qint64, WaitingSave> waiting_saves_;
    // Whether the list has been read once (the page may wait for its first refresh).
    bool read_once_ = false;
    QThread* score_thread_ = nullptr;
    // The table shows an earlier reading than `rows` (it was out of sight at the last refresh).
    bool table_pending_ = false;
    TableState table_state_;
    std::vector<std::string> table_filters_;

    // Marks the rows and cards of `alerted_companies`, and unmarks the others.
    void _mark_alerted_rows();
    void _mark_alerted_cards();
    void _check_ended(const QString& text);
    ProspectCheckFactory check_factory_;
    QThread* check_thread_ = nullptr;
    std::shared_ptr<SearchMonitor> check_monitor_;
};

}  // namespace orsanel
