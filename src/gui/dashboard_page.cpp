/*
 * Shows the dashboard from one snapshot per refresh: figures, a chart, tables, a list and the
 * prospects' alerts. refresh() sends a queued request to a loader on its own thread, which gathers
 * a DashboardData and signals it back, and show_data() puts it on screen in the GUI thread. The
 * flags loading_, again_ and request_taken_ let one read run at a time and fold requests made
 * meanwhile into one further read. Marking alerts as seen goes the other way: it writes the ids on
 * screen, then asks for a refresh.
 */
#include "gui/dashboard_page.h"

#include <exception>
#include <vector>

#include <QColor>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "database/repositories/alert_repository.h"
#include "gui/daily_chart.h"
#include "gui/page_helpers.h"
#include "gui/settings/settings_page.h"
#include "gui/store_writer.h"
#include "gui/ui_seams.h"
#include "utils/clock.h"

namespace orsanel {

namespace {

// `key` is matched against the column names of the counts row, so it must equal the name the query
// gives; `caption` is the text shown and read aloud.
struct Card {
    const char* key;
    const char* caption;
};

// The order here is the order on screen, four to a row. The constructor's loop runs to 8, so its
// bound and this list must change together.
constexpr Card CARDS[] = {
    {"today", "Decouvertes aujourd'hui"}, {"week", "Importees cette semaine"},
    {"watch_matches", "Veilles actives"}, {"watch_new", "Nouveautes des veilles"},
    {"prospects", "Prospects"},           {"reminders", "Relances dues"},
    {"clients", "Clients"},               {"conversion", "Conversion en prospects"},
};

// Used for the query and for the chart's left edge, so both cover the same window. The tab title
// spells out its 14 separately.
constexpr int CHART_DAYS = 14;
constexpr const char* CAPTION_PROPERTY = "caption";

// A screen reader reads the caption and the figure together.
void set_figure(QLabel* value, const QString& text)
{
    // The accessible name is rebuilt with each new text, for example "Prospects : 12"; setting the
    // text alone would leave a screen reader with the old figure.
    value->setText(text);
    value->setAccessibleName(value->property(CAPTION_PROPERTY).toString() + QStringLiteral(" : ") + text);
}

}  // namespace

// Gathers the whole snapshot over the repository's connection. A failure part way leaves the later
// fields empty and sets `error`, so a caller must test `error` before it trusts the rows.
DashboardData DashboardLoader::read(CompanyRepository& repository)
{
    DashboardData data;
    // Set before the reads, so the date is valid even when they fail; the chart counts its window
    // from it.
    data.today = current_time().date();
    try {
        data.counts = repository.dashboard_counts();
        data.daily = repository.daily_creation_counts(CHART_DAYS);
        data.departments = repository.top_departments();
        data.activities = repository.top_activities();
        data.pipeline = repository.prospect_status_counts();
        // Besides filling the list, an empty result here is how show_data() recognises a store
        // without companies.
        data.latest = repository.list_companies(20);
        data.alerts = AlertRepository(repository.conn).list();
    } catch (const std::exception& error) {
        // The failure travels as data instead of leaving the slot, so `loaded` is still emitted
        // and the page can clear loading_.
        data.error = QString::fromStdString(error.what());
    }
    return data;
}

void DashboardLoader::load()
{
    // Raised before the first query. A refresh asked from here on may concern data this read has
    // already passed, so it must lead to another read; raising the flag afterwards would lose that
    // change.
    taken_->store(true);
    // The queued signal copies a shared pointer, not the rows, from the loader's thread to the GUI
    // thread.
    emit loaded(std::make_shared<DashboardData>(read(repository_)));
}

// The parameter is moved from in the initialiser list, so the body must use the member
// company_repository, not company_repository_.
DashboardPage::DashboardPage(CompanyRepository company_repository_, QWidget* parent, bool load_now)
    : QWidget(parent), company_repository(std::move(company_repository_))
{
    // A queued signal can carry a type only once Qt knows it, so this comes before the loader is
    // connected and the first request is sent.
    qRegisterMetaType<std::shared_ptr<DashboardData>>();
    qRegisterMetaType<Row>();
    setObjectName(QStringLiteral("dashboardPage"));

    auto* layout = new QVBoxLayout(this);
    auto* title_row = new QHBoxLayout;
    title_row->addWidget(page_title(QStringLiteral("Tableau de bord")));
    title_row->addStretch(1);
    search_now = new QPushButton(QStringLiteral("Rechercher maintenant"));
    search_now->setObjectName(QStringLiteral("searchNowButton"));
    title_row->addWidget(search_now);
    layout->addLayout(title_row);

    error_label_ = plain_label();
    error_label_->setObjectName(QStringLiteral("dashboardError"));
    error_label_->setStyleSheet(QStringLiteral("color: #b91c1c"));
    error_label_->setWordWrap(true);
    error_label_->hide();
    layout->addWidget(error_label_);

    // Where the figures will show, a first start says what to do next.
    hint_box = new QWidget;
    hint_box->setObjectName(QStringLiteral("dashboardHint"));
    auto* hint_layout = new QHBoxLayout(hint_box);
    hint_layout->setContentsMargins(0, 0, 0, 0);
    hint = new QLabel;
    hint->setObjectName(QStringLiteral("dashboardHintText"));
    hint->setWordWrap(true);
    hint_settings_button = new QPushButton(QStringLiteral("Ouvrir Parametres"));
    hint_settings_button->setObjectName(QStringLiteral("hintSettingsButton"));
    hint_portal_button = new QPushButton(QStringLiteral("Portail API INSEE"));
    hint_portal_button->setObjectName(QStringLiteral("hintPortalButton"));
    hint_layout->addWidget(hint, 1);
    hint_layout->addWidget(hint_settings_button);
    hint_layout->addWidget(hint_portal_button);
    // Stays hidden until the first result tells whether there is anything to hint at.
    hint_box->hide();
    layout->addWidget(hint_box);
    connect(hint_settings_button, &QPushButton::clicked, this, &DashboardPage::settings_requested);
    connect(hint_portal_button, &QPushButton::clicked, this,
            [] { url_opener().open(QUrl(QString::fromLatin1(SettingsPage::SIRENE_API_PAGE_URL))); });

    auto* grid = new QGridLayout;
    grid->setSpacing(12);
    // The index gives the cell: card 5, "reminders", goes to row 5 / 4 = 1 and column 5 % 4 = 1.
    for (int i = 0; i < 8; ++i) {
        auto* card = new QWidget;
        card->setObjectName(QStringLiteral("metricCard"));
        card->setAttribute(Qt::WA_StyledBackground, true);
        auto* card_layout = new QVBoxLayout(card);
        auto* value = new QLabel(QStringLiteral("0"));
        value->setObjectName(QStringLiteral("metricValue"));
        auto* caption = new QLabel(QString::fromUtf8(CARDS[i].caption));
        caption->setStyleSheet(QStringLiteral("background: transparent"));
        value->setStyleSheet(QStringLiteral("background: transparent"));
        // Must come before set_figure(), which reads this property; otherwise the accessible name
        // would begin with an empty caption.
        value->setProperty(CAPTION_PROPERTY, caption->text());
        caption->setBuddy(value);
        set_figure(value, value->text());
        card_layout->addWidget(value);
        card_layout->addWidget(caption);
        grid->addWidget(card, i / 4, i % 4);
        // Keeps the value label under its column name, so show_data() can find it without knowing
        // the grid.
        cards[CARDS[i].key] = value;
    }
    layout->addLayout(grid);

    auto* tabs = new QTabWidget;
    tabs->setObjectName(QStringLiteral("dashboardTabs"));
    auto* daily_tab = new QWidget;
    auto* daily_layout = new QVBoxLayout(daily_tab);
    chart = new DailyChart;
    daily = _table({QStringLiteral("Date de creation"), QStringLiteral("Entreprises")});
    daily->setObjectName(QStringLiteral("dailyTable"));
    daily->setAccessibleName(QStringLiteral("Tableau des creations par jour"));
    // The stretch factors share the spare height three to two between the chart and its table.
    daily_layout->addWidget(chart, 3);
    daily_layout->addWidget(daily, 2);
    tabs->addTab(daily_tab, QStringLiteral("Creations - 14 jours"));
    departments = _table({QStringLiteral("Departement"), QStringLiteral("Entreprises")});
    departments->setObjectName(QStringLiteral("departmentsTable"));
    departments->setAccessibleName(QStringLiteral("Entreprises par departement"));
    tabs->addTab(departments, QStringLiteral("Departements"));
    activities = _table({QStringLiteral("Code APE"), QStringLiteral("Activite"), QStringLiteral("Entreprises")});
    activities->setObjectName(QStringLiteral("activitiesTable"));
    activities->setAccessibleName(QStringLiteral("Entreprises par activite APE"));
    tabs->addTab(activities, QStringLiteral("Activites APE"));
    pipeline = _table({QStringLiteral("Statut commercial"), QStringLiteral("Prospects")});
    pipeline->setObjectName(QStringLiteral("pipelineTable"));
    pipeline->setAccessibleName(QStringLiteral("Prospects par statut commercial"));
    tabs->addTab(pipeline, QStringLiteral("Pipeline"));
    latest = new QListWidget;
    latest->setObjectName(QStringLiteral("latestList"));
    latest->setAccessibleName(QStringLiteral("Dernieres entreprises"));
    tabs->addTab(latest, QStringLiteral("Dernieres entreprises"));

    auto* alerts_tab = new QWidget;
    alerts_tab->setObjectName(QStringLiteral("alertsTab"));
    auto* alerts_layout = new QVBoxLayout(alerts_tab);
    auto* alerts_row = new QHBoxLayout;
    auto* alerts_hint = new QLabel(QStringLiteral("Ce qui a change chez vos prospects : double-clic ou Entree ouvre la fiche."));
    alerts_hint->setWordWrap(true);
    alerts_row->addWidget(alerts_hint, 1);
    mark_alerts_seen = new QPushButton(QStringLiteral("Marquer comme vues"));
    mark_alerts_seen->setObjectName(QStringLiteral("markAlertsSeenButton"));
    mark_alerts_seen->setAutoDefault(false);
    // Nothing to mark until show_alerts() finds a new alert.
    mark_alerts_seen->setEnabled(false);
    alerts_row->addWidget(mark_alerts_seen);
    alerts_layout->addLayout(alerts_row);
    alerts = new QTableWidget(0, 4);
    alerts->setObjectName(QStringLiteral("alertsTable"));
    alerts->setAccessibleName(QStringLiteral("Alertes prospects"));
    alerts->setHorizontalHeaderLabels(
        {QStringLiteral("Date"), QStringLiteral("Entreprise"), QStringLiteral("Alerte"), QStringLiteral("Detail")});
    // The user can resize the columns, while the last one, the detail, takes whatever width is
    // left.
    alerts->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    alerts->horizontalHeader()->setStretchLastSection(true);
    alerts->setColumnWidth(0, 100);
    alerts->setColumnWidth(1, 240);
    alerts->setColumnWidth(2, 170);
    alerts->setEditTriggers(QAbstractItemView::NoEditTriggers);
    alerts->setSelectionBehavior(QAbstractItemView::SelectRows);
    alerts->setSelectionMode(QAbstractItemView::SingleSelection);
    alerts->verticalHeader()->setVisible(false);
    // One line per alert; the whole detail is in the row's tooltip.
    alerts->setWordWrap(false);
    alerts_layout->addWidget(alerts, 1);
    tabs->addTab(alerts_tab, QStringLiteral("Alertes"));
    layout->addWidget(tabs, 1);

    // `activated` is a double click, or Return / Enter on the current row.
    connect(alerts, &QAbstractItemView::activated, this, [this](const QModelIndex& index) {
        // Whichever cell was activated, the position is read from column 0, the one cell of the
        // row that holds it.
        const QTableWidgetItem* first = alerts->item(index.row(), 0);
        if (!first) return;
        const int position = first->data(Qt::UserRole).toInt();
        // The bounds test keeps a position that no longer fits alert_rows from indexing outside
        // it.
        if (position >= 0 && position < static_cast<int>(alert_rows.size()))
            emit company_requested(alert_rows[static_cast<size_t>(position)]);
    });
    connect(mark_alerts_seen, &QPushButton::clicked, this, &DashboardPage::mark_alerts_as_seen);

    // The loader reads over a connection of its own on its own thread.
    auto reader = Connection::open(company_repository.conn->path(), Connection::OpenMode::ReadWrite);
    // Created without a parent, because Qt refuses to move an object that has one to another
    // thread. The flag is shared with the page: the loader raises it, refresh() lowers it.
    loader_ = new DashboardLoader(CompanyRepository(reader), request_taken_);
    loader_->moveToThread(&loader_thread_);
    // Deletes the loader as its thread ends. This covers a thread that has run; the destructor
    // handles the other case.
    connect(&loader_thread_, &QThread::finished, loader_, &QObject::deleteLater);
    // The two objects live in different threads, so both connections are queued: load() runs in
    // the loader's thread and show_data() in the GUI thread, where widgets may be touched. A
    // request sent before the thread starts waits in its queue.
    connect(this, &DashboardPage::load_requested, loader_, &DashboardLoader::load);
    connect(loader_, &DashboardLoader::loaded, this, &DashboardPage::show_data);
    loader_thread_.setObjectName(QStringLiteral("dashboard-loader"));
    if (load_now) start_loading();

    // Asked now, read once the loader runs.
    refresh();
}

// A missing key comes before an empty store: with both, the text speaks of the key, since a search
// needs it first. With neither, the box is hidden and its old text stays unseen.
void DashboardPage::_show_hint(bool store_empty)
{
    // Without a probe the key counts as present; the first test also keeps an empty std::function
    // from being called, which would throw.
    const bool no_key = key_probe_ && !key_probe_();
    if (no_key) {
        hint->setText(QStringLiteral(
            "Aucune cle API INSEE n'est encore enregistree : saisissez-la dans Parametres (Ctrl+6) pour lancer vos "
            "recherches. Pas encore de cle ? Elle se cree gratuitement sur le portail API de l'INSEE."));
    } else if (store_empty) {
        hint->setText(QStringLiteral("Aucune recherche encore : lancez une recherche (Rechercher maintenant, ou Ctrl+2) ; "
                                     "les entreprises trouvees s'afficheront ici."));
    }
    // Both buttons help with getting or entering a key, so the empty-store hint shows without
    // them.
    hint_settings_button->setVisible(no_key);
    hint_portal_button->setVisible(no_key);
    hint_box->setVisible(no_key || store_empty);
}

// Can be called again without effect while the thread runs. Starting it delivers the request the
// constructor has already queued.
void DashboardPage::start_loading()
{
    if (!loader_thread_.isRunning()) loader_thread_.start();
}

// The thread has to be stopped before the member loader_thread_ is destroyed, since Qt aborts the
// program when a running QThread is destroyed.
DashboardPage::~DashboardPage()
{
    if (!loader_thread_.isRunning()) {
        // `finished` will not be emitted for a thread that was not started, so the deleteLater
        // connection cannot free the loader.
        delete loader_;  // its thread never ran: nothing else holds it
        return;
    }
    // quit() takes effect once the current slot returns, so closing the page during a read waits
    // for that read to end.
    loader_thread_.quit();
    loader_thread_.wait();
}

// The table is returned without a parent; the caller has to put it in a layout or a tab, which
// then owns it.
QTableWidget* DashboardPage::_table(const QStringList& headers)
{
    auto* table = new QTableWidget(0, static_cast<int>(headers.size()));
    table->setHorizontalHeaderLabels(headers);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    return table;
}

// `keys` names one column per header, in header order: with {"code", "label", "count"}, column 1
// shows "label". Missing headers are not added here.
void DashboardPage::_fill(QTableWidget* table, const Rows& rows, const std::vector<std::string>& keys)
{
    // Comes first because setItem() ignores a cell outside the table. It also drops rows left from
    // a longer result, and zero rows empty the table.
    table->setRowCount(static_cast<int>(rows.size()));
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        for (int c = 0; c < static_cast<int>(keys.size()); ++c) {
            table->setItem(r, c, new QTableWidgetItem(display_text(rows[static_cast<size_t>(r)].get(keys[static_cast<size_t>(c)]))));
        }
    }
}

// Requests are merged, not queued one by one: three calls during a running read set again_ three
// times and cause one further read.
void DashboardPage::refresh()
{
    if (loading_) {
        // A read not yet begun reads the newest state anyway (at start, it waits for its thread).
        if (request_taken_->load()) again_ = true;
        return;
    }
    loading_ = true;
    // Lowered before the request is sent. The other way round, the loader could raise the flag
    // first and have it wiped, and a later change would then be taken as covered by this read.
    request_taken_->store(false);
    emit load_requested();
}

// Receives each finished read, failed or not, in the GUI thread. A superseded result is dropped
// without `refreshed`, which follows once the newer one has been handled.
void DashboardPage::show_data(const std::shared_ptr<DashboardData>& data)
{
    // Must precede the refresh() below, which would otherwise see a read still running and send
    // nothing.
    loading_ = false;
    // Counts failed and superseded reads too, not just those shown.
    ++reads;
    if (again_) {
        // The store changed while this read ran: read again, and show only the newest state.
        again_ = false;
        refresh();
        return;
    }
    // After a failure the list is empty for another reason, so the store is not reported as empty.
    _show_hint(data->error.isEmpty() && data->latest.empty());
    // A successful read also clears an error left by an earlier read or by a failed marking of
    // alerts.
    error_label_->setVisible(!data->error.isEmpty());
    if (!data->error.isEmpty()) {
        error_label_->setText(QStringLiteral("Tableau de bord indisponible : ") + data->error);
        emit refreshed();
        // The figures and tables keep their previous content, and `refreshed` still tells
        // listeners that this read is over.
        return;
    }
    // A column without a card is skipped, and a card without a column keeps its figure.
    for (const auto& key : data->counts.columns()) {
        auto it = cards.find(key);
        if (it != cards.end()) set_figure(it->second, QString::fromStdString(data->counts.text(key)));
    }
    _fill(daily, data->daily, {"label", "count"});
    _fill(departments, data->departments, {"label", "count"});
    _fill(activities, data->activities, {"code", "label", "count"});
    _fill(pipeline, data->pipeline, {"label", "count"});

    std::vector<std::pair<QDate, int>> counts;
    // The right edge starts at today and moves out to the latest date found. With today at 20
    // March and a row dated 22 March, the chart runs from 6 to 22 March.
    QDate last = data->today;
    for (const auto& row : data->daily) {
        QDate day = QDate::fromString(QString::fromStdString(row.text("label")), Qt::ISODate);
        // A label that is not an ISO date has no place on the chart; its row still shows in the
        // table.
        if (!day.isValid()) continue;
        counts.emplace_back(day, static_cast<int>(row.integer("count")));
        if (day > last) last = day;
    }
    chart->set_counts(data->today.addDays(-CHART_DAYS), last, counts);

    latest->clear();
    for (const auto& row : data->latest) {
        QString name = QString::fromStdString(row.text("legal_name"));
        // A company without a legal name is listed under its siret, so the line still identifies
        // it.
        if (name.isEmpty()) name = QString::fromStdString(row.text("siret"));
        latest->addItem(QString::fromStdString(row.text("creation_date")) + QStringLiteral(" - ") + name +
                        QStringLiteral(" (") + QString::fromStdString(row.text("city")) + QStringLiteral(")"));
    }
    show_alerts(data->alerts);
    emit refreshed();
}

// Rebuilds the table and alert_rows together, since each row's first cell stores an index into
// alert_rows. Changing one without the other would open the wrong company.
void DashboardPage::show_alerts(const Rows& rows)
{
    alert_rows = rows;
    alerts->setRowCount(static_cast<int>(rows.size()));
    bool any_new = false;
    QFont bold = alerts->font();
    bold.setBold(true);
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        const Row& row = rows[static_cast<size_t>(r)];
        QString name = QString::fromStdString(row.text("legal_name"));
        if (name.isEmpty()) name = QString::fromStdString(row.text("siret"));
        const bool fresh = row.get("is_new").truthy();
        any_new = any_new || fresh;
        const QString texts[] = {QString::fromStdString(row.text("occurred_on")), name,
                                 QString::fromStdString(row.text("kind")), QString::fromStdString(row.text("detail"))};
        for (int c = 0; c < 4; ++c) {
            auto* item = new QTableWidgetItem(texts[c]);
            if (fresh) {
                item->setFont(bold);
                item->setBackground(QColor(QStringLiteral("#fef3c7")));
            }
            // The tooltip says in words what bold and colour show, and gives the detail that a
            // narrow column cuts off.
            item->setToolTip(plain_tooltip(fresh ? QStringLiteral("Nouvelle alerte : ") + texts[3] : texts[3]));
            if (c == 0) item->setData(Qt::UserRole, r);
            alerts->setItem(r, c, item);
        }
    }
    // Follows the rows just shown, so the button goes grey once a refresh brings back no new
    // alert.
    mark_alerts_seen->setEnabled(any_new);
}

// Collects the ids of the new alerts, writes them through the window's writer or directly, and
// passes either outcome to `done`. With nothing new it returns without a write.
void DashboardPage::mark_alerts_as_seen()
{
    // The alerts on screen only: one raised meanwhile by the daily task stays new.
    std::vector<std::int64_t> shown;
    for (const auto& row : alert_rows)
        if (row.integer("is_new")) shown.push_back(row.integer("alert_id"));
    if (shown.empty()) return;
    // Disabled at once so that a second click cannot send the same ids again; a failure enables
    // it, and after a success the next show_alerts() decides.
    mark_alerts_seen->setEnabled(false);
    // A null pointer means success. An exception has to be rethrown here to reach its message,
    // because it may have been caught in another thread.
    auto done = [this](std::exception_ptr failure) {
        if (failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& error) {
                error_label_->setText(QStringLiteral("Alertes non marquees : ") + QString::fromStdString(error.what()));
                error_label_->show();
            }
            mark_alerts_seen->setEnabled(true);
            return;
        }
        refresh();
        emit alerts_seen();
    };
    // Holds its own copy of the ids, as it may run after this method has returned, and takes the
    // connection as an argument so that the same code serves the writer and the page.
    auto write = [shown](const std::shared_ptr<Connection>& conn) { AlertRepository(conn).mark_seen(shown); };
    // The user's writes wait on the window's writer, never on the GUI thread.
    if (StoreWriter* writer = store_writer()) return writer->submit(this, write, done);
    // Without a writer the write runs here, over the page's own connection, and `done` is called
    // before this method returns.
    try {
        write(company_repository.conn);
    } catch (...) {
        return done(std::current_exception());
    }
    done(nullptr);
}

}  // namespace orsanel
