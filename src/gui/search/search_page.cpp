/*
 * Builds the company search page and runs its searches on a worker thread. A search freezes the
 * filters from the widgets, hands them to a worker with a service and a monitor, and returns
 * through queued signals that fill the table, show an error or note a cancel. The rows found and
 * the filters that produced them are kept together, so that saving a watch can attach those
 * results only while the filters still match. Buttons are switched back on by the run's cleared
 * callback, not by the result handlers. Selected rows can be opened in a company dialog or added
 * to the prospects.
 */
#include "gui/search/search_page.h"

#include <exception>

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QVBoxLayout>

#include "gui/company/company_page.h"
#include "gui/common/keyboard.h"
#include "gui/common/multi_select.h"
#include "gui/common/page_helpers.h"
#include "gui/common/prospect_batch.h"
#include "gui/common/prospect_marks.h"
#include "gui/common/record_table_model.h"
#include "gui/common/ui_seams.h"
#include "gui/watches/watch_dialog.h"
#include "utils/clock.h"
#include "utils/helpers.h"
#include "utils/validators.h"

namespace orsanel {

// The same call that save_watch uses to store the watch decides here between the two wordings, so
// the question describes what will be saved. Both branches end with the prompt for the name.
QString watch_name_label(const SearchFilters& filters, const QDate& today)
{
    const auto sliding_days = WatchRepository::sliding_days_for(filters, today);
    const QString name = QStringLiteral("\n\nNom de la veille :");
    if (sliding_days) {
        // With 7 sliding days the dates shown run from today minus 7 to today.
        return QStringLiteral("Periode glissante : %1 (aujourd'hui %2), la periode avance avec la date du jour.")
                   .arg(sliding_period_text(*sliding_days), period_dates_text(today.addDays(-*sliding_days), today)) +
               name;
    }
    // A date that does not parse becomes a null QDate instead of an exception.
    const QDate start = parse_iso_date(filters.date_start).value_or(QDate());
    const QDate end = parse_iso_date(filters.date_end).value_or(QDate());
    QString text = QStringLiteral("Periode fixe : %1, la meme periode a chaque execution.").arg(period_dates_text(start, end));
    // The hint is for periods already over: an end of yesterday gets it, an end after today does
    // not.
    if (end < today) text += QStringLiteral("\nPour suivre les nouvelles creations, terminez la recherche a la date du jour.");
    return text + name;
}

// Each entry pairs a heading with the record key its cells are read from. The page passes this
// list to both the model and the view setup, so the two agree on the column order.
std::vector<RecordColumn> company_result_columns()
{
    return {{QStringLiteral("Raison sociale"), "legal_name", 230}, {QStringLiteral("Nom commercial"), "trade_name", 150},
            {QStringLiteral("SIREN"), "siren", 95},            {QStringLiteral("SIRET"), "siret", 130},
            {QStringLiteral("Date creation"), "creation_date", 110}, {QStringLiteral("Code APE"), "naf_code", 85},
            {QStringLiteral("Activite APE"), "naf_label", 240}, {QStringLiteral("Adresse"), "address", 240},
            {QStringLiteral("CP"), "postal_code", 65},         {QStringLiteral("Commune"), "city", 150},
            {QStringLiteral("Dept"), "department", 55},        {QStringLiteral("Statut"), "status", 60},
            {QStringLiteral("Siege"), "is_headquarters", 60}};
}

// Only the headquarters flag has its own text; the other columns use the model's usual formatting.
QString company_cell_text(const Row& record, const RecordColumn& column)
{
    if (column.key == "is_headquarters") return record.get(column.key).truthy() ? QStringLiteral("oui") : QString();
    return RecordTableModel::value_text(record, column);
}

// Saving and Waiting return their own sentence, while Fetching leaves the switch for the counts
// below it.
QString search_progress_text(const SearchProgress& progress)
{
    switch (progress.stage) {
    case SearchProgress::Stage::Saving:
        return QStringLiteral("Enregistrement de %1 etablissements...").arg(progress.received);
    case SearchProgress::Stage::Waiting:
        return QStringLiteral("Quota de l'API Sirene atteint : reprise dans %1 s... (%2 etablissements recus)")
            .arg(progress.wait_seconds)
            .arg(progress.received);
    case SearchProgress::Stage::Fetching:
        break;
    }
    // A negative total means that the number of matches is not known yet. With 300 received, a
    // total of 1200 gives "300 / 1200" and a total of -1 gives just "300".
    if (progress.total >= 0) {
        return QStringLiteral("Recherche en cours... %1 / %2 etablissements").arg(progress.received).arg(progress.total);
    }
    return QStringLiteral("Recherche en cours... %1 etablissements").arg(progress.received);
}

SearchWorker::SearchWorker(std::shared_ptr<CompanyService> service, SearchFilters filters,
                           std::shared_ptr<SearchMonitor> monitor)
    : service_(std::move(service)), filters_(std::move(filters)), monitor_(std::move(monitor))
{
}

// Whatever the search throws is turned into a signal here, since an exception leaving a thread's
// code would end the program. The page learns the outcome through finished, cancelled or failed.
void SearchWorker::run()
{
    try {
        // The callback must be in place before the search begins, and it captures this worker,
        // which is why it is removed again at the end.
        monitor_->set_progress_callback([this](const SearchProgress& p) { emit progress(p); });
        service_->sirene_service->set_monitor(monitor_);
        // The rows are shared as const, so the page can keep and read them without copying the
        // list.
        auto found = std::make_shared<const Rows>(service_->search_and_save(filters_));
        // A cancel that came after the save committed changes nothing: the results are shown.
        emit finished(found);
    } catch (const SearchCancelled&) {
        // Caught ahead of std::exception, so that a cancel is not shown as an error.
        emit cancelled();
    } catch (const std::exception& error) {
        emit failed(QString::fromStdString(error.what()));
    } catch (...) {
        emit failed(QStringLiteral("Erreur inconnue"));
    }
    // Reached after success, cancel and failure alike. The monitor is shared and may outlive the
    // worker, so it must not keep a callback that points to it.
    monitor_->set_progress_callback(nullptr);
}

SearchPage::SearchPage(ServiceFactory service_factory, ProspectRepository prospect_repository,
                       WatchRepository watch_repository, QWidget* parent)
    : QWidget(parent),
      service_factory_(std::move(service_factory)),
      prospect_repository_(std::move(prospect_repository)),
      watch_repository_(std::move(watch_repository))
{
    // The worker's signals cross threads, and a queued signal can only carry argument types known
    // to Qt's metatype system.
    qRegisterMetaType<orsanel::SharedRows>();
    qRegisterMetaType<orsanel::SearchProgress>();
    setObjectName(QStringLiteral("searchPage"));
    // The one place that ends the running state: the result, error and cancel handlers leave the
    // buttons alone.
    run_.on_cleared([this] { set_running(false); });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(page_title(QStringLiteral("Recherche entreprises")));

    const QDate today = current_time().date();
    auto make_date = [](const QDate& date, const char* name) {
        auto* edit = new QDateEdit(date);
        edit->setObjectName(QString::fromLatin1(name));
        edit->setCalendarPopup(true);
        edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        edit->setMinimumWidth(170);
        return edit;
    };
    // The default period covers the last week up to today: on the 15th it starts on the 8th.
    date_start_ = make_date(today.addDays(-7), "dateStart");
    date_end_ = make_date(today, "dateEnd");
    mark_page_filter(date_start_);
    departments_ = make_department_picker();
    departments_->setMinimumWidth(170);
    naf_codes_ = make_naf_picker();
    naf_codes_->setMinimumWidth(360);
    active_only_ = new QCheckBox(QStringLiteral("Actives uniquement"));
    active_only_->setObjectName(QStringLiteral("activeOnly"));
    active_only_->setChecked(true);
    headquarters_only_ = new QCheckBox(QStringLiteral("Sieges uniquement"));
    headquarters_only_->setObjectName(QStringLiteral("headquartersOnly"));

    auto labelled = [](const char* text, QWidget* buddy) {
        auto* label = new QLabel(QString::fromLatin1(text));
        label->setBuddy(buddy);
        return label;
    };
    auto* first = new QHBoxLayout;
    first->addWidget(labelled("Debut", date_start_));
    first->addWidget(date_start_);
    first->addWidget(labelled("Fin", date_end_));
    first->addWidget(date_end_);
    first->addWidget(labelled("Departement", departments_));
    first->addWidget(departments_);
    first->addStretch(1);
    first->addWidget(active_only_);
    first->addWidget(headquarters_only_);
    layout->addLayout(first);

    save_button_ = new QPushButton(QStringLiteral("Enregistrer comme veille"));
    save_button_->setObjectName(QStringLiteral("saveWatchButton"));
    search_button_ = new QPushButton(QStringLiteral("Rechercher"));
    search_button_->setObjectName(QStringLiteral("searchButton"));
    cancel_button_ = new QPushButton(QStringLiteral("Annuler"));
    cancel_button_->setObjectName(QStringLiteral("cancelSearchButton"));
    cancel_button_->setEnabled(false);
    add_prospects_button_ = new QPushButton(QStringLiteral("Ajouter aux prospects"));
    add_prospects_button_->setObjectName(QStringLiteral("searchAddProspects"));
    add_prospects_button_->setEnabled(false);
    auto* second = new QHBoxLayout;
    second->addWidget(labelled("Activite APE", naf_codes_));
    second->addWidget(naf_codes_, 1);
    second->addWidget(save_button_);
    second->addWidget(search_button_);
    second->addWidget(cancel_button_);
    second->addWidget(add_prospects_button_);
    layout->addLayout(second);

    // Where the results will show, a first start says what to do.
    status_ = new QLabel(QStringLiteral(
        "Aucune recherche encore : choisissez la periode et les filtres, puis Rechercher (Entree dans un filtre). "
        "Les etablissements trouves s'afficheront ici."));
    status_->setObjectName(QStringLiteral("searchStatus"));
    status_->setWordWrap(true);
    layout->addWidget(status_);

    model_ = new RecordTableModel(company_result_columns(), this);
    model_->set_cell_text(&company_cell_text);
    // Companies already prospects are tinted, and say so to a screen reader.
    model_->set_cell_role([](const Row& record, int role) {
        const ProspectMarks* marks = prospect_marks();
        // Without a list of marks, or for a record that has no id, the row counts as not being a
        // prospect.
        return prospect_mark_role(marks && record.contains("id") && marks->contains(record.integer("id")), role);
    });
    table_ = new QTableView;
    table_->setObjectName(QStringLiteral("searchResults"));
    table_->setAccessibleName(QStringLiteral("Resultats de la recherche"));
    configure_record_view(table_, model_, company_result_columns());
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->sortByColumn(0, Qt::DescendingOrder);
    layout->addWidget(table_, 1);

    // Each call links just two widgets, so every pair must start from the widget that ended the
    // previous one, or the chain breaks.
    setTabOrder(date_start_, date_end_);
    setTabOrder(date_end_, departments_);
    setTabOrder(departments_, active_only_);
    setTabOrder(active_only_, headquarters_only_);
    setTabOrder(headquarters_only_, naf_codes_);
    setTabOrder(naf_codes_, save_button_);
    setTabOrder(save_button_, search_button_);
    setTabOrder(search_button_, cancel_button_);
    setTabOrder(cancel_button_, add_prospects_button_);
    setTabOrder(add_prospects_button_, table_);

    connect(search_button_, &QPushButton::clicked, this, &SearchPage::search);
    connect(save_button_, &QPushButton::clicked, this, &SearchPage::save_watch);
    connect(cancel_button_, &QPushButton::clicked, this, &SearchPage::cancel_search);
    connect(add_prospects_button_, &QPushButton::clicked, this, &SearchPage::add_selected_prospects);
    // The selection model belongs to the model set on the view. Giving the table another model
    // later would replace it and lose this connection.
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &SearchPage::update_add_button);
    // Resetting a model clears the selection without emitting selectionChanged, so the button
    // would stay enabled over an empty selection without this second connection.
    connect(model_, &QAbstractItemModel::modelReset, this, &SearchPage::update_add_button);
    if (ProspectMarks* marks = prospect_marks()) connect(marks, &ProspectMarks::changed, model_, &RecordTableModel::refresh_roles);
    connect(table_, &QTableView::doubleClicked, this, [this] { open_selected(); });
    on_return(table_, [this] { open_selected(); });
    // Return on a focused button presses that button; elsewhere on the page it starts the search.
    return_presses_focused_button(this);
}

SearchPage::~SearchPage()
{
    // A running thread must never be destroyed: stop the search (nothing of it is saved) first.
    stop_work();
}

void SearchPage::keyPressEvent(QKeyEvent* event)
{
    // Return in a filter field starts the search, as the default button of a form would (a
    // focused button and the results table take their Return themselves).
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !table_->hasFocus() &&
        search_button_->isEnabled()) {
        search();
        return;
    }
    // Other keys come here, and so does Return while a search is running, because the search
    // button is disabled then.
    QWidget::keyPressEvent(event);
}

SearchFilters SearchPage::collect_filters() const
{
    // Checked before anything is read, so a caller never receives filters with reversed dates.
    validate_date_range(date_start_->date(), date_end_->date());
    SearchFilters filters;
    filters.date_start = iso_date(date_start_->date());
    filters.date_end = iso_date(date_end_->date());
    filters.departments = std_list(departments_->values());
    filters.naf_codes = std_list(naf_codes_->values());
    // The singular fields are filled only when exactly one value is chosen: "75" alone gives "75",
    // while "75" and "92" give an empty string and are found in the list only.
    filters.department = filters.departments.size() == 1 ? filters.departments.front() : std::string();
    filters.naf_code = filters.naf_codes.size() == 1 ? filters.naf_codes.front() : std::string();
    filters.active_only = active_only_->isChecked();
    filters.headquarters_only = headquarters_only_->isChecked();
    return filters;
}

std::optional<SearchFilters> SearchPage::checked_filters()
{
    // Only std::invalid_argument becomes a warning box; another kind of exception goes on to the
    // caller.
    try {
        return collect_filters();
    } catch (const std::invalid_argument& error) {
        dialogs().warning(this, QStringLiteral("Filtres invalides"), QString::fromStdString(error.what()));
        return std::nullopt;
    }
}

// Saving a watch is blocked during a run as well, since the previous results are already dropped
// and the new ones have not arrived. The search button's state also decides whether Return starts
// a search.
void SearchPage::set_running(bool running)
{
    save_button_->setEnabled(!running);
    search_button_->setEnabled(!running);
    cancel_button_->setEnabled(running);
}

// Invalid filters stop it before anything on the page changes, so the earlier results stay in
// place. After that the old results are cleared, the worker is connected, and only then is it
// started.
void SearchPage::search()
{
    // One run at a time: run_ and the pending filters describe a single search.
    if (run_.running()) return;
    const auto checked = checked_filters();
    if (!checked) return;
    const SearchFilters& filters = *checked;
    status_->setText(QStringLiteral("Recherche en cours..."));
    // Dropped together with their filters, so that a failed or cancelled search leaves nothing
    // that save_watch could attach to a watch.
    rows_.reset();
    last_result_filters_.reset();
    // Kept as sent, because the user can edit the filter widgets while the search runs.
    pending_filters_ = filters;
    model_->clear();
    set_running(true);

    auto* worker = new SearchWorker(service_factory_(), filters, run_.prepare());
    // Connected before the start, so that even a search that ends at once is heard.
    connect(worker, &SearchWorker::finished, this, &SearchPage::on_results);
    connect(worker, &SearchWorker::failed, this, &SearchPage::on_error);
    connect(worker, &SearchWorker::cancelled, this, &SearchPage::on_cancelled);
    connect(worker, &SearchWorker::progress, this, &SearchPage::on_progress);
    run_.start(worker, &SearchWorker::run, &SearchWorker::finished, &SearchWorker::failed, &SearchWorker::cancelled);
}

void SearchPage::on_progress(const SearchProgress& progress)
{
    // Progress already queued when the user cancels would otherwise overwrite the cancelling
    // message.
    if (!run_.running() || run_.cancelled()) return;
    status_->setText(search_progress_text(progress));
}

// Can also arrive after a cancel, when the save had already been committed; the results are then
// shown as usual.
void SearchPage::on_results(const SharedRows& found)
{
    rows_ = found;
    // The filters that were searched, not those now in the widgets, become the reference that
    // save_watch compares with.
    last_result_filters_ = pending_filters_.value_or(SearchFilters{});
    pending_filters_.reset();
    model_->set_records(*found);
    status_->setText(QStringLiteral("%1 resultat(s) sauvegarde(s) en base locale.").arg(found->size()));
    // Despite its name, this signal is sent once the results are in the table, not when the search
    // starts.
    emit search_requested();
}

void SearchPage::on_error(const QString& message)
{
    pending_filters_.reset();
    status_->clear();
    // The wording of the message selects the box: an error that contains this text offers to open
    // the settings. Changing that text where the error is raised would lose the offer.
    if (message.contains(QStringLiteral("Cle API INSEE"))) {
        if (dialogs().critical_with_action(this, QStringLiteral("Recherche impossible"), message,
                                           QStringLiteral("Ouvrir Parametres"))) {
            emit settings_requested();
        }
        return;
    }
    dialogs().critical(this, QStringLiteral("Recherche impossible"), message);
}

// The table stays empty, as search() cleared it before the run began.
void SearchPage::on_cancelled()
{
    pending_filters_.reset();
    status_->setText(QStringLiteral("Recherche annulee."));
}

// This only asks the run to stop. The search button stays disabled until the worker has answered
// and the run is cleared.
void SearchPage::cancel_search()
{
    if (!run_.running()) return;
    run_.cancel();
    // Disabled at once so that a second click has no effect; set_running(true) enables it again
    // for the next search.
    cancel_button_->setEnabled(false);
    status_->setText(QStringLiteral("Annulation en cours..."));
}

void SearchPage::save_watch()
{
    const auto checked = checked_filters();
    if (!checked) return;
    const SearchFilters& filters = *checked;
    QStringList details;
    // The suggested name lists the choices: departments 75 and 92 with code 62.01Z give "Veille
    // 75,92 - 62.01Z", and no choice at all gives "Veille France".
    if (!filters.departments.empty()) details << qt_list(filters.departments).join(QLatin1Char(','));
    if (!filters.naf_codes.empty()) details << qt_list(filters.naf_codes).join(QLatin1Char(','));
    const QString default_name =
        details.isEmpty() ? QStringLiteral("Veille France") : QStringLiteral("Veille ") + details.join(QStringLiteral(" - "));

    // A search that reaches today becomes a watch that slides with the calendar, so that its daily
    // run finds what is created after today; any other keeps its two dates.
    const QDate today = current_time().date();
    // Uses the same filters and the same `today` as the question below, so the stored period
    // matches the one the user read, even if midnight passes while the box is open.
    const auto sliding_days = WatchRepository::sliding_days_for(filters, today);
    auto answer = dialogs().get_text(this, QStringLiteral("Nouvelle veille"), watch_name_label(filters, today), default_name);
    // A dismissed box ends it silently, while a name made only of spaces gets the warning below.
    if (!answer) return;
    const QString name = answer->trimmed();
    if (name.isEmpty()) {
        dialogs().warning(this, QStringLiteral("Nouvelle veille"), QStringLiteral("Le nom de la veille est obligatoire."));
        return;
    }

    std::int64_t watch_id = 0;
    std::vector<std::int64_t> ids;
    try {
        watch_id = watch_repository_.create(name.toStdString(), filters, sliding_days);
        // The results on screen belong to the new watch only if its filters are the ones that
        // found them. Ticking "Sieges uniquement" after a search makes the two differ, so the
        // watch is saved without results.
        if (last_result_filters_ && *last_result_filters_ == filters && rows_) {
            for (const auto& row : *rows_) {
                if (row.contains("id") && !row.get("id").is_null()) ids.push_back(row.integer("id"));
            }
            if (!ids.empty()) watch_repository_.record_results(watch_id, ids);
        }
    } catch (const std::exception& error) {
        dialogs().critical(this, QStringLiteral("Nouvelle veille"), QString::fromStdString(error.what()));
        return;
    }
    // Sent before the information box, so that listeners know of the watch before the user has to
    // answer.
    emit watch_saved(watch_id);
    const QString text = ids.empty()
        ? QStringLiteral("La veille est enregistree. Vous pouvez la lancer depuis l'onglet Veilles.")
        : QStringLiteral("La veille est enregistree avec les %1 resultat(s) actuellement affiches.").arg(ids.size());
    dialogs().information(this, QStringLiteral("Veille enregistree"), text);
}

void SearchPage::open_selected()
{
    // The current row is the one opened, even when several rows are selected.
    const QModelIndex current = table_->currentIndex();
    if (!current.isValid()) return;
    const Row* record = model_->record_at(current.row());
    if (!record) return;
    CompanyDialog::open_modal(*record, prospect_repository_, this);
    // The dialog may have made it a prospect.
    if (ProspectMarks* marks = prospect_marks()) marks->refresh();
}

void SearchPage::update_add_button()
{
    add_prospects_button_->setEnabled(table_->selectionModel()->hasSelection());
}

// Collects the ids of the selected rows, then leaves the insertion and the final status text to
// the shared batch helper.
void SearchPage::add_selected_prospects()
{
    std::vector<std::int64_t> ids;
    // One index comes back per fully selected row, so an id is not collected once for each column.
    for (const auto& index : table_->selectionModel()->selectedRows()) {
        const Row* record = model_->record_at(index.row());
        if (record && record->contains("id") && !record->get("id").is_null()) ids.push_back(record->integer("id"));
    }
    // Covers an empty selection as well as one whose rows carry no id.
    if (ids.empty()) {
        dialogs().information(this, QStringLiteral("Prospects"), QStringLiteral("Selectionnez une ou plusieurs entreprises."));
        return;
    }
    status_->setText(QStringLiteral("Ajout de %1 entreprise(s) aux prospects en attente...").arg(ids.size()));
    add_companies_to_prospects(this, std::move(ids), prospect_repository_.conn,
                               [this](const QString& text, const std::vector<std::int64_t>&) {
                                   status_->setText(text);
                                   // The records themselves have not changed, only their prospect
                                   // mark, so refreshing the roles is enough to tint the rows.
                                   model_->refresh_roles();
                               });
}

}  // namespace orsanel
