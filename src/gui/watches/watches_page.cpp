/*
 * Shows the stored watches with the results of the selected one, and carries out the user's
 * actions on both. refresh() reads the watches into watches_, fills the watch table and calls
 * load_results(), which asks reader_ for the rows; the answer comes later, in _show_results().
 * Runs go through _start() to runs_, which calls back into the page for names, counts and
 * refreshes. _update_actions() derives the state of the buttons from the selection, the run and
 * the rows shown, so it has to be called whenever one of these changes.
 */
#include "gui/watches/watches_page.h"

#include "gui/common/conflict_question.h"

#include <algorithm>
#include <exception>
#include <functional>

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>

#include "config/settings.h"
#include "exports/excel_export.h"
#include "gui/company/company_page.h"
#include "gui/common/failure_text.h"
#include "gui/common/keyboard.h"
#include "gui/common/page_helpers.h"
#include "gui/common/prospect_batch.h"
#include "gui/common/prospect_marks.h"
#include "gui/common/store_writer.h"
#include "gui/common/ui_seams.h"
#include "gui/watches/watch_dialog.h"
#include "gui/watches/watch_results_reader.h"
#include "gui/watches/watch_results_table.h"
#include "gui/watches/watch_run_series.h"
#include "gui/watches/watch_table.h"
#include "utils/clock.h"
#include "utils/helpers.h"

namespace orsanel {

namespace {

// Runs a user's action; a failure (database, file) is shown, never lets the event loop unwind.
bool attempt(QWidget* parent, const QString& title, const std::function<void()>& action)
{
    // The result tells the caller whether the action ran to its end. On false the box has already
    // been shown, so callers simply return.
    try {
        action();
        return true;
    } catch (const std::exception& error) {
        dialogs().critical(parent, title, QString::fromStdString(error.what()));
    } catch (...) {
        dialogs().critical(parent, title, QStringLiteral("Erreur inconnue"));
    }
    return false;
}

}  // namespace

WatchesPage::WatchesPage(WatchRepository repository, ServiceFactory service_factory,
                         ProspectRepository prospect_repository, QWidget* parent, FirstLoad first_load)
    : QWidget(parent),
      repository_(std::move(repository)),
      service_factory_(std::move(service_factory)),
      prospect_repository_(std::move(prospect_repository))
{
    setObjectName(QStringLiteral("watchesPage"));

    // The buttons are created without a parent; the layouts they are added to give them one, and
    // with it an owner.
    auto button = [](const char* text, const char* name) {
        auto* b = new QPushButton(QString::fromLatin1(text));
        b->setObjectName(QString::fromLatin1(name));
        return b;
    };

    auto* layout = new QVBoxLayout(this);
    auto* title_row = new QHBoxLayout;
    title_row->addWidget(page_title(QStringLiteral("Veilles")));
    title_row->addStretch(1);
    summary_ = new QLabel;
    summary_->setObjectName(QStringLiteral("watchSummary"));
    title_row->addWidget(summary_);
    layout->addLayout(title_row);

    create_button_ = button("Creer depuis Recherche", "createWatchButton");
    run_button_ = button("Lancer maintenant", "runWatchButton");
    edit_button_ = button("Modifier", "editWatchButton");
    toggle_button_ = button("Activer / suspendre", "toggleWatchButton");
    run_all_button_ = button("Executer les veilles actives", "runAllWatchesButton");
    cancel_button_ = button("Annuler", "cancelRunButton");
    delete_button_ = button("Supprimer", "deleteWatchButton");
    auto* actions = new QHBoxLayout;
    for (auto* b : {create_button_, run_button_, edit_button_, toggle_button_, run_all_button_, cancel_button_}) actions->addWidget(b);
    actions->addStretch(1);
    actions->addWidget(delete_button_);
    layout->addLayout(actions);

    watch_table_ = new WatchTable;

    auto* panel = new QWidget;
    panel->setObjectName(QStringLiteral("watchResultsPanel"));
    panel->setMinimumHeight(150);
    auto* panel_layout = new QVBoxLayout(panel);
    panel_layout->setContentsMargins(0, 0, 0, 0);
    auto* results_row = new QHBoxLayout;
    results_title_ = section_title(QStringLiteral("Resultats"));
    results_row->addWidget(results_title_);
    results_row->addStretch(1);
    mark_seen_button_ = button("Marquer comme vus", "markSeenButton");
    add_prospects_button_ = button("Ajouter aux prospects", "addProspectsButton");
    export_button_ = button("Exporter Excel", "exportResultsButton");
    results_row->addWidget(mark_seen_button_);
    results_row->addWidget(add_prospects_button_);
    results_row->addWidget(export_button_);
    panel_layout->addLayout(results_row);

    result_table_ = new WatchResultsTable;
    panel_layout->addWidget(result_table_, 1);

    // Watch names and the registries' messages, as they came.
    status_ = plain_label();
    status_->setObjectName(QStringLiteral("watchStatus"));
    status_->setWordWrap(true);
    panel_layout->addWidget(status_);

    auto* splitter = new QSplitter(Qt::Vertical);
    splitter->setObjectName(QStringLiteral("watchSplitter"));
    // Neither part can be dragged down to nothing, so the watches and the results both stay in
    // view.
    splitter->setChildrenCollapsible(false);
    splitter->setHandleWidth(6);
    // Where the watches will show, a first start says how to make one.
    empty_hint_ = new QLabel(QStringLiteral(
        "Aucune veille encore : lancez une recherche (Ctrl+2), puis \"Enregistrer comme veille\". Chaque veille "
        "s'executera ensuite ici, a la demande ou chaque jour."));
    empty_hint_->setObjectName(QStringLiteral("watchesHint"));
    empty_hint_->setWordWrap(true);
    // Hidden until refresh() has read the watches and found none, so it does not flash up before
    // the first load.
    empty_hint_->hide();
    auto* watches_part = new QWidget;
    auto* watches_layout = new QVBoxLayout(watches_part);
    watches_layout->setContentsMargins(0, 0, 0, 0);
    watches_layout->addWidget(empty_hint_);
    watches_layout->addWidget(watch_table_, 1);
    splitter->addWidget(watches_part);
    splitter->addWidget(panel);
    // When the window grows, the extra height goes to the results and the watches keep theirs.
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({220, 500});
    layout->addWidget(splitter, 1);

    // status_ must exist by now, as the series writes to it. The hooks capture this page, which is
    // also the parent of runs_, so the series does not outlive the page it calls.
    runs_ = new WatchRunSeries(this, status_,
                               {[this](std::int64_t id) { return _watch_name(id); },
                                [this](std::int64_t id) { return _unseen_count(id); },
                                [this](std::optional<std::int64_t> id) { refresh(id); }});
    connect(runs_, &WatchRunSeries::state_changed, this, &WatchesPage::_update_actions);
    connect(runs_, &WatchRunSeries::changed, this, &WatchesPage::changed);
    connect(runs_, &WatchRunSeries::run_completed, this, &WatchesPage::run_completed);
    connect(runs_, &WatchRunSeries::settings_requested, this, &WatchesPage::settings_requested);

    connect(create_button_, &QPushButton::clicked, this, &WatchesPage::search_requested);
    connect(run_button_, &QPushButton::clicked, this, &WatchesPage::run_selected);
    connect(run_all_button_, &QPushButton::clicked, this, &WatchesPage::run_all_active);
    connect(cancel_button_, &QPushButton::clicked, runs_, &WatchRunSeries::cancel);
    connect(edit_button_, &QPushButton::clicked, this, &WatchesPage::edit_selected);
    connect(toggle_button_, &QPushButton::clicked, this, &WatchesPage::toggle_selected);
    connect(delete_button_, &QPushButton::clicked, this, &WatchesPage::delete_selected);
    connect(mark_seen_button_, &QPushButton::clicked, this, &WatchesPage::mark_seen);
    connect(add_prospects_button_, &QPushButton::clicked, this, &WatchesPage::add_selected_prospect);
    connect(export_button_, &QPushButton::clicked, this, &WatchesPage::export_results);
    // This fires when the user picks another watch. show_watches() blocks it during a fill, and
    // refresh() calls load_results() itself.
    connect(watch_table_, &QTableWidget::itemSelectionChanged, this, &WatchesPage::load_results);
    // The connection is to the selection model the table has now. Giving the table another model
    // would bring a new selection model and leave this one unheard.
    connect(result_table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &WatchesPage::_update_actions);
    connect(result_table_, &QTableView::doubleClicked, this, [this] { open_selected_result(); });
    on_return(result_table_, [this] { open_selected_result(); });

    reader_ = new WatchResultsReader(repository_.conn->address(), this);
    connect(reader_, &WatchResultsReader::arrived, this, &WatchesPage::_show_results);

    // Comes last because refresh() ends in load_results(), which needs reader_, runs_, the tables
    // and the buttons. With any other FirstLoad value the page stays unfilled until refresh() is
    // called.
    if (first_load == FirstLoad::Now) refresh();
}

WatchesPage::~WatchesPage()
{
    // A running thread must never be destroyed: stop the run (nothing of it is saved) first.
    stop_work();
}

bool WatchesPage::work_running() const { return runs_->running(); }

// Waits for the worker thread to finish, so the GUI thread is held until then.
void WatchesPage::stop_work() { runs_->stop(); }

QString WatchesPage::_watch_name(std::int64_t watch_id) const
{
    for (const auto& watch : watches_) {
        if (watch.integer("id") == watch_id) return qtext(watch.text("name"));
    }
    // A watch missing from watches_ still gets a label: id 7 gives "Veille 7".
    return QStringLiteral("Veille %1").arg(watch_id);
}

// Answers from the rows of the last refresh(), so a caller that wants the count after a run
// refreshes first. Nothing means the watch is not listed, which is not the same as a count of 0.
std::optional<std::int64_t> WatchesPage::_unseen_count(std::int64_t watch_id) const
{
    for (const auto& watch : watches_) {
        if (watch.integer("id") == watch_id) return watch.integer("new_count");
    }
    return std::nullopt;
}

void WatchesPage::refresh(std::optional<std::int64_t> select_watch_id)
{
    // Read before the table is rebuilt, since the old selection is lost in the fill.
    const auto wanted = select_watch_id ? select_watch_id : selected_watch_id();
    Rows listed;
    // The list is read into a local first: if the read fails, watches_ and the table keep their
    // former content and still agree with each other.
    if (!attempt(this, QStringLiteral("Veilles"), [&] { listed = repository_.list(); })) return;
    watches_ = std::move(listed);
    watch_table_->show_watches(watches_, wanted);
    const auto active = std::count_if(watches_.begin(), watches_.end(), [](const Row& w) { return w.get("active").truthy(); });
    summary_->setText(QStringLiteral("%1 veille(s) - %2 active(s)").arg(watches_.size()).arg(active));
    empty_hint_->setVisible(watches_.empty());
    // Needed here because show_watches() selects its row without a signal.
    load_results();
}

std::optional<std::int64_t> WatchesPage::selected_watch_id() const { return watch_table_->selected_watch_id(); }

void WatchesPage::load_results()
{
    const auto watch_id = selected_watch_id();
    // A newer request makes any answer still on its way stale.
    result_table_->clear_records();
    // No new request will outdate the previous one in this case, so the reader is told to forget
    // it; a late answer for the former watch would otherwise fill the table under an empty
    // selection.
    if (!watch_id) {
        reader_->forget();
        results_title_->setText(QStringLiteral("Resultats"));
        _update_actions();
        // No answer will come, so the end of the load is announced here. With a watch selected,
        // _show_results() does it.
        emit results_loaded();
        return;
    }
    results_title_->setText(QStringLiteral("Resultats - %1 (Chargement...)").arg(_watch_name(*watch_id)));
    // The rows arrive through _show_results(). Until then the table is empty and the title says
    // that it is loading.
    reader_->request(*watch_id);
    _update_actions();
}

void WatchesPage::_show_results(const std::shared_ptr<WatchResultsData>& data)
{
    if (data->failure) {
        results_title_->setText(QStringLiteral("Resultats"));
        // Said in French first; the database's own words follow for whoever helps.
        QString text = QStringLiteral("Les resultats de la veille n'ont pas pu etre lus.");
        // Rethrowing is the way to get at the text held by an exception_ptr. A failure that is not
        // a std::exception adds no detail and leaves the general sentence alone.
        try {
            std::rethrow_exception(data->failure);
        } catch (const std::exception& error) {
            text += QStringLiteral(" Detail : ") + QString::fromStdString(error.what());
        } catch (...) {
        }
        dialogs().critical(this, QStringLiteral("Veilles"), text);
    } else {
        // Taken before the rows are moved into the table, after which their size can no longer be
        // relied on.
        const auto count = data->rows.size();
        result_table_->show_records(std::move(data->rows));
        results_title_->setText(data->watch ? QStringLiteral("Resultats - %1 (%2)").arg(qtext(data->watch->text("name"))).arg(count)
                                            : QStringLiteral("Resultats"));
    }
    _update_actions();
    emit results_loaded();
}

void WatchesPage::_update_actions()
{
    const bool running = runs_->running();
    const bool watch_selected = selected_watch_id().has_value();
    for (auto* b : {run_button_, edit_button_, toggle_button_, delete_button_}) b->setEnabled(watch_selected && !running);
    // Judged on the watches as last read, while run_all_active() reads the active ones again and
    // copes with finding none.
    const bool any_active = std::any_of(watches_.begin(), watches_.end(), [](const Row& w) { return w.get("active").truthy(); });
    run_all_button_->setEnabled(any_active && !running);
    // A run goes on for a while after its cancel was asked; the button is off during that time so
    // that it is not asked twice.
    cancel_button_->setEnabled(running && !runs_->cancelled());
    const Rows& rows = result_table_->records();
    // New results come first in the list, so the first one tells whether any is new.
    mark_seen_button_->setEnabled(!rows.empty() && rows.front().get("is_new").truthy());
    add_prospects_button_->setEnabled(result_table_->selectionModel()->hasSelection());
    export_button_->setEnabled(!rows.empty());
}

void WatchesPage::run_selected()
{
    const auto watch_id = selected_watch_id();
    // Both conditions are checked here as well as in the button's state, since the id is
    // dereferenced below and only one run may be in progress.
    if (!watch_id || runs_->running()) return;
    _start({*watch_id}, false);
}

void WatchesPage::run_all_active()
{
    if (runs_->running()) return;
    std::vector<std::int64_t> ids;
    // Read from the database instead of watches_, so a watch suspended or added since the last
    // refresh is taken into account.
    if (!attempt(this, QStringLiteral("Veilles"), [&] {
            for (const auto& watch : repository_.list_active()) ids.push_back(watch.integer("id"));
        })) {
        return;
    }
    if (ids.empty()) {
        status_->setText(QStringLiteral("Aucune veille active."));
        return;
    }
    _start(std::move(ids), true);
}

void WatchesPage::_start(std::vector<std::int64_t> watch_ids, bool series)
{
    std::shared_ptr<WatchService> service;
    // The service is built before the run starts, so a failure here shows a box and leaves runs_
    // untouched.
    if (!attempt(this, QStringLiteral("Veille impossible"), [&] {
            auto company_service = service_factory_();
            // The run saves through the service's connection, as a search does.
            service = std::make_shared<WatchService>(company_service,
                                                     WatchRepository(company_service->company_repository.conn));
        })) {
        return;
    }
    runs_->start(std::move(service), std::move(watch_ids), series);
}

// --- Watch actions ---------------------------------------------------------------------

void WatchesPage::toggle_selected()
{
    const auto watch_id = selected_watch_id();
    if (!watch_id) return;
    attempt(this, QStringLiteral("Veilles"), [&] {
        // The state to flip is read again from the database, not taken from the table, which may
        // be out of date. If the watch is gone, nothing is written and no change is announced.
        const auto watch = repository_.get(*watch_id);
        if (!watch) return;
        repository_.set_active(*watch_id, !watch->get("active").truthy());
        refresh(*watch_id);
        emit changed();
    });
}

void WatchesPage::edit_selected()
{
    const auto watch_id = selected_watch_id();
    if (!watch_id) return;
    std::optional<Row> watch;
    // There are two ways out here: a failed read, whose box has been shown, and a watch that no
    // longer exists, which ends the action silently.
    if (!attempt(this, QStringLiteral("Modifier la veille"), [&] { watch = repository_.get(*watch_id); }) || !watch) return;
    WatchEditDialog dialog(*watch, this);
    if (run_modal(dialog) != QDialog::Accepted) return;
    // Written only on the version the dialog was filled from; someone else's change meanwhile is
    // asked about, the user's values kept in hand until they choose.
    std::optional<std::int64_t> version = watch->integer("version");
    const WatchValues values = dialog.values();
    attempt(this, QStringLiteral("Modifier la veille"), [&] {
        // Each turn tries to write on the version last known. If the dialog was filled from
        // version 3 and the store is at 4, the first update is refused; choosing to keep one's own
        // values retries with 4. Yet another change in between raises the conflict again, and the
        // question is asked again.
        for (;;) {
            try {
                repository_.update(*watch_id, values, version);
                break;
            } catch (const VersionConflict& conflict) {
                if (ask_conflict(this, conflict) != ConflictChoice::Mine) {
                    // The user's values are dropped here and the table shows what the other person
                    // saved. No change is announced, as this page wrote nothing.
                    refresh(*watch_id);
                    return;
                }
                version = conflict.current_version;
            }
        }
        status_->setText(QStringLiteral("Veille modifiee."));
        refresh(*watch_id);
        emit changed();
    });
}

void WatchesPage::delete_selected()
{
    const auto watch_id = selected_watch_id();
    if (!watch_id) return;
    std::optional<Row> watch;
    if (!attempt(this, QStringLiteral("Supprimer la veille"), [&] { watch = repository_.get(*watch_id); }) || !watch) return;
    // The name comes from the row just read, so the question names the watch as it is stored now,
    // even if it was renamed since the table was filled.
    const QString text = QStringLiteral("Supprimer la veille '%1' et son historique de detection ?").arg(qtext(watch->text("name")));
    if (!dialogs().question(this, QStringLiteral("Supprimer la veille"), text)) return;
    attempt(this, QStringLiteral("Supprimer la veille"), [&] {
        repository_.delete_watch(*watch_id);
        status_->setText(QStringLiteral("Veille supprimee."));
        // The deleted watch is still the selected one at this point. As its id is no longer in the
        // new list, show_watches() selects the first row instead.
        refresh();
        emit changed();
    });
}

// --- Result actions --------------------------------------------------------------------

void WatchesPage::mark_seen()
{
    const auto watch_id = selected_watch_id();
    if (!watch_id) return;
    // The id is captured by value because this may run long after mark_seen() has returned, when
    // the user may have selected another watch.
    auto after = [this, id = *watch_id] {
        status_->setText(QStringLiteral("Les nouveautes ont ete marquees comme vues."));
        refresh(id);
        emit changed();
    };
    // With a writer the marking is queued and finished in the callback, so the status line first
    // says that it is waiting. Without one it is written at once through repository_, and both
    // ways end in the same steps.
    if (StoreWriter* writer = store_writer()) {
        status_->setText(QStringLiteral("Marquage des nouveautes en attente..."));
        // The write uses the connection passed to it, not the page's own repository_.
        writer->submit(
            this, [id = *watch_id](const std::shared_ptr<Connection>& conn) { WatchRepository(conn).mark_results_seen(id); },
            [this, after](std::exception_ptr failure) {
                // An empty exception_ptr means that the write succeeded.
                if (!failure) return after();
                status_->clear();
                // Rethrown inside attempt() so that a failed queued write ends in the same box as
                // a failed direct one.
                attempt(this, QStringLiteral("Veilles"), [&] { std::rethrow_exception(failure); });
            });
        return;
    }
    attempt(this, QStringLiteral("Veilles"), [&] {
        repository_.mark_results_seen(*watch_id);
        after();
    });
}

void WatchesPage::open_selected_result()
{
    // This is the row the keyboard or pointer is on, not the whole selection: with several rows
    // selected, only one company is opened.
    const auto result = result_table_->current_record();
    if (!result) return;
    CompanyDialog::open_modal(*result, prospect_repository_, this);
    // The dialog may have made it a prospect.
    if (ProspectMarks* marks = prospect_marks()) marks->refresh();
}

void WatchesPage::add_selected_prospect()
{
    const Rows selected = result_table_->selected_records();
    if (selected.empty()) {
        dialogs().information(this, QStringLiteral("Prospects"), QStringLiteral("Selectionnez une ou plusieurs entreprises."));
        return;
    }
    std::vector<std::int64_t> ids;
    for (const auto& row : selected) ids.push_back(row.integer("id"));
    // Set before the call, so that the callback's final text replaces this one and not the other
    // way round.
    status_->setText(QStringLiteral("Ajout de %1 entreprise(s) aux prospects en attente...").arg(ids.size()));
    add_companies_to_prospects(this, std::move(ids), prospect_repository_.conn,
                               [this](const QString& text, const std::vector<std::int64_t>& added) {
                                   status_->setText(text);
                                   // When no company was added the text is still shown, but other
                                   // pages are not told of a change.
                                   if (!added.empty()) emit changed();
                               });
}

void WatchesPage::export_results()
{
    const auto watch_id = selected_watch_id();
    // All the results shown are exported, whatever is selected among them.
    const Rows& rows = result_table_->records();
    if (!watch_id || rows.empty()) return;
    // The name is built from the watch's id and the day: watch 7 gives a name beginning with
    // "veille_7_". Using the id keeps characters of the watch's name that a file name cannot hold
    // out of it.
    const std::string name = "veille_" + std::to_string(*watch_id) + "_" + iso_date(current_time().date()) + ".xlsx";
    std::filesystem::path written;
    // Has its own handler instead of attempt(), because the message is worded by failure_text()
    // and follows a sentence about the export.
    try {
        written = export_companies(rows, settings::EXPORT_DIR() / name);
    } catch (const std::exception& error) {
        dialogs().critical(this, QStringLiteral("Export"), QStringLiteral("Impossible d'exporter : ") + failure_text(error));
        return;
    }
    // Names the path returned by the export, which is the file actually written.
    dialogs().information(this, QStringLiteral("Export"), QStringLiteral("Fichier cree : ") + qtext(path_utf8(written)));
}

}  // namespace orsanel
