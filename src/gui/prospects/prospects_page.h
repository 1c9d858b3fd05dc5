#pragma once

#include <cstdint>
#include <set>
#include <string>

#include <QHash>
#include <QLabel>
#include <QList>
#include <QListWidgetItem>
#include <QSplitter>
#include <QTabWidget>
#include <QThread>
#include <QWidget>

#include "database/repositories/prospect_repository.h"
#include "gui/common/page_helpers.h"
#include "gui/prospects/prospect_check_worker.h"
#include "utils/row.h"

namespace orsanel {

class ProspectBoard;
class ProspectCheckPanel;
class ProspectDetail;
class ProspectFilterBar;
class ProspectJournal;
class ProspectSelectionActions;
class ProspectTable;

// The prospects page: the filtered, sortable table of every prospect with its detail editor and
// journal, the board, and the actions over the prospects selected in the view that shows. The
// page holds the list and has its parts show it: the table and the board are always rebuilt
// together from one reading. Everything is read through the repository on the GUI thread. Every
// change the page makes to the stored prospects is announced once through `changed`.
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

    void refresh();
    // Other users changed these prospects (their rows, journal or lists) or, with
    // `alerts_changed`, the alerts: only those rows are read again and take their place in the
    // list; the prospect being edited keeps what is typed.
    void take_changes(const std::set<std::int64_t>& prospect_ids, bool alerts_changed);
    // Before the page goes (another page, the window closing): unsaved changes of the prospect
    // shown ask "Enregistrer les modifications ?". False when the user chose to stay.
    bool confirm_leave();

    // The daily check of the pipeline, on demand ("Verifier maintenant").
    void set_check_factory(ProspectCheckFactory factory);
    bool check_running() const;

signals:
    void changed();
    // The recalculation started by the page has ended: how many prospects it wrote (-1: failed).
    void scores_recalculated(qint64 written);
    // A check asked here has ended with `new_alerts` alerts added.
    void check_completed(qint64 new_alerts);

private:
    friend class ProspectsPageTestAccess;

    QWidget* _build_table_view();
    void _selection_changed();
    // The prospects selected in the view that shows.
    QList<qint64> _selected_prospect_ids() const;
    void load_selected();
    void open_company();
    void _refresh_kanban();
    void _kanban_moved(const QList<qint64>& prospect_ids, const QString& status);
    void _open_kanban_company(QListWidgetItem* card, int column = 0);
    bool _kanban_showing() const;
    // Shows a failed repository call to the user and writes it to the log; a prospect removed
    // meanwhile also leaves the list.
    void _report_failure(const QString& title, const std::exception& error);
    // A prospect is gone: its detail has nothing left to save; the row goes with the next reading.
    void _prospect_gone();
    // After a write of a part: the list read again, then `changed` when it changed stored prospects.
    void _written(bool changed_prospects);
    // Shows `rows` on the board and, when it is in sight, in the table.
    void _show_rows();
    // Takes stored status changes (id to the change time stored) into `rows`, keeping the list's
    // filters and order.
    // Moves the cards from the versions given (a card missing there is moved unchecked).
    void _move_cards(const QList<qint64>& prospect_ids, const QString& new_status, const QHash<qint64, qint64>& versions);
    void _apply_moves(const QHash<qint64, std::string>& moved, const std::string& new_status);
    void _rebuild_table();

    ProspectRepository repository;
    Rows rows;
    // The companies with an alert not yet seen: their rows and cards are marked.
    std::set<std::int64_t> alerted_companies;

    ProspectFilterBar* filter_bar_ = nullptr;
    ProspectSelectionActions* actions_ = nullptr;
    ProspectCheckPanel* check_ = nullptr;
    QLabel* empty_hint_ = nullptr;
    QTabWidget* view_tabs_ = nullptr;
    QSplitter* content_splitter_ = nullptr;
    QSplitter* details_splitter_ = nullptr;
    ProspectTable* table_ = nullptr;
    ProspectDetail* detail_ = nullptr;
    ProspectJournal* journal_ = nullptr;
    ProspectBoard* board_ = nullptr;

    bool building_ = true;
    // Whether the list has been read once (the page may wait for its first refresh).
    bool read_once_ = false;
    QThread* score_thread_ = nullptr;
};

}  // namespace orsanel
