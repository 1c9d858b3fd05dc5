/*
 * Shows the stored watches in one table and the companies found by the selected watch in another,
 * and drives the runs that fill them. A change of selection goes to load_results, which numbers a
 * request and hands it to a reader on its own thread; _show_results puts the answer in the table
 * if that number is still the newest. A run goes through _start, which builds a service and a
 * worker, and the worker's signals come back to the on_run_* slots. Those slots call refresh to
 * read the counts again, and refresh ends in load_results. The series_* fields describe one run at
 * a time, so _start must not be reached while a run is in progress.
 */
#include "gui/watches_page.h"

#include <algorithm>
#include <exception>
#include <functional>

#include <QColor>
#include <QEvent>
#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "config/settings.h"
#include "exports/excel_export.h"
#include "gui/company_page.h"
#include "gui/failure_text.h"
#include "gui/keyboard.h"
#include "gui/page_helpers.h"
#include "gui/record_table_model.h"
#include "gui/search_page.h"
#include "gui/store_writer.h"
#include "gui/ui_seams.h"
#include "gui/watch_dialog.h"
#include "utils/clock.h"
#include "utils/helpers.h"
#include "utils/naf_codes.h"

namespace orsanel {

namespace {

// The hover colour wins over the new-result colour, because the background role in the constructor
// tests it first.
const QColor HOVER_BACKGROUND(QStringLiteral("#dff4f1"));
const QColor NEW_BACKGROUND(QStringLiteral("#fef3c7"));
const QColor NEW_COUNT_COLOUR(QStringLiteral("#b45309"));

// "Oui" and the watch's count stay until the user marks the results seen, over any number of
// runs; a run's own "nouvelle(s) entreprise(s)" are those it found first.
const QString UNSEEN_RESULT_TIP = QStringLiteral(
    "Oui : entreprise trouvee par cette veille et pas encore marquee comme vue (bouton \"Marquer comme vus\"), "
    "quelle que soit l'execution qui l'a trouvee.");
const QString UNSEEN_COUNT_TIP = QStringLiteral(
    "Resultats pas encore marques comme vus, toutes executions confondues. Les \"nouvelle(s) entreprise(s)\" "
    "d'une execution sont celles qu'elle a trouvees pour la premiere fois.");

// The key-related messages of the Sirene client begin so; they offer the settings page.
bool key_problem(const QString& message) { return message.contains(QStringLiteral("Cle API INSEE")); }

// Runs a user's action; a failure (database, file) is shown, never lets the event loop unwind.
bool attempt(QWidget* parent, const QString& title, const std::function<void()>& action)
{
    // The action runs before this returns, so the callers' lambdas can capture locals by
    // reference. False means that it threw and the user has already been told, so a caller just
    // leaves. What the action did before throwing is not undone here.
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

// Source of both the model's columns and RESULT_HEADERS. "Nouveau" has to stay first, as the
// constructor puts its tool tip on column 0.
std::vector<RecordColumn> result_columns()
{
    // Starting widths that fit the page beside the navigation column; "Detection" takes the rest.
    return {{QStringLiteral("Nouveau"), "is_new", 80},         {QStringLiteral("Entreprise"), "legal_name", 200},
            {QStringLiteral("Date creation"), "creation_date", 110}, {QStringLiteral("Code APE"), "naf_code", 80},
            {QStringLiteral("Activite"), "naf_label", 210},    {QStringLiteral("Commune"), "city", 140},
            {QStringLiteral("Dept"), "department", 50},        {QStringLiteral("Detection"), "detected_at", 140}};
}

// Two columns are not shown as stored: is_new becomes "Oui" or a blank, and a company without a
// legal name is shown by its siret, so that its row can still be told from the others.
QString result_cell_text(const Row& record, const RecordColumn& column)
{
    if (column.key == "is_new") return record.get("is_new").truthy() ? QStringLiteral("Oui") : QString();
    if (column.key == "legal_name") {
        const std::string name = record.text("legal_name");
        return qtext(name.empty() ? record.text("siret") : name);
    }
    return RecordTableModel::value_text(record, column);
}

// The run's counts, then how many of the watch's results are still unseen (the rows "Oui").
QString run_counts(const WatchRunResult& result, std::optional<std::int64_t> unseen)
{
    // With 12 results, 3 of them new, and 5 unseen, the text is "12 resultat(s), 3 nouvelle(s)
    // entreprise(s); 5 non vue(s).". The last part is dropped when the watch is not in the list.
    QString text = QStringLiteral("%1 resultat(s), %2 nouvelle(s) entreprise(s)").arg(result.result_count).arg(result.new_count);
    if (unseen) text += QStringLiteral("; %1 non vue(s)").arg(*unseen);
    return text + QLatin1Char('.');
}

// The two date cells of a watch: "7 derniers jours" over both for a sliding watch, else the two
// dates, the end saying so once it is past (such a watch searches the same days at every run).
void set_period_cells(QTableWidget* table, int row, const Row& watch, const QDate& today)
{
    auto* start_item = new QTableWidgetItem;
    auto* end_item = new QTableWidgetItem;
    // A value here means a watch with two fixed dates; without one the watch is sliding and its
    // dates are worked out from today.
    if (const auto range = WatchRepository::fixed_range_of(watch)) {
        const auto [start, end] = *range;
        start_item->setText(day_month_year(start));
        // The end day itself still counts as current: a period ending on 02/01/2027 reads
        // "terminee le 02/01/2027" from 03/01/2027 on.
        if (end < today) {
            end_item->setText(QStringLiteral("terminee le %1").arg(day_month_year(end)));
            const QString tip = QStringLiteral("Periode fixe terminee : chaque execution cherche encore les creations %1.")
                                    .arg(period_dates_text(start, end));
            start_item->setToolTip(tip);
            end_item->setToolTip(tip);
        } else {
            end_item->setText(day_month_year(end));
        }
    } else {
        // The cell names the length of the window, while the tool tip gives the dates it covers
        // today, which move on with each day.
        const auto [start, end] = WatchRepository::date_range_for(watch, today);
        start_item->setText(sliding_period_text(WatchRepository::window_of(watch)));
        start_item->setToolTip(QStringLiteral("Periode glissante : aujourd'hui %1.").arg(period_dates_text(start, end)));
        // One cell covers columns 2 and 3, which hides the empty end item set below.
        table->setSpan(row, 2, 1, 2);
    }
    // setItem hands the items over to the table, which deletes them when they are replaced or
    // their row is removed.
    table->setItem(row, 2, start_item);
    table->setItem(row, 3, end_item);
}

}  // namespace

// Other code counts on this order by number: refresh fills its cells in the same order,
// set_period_cells writes columns 2 and 3, and the unseen count with its tool tip is column 8.
const QStringList WatchesPage::WATCH_HEADERS = {
    QStringLiteral("Nom"),         QStringLiteral("Etat"),     QStringLiteral("Date debut"),
    QStringLiteral("Date fin"),    QStringLiteral("Departement"), QStringLiteral("Code APE"),
    QStringLiteral("Derniere execution"), QStringLiteral("Resultats"), QStringLiteral("Nouveaux")};

// Built once at start-up from result_columns, so there is no second list of titles to keep in
// step.
const QStringList WatchesPage::RESULT_HEADERS = [] {
    QStringList headers;
    for (const auto& column : result_columns()) headers << column.header;
    return headers;
}();

// Shows at most three values, then how many are left: five departments 75, 77, 78, 91, 92 give
// "75, 77, 78 +2", and exactly three give no suffix. An empty list stands for no restriction,
// which the caller words in its own way.
QString _codes_summary(const std::vector<std::string>& values, const QString& empty_text)
{
    if (values.empty()) return empty_text;
    QStringList shown;
    for (size_t i = 0; i < values.size() && i < 3; ++i) shown << qtext(values[i]);
    QString text = shown.join(QStringLiteral(", "));
    if (values.size() > 3) text += QStringLiteral(" +%1").arg(values.size() - 3);
    return text;
}

// The chosen codes, and that their counterparts in the other nomenclature are searched too.
QString naf_summary(const std::vector<std::string>& codes)
{
    const QString summary = _codes_summary(codes, QStringLiteral("Tous"));
    // Without a chosen code there is no counterpart to speak of, so "Tous" stands alone.
    return codes.empty() ? summary : summary + QLatin1Char(' ') + qtext(naf_counterparts_note(codes));
}

// --- Worker ----------------------------------------------------------------------------

WatchRunWorker::WatchRunWorker(std::shared_ptr<WatchService> service, std::vector<std::int64_t> watch_ids,
                               std::shared_ptr<SearchMonitor> monitor)
    : service_(std::move(service)), watch_ids_(std::move(watch_ids)), monitor_(std::move(monitor))
{
}

// Runs the watches one after the other under one monitor, so a single cancel reaches both the
// search in progress and this loop. Each watch_started is followed by finished, failed or
// cancelled for that watch, and done comes last however the loop ended, which is what the page and
// run_ rely on to close the run.
void WatchRunWorker::run()
{
    monitor_->set_progress_callback([this](const SearchProgress& p) { emit progress(p); });
    // Set before the first watch runs, so that the searches report to the monitor that the page
    // can cancel.
    service_->company_service->sirene_service->set_monitor(monitor_);
    const int count = static_cast<int>(watch_ids_.size());
    for (int i = 0; i < count; ++i) {
        // A cancel between two watches starts no further one.
        if (monitor_->cancelled()) {
            emit cancelled();
            break;
        }
        const std::int64_t watch_id = watch_ids_[static_cast<size_t>(i)];
        // Positions start at 1 for the user: the second of five watches is announced as 2 of 5.
        emit watch_started(watch_id, i + 1, count);
        try {
            emit finished(service_->run_now(watch_id));
        } catch (const SearchCancelled&) {
            // A cancel during a search arrives as an exception. It has its own handler, ahead of
            // the general ones, so that it is not reported as a failure.
            emit cancelled();
            break;
        } catch (const std::exception& error) {
            // An ordinary failure costs just this watch, and the loop goes on with the next one.
            const QString message = QString::fromStdString(error.what());
            emit failed(message);
            // Every later watch would be refused for the same key.
            if (key_problem(message)) break;
        } catch (...) {
            emit failed(QStringLiteral("Erreur inconnue"));
        }
    }
    // The callback captures this worker while the monitor is shared with others, so it is taken
    // off before done announces the end of the work.
    monitor_->set_progress_callback(nullptr);
    emit done();
}

// --- Results table ---------------------------------------------------------------------

ResultTableView::ResultTableView(QWidget* parent) : QTableView(parent)
{
    // Without tracking, Qt reports mouse moves just while a button is held down, and `entered`
    // would not follow a plain hover.
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    // `entered` comes only for a cell: the empty area below the last row emits nothing.
    connect(this, &QAbstractItemView::entered, this, [this](const QModelIndex& index) { emit hovered_row_changed(index.row()); });
}

bool ResultTableView::viewportEvent(QEvent* event)
{
    // Leaving the table brings no `entered`, so the last row would keep its hover colour; -1
    // stands for no row. The event still goes on to the base class, which has its own use for it.
    if (event->type() == QEvent::Leave) emit hovered_row_changed(-1);
    return QTableView::viewportEvent(event);
}

void ResultTableView::mousePressEvent(QMouseEvent* event)
{
    // Alt and a left click add a row to the selection or take it out, leaving the other selected
    // rows as they are.
    if (event->button() == Qt::LeftButton && (event->modifiers() & Qt::AltModifier)) {
        const QModelIndex index = indexAt(event->position().toPoint());
        if (index.isValid()) {
            selectionModel()->select(index, QItemSelectionModel::Toggle | QItemSelectionModel::Rows);
            // NoUpdate moves the current row without touching the selection. The base class is
            // skipped after this, because its own handling of a press would change the selection
            // again.
            selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
            event->accept();
            return;
        }
    }
    // An Alt click below the last row has no valid index and also ends here, as an ordinary press.
    QTableView::mousePressEvent(event);
}

// --- Results reader --------------------------------------------------------------------

void WatchResultsLoader::load(quint64 request, qint64 watch_id)
{
    // Runs on the reader thread. Any failure travels inside the data, because an exception must
    // not leave a slot, and because the page needs an answer of some kind to end its loading
    // state.
    auto data = std::make_shared<WatchResultsData>();
    try {
        // Opened on the first request, on the thread that uses it, and kept for the later ones. If
        // opening throws, conn_ stays null and the next request tries again.
        if (!conn_) conn_ = Connection::open(database_, Connection::OpenMode::ReadOnly);
        WatchRepository repository(conn_);
        data->rows = repository.list_results(watch_id, false);
        // Read along with the rows for the title; it can be empty, for instance when the watch was
        // deleted while the request was on its way.
        data->watch = repository.get(watch_id);
    } catch (...) {
        data->failure = std::current_exception();
    }
    emit loaded(request, std::move(data));
}

// --- Page ------------------------------------------------------------------------------

WatchesPage::WatchesPage(WatchRepository repository_, ServiceFactory service_factory_,
                         ProspectRepository prospect_repository_, QWidget* parent, FirstLoad first_load)
    : QWidget(parent),
      repository(std::move(repository_)),
      service_factory(std::move(service_factory_)),
      prospect_repository(std::move(prospect_repository_))
{
    // Signals queued between threads carry copies of their arguments made through Qt's meta-type
    // system, so these types are registered before anything can be emitted.
    qRegisterMetaType<orsanel::WatchRunResult>();
    qRegisterMetaType<orsanel::SearchProgress>();
    qRegisterMetaType<std::shared_ptr<orsanel::WatchResultsData>>();
    setObjectName(QStringLiteral("watchesPage"));
    // _update_actions asks run_ whether a run is in progress, so the buttons need one more pass
    // once run_ has let go of the finished run.
    run_.on_cleared([this] { _update_actions(); });

    // The texts are read as Latin-1: an accented letter in a UTF-8 source would come out garbled,
    // so the labels keep to plain ASCII. The buttons get their parent from the layouts they are
    // added to.
    auto button = [](const char* text, const char* name) {
        auto* b = new QPushButton(QString::fromLatin1(text));
        b->setObjectName(QString::fromLatin1(name));
        return b;
    };

    auto* layout = new QVBoxLayout(this);
    auto* title_row = new QHBoxLayout;
    title_row->addWidget(page_title(QStringLiteral("Veilles")));
    title_row->addStretch(1);
    summary = new QLabel;
    summary->setObjectName(QStringLiteral("watchSummary"));
    title_row->addWidget(summary);
    layout->addLayout(title_row);

    create_button = button("Creer depuis Recherche", "createWatchButton");
    run_button = button("Lancer maintenant", "runWatchButton");
    edit_button = button("Modifier", "editWatchButton");
    toggle_button = button("Activer / suspendre", "toggleWatchButton");
    run_all_button = button("Executer les veilles actives", "runAllWatchesButton");
    cancel_button = button("Annuler", "cancelRunButton");
    delete_button = button("Supprimer", "deleteWatchButton");
    auto* actions = new QHBoxLayout;
    for (auto* b : {create_button, run_button, edit_button, toggle_button, run_all_button, cancel_button}) actions->addWidget(b);
    actions->addStretch(1);
    actions->addWidget(delete_button);
    layout->addLayout(actions);

    watch_table = new QTableWidget(0, static_cast<int>(WATCH_HEADERS.size()));
    watch_table->setObjectName(QStringLiteral("watchTable"));
    watch_table->setAccessibleName(QStringLiteral("Veilles enregistrees"));
    watch_table->setHorizontalHeaderLabels(WATCH_HEADERS);
    watch_table->horizontalHeaderItem(8)->setToolTip(UNSEEN_COUNT_TIP);
    watch_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    watch_table->horizontalHeader()->setStretchLastSection(true);
    watch_table->verticalHeader()->hide();
    watch_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    watch_table->setSelectionMode(QAbstractItemView::SingleSelection);
    watch_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    watch_table->setWordWrap(false);
    watch_table->setMinimumHeight(90);
    // "Date fin" has room for "terminee le 02/01/2027".
    const int watch_widths[] = {175, 75, 90, 150, 110, 125, 150, 80, 80};
    // The loop goes by the number of headers, so a column added to WATCH_HEADERS needs its own
    // entry in watch_widths or this reads past the array. The last width gives way to the
    // stretched last section.
    for (int i = 0; i < static_cast<int>(WATCH_HEADERS.size()); ++i) watch_table->setColumnWidth(i, watch_widths[i]);

    auto* panel = new QWidget;
    panel->setObjectName(QStringLiteral("watchResultsPanel"));
    panel->setMinimumHeight(150);
    auto* panel_layout = new QVBoxLayout(panel);
    panel_layout->setContentsMargins(0, 0, 0, 0);
    auto* results_row = new QHBoxLayout;
    results_title = section_title(QStringLiteral("Resultats"));
    results_row->addWidget(results_title);
    results_row->addStretch(1);
    mark_seen_button = button("Marquer comme vus", "markSeenButton");
    add_prospects_button = button("Ajouter aux prospects", "addProspectsButton");
    export_button = button("Exporter Excel", "exportResultsButton");
    results_row->addWidget(mark_seen_button);
    results_row->addWidget(add_prospects_button);
    results_row->addWidget(export_button);
    panel_layout->addLayout(results_row);

    const auto columns = result_columns();
    result_model = new RecordTableModel(columns, this);
    result_model->set_cell_text(&result_cell_text);
    result_model->set_header_tool_tip(0, UNSEEN_RESULT_TIP);
    // The colour is worked out when a cell is painted, so hovering changes no record. The hovered
    // row is recognised by the address of its record, not by its content, so this relies on the
    // model passing its own record and not a copy.
    result_model->set_cell_role([this](const Row& record, int role) -> QVariant {
        if (role != Qt::BackgroundRole) return {};
        if (&record == result_model->record_at(_hovered_result_row)) return HOVER_BACKGROUND;
        if (record.get("is_new").truthy()) return NEW_BACKGROUND;
        return {};
    });
    result_table = new ResultTableView;
    result_table->setObjectName(QStringLiteral("resultTable"));
    result_table->setAccessibleName(QStringLiteral("Entreprises detectees par la veille"));
    configure_record_view(result_table, result_model, columns, false);
    result_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    result_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    result_table->verticalHeader()->setMinimumSectionSize(20);
    result_table->verticalHeader()->setDefaultSectionSize(24);
    // Gives selected rows a colour of their own, apart from the hover and new-result backgrounds
    // that the model supplies.
    result_table->setStyleSheet(QStringLiteral("QTableView::item:selected { background: #0f766e; color: white; }"));
    panel_layout->addWidget(result_table, 1);

    // Watch names and the registries' messages, as they came.
    status = plain_label();
    status->setObjectName(QStringLiteral("watchStatus"));
    status->setWordWrap(true);
    panel_layout->addWidget(status);

    splitter = new QSplitter(Qt::Vertical);
    splitter->setObjectName(QStringLiteral("watchSplitter"));
    // Neither part can be dragged shut; with the minimum heights set above, both tables stay
    // usable.
    splitter->setChildrenCollapsible(false);
    splitter->setHandleWidth(6);
    // Where the watches will show, a first start says how to make one.
    empty_hint = new QLabel(QStringLiteral(
        "Aucune veille encore : lancez une recherche (Ctrl+2), puis \"Enregistrer comme veille\". Chaque veille "
        "s'executera ensuite ici, a la demande ou chaque jour."));
    empty_hint->setObjectName(QStringLiteral("watchesHint"));
    empty_hint->setWordWrap(true);
    empty_hint->hide();
    auto* watches_part = new QWidget;
    auto* watches_layout = new QVBoxLayout(watches_part);
    watches_layout->setContentsMargins(0, 0, 0, 0);
    watches_layout->addWidget(empty_hint);
    watches_layout->addWidget(watch_table, 1);
    splitter->addWidget(watches_part);
    splitter->addWidget(panel);
    // When the window grows, the added height goes to the results and the list of watches keeps
    // its size.
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({220, 500});
    layout->addWidget(splitter, 1);

    connect(create_button, &QPushButton::clicked, this, &WatchesPage::search_requested);
    connect(run_button, &QPushButton::clicked, this, &WatchesPage::run_selected);
    connect(run_all_button, &QPushButton::clicked, this, &WatchesPage::run_all_active);
    connect(cancel_button, &QPushButton::clicked, this, &WatchesPage::cancel_run);
    connect(edit_button, &QPushButton::clicked, this, &WatchesPage::edit_selected);
    connect(toggle_button, &QPushButton::clicked, this, &WatchesPage::toggle_selected);
    connect(delete_button, &QPushButton::clicked, this, &WatchesPage::delete_selected);
    connect(mark_seen_button, &QPushButton::clicked, this, &WatchesPage::mark_seen);
    connect(add_prospects_button, &QPushButton::clicked, this, &WatchesPage::add_selected_prospect);
    connect(export_button, &QPushButton::clicked, this, &WatchesPage::export_results);
    // Covers a selection made by the user. refresh blocks this signal while it refills the table
    // and calls load_results itself.
    connect(watch_table, &QTableWidget::itemSelectionChanged, this, &WatchesPage::load_results);
    // The selection model comes with the view's model, so this line has to follow
    // configure_record_view. Giving the view another model later would leave the connection on the
    // old selection model.
    connect(result_table->selectionModel(), &QItemSelectionModel::selectionChanged, this, &WatchesPage::_update_actions);
    connect(result_table, &ResultTableView::hovered_row_changed, this, &WatchesPage::_set_hovered_result_row);
    connect(result_table, &QTableView::doubleClicked, this, [this] { open_selected_result(); });
    on_return(result_table, [this] { open_selected_result(); });

    // The reader starts with the first selection; its answers come back queued to this thread.
    reader_ = new WatchResultsLoader(repository.conn->path());
    // Qt does not move an object that has a parent, so the loader must have none. From here on its
    // slot runs on reader_thread_, and results_requested reaches it as a queued call.
    reader_->moveToThread(&reader_thread_);
    // Deletes the loader on its own thread as that thread ends, together with the connection it
    // opened there.
    connect(&reader_thread_, &QThread::finished, reader_, &QObject::deleteLater);
    connect(this, &WatchesPage::results_requested, reader_, &WatchResultsLoader::load);
    connect(reader_, &WatchResultsLoader::loaded, this, &WatchesPage::_show_results);
    reader_thread_.setObjectName(QStringLiteral("watch-results-reader"));

    // Comes last because refresh asks for results at once and needs the signals and the reader in
    // place. Otherwise the tables stay empty until refresh is called.
    if (first_load == FirstLoad::Now) refresh();
}

WatchesPage::~WatchesPage()
{
    // A running thread must never be destroyed: stop the run (nothing of it is saved) first.
    stop_work();
    if (!reader_thread_.isRunning()) {
        delete reader_;  // its thread never ran: nothing else holds it
        return;
    }
    // quit lets a read in progress come to its end and wait blocks until it has, so closing the
    // page can take as long as that read.
    reader_thread_.quit();
    reader_thread_.wait();
}

// The reference is to the model's own rows, which load_results empties and _show_results replaces;
// whoever needs them for longer must copy them.
const Rows& WatchesPage::results() const { return result_model->records(); }

QString WatchesPage::_watch_name(std::int64_t watch_id) const
{
    // Looks in the list last read, not in the database. A watch that is no longer there is called
    // by its number, such as "Veille 7".
    for (const auto& watch : watches) {
        if (watch.integer("id") == watch_id) return qtext(watch.text("name"));
    }
    return QStringLiteral("Veille %1").arg(watch_id);
}

std::optional<std::int64_t> WatchesPage::_unseen_count(std::int64_t watch_id) const
{
    // Finding no watch differs from finding a count of 0: run_counts leaves the count out for the
    // first and writes "0 non vue(s)" for the second. Callers refresh beforehand so that the count
    // takes in the run that has just ended.
    for (const auto& watch : watches) {
        if (watch.integer("id") == watch_id) return watch.integer("new_count");
    }
    return std::nullopt;
}

void WatchesPage::refresh(std::optional<std::int64_t> select_watch_id)
{
    // Taken before the table is refilled, as the same row may stand for another watch afterwards.
    const auto wanted = select_watch_id ? select_watch_id : selected_watch_id();
    Rows listed;
    // The list is read into a local first, so a failed read leaves the previous watches and their
    // table as they were.
    if (!attempt(this, QStringLiteral("Veilles"), [&] { listed = repository.list(); })) return;
    watches = std::move(listed);

    int wanted_row = -1;
    int active = 0;
    {
        // Refilling the table can change its selection, and each such change would ask the reader
        // for results. With the signals blocked, the single load_results call at the end does it
        // once.
        const QSignalBlocker blocker(watch_table);
        // Spans belong to row positions and not to watches: one left from a sliding watch would
        // hide the end date of a fixed watch now on that row.
        watch_table->clearSpans();
        watch_table->setRowCount(static_cast<int>(watches.size()));
        const QDate today = current_time().date();
        for (int r = 0; r < static_cast<int>(watches.size()); ++r) {
            const Row& watch = watches[static_cast<size_t>(r)];
            const std::int64_t id = watch.integer("id");
            const bool is_active = watch.get("active").truthy();
            if (is_active) ++active;
            if (wanted && id == *wanted) wanted_row = r;
            const std::string last_run = watch.text("last_run_at");
            const std::int64_t new_count = watch.integer("new_count");
            // The two blanks keep the indexes in line with the headers; set_period_cells fills
            // those columns.
            const QString cells[] = {
                qtext(watch.text("name")),
                is_active ? QStringLiteral("Active") : QStringLiteral("Suspendue"),
                QString(),
                QString(),
                _codes_summary(WatchRepository::_decode_values(watch.get("departments")), QStringLiteral("France")),
                naf_summary(WatchRepository::_decode_values(watch.get("naf_codes"))),
                last_run.empty() ? QStringLiteral("Jamais") : qtext(last_run),
                QString::number(watch.integer("result_count")),
                QString::number(new_count)};
            set_period_cells(watch_table, r, watch, today);
            for (int c = 0; c < static_cast<int>(WATCH_HEADERS.size()); ++c) {
                // Writing the blanks here would replace the period items that were set just above,
                // and the table would delete them.
                if (c == 2 || c == 3) continue;
                auto* item = new QTableWidgetItem(cells[c]);
                // The id is kept in the first cell, where selected_watch_id looks for it, since
                // row numbers change from one refresh to the next.
                if (c == 0) item->setData(Qt::UserRole, QVariant::fromValue<qint64>(id));
                // The codes and their note are often wider than the column: whole in the tool tip.
                if (c == 5) item->setToolTip(cells[c]);
                if (c == 8 && new_count != 0) {
                    QFont font = item->font();
                    font.setBold(true);
                    item->setFont(font);
                    item->setForeground(NEW_COUNT_COLOUR);
                }
                watch_table->setItem(r, c, item);
            }
        }
    }
    summary->setText(QStringLiteral("%1 veille(s) - %2 active(s)").arg(watches.size()).arg(active));
    empty_hint->setVisible(watches.empty());

    if (!watches.empty()) {
        const QSignalBlocker blocker(watch_table);
        // A wanted watch that is gone falls back to the first row. selectRow also makes the row
        // current, which is what selected_watch_id reads.
        watch_table->selectRow(wanted_row >= 0 ? wanted_row : 0);
    }
    // Called directly because the selection signal was blocked, and also when no watch is left, so
    // that the old results are cleared.
    load_results();
}

std::optional<std::int64_t> WatchesPage::selected_watch_id() const
{
    const int row = watch_table->currentRow();
    if (row < 0) return std::nullopt;
    const auto* item = watch_table->item(row, 0);
    if (!item) return std::nullopt;
    return item->data(Qt::UserRole).toLongLong();
}

std::optional<Row> WatchesPage::selected_result() const
{
    // Goes by the current row and not by the selection, so a double-click or Return opens one
    // company even when several are selected.
    const Row* record = result_model->record_at(result_table->currentIndex().row());
    if (!record) return std::nullopt;
    // A copy, because a run that ends while the caller has a dialog open replaces the model's
    // records.
    return *record;
}

Rows WatchesPage::selected_results() const
{
    QModelIndexList rows = result_table->selectionModel()->selectedRows();
    // Qt promises no order for selectedRows. Sorting gives the order on screen: rows 5 and 2,
    // clicked in that order, come out as 2 and 5.
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    Rows selected;
    selected.reserve(static_cast<size_t>(rows.size()));
    for (const auto& index : rows) {
        if (const Row* record = result_model->record_at(index.row())) selected.push_back(*record);
    }
    return selected;
}

void WatchesPage::load_results()
{
    const auto watch_id = selected_watch_id();
    // A newer request makes any answer still on its way stale.
    const quint64 request = ++results_request_;
    // Row numbers of the old list mean nothing in the next one, so the hover goes with the
    // records.
    _hovered_result_row = -1;
    // Emptied at once, so that the previous watch's companies cannot be exported under the name of
    // the new one while its results are being read.
    result_model->clear();
    // The request number has already gone up, so a late answer for an earlier watch is dropped in
    // this case too. results_loaded is sent although nothing was read, so that whoever waits for
    // it is not left waiting.
    if (!watch_id) {
        results_loading_ = false;
        results_title->setText(QStringLiteral("Resultats"));
        _update_actions();
        emit results_loaded();
        return;
    }
    results_loading_ = true;
    results_title->setText(QStringLiteral("Resultats - %1 (Chargement...)").arg(_watch_name(*watch_id)));
    _update_actions();
    // A request emitted before the new thread's event loop is running stays queued until it is, so
    // none is lost by emitting right after start.
    if (!reader_thread_.isRunning()) reader_thread_.start();
    emit results_requested(request, *watch_id);
}

void WatchesPage::_show_results(quint64 request, const std::shared_ptr<WatchResultsData>& data)
{
    // Selecting watch A and then B may make requests 4 and 5; when 4 is answered it is dropped
    // here, and the answer to 5 ends the loading state.
    if (request != results_request_) return;  // the selection has changed since
    results_loading_ = false;
    if (data->failure) {
        results_title->setText(QStringLiteral("Resultats"));
        // Said in French first; the database's own words follow for whoever helps.
        QString text = QStringLiteral("Les resultats de la veille n'ont pas pu etre lus.");
        // The failure crossed the threads as an exception pointer, and rethrowing it is the way to
        // reach its message. An exception of another type adds no detail to the text.
        try {
            std::rethrow_exception(data->failure);
        } catch (const std::exception& error) {
            text += QStringLiteral(" Detail : ") + QString::fromStdString(error.what());
        } catch (...) {
        }
        dialogs().critical(this, QStringLiteral("Veilles"), text);
    } else {
        // Counted before the rows are moved into the model, since data->rows cannot be relied on
        // afterwards.
        const auto count = data->rows.size();
        result_model->set_records(std::move(data->rows));
        results_title->setText(data->watch ? QStringLiteral("Resultats - %1 (%2)").arg(qtext(data->watch->text("name"))).arg(count)
                                           : QStringLiteral("Resultats"));
        if (count > 0) result_table->selectRow(0);
    }
    _update_actions();
    emit results_loaded();
}

void WatchesPage::_update_actions()
{
    // Works from the present state and not from what has just changed, so it can be called at any
    // moment and more than once.
    const bool running = run_.running();
    const bool watch_selected = selected_watch_id().has_value();
    // Editing, suspending and deleting wait for the end of a run, which may be working on the same
    // watch.
    for (auto* b : {run_button, edit_button, toggle_button, delete_button}) b->setEnabled(watch_selected && !running);
    const bool any_active = std::any_of(watches.begin(), watches.end(), [](const Row& w) { return w.get("active").truthy(); });
    run_all_button->setEnabled(any_active && !running);
    // Goes off after the first cancel and stays off while the worker winds down.
    cancel_button->setEnabled(running && !run_.cancelled());
    // Empty while results are being read, which turns off marking and exporting until the answer
    // is in.
    const Rows& rows = results();
    // New results come first in the list, so the first one tells whether any is new.
    mark_seen_button->setEnabled(!rows.empty() && rows.front().get("is_new").truthy());
    add_prospects_button->setEnabled(result_table->selectionModel()->hasSelection());
    export_button->setEnabled(!rows.empty());
}

void WatchesPage::_set_hovered_result_row(int row)
{
    // Moving to another cell of the same row reports the same number again, and there is nothing
    // to redraw.
    if (row == _hovered_result_row) return;
    const int previous = _hovered_result_row;
    // Set before the two redraws, because the background role compares with this field. Going from
    // row 3 to row 5 redraws those two rows: 3 loses the colour and 5 gains it.
    _hovered_result_row = row;
    _apply_result_row_background(previous);
    _apply_result_row_background(row);
}

void WatchesPage::_apply_result_row_background(int row)
{
    // The colour itself comes from the model's background role; this redraws the row.
    result_model->refresh_row(row);
}

// --- Runs ------------------------------------------------------------------------------

void WatchesPage::run_selected()
{
    const auto watch_id = selected_watch_id();
    // _start resets the fields that the slots of a run in progress are using, so a second run must
    // not get past this point.
    if (!watch_id || run_.running()) return;
    _start({*watch_id}, false);
}

void WatchesPage::run_all_active()
{
    if (run_.running()) return;
    // The ids are read from the database now and fixed for the whole series: a watch activated
    // while it runs is not added to it.
    std::vector<std::int64_t> ids;
    if (!attempt(this, QStringLiteral("Veilles"), [&] {
            for (const auto& watch : repository.list_active()) ids.push_back(watch.integer("id"));
        })) {
        return;
    }
    // The button follows the list last shown, while this one has just been read, so it can turn
    // out empty.
    if (ids.empty()) {
        status->setText(QStringLiteral("Aucune veille active."));
        return;
    }
    _start(std::move(ids), true);
}

void WatchesPage::_start(std::vector<std::int64_t> watch_ids, bool series)
{
    // The service is built before any field is reset, so a failure here leaves the page and its
    // status text as they were.
    std::shared_ptr<WatchService> service;
    if (!attempt(this, QStringLiteral("Veille impossible"), [&] {
            auto company_service = service_factory();
            // The run saves through the service's connection, as a search does.
            service = std::make_shared<WatchService>(company_service,
                                                     WatchRepository(company_service->company_repository.conn));
        })) {
        return;
    }
    // Nothing of the last run may stay in these fields: series_lines_ gathers a line per watch
    // with new companies, series_failures_ a line per failed watch, and series_done_ counts the
    // watches that finished.
    series_ = series;
    series_count_ = static_cast<int>(watch_ids.size());
    series_done_ = 0;
    series_lines_.clear();
    series_failures_.clear();
    series_stopped_ = false;
    running_watch_id_ = 0;
    running_prefix_.clear();
    status->setText(series ? QStringLiteral("Execution des veilles actives en cours...")
                           : QStringLiteral("Execution de la veille en cours..."));

    // prepare gives the monitor of this run, the same one through which cancel_run reaches the
    // worker. The page's slots are connected before start, so that the earliest signals are not
    // missed.
    auto* worker = new WatchRunWorker(std::move(service), std::move(watch_ids), run_.prepare());
    connect(worker, &WatchRunWorker::watch_started, this, &WatchesPage::on_run_started);
    connect(worker, &WatchRunWorker::progress, this, &WatchesPage::on_run_progress);
    connect(worker, &WatchRunWorker::finished, this, &WatchesPage::on_run_finished);
    connect(worker, &WatchRunWorker::failed, this, &WatchesPage::on_run_failed);
    connect(worker, &WatchRunWorker::cancelled, this, &WatchesPage::on_run_cancelled);
    connect(worker, &WatchRunWorker::done, this, &WatchesPage::on_run_done);
    run_.start(worker, &WatchRunWorker::run, &WatchRunWorker::done);
    _update_actions();
}

void WatchesPage::on_run_started(qint64 watch_id, int position, int count)
{
    // Remembered for on_run_failed, whose message does not say which watch it is about.
    running_watch_id_ = watch_id;
    if (!series_) return;
    running_prefix_ = QStringLiteral("Veille %1/%2 (%3) : ").arg(position).arg(count).arg(_watch_name(watch_id));
    // Leaves the notice written by cancel_run in place.
    if (run_.cancelled()) return;
    // A copy, because the line on the watch in progress is temporary and must not join the lines
    // of the finished ones.
    QStringList lines = series_lines_;
    lines << running_prefix_ + QStringLiteral("Execution de la veille en cours...");
    status->setText(lines.join(QLatin1Char('\n')));
}

void WatchesPage::on_run_progress(const SearchProgress& progress)
{
    // Progress signals are queued, so some can still arrive after a cancel; they would write over
    // "Annulation en cours...".
    if (!run_.running() || run_.cancelled()) return;
    if (!series_) {
        status->setText(search_progress_text(progress));
        return;
    }
    QStringList lines = series_lines_;
    lines << running_prefix_ + search_progress_text(progress);
    status->setText(lines.join(QLatin1Char('\n')));
}

void WatchesPage::on_run_finished(const WatchRunResult& result)
{
    if (!series_) {
        // Comes before the text, because _unseen_count reads the list that refresh brings in. It
        // also selects the watch that was run, so its results are the ones shown.
        refresh(result.watch_id);
        status->setText(QStringLiteral("Veille terminee : ") + run_counts(result, _unseen_count(result.watch_id)));
        emit changed();
        emit run_completed(result);
        return;
    }
    ++series_done_;
    // Called without an id in a series, so the user's selection stays where it is while other
    // watches run.
    refresh();
    // A watch without new companies adds no line and sends no run_completed, so a long series
    // reports just what is new.
    if (result.new_count > 0) {
        series_lines_ << _watch_name(result.watch_id) + QStringLiteral(" : ") + run_counts(result, _unseen_count(result.watch_id));
    }
    if (!run_.cancelled()) status->setText(series_lines_.join(QLatin1Char('\n')));
    emit changed();
    if (result.new_count > 0) emit run_completed(result);
}

void WatchesPage::_show_run_failure(const QString& message)
{
    const QString title = QStringLiteral("Veille impossible");
    // A problem with the key is dealt with on the settings page, so this box offers a way there,
    // and settings_requested goes out if the user takes it.
    if (key_problem(message)) {
        if (dialogs().critical_with_action(this, title, message, QStringLiteral("Ouvrir Parametres"))) emit settings_requested();
        return;
    }
    dialogs().critical(this, title, message);
}

void WatchesPage::on_run_failed(const QString& message)
{
    if (!series_) {
        status->clear();
        _show_run_failure(message);
        return;
    }
    if (key_problem(message)) {
        // The worker stops the series here; the box is shown once the series is over.
        series_stopped_ = true;
    }
    // Gathered and not shown at once: a box per failed watch would interrupt the user while the
    // series goes on. on_run_done shows them together.
    series_failures_ << _watch_name(running_watch_id_) + QStringLiteral(" : ") + message;
}

void WatchesPage::on_run_cancelled()
{
    if (!series_) {
        status->setText(QStringLiteral("Veille annulee : rien n'a ete enregistre."));
        return;
    }
    // No text yet, because on_run_done follows and has the counts to report.
    series_stopped_ = true;
}

void WatchesPage::on_run_done()
{
    // A single run has already had its closing text from on_run_finished, on_run_failed or
    // on_run_cancelled.
    if (!series_) return;
    QString head;
    // A cancel that comes too late changes nothing: when all 5 of 5 watches have finished, the
    // series is reported as complete.
    if (run_.cancelled() && series_done_ < series_count_) {
        head = QStringLiteral("Execution annulee : %1 veille(s) executee(s) sur %2.").arg(series_done_).arg(series_count_);
    } else if (series_stopped_) {
        // Reached without a cancel when a key problem made the worker leave its loop.
        head = QStringLiteral("Execution interrompue : %1 veille(s) executee(s) sur %2.").arg(series_done_).arg(series_count_);
    } else {
        // With five watches of which one failed for an ordinary reason, the line reads "Veilles
        // actives terminees : 4 veille(s) executee(s), 1 en echec.".
        head = QStringLiteral("Veilles actives terminees : %1 veille(s) executee(s)").arg(series_done_);
        if (!series_failures_.isEmpty()) head += QStringLiteral(", %1 en echec").arg(series_failures_.size());
        head += QLatin1Char('.');
    }
    QStringList lines{head};
    lines << series_lines_;
    status->setText(lines.join(QLatin1Char('\n')));
    if (series_failures_.isEmpty()) return;
    const QString title = QStringLiteral("Veille impossible");
    const QString text = series_failures_.join(QLatin1Char('\n'));
    // key_problem looks for its words anywhere in the text, so one such line among several
    // failures is enough to offer the settings page.
    if (key_problem(text)) {
        if (dialogs().critical_with_action(this, title, text, QStringLiteral("Ouvrir Parametres"))) emit settings_requested();
    } else {
        dialogs().critical(this, title, text);
    }
}

void WatchesPage::cancel_run()
{
    if (!run_.running()) return;
    // This just asks: the worker stops when it or its search next looks at the monitor, and the
    // slots then report the outcome.
    run_.cancel();
    cancel_button->setEnabled(false);
    QStringList lines = series_ ? series_lines_ : QStringList();
    lines << QStringLiteral("Annulation en cours...");
    status->setText(lines.join(QLatin1Char('\n')));
}

// --- Watch actions ---------------------------------------------------------------------

void WatchesPage::toggle_selected()
{
    const auto watch_id = selected_watch_id();
    if (!watch_id) return;
    attempt(this, QStringLiteral("Veilles"), [&] {
        // The state is read again and not taken from the table, so the switch starts from what the
        // database holds now. A watch that no longer exists is left alone.
        const auto watch = repository.get(*watch_id);
        if (!watch) return;
        repository.set_active(*watch_id, !watch->get("active").truthy());
        refresh(*watch_id);
        emit changed();
    });
}

void WatchesPage::edit_selected()
{
    const auto watch_id = selected_watch_id();
    if (!watch_id) return;
    std::optional<Row> watch;
    // Leaves in two cases: the read failed and its message has been shown, or the watch no longer
    // exists, which passes without a message.
    if (!attempt(this, QStringLiteral("Modifier la veille"), [&] { watch = repository.get(*watch_id); }) || !watch) return;
    WatchEditDialog dialog(*watch, this);
    if (run_modal(dialog) != QDialog::Accepted) return;
    // The text, the refresh and the signal share the action with the update, so none of them
    // happens when the update throws.
    attempt(this, QStringLiteral("Modifier la veille"), [&] {
        repository.update(*watch_id, dialog.values());
        status->setText(QStringLiteral("Veille modifiee."));
        refresh(*watch_id);
        emit changed();
    });
}

void WatchesPage::delete_selected()
{
    const auto watch_id = selected_watch_id();
    if (!watch_id) return;
    std::optional<Row> watch;
    if (!attempt(this, QStringLiteral("Supprimer la veille"), [&] { watch = repository.get(*watch_id); }) || !watch) return;
    const QString text = QStringLiteral("Supprimer la veille '%1' et son historique de detection ?").arg(qtext(watch->text("name")));
    if (!dialogs().question(this, QStringLiteral("Supprimer la veille"), text)) return;
    attempt(this, QStringLiteral("Supprimer la veille"), [&] {
        repository.delete_watch(*watch_id);
        status->setText(QStringLiteral("Veille supprimee."));
        // Called without an id, this looks for the current row's watch, the one just deleted; not
        // finding it, it selects the first watch.
        refresh();
        emit changed();
    });
}

// --- Result actions --------------------------------------------------------------------

void WatchesPage::mark_seen()
{
    const auto watch_id = selected_watch_id();
    if (!watch_id) return;
    // Shared by both ways of writing below. It holds the id and not the selection, which may have
    // moved to another watch by the time a queued write is done.
    auto after = [this, id = *watch_id] {
        status->setText(QStringLiteral("Les nouveautes ont ete marquees comme vues."));
        refresh(id);
        emit changed();
    };
    // With a store writer the change is queued and made through the connection the writer passes
    // in, so the text says "en attente" until the second lambda reports back. Without one, the
    // page writes at once through its own repository.
    if (StoreWriter* writer = store_writer()) {
        status->setText(QStringLiteral("Marquage des nouveautes en attente..."));
        writer->submit(
            this, [id = *watch_id](const std::shared_ptr<Connection>& conn) { WatchRepository(conn).mark_results_seen(id); },
            [this, after](std::exception_ptr failure) {
                if (!failure) return after();
                status->clear();
                // Rethrown inside attempt just to show the failure in the same box as the others.
                attempt(this, QStringLiteral("Veilles"), [&] { std::rethrow_exception(failure); });
            });
        return;
    }
    attempt(this, QStringLiteral("Veilles"), [&] {
        repository.mark_results_seen(*watch_id);
        after();
    });
}

void WatchesPage::open_selected_result()
{
    const auto result = selected_result();
    if (!result) return;
    CompanyDialog::open_modal(*result, prospect_repository, this);
}

void WatchesPage::add_selected_prospect()
{
    const Rows selected = selected_results();
    if (selected.empty()) {
        dialogs().information(this, QStringLiteral("Prospects"), QStringLiteral("Selectionnez une ou plusieurs entreprises."));
        return;
    }
    // The ids are copied out now, because the table may hold other rows by the time a queued write
    // runs.
    std::vector<std::int64_t> ids;
    for (const auto& row : selected) ids.push_back(row.integer("id"));
    // The counters are shared because a queued write outlives this method, and locals captured by
    // reference would be gone. They also keep what was done before a failure: a database error on
    // the fourth company leaves 3 here.
    auto added = std::make_shared<size_t>(0);
    auto refused = std::make_shared<size_t>(0);
    // The repository is a parameter, so the writer can pass one on its own connection and the
    // direct way the page's. A database error is not caught here and ends the loop.
    auto add_all = [ids, added, refused](ProspectRepository& repo) {
        for (auto id : ids) {
            // A unit in partial diffusion is left out; the others are still added.
            try {
                repo.add(id);
                ++*added;
            } catch (const MaskedUnitRefused&) {
                ++*refused;
            }
        }
    };
    // Each addition is whole on its own: those made before a failure stay, and say so.
    auto after = [this, added, refused](bool ok) {
        // After a failure with nothing added there is no count to announce. A write that succeeded
        // but found every company refused still says 0, followed by the warning below.
        if (*added > 0 || ok) {
            status->setText(QStringLiteral("%1 entreprise(s) ajoutee(s) aux prospects.").arg(*added));
            emit changed();
        }
        if (*refused > 0)
            dialogs().warning(this, QStringLiteral("Prospects"),
                              QStringLiteral("%1 entreprise(s) non diffusible(s) non ajoutee(s) aux prospects : %2.")
                                  .arg(*refused)
                                  .arg(QString::fromUtf8(MaskedUnitRefused::REASON)));
    };
    if (StoreWriter* writer = store_writer()) {
        status->setText(QStringLiteral("Ajout de %1 entreprise(s) aux prospects en attente...").arg(ids.size()));
        writer->submit(
            this, [add_all](const std::shared_ptr<Connection>& conn) {
                ProspectRepository own(conn);
                add_all(own);
            },
            [this, after](std::exception_ptr failure) {
                // Takes the waiting text away; after writes a new one unless the write failed with
                // nothing added.
                status->clear();
                const bool ok = !failure || attempt(this, QStringLiteral("Prospects"), [&] { std::rethrow_exception(failure); });
                after(ok);
            });
        return;
    }
    after(attempt(this, QStringLiteral("Prospects"), [&] { add_all(prospect_repository); }));
}

void WatchesPage::export_results()
{
    const auto watch_id = selected_watch_id();
    const Rows& rows = results();
    if (!watch_id || rows.empty()) return;
    // Watch 7 exported on 2 January 2027 gives "veille_7_2027-01-02.xlsx", so two exports of one
    // watch on the same day ask for the same name.
    const std::string name = "veille_" + std::to_string(*watch_id) + "_" + iso_date(current_time().date()) + ".xlsx";
    std::filesystem::path written;
    // Handled here and not through attempt, because the message gets its own opening words and
    // goes through failure_text.
    try {
        written = export_companies(rows, settings::EXPORT_DIR() / name);
    } catch (const std::exception& error) {
        dialogs().critical(this, QStringLiteral("Export"), QStringLiteral("Impossible d'exporter : ") + failure_text(error));
        return;
    }
    // Shows the path that the export returned and not the one asked for.
    dialogs().information(this, QStringLiteral("Export"), QStringLiteral("Fichier cree : ") + qtext(path_utf8(written)));
}

}  // namespace orsanel
