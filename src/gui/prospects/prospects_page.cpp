#include "gui/prospects/prospects_page.h"

#include <algorithm>
#include <exception>
#include <memory>

#include <QKeySequence>
#include <QMetaObject>
#include <QShortcut>
#include <QVBoxLayout>

#include "database/repositories/alert_repository.h"
#include "gui/company/company_page.h"
#include "gui/prospects/kanban_list_widget.h"
#include "gui/prospects/prospect_board.h"
#include "gui/prospects/prospect_check_panel.h"
#include "gui/prospects/prospect_detail.h"
#include "gui/prospects/prospect_filter_bar.h"
#include "gui/prospects/prospect_journal.h"
#include "gui/prospects/prospect_selection_actions.h"
#include "gui/prospects/prospect_table.h"
#include "gui/prospects/reminder_export.h"
#include "gui/prospects/prospect_writes.h"
#include "gui/common/ui_seams.h"
#include "gui/common/writing_work.h"
#include "utils/logger.h"

namespace orsanel {

ProspectsPage::ProspectsPage(ProspectRepository repository_, QWidget* parent, FirstLoad first_load)
    : QWidget(parent), repository(std::move(repository_))
{
    setObjectName(QStringLiteral("prospectsPage"));
    if (first_load == FirstLoad::Now) {
        try {
            repository.recalculate_scores();
        } catch (const std::exception& error) {
            // The stored scores stay as they were; the page still opens.
            get_logger()->error("Recalcul des scores impossible : {}", error.what());
        }
    }

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(page_title(QStringLiteral("Prospects")));

    filter_bar_ = new ProspectFilterBar;
    actions_ = new ProspectSelectionActions(repository, [this] { return _selected_prospect_ids(); }, rows);
    filter_bar_->add_trailing(actions_->delete_button());
    // The reminders of the prospects shown, whatever is selected.
    actions_->add_trailing(new ReminderExportButton(repository, rows));
    layout->addWidget(filter_bar_);
    layout->addWidget(actions_);

    check_ = new ProspectCheckPanel;
    layout->addWidget(check_);

    // Where the prospects will show, a first start says how to make one.
    empty_hint_ = new QLabel;
    empty_hint_->setObjectName(QStringLiteral("prospectsHint"));
    empty_hint_->setWordWrap(true);
    empty_hint_->hide();
    layout->addWidget(empty_hint_);

    board_ = new ProspectBoard;
    view_tabs_ = new QTabWidget;
    view_tabs_->setObjectName(QStringLiteral("viewTabs"));
    view_tabs_->addTab(_build_table_view(), QStringLiteral("Tableau"));
    view_tabs_->addTab(board_, QStringLiteral("Kanban"));
    layout->addWidget(view_tabs_, 1);

    connect(filter_bar_, &ProspectFilterBar::refresh_requested, this, &ProspectsPage::refresh);
    // The field's clear button empties it: the whole list comes back.
    connect(filter_bar_, &ProspectFilterBar::search_cleared, this, [this] {
        if (read_once_) refresh();
    });
    connect(actions_, &ProspectSelectionActions::written, this, &ProspectsPage::_written);
    connect(check_, &ProspectCheckPanel::check_completed, this, [this](qint64 new_alerts) {
        refresh();
        emit changed();
        emit check_completed(new_alerts);
    });
    connect(view_tabs_, &QTabWidget::currentChanged, this, [this] {
        if (!_kanban_showing() && table_->pending()) _rebuild_table();
        _selection_changed();
    });
    connect(board_, &ProspectBoard::prospect_moved, this, &ProspectsPage::_kanban_moved);
    connect(board_, &ProspectBoard::card_activated, this, [this](QListWidgetItem* card) { _open_kanban_company(card); });
    connect(board_, &ProspectBoard::selection_changed, this, &ProspectsPage::_selection_changed);
    connect(actions_, &ProspectSelectionActions::prospect_gone, this, &ProspectsPage::_prospect_gone);
    connect(detail_, &ProspectDetail::prospect_gone, this, &ProspectsPage::_prospect_gone);
    connect(journal_, &ProspectJournal::prospect_gone, this, &ProspectsPage::_prospect_gone);

    detail_->setEnabled(false);

    // Ctrl+S saves the prospect shown, from anywhere in the page.
    auto* save = new QShortcut(QKeySequence::Save, this);
    save->setObjectName(QStringLiteral("saveProspectShortcut"));
    save->setContext(Qt::WidgetWithChildrenShortcut);
    connect(save, &QShortcut::activated, this, [this] {
        if (detail_->shown_id() && detail_->isEnabled()) detail_->save_current();
    });

    if (first_load == FirstLoad::Now) refresh();
    building_ = false;
}

ProspectsPage::~ProspectsPage()
{
    // A running check is cut at its next step and waited for before anything else goes.
    delete check_;
    check_ = nullptr;
    // The recalculation writes through a connection of its own in one short transaction; it is
    // let finish rather than cut.
    if (score_thread_) score_thread_->wait();
}

void ProspectsPage::recalculate_scores_in_background()
{
    if (score_thread_) return;
    // Over thousands of prospects joined to their companies the reading alone costs more than a
    // start should; the page shows the stored scores meanwhile.
    auto written = std::make_shared<qint64>(-1);
    score_thread_ = QThread::create([address = repository.conn->address(), written, writing = WritingWork::begin()]() mutable {
        try {
            ProspectRepository own(Connection::open(address, Connection::OpenMode::ReadWrite));
            *written = own.recalculate_scores();
        } catch (const std::exception& error) {
            // The stored scores stay as they were.
            get_logger()->error("Recalcul des scores impossible : {}", error.what());
        }
        writing.reset();
    });
    score_thread_->setObjectName(QStringLiteral("score-recalculation"));
    score_thread_->setParent(this);
    connect(score_thread_, &QThread::finished, this, [this, written] {
        if (*written > 0) {
            if (read_once_) refresh();
            emit changed();
        }
        emit scores_recalculated(*written);
    });
    score_thread_->start();
}

void ProspectsPage::set_check_factory(ProspectCheckFactory factory) { check_->set_check_factory(std::move(factory)); }

bool ProspectsPage::check_running() const { return check_ && check_->check_running(); }

QWidget* ProspectsPage::_build_table_view()
{
    table_ = new ProspectTable(rows);
    table_->set_team(repository.conn && repository.conn->is_postgres());
    filter_bar_->set_team(repository.conn && repository.conn->is_postgres());
    connect(table_, &QTableWidget::itemSelectionChanged, this, &ProspectsPage::_selection_changed);
    connect(table_, &ProspectTable::activated, this, &ProspectsPage::open_company);

    detail_ = new ProspectDetail(repository);
    journal_ = new ProspectJournal(repository, [this] { return detail_->shown_id(); });
    connect(detail_, &ProspectDetail::shown, journal_, &ProspectJournal::_refresh_history);
    connect(detail_, &ProspectDetail::saved, this, [this](bool queued) {
        if (queued) {
            QMetaObject::invokeMethod(this, &ProspectsPage::refresh, Qt::QueuedConnection);
        } else {
            refresh();
        }
        emit changed();
    });
    connect(journal_, &ProspectJournal::added, this, [this] {
        refresh();
        emit changed();
    });

    details_splitter_ = new QSplitter(Qt::Horizontal);
    details_splitter_->setObjectName(QStringLiteral("detailsSplitter"));
    details_splitter_->addWidget(detail_);
    details_splitter_->addWidget(journal_);
    details_splitter_->setChildrenCollapsible(false);
    details_splitter_->setHandleWidth(6);
    details_splitter_->setStretchFactor(0, 1);
    details_splitter_->setStretchFactor(1, 1);
    details_splitter_->setSizes({680, 500});

    content_splitter_ = new QSplitter(Qt::Vertical);
    content_splitter_->setObjectName(QStringLiteral("contentSplitter"));
    content_splitter_->addWidget(table_);
    content_splitter_->addWidget(details_splitter_);
    content_splitter_->setChildrenCollapsible(false);
    content_splitter_->setHandleWidth(6);
    content_splitter_->setStretchFactor(0, 0);
    content_splitter_->setStretchFactor(1, 1);
    content_splitter_->setSizes({260, 420});

    auto* tab = new QWidget;
    auto* tab_layout = new QVBoxLayout(tab);
    tab_layout->setContentsMargins(0, 0, 0, 0);
    tab_layout->addWidget(content_splitter_);
    return tab;
}

// ---- reading -------------------------------------------------------------------------------

void ProspectsPage::refresh()
{
    // While the table still shows the previous reading, remember what the user has in hand in
    // it, by prospect id, so that it survives the rebuild.
    if (!table_->pending()) table_->capture_state();
    read_once_ = true;
    try {
        filter_bar_->set_tags(repository.list_tags());
        Rows fresh = repository.list(filter_bar_->status(), filter_bar_->search(), filter_bar_->priority(),
                                     filter_bar_->due_only(), filter_bar_->tag(), filter_bar_->mine_only());
        rows = std::move(fresh);
        const auto alerted = AlertRepository(repository.conn).companies_with_new_alerts();
        alerted_companies = std::set<std::int64_t>(alerted.begin(), alerted.end());
    } catch (const std::exception& error) {
        _report_failure(QStringLiteral("Prospects"), error);
        return;
    }
    _show_rows();
}

void ProspectsPage::take_changes(const std::set<std::int64_t>& prospect_ids, bool alerts_changed)
{
    // Not read yet: its first reading has them.
    if (!read_once_ || (prospect_ids.empty() && !alerts_changed)) return;
    if (!table_->pending()) table_->capture_state();
    const std::vector<std::int64_t> ids(prospect_ids.begin(), prospect_ids.end());
    try {
        // The same filters as the list shown: a changed row that no longer matches leaves it.
        Rows fresh = ids.empty() ? Rows{}
                                 : repository.list(filter_bar_->status(), filter_bar_->search(),
                                                   filter_bar_->priority(), filter_bar_->due_only(),
                                                   filter_bar_->tag(), filter_bar_->mine_only(), &ids);
        if (alerts_changed) {
            const auto alerted = AlertRepository(repository.conn).companies_with_new_alerts();
            alerted_companies = std::set<std::int64_t>(alerted.begin(), alerted.end());
        }
        Rows kept;
        kept.reserve(rows.size() + fresh.size());
        for (auto& row : rows) {
            if (!prospect_ids.count(row.integer("prospect_id"))) kept.push_back(std::move(row));
        }
        const auto shown = detail_->shown_id();
        for (auto& row : fresh) {
            if (shown && row.integer("prospect_id") == *shown && detail_->dirty()) detail_->changed_elsewhere(row);
            kept.push_back(std::move(row));
        }
        std::stable_sort(kept.begin(), kept.end(), &ProspectRepository::list_order_less);
        rows = std::move(kept);
    } catch (const std::exception& error) {
        get_logger()->error("Prospects modifies ailleurs : lecture impossible : {}", error.what());
        return;
    }
    _show_rows();
    // The journal of the prospect shown, when another user wrote in it.
    if (const auto shown = detail_->shown_id(); shown && prospect_ids.count(*shown)) journal_->_refresh_history(*shown);
}

void ProspectsPage::_show_rows()
{
    empty_hint_->setText(filter_bar_->narrowed()
                             ? QStringLiteral("Aucun prospect ne correspond a ces filtres.")
                             : QStringLiteral("Aucun prospect encore : ouvrez une entreprise (resultats de recherche ou "
                                              "de veille, Entree) et choisissez \"Ajouter aux prospects\"."));
    empty_hint_->setVisible(rows.empty());
    // A table out of sight is rebuilt from these same rows when it comes back into view: on the
    // board, a moved card costs the board alone.
    table_->set_pending();
    if (!_kanban_showing() || building_) _rebuild_table();
    _refresh_kanban();
    _selection_changed();
}

void ProspectsPage::_rebuild_table() { table_->rebuild(filter_bar_->key(), alerted_companies); }

bool ProspectsPage::confirm_leave() { return detail_->settle_unsaved(QString()); }

// ---- selection -----------------------------------------------------------------------------

bool ProspectsPage::_kanban_showing() const { return view_tabs_ && view_tabs_->currentWidget() == board_; }

QList<qint64> ProspectsPage::_selected_prospect_ids() const
{
    if (_kanban_showing()) return board_->selected_ids();
    return table_->selected_prospect_ids();
}

void ProspectsPage::_selection_changed()
{
    if (!_kanban_showing() || building_) load_selected();
    actions_->show_count(_selected_prospect_ids().size());
}

void ProspectsPage::load_selected()
{
    if (detail_->asking()) return;
    const auto row = table_->selected_row();
    const std::optional<qint64> id = row ? std::optional<qint64>(row->integer("prospect_id")) : std::nullopt;
    const auto shown = detail_->shown_id();
    if (detail_->dirty() || (detail_->saves_pending() > 0 && id == shown)) {
        if (id == shown) {
            // A refresh of the prospect being edited: what the user typed stays.
            detail_->fill(*row, true);
            return;
        }
        if (!detail_->settle_unsaved(row ? qtext(row->text("legal_name")) : QString())) {
            // Back to the prospect being edited, when it is still listed.
            if (const auto editing = detail_->shown_id()) table_->select_prospect(*editing);
            return;
        }
    }
    if (!row) {
        detail_->clear();
        journal_->clear();
        return;
    }
    detail_->fill(*row, false);
}

void ProspectsPage::open_company()
{
    if (auto row = table_->selected_row()) CompanyDialog::open_modal(*row, repository, this);
}

// ---- board ---------------------------------------------------------------------------------

void ProspectsPage::_refresh_kanban()
{
    board_->rebuild(rows);
    board_->mark_alerted(rows, alerted_companies);
}

void ProspectsPage::_kanban_moved(const QList<qint64>& prospect_ids, const QString& new_status)
{
    // Each card moves from the version this page read it at.
    QHash<qint64, qint64> versions;
    for (const auto& row : rows) versions.insert(row.integer("prospect_id"), row.integer("prospect_version"));
    // The prospect in the detail may have a save of the user's own waiting before the move: the
    // move is made on the version that save gives.
    if (const auto shown = detail_->shown_id(); shown && versions.contains(*shown))
        versions.insert(*shown, std::max(versions.value(*shown), detail_->shown_version()));
    _move_cards(prospect_ids, new_status, versions);
}

void ProspectsPage::_move_cards(const QList<qint64>& prospect_ids, const QString& new_status,
                                const QHash<qint64, qint64>& versions)
{
    struct Outcome {
        QHash<qint64, std::string> stored;  // id to the change time stored
        std::optional<std::string> refusal;
        bool gone = false;
        // Cards someone else changed since they were read, with the prospect as it is now.
        std::vector<std::pair<qint64, VersionConflict>> conflicts;
    };
    auto outcome = std::make_shared<Outcome>();
    const std::string status_text = new_status.toStdString();
    // A save of the detail asked after this move is made on the version the move gives.
    if (const auto shown = detail_->shown_id(); shown && prospect_ids.contains(*shown) && versions.contains(*shown))
        detail_->note_own_write(*shown, versions.value(*shown) + 1);
    // Each card is stored on its own: one refused card does not keep the others where they were.
    auto write = [prospect_ids, status_text, outcome, versions](ProspectRepository& repo) {
        for (auto id : prospect_ids) {
            try {
                on_existing_prospect(repo, id, [&] {
                    const auto read = versions.constFind(id);
                    outcome->stored.insert(id, repo.set_status(id, status_text, read == versions.constEnd() ? std::nullopt : std::optional<std::int64_t>(*read)));
                });
            } catch (const VersionConflict& conflict) {
                outcome->conflicts.emplace_back(id, conflict);
            } catch (const ProspectNotFound& error) {
                outcome->gone = true;
                if (!outcome->refusal) outcome->refusal = error.what();
            } catch (const std::exception& error) {
                get_logger()->error("Kanban : {}", error.what());
                if (!outcome->refusal) outcome->refusal = error.what();
            }
        }
    };
    auto after = [this, outcome, status_text, new_status] {
        // A move changes nothing but the status and change time of the moved prospects: the rows
        // take them as stored, instead of the whole list being read again, and both views are
        // rebuilt from them. A refused card goes back to the column of its stored status.
        if (!table_->pending()) table_->capture_state();
        if (!outcome->stored.isEmpty()) _apply_moves(outcome->stored, status_text);
        // A card someone else changed meanwhile: the user chooses which status stays, knowing
        // theirs; the list is read again for theirs.
        QList<qint64> again;
        QHash<qint64, qint64> again_versions;
        for (const auto& [id, conflict] : outcome->conflicts) {
            const QStringList fields{QStringLiteral("Statut : %1").arg(qtext(conflict.current.text("prospect_status")))};
            if (ask_conflict(this, conflict, fields) == ConflictChoice::Mine) {
                again << id;
                again_versions.insert(id, conflict.current_version);
            }
        }
        if (!again.isEmpty()) _move_cards(again, new_status, again_versions);
        if (outcome->gone || !outcome->conflicts.empty()) {
            refresh();
        } else {
            _show_rows();
        }
        if (!outcome->stored.isEmpty()) emit changed();
        if (outcome->refusal && outcome->gone) {
            dialogs().warning(this, QStringLiteral("Kanban"), QString::fromStdString(*outcome->refusal));
        } else if (outcome->refusal) {
            dialogs().critical(this, QStringLiteral("Kanban"), QString::fromStdString(*outcome->refusal));
        }
    };
    write_prospects(this, repository, write, after,
                    [this](const std::exception& error) { _report_failure(QStringLiteral("Kanban"), error); });
}

void ProspectsPage::_apply_moves(const QHash<qint64, std::string>& moved, const std::string& new_status)
{
    const std::string status_filter_value = filter_bar_->status();
    Rows kept;
    kept.reserve(rows.size());
    for (auto& row : rows) {
        if (auto stamp = moved.constFind(row.integer("prospect_id")); stamp != moved.constEnd()) {
            row.set("prospect_status", new_status);
            row.set("prospect_updated_at", *stamp);
            row.set("prospect_version", row.integer("prospect_version") + 1);
            if (!status_filter_value.empty() && status_filter_value != new_status) continue;
        }
        kept.push_back(std::move(row));
    }
    std::stable_sort(kept.begin(), kept.end(), &ProspectRepository::list_order_less);
    rows = std::move(kept);
}

void ProspectsPage::_open_kanban_company(QListWidgetItem* card, int)
{
    const qint64 id = KanbanListWidget::card_prospect_id(card);
    for (const auto& row : rows) {
        if (row.integer("prospect_id") == id) {
            CompanyDialog::open_modal(Row(row), repository, this);
            return;
        }
    }
}

// ---- after the parts' writes ---------------------------------------------------------------

void ProspectsPage::_written(bool changed_prospects)
{
    refresh();
    if (changed_prospects) emit changed();
}

void ProspectsPage::_report_failure(const QString& title, const std::exception& error)
{
    if (report_prospect_failure(this, title, error)) _prospect_gone();
}

void ProspectsPage::_prospect_gone()
{
    detail_->forget();
    refresh();
}

}  // namespace orsanel
