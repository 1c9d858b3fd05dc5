/*
 * Builds the dashboard and keeps it current from a background reader. refresh() emits a request
 * that is queued to the loader's thread; the result comes back queued to the GUI thread, where
 * show_data() fills the widgets. The loading flags are touched on the GUI thread alone, so only
 * the atomic "request taken" flag is shared between the two threads. At most one request is
 * outstanding, and refreshes asked for during a read collapse into one further read.
 */
#include "gui/dashboard/dashboard_page.h"

#include <utility>

#include <QHBoxLayout>
#include <QHeaderView>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "gui/dashboard/daily_chart.h"
#include "gui/dashboard/figure_cards.h"
#include "gui/common/page_helpers.h"
#include "gui/settings/settings_page.h"
#include "gui/common/ui_seams.h"

namespace orsanel {

namespace {

// A small read-only table of counts, its columns sharing the width.
QTableWidget* counts_table(const QStringList& headers, const char* name, const char* accessible_name)
{
    auto* table = new QTableWidget(0, static_cast<int>(headers.size()));
    table->setHorizontalHeaderLabels(headers);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setObjectName(QString::fromLatin1(name));
    table->setAccessibleName(QString::fromLatin1(accessible_name));
    return table;
}

// The order of `keys` is the order of the columns, so it must match the headers the table was
// created with. Setting the row count first drops rows left over from a longer list.
void fill(QTableWidget* table, const Rows& rows, const std::vector<std::string>& keys)
{
    table->setRowCount(static_cast<int>(rows.size()));
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        for (int c = 0; c < static_cast<int>(keys.size()); ++c) {
            table->setItem(r, c, new QTableWidgetItem(display_text(rows[static_cast<size_t>(r)].get(keys[static_cast<size_t>(c)]))));
        }
    }
}

}  // namespace

DashboardPage::DashboardPage(CompanyRepository company_repository, QWidget* parent, bool load_now)
    : QWidget(parent), company_repository_(std::move(company_repository))
{
    // Queued signals between the two threads carry this pointer, which requires its type to be
    // known to Qt's meta-object system.
    qRegisterMetaType<std::shared_ptr<DashboardData>>();
    qRegisterMetaType<Row>();
    setObjectName(QStringLiteral("dashboardPage"));

    auto* layout = new QVBoxLayout(this);
    auto* title_row = new QHBoxLayout;
    title_row->addWidget(page_title(QStringLiteral("Tableau de bord")));
    title_row->addStretch(1);
    auto* search_now = new QPushButton(QStringLiteral("Rechercher maintenant"));
    search_now->setObjectName(QStringLiteral("searchNowButton"));
    title_row->addWidget(search_now);
    layout->addLayout(title_row);
    connect(search_now, &QPushButton::clicked, this, &DashboardPage::search_requested);

    error_label_ = plain_label();
    error_label_->setObjectName(QStringLiteral("dashboardError"));
    error_label_->setStyleSheet(QStringLiteral("color: #b91c1c"));
    error_label_->setWordWrap(true);
    error_label_->hide();
    layout->addWidget(error_label_);
    layout->addWidget(_hint_box());

    figures_ = new FigureCards;
    layout->addWidget(figures_);

    auto* tabs = new QTabWidget;
    tabs->setObjectName(QStringLiteral("dashboardTabs"));
    tabs->addTab(_daily_tab(), QStringLiteral("Creations - 14 jours"));
    departments_ = counts_table({QStringLiteral("Departement"), QStringLiteral("Entreprises")}, "departmentsTable",
                                "Entreprises par departement");
    tabs->addTab(departments_, QStringLiteral("Departements"));
    activities_ = counts_table({QStringLiteral("Code APE"), QStringLiteral("Activite"), QStringLiteral("Entreprises")},
                               "activitiesTable", "Entreprises par activite APE");
    tabs->addTab(activities_, QStringLiteral("Activites APE"));
    pipeline_ = counts_table({QStringLiteral("Statut commercial"), QStringLiteral("Prospects")}, "pipelineTable",
                             "Prospects par statut commercial");
    tabs->addTab(pipeline_, QStringLiteral("Pipeline"));
    latest_ = new QListWidget;
    latest_->setObjectName(QStringLiteral("latestList"));
    latest_->setAccessibleName(QStringLiteral("Dernieres entreprises"));
    tabs->addTab(latest_, QStringLiteral("Dernieres entreprises"));
    alerts_tab_ = new AlertsTab(company_repository_.conn);
    tabs->addTab(alerts_tab_, QStringLiteral("Alertes"));
    layout->addWidget(tabs, 1);

    connect(alerts_tab_, &AlertsTab::company_requested, this, &DashboardPage::company_requested);
    // The tab keeps its old highlights after marking; the new read is what clears them.
    // alerts_seen() passes the change on to the rest of the window.
    connect(alerts_tab_, &AlertsTab::marked, this, [this] {
        refresh();
        emit alerts_seen();
    });
    connect(alerts_tab_, &AlertsTab::mark_failed, this, [this](const QString& message) {
        // The message stays until the next read that is shown, since show_data() sets or hides
        // this same label.
        error_label_->setText(QStringLiteral("Alertes non marquees : ") + message);
        error_label_->show();
    });

    // The loader reads over a connection of its own on its own thread.
    auto reader = Connection::open(company_repository_.conn->address(), Connection::OpenMode::ReadWrite);
    // Created without a parent, because Qt does not move an object that has one to another thread.
    // Its lifetime is therefore handled by the deleteLater connection below, or by the destructor
    // when the thread never ran.
    loader_ = new DashboardLoader(CompanyRepository(reader), request_taken_);
    loader_->moveToThread(&loader_thread_);
    connect(&loader_thread_, &QThread::finished, loader_, &QObject::deleteLater);
    // The loader lives on the other thread, so this call is queued there. A request emitted before
    // the thread starts waits in its event queue and is served once the thread runs.
    connect(this, &DashboardPage::load_requested, loader_, &DashboardLoader::load);
    connect(loader_, &DashboardLoader::loaded, this, &DashboardPage::show_data);
    loader_thread_.setObjectName(QStringLiteral("dashboard-loader"));
    if (load_now) start_loading();

    // Asked now, read once the loader runs.
    refresh();
}

// Stops the reader before the members it uses go away. A running thread deletes the loader itself
// as it finishes.
DashboardPage::~DashboardPage()
{
    if (!loader_thread_.isRunning()) {
        delete loader_;  // its thread never ran: nothing else holds it
        return;
    }
    // quit() takes effect when the thread is back in its event loop, so wait() lasts until a read
    // in progress has ended.
    loader_thread_.quit();
    loader_thread_.wait();
}

QWidget* DashboardPage::_hint_box()
{
    // Where the figures will show, a first start says what to do next.
    hint_box_ = new QWidget;
    hint_box_->setObjectName(QStringLiteral("dashboardHint"));
    auto* hint_layout = new QHBoxLayout(hint_box_);
    hint_layout->setContentsMargins(0, 0, 0, 0);
    hint_ = new QLabel;
    hint_->setObjectName(QStringLiteral("dashboardHintText"));
    hint_->setWordWrap(true);
    hint_settings_button_ = new QPushButton(QStringLiteral("Ouvrir Parametres"));
    hint_settings_button_->setObjectName(QStringLiteral("hintSettingsButton"));
    hint_portal_button_ = new QPushButton(QStringLiteral("Portail API INSEE"));
    hint_portal_button_->setObjectName(QStringLiteral("hintPortalButton"));
    hint_layout->addWidget(hint_, 1);
    hint_layout->addWidget(hint_settings_button_);
    hint_layout->addWidget(hint_portal_button_);
    hint_box_->hide();
    connect(hint_settings_button_, &QPushButton::clicked, this, &DashboardPage::settings_requested);
    connect(hint_portal_button_, &QPushButton::clicked, this,
            [] { url_opener().open(QUrl(QString::fromLatin1(SettingsPage::SIRENE_API_PAGE_URL))); });
    return hint_box_;
}

QWidget* DashboardPage::_daily_tab()
{
    auto* daily_tab = new QWidget;
    auto* daily_layout = new QVBoxLayout(daily_tab);
    chart_ = new DailyChart;
    daily_ = counts_table({QStringLiteral("Date de creation"), QStringLiteral("Entreprises")}, "dailyTable",
                          "Tableau des creations par jour");
    daily_layout->addWidget(chart_, 3);
    daily_layout->addWidget(daily_, 2);
    return daily_tab;
}

// Picks one hint at most. A missing key comes before an empty store, since searching needs the key
// first; the two buttons belong to that case only. With no probe set, the key counts as present.
void DashboardPage::_show_hint(bool store_empty)
{
    const bool no_key = key_probe_ && !key_probe_();
    if (no_key) {
        hint_->setText(QStringLiteral(
            "Aucune cle API INSEE n'est encore enregistree : saisissez-la dans Parametres (Ctrl+6) pour lancer vos "
            "recherches. Pas encore de cle ? Elle se cree gratuitement sur le portail API de l'INSEE."));
    } else if (store_empty) {
        hint_->setText(QStringLiteral("Aucune recherche encore : lancez une recherche (Rechercher maintenant, ou Ctrl+2) ; "
                                      "les entreprises trouvees s'afficheront ici."));
    }
    hint_settings_button_->setVisible(no_key);
    hint_portal_button_->setVisible(no_key);
    hint_box_->setVisible(no_key || store_empty);
}

// Does nothing when the thread already runs, so it can be called more than once.
void DashboardPage::start_loading()
{
    if (!loader_thread_.isRunning()) loader_thread_.start();
}

// Sends a request, or notes that another read is due. For example, three calls while a read is
// running set again_ once, and a single further read follows it; three calls before the loader has
// begun add nothing.
void DashboardPage::refresh()
{
    if (loading_) {
        // A read not yet begun reads the newest state anyway (at start, it waits for its thread).
        if (request_taken_->load()) again_ = true;
        return;
    }
    loading_ = true;
    // Cleared before the signal: the loader may begin at once, and clearing afterwards could erase
    // the mark it has just set. Later refreshes would then be taken as covered by a read that had
    // already started.
    request_taken_->store(false);
    emit load_requested();
}

void DashboardPage::show_data(const std::shared_ptr<DashboardData>& data)
{
    // Must be cleared before the refresh() below, which would otherwise see a read still running
    // and send nothing.
    loading_ = false;
    // Counts each read that comes back, including failed ones and those discarded just below.
    ++reads_;
    if (again_) {
        // The store changed while this read ran: read again, and show only the newest state.
        again_ = false;
        refresh();
        return;
    }
    // After a failed read an empty list says nothing about the store, so only the missing key can
    // raise the hint then.
    _show_hint(data->error.isEmpty() && data->latest.empty());
    error_label_->setVisible(!data->error.isEmpty());
    if (!data->error.isEmpty()) {
        error_label_->setText(QStringLiteral("Tableau de bord indisponible : ") + data->error);
        // The figures of the last good read stay on screen under the message. The signal is sent
        // here too, so whoever waits for the refresh is answered after a failure as well.
        emit refreshed();
        return;
    }
    figures_->show_counts(data->counts);
    fill(daily_, data->daily, {"label", "count"});
    fill(departments_, data->departments, {"label", "count"});
    fill(activities_, data->activities, {"code", "label", "count"});
    fill(pipeline_, data->pipeline, {"label", "count"});
    _show_chart(*data);
    _show_latest(data->latest);
    alerts_tab_->show_alerts(data->alerts);
    emit refreshed();
}

// Turns the daily rows into dated counts and fixes the range of the chart. Rows whose label is not
// an ISO date are left out.
void DashboardPage::_show_chart(const DashboardData& data)
{
    std::vector<std::pair<QDate, int>> counts;
    // The range ends today, or later if a row carries a later date. If today is the 20th, it
    // starts on the 6th and has 15 bars; a row dated the 22nd extends it to 17.
    QDate last = data.today;
    for (const auto& row : data.daily) {
        QDate day = QDate::fromString(QString::fromStdString(row.text("label")), Qt::ISODate);
        if (!day.isValid()) continue;
        counts.emplace_back(day, static_cast<int>(row.integer("count")));
        if (day > last) last = day;
    }
    chart_->set_counts(data.today.addDays(-DashboardLoader::CHART_DAYS), last, counts);
}

// Rebuilds the list from scratch, one line per company in the order of the rows, with the SIRET in
// place of an empty legal name.
void DashboardPage::_show_latest(const Rows& rows)
{
    latest_->clear();
    for (const auto& row : rows) {
        QString name = QString::fromStdString(row.text("legal_name"));
        if (name.isEmpty()) name = QString::fromStdString(row.text("siret"));
        latest_->addItem(QString::fromStdString(row.text("creation_date")) + QStringLiteral(" - ") + name +
                         QStringLiteral(" (") + QString::fromStdString(row.text("city")) + QStringLiteral(")"));
    }
}

}  // namespace orsanel
