/*
 * Builds the application's window, links its pages through signals and decides when they read the
 * store again. The repositories read through ui_conn, while the services made for searches and
 * checks receive conn. Pages are known by their index in the stack, and set_page is the way in for
 * buttons, shortcuts and links alike. On a server, StoreChanges reports other users' changes and
 * the loss or return of the connection, which the window turns into refreshes, refused writes and
 * a banner. The constructor's order counts: writer and marks first, then the widgets, then the
 * server's signals.
 */
#include "gui/common/main_window.h"

#include "database/dialect.h"

#include <filesystem>

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QKeySequence>
#include <QAbstractSpinBox>
#include <QLineEdit>
#include <QPixmap>
#include <QShortcut>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

#include "config/settings.h"
#include "gui/common/after_first_paint.h"
#include "gui/companies/companies_page.h"
#include "gui/company/company_page.h"
#include "gui/dashboard/dashboard_page.h"
#include "gui/exports/exports_page.h"
#include "gui/common/keyboard.h"
#include "gui/common/page_helpers.h"
#include "gui/common/prospect_marks.h"
#include "gui/prospects/prospects_page.h"
#include "gui/search/search_page.h"
#include "gui/settings/settings_page.h"
#include "gui/common/store_changes.h"
#include "gui/common/store_writer.h"
#include "gui/common/ui_seams.h"
#include "gui/watches/watches_page.h"
#include "gui/common/window_placement.h"
#include "gui/common/writing_work.h"
#include "services/bodacc_service.h"
#include "services/prospect_check_service.h"
#include "utils/credential_store.h"
#include "utils/helpers.h"
#include "utils/logger.h"

namespace orsanel {

// A rule starting with # matches an objectName, so each such selector must stay equal to the name
// given with setObjectName; after a rename the widget silently falls back to the general rules.
// The first rule gives a background to every QWidget, which is why labels laid on a coloured
// block, such as those of #connectionBanner, need a transparent background of their own.
const char* const MainWindow::STYLE_SHEET = R"(
QMainWindow, QWidget { background: #f5f7fb; color: #182235; }
#sidebar { background: #162033; min-width: 220px; max-width: 220px; }
#brandBlock, #brandLogo, #brandName { background: transparent; }
#brandName { color: white; font-size: 17px; font-weight: 700; padding: 2px 4px 10px; }
#navButton { text-align: left; color: #e7edf7; background: transparent; border: 0; padding: 12px 18px; font-size: 14px; }
#navButton:hover { background: #22304a; }
#navButton:checked { background: #0f766e; color: white; font-weight: 700; }
#pageTitle { font-size: 26px; font-weight: 700; color: #182235; margin: 12px 0; }
#sectionTitle { font-size: 16px; font-weight: 700; color: #182235; }
#metricCard { background: white; border: 1px solid #dfe5ef; border-radius: 8px; padding: 12px; }
#metricValue { font-size: 32px; font-weight: 700; color: #0f766e; }
QPushButton { background: #0f766e; color: white; border: 0; border-radius: 6px; padding: 8px 12px; }
QPushButton:hover { background: #115e59; }
QPushButton:disabled { background: #cbd5e1; color: #64748b; }
#dangerButton { background: #b91c1c; }
#dangerButton:hover { background: #991b1b; }
#dangerButton:disabled { background: #cbd5e1; color: #64748b; }
#selectorButton { background: white; color: #111827; border: 1px solid #cbd5e1; text-align: left; }
#selectorButton:hover { background: #f8fafc; border-color: #0f766e; }
QLineEdit, QDateEdit, QDateTimeEdit, QSpinBox, QComboBox, QTextEdit { background: white; color: #111827; border: 1px solid #cbd5e1; border-radius: 6px; padding: 7px; }
QComboBox QAbstractItemView { background: white; color: #111827; selection-background-color: #0f766e; selection-color: white; }
QTabWidget::pane { background: white; border: 1px solid #dfe5ef; }
QTabBar::tab { background: #e8edf4; color: #334155; padding: 9px 14px; border: 1px solid #d3dbe7; border-bottom: 0; }
QTabBar::tab:selected { background: white; color: #0f766e; font-weight: 700; }
QCheckBox, QHeaderView, QLabel { color: #182235; }
QTableWidget, QListWidget, QTableView { background: white; color: #111827; border: 1px solid #dfe5ef; gridline-color: #edf2f7; }
#kanbanColumn #sectionTitle { font-size: 14px; }
#kanbanColumn { background: #eef2f6; border: 1px solid #d5dde8; border-radius: 6px; }
#kanbanColumn QListWidget { background: #eef2f6; border: 0; outline: 0; }
#kanbanColumn QListWidget::item { background: white; color: #182235; border: 1px solid #d9e1eb; border-radius: 5px; padding: 9px; margin: 3px 0; }
#kanbanColumn QListWidget::item:hover { border-color: #0f766e; background: #f0fdfa; }
#kanbanColumn QListWidget::item:selected { background: #0f766e; color: white; border-color: #0f766e; }
QHeaderView::section { background: #374151; color: white; padding: 6px; border: 1px solid #4b5563; }
QStatusBar { background: white; border-top: 1px solid #dfe5ef; }
#backgroundStatus { color: #475569; padding: 2px 8px; }
#connectionBanner { background: #fef3c7; border-bottom: 1px solid #f59e0b; }
#connectionBanner QLabel { background: transparent; color: #78350f; font-weight: 600; }
#changedElsewhereNotice { background: #fef3c7; border: 1px solid #f59e0b; border-radius: 6px; }
#changedElsewhereNotice QLabel { background: transparent; color: #78350f; }
QMessageBox { background: #f5f7fb; }
QMessageBox QLabel { color: #182235; background: transparent; }
QMessageBox QPushButton { min-width: 84px; }
)";

// Members are initialised in the order the class declares them, so conn is ready before ui_conn,
// and ui_conn before the repositories built on it. The address is read from the member conn
// because the parameter conn_ has already been moved from.
MainWindow::MainWindow(std::shared_ptr<Connection> conn_, QWidget* parent)
    : QMainWindow(parent),
      conn(std::move(conn_)),
      ui_conn(Connection::open(conn->address(), Connection::OpenMode::ReadWrite)),
      companies(ui_conn),
      prospects(ui_conn),
      watch_repository(ui_conn),
      settings(ui_conn)
{
    setObjectName(QStringLiteral("mainWindow"));
    // The writer and the marks must exist before _build_ui, which connects the writer's signal,
    // links the pages to the marks and calls marks->refresh(). Both get the address rather than
    // one of the window's connections, and both are children of the window.
    writer = new StoreWriter(conn->address(), this);
    set_store_writer(writer);
    marks = new ProspectMarks(conn->address(), this);
    set_prospect_marks(marks);
    setWindowTitle(QString::fromUtf8(settings::APP_NAME));
    _build_ui();
    _apply_style();
    // Within the screen's available area (taskbar excluded), where it was last, once built so
    // that its least size is known.
    open_maximized_ = place_window(*this, PREFERRED_SIZE, FRAME_ALLOWANCE);
    // Comes before the reminder timer can fire: _notify_due_reminders gives up at once when
    // has_tray_icon is false.
    _setup_notifications();
    // Needs the writer, whose loss signal it connects, and the banner made by _build_ui, where its
    // handlers write.
    if (conn->is_postgres()) _listen_to_server();
    QTimer::singleShot(1500, this, &MainWindow::_notify_due_reminders);
    // The readers behind the pages start once the window has painted itself: on a large store they
    // would otherwise share the processors with the first paint.
    new AfterFirstPaint(this, [this] {
        dashboard->start_loading();
        prospects_page->recalculate_scores_in_background();
    }, BACKGROUND_START_MS);
}

// Fills the navigation column and the stack in step, so one index means the same page in
// nav_buttons, in the stack and in set_page: 0 dashboard, 1 search, 2 watches, 3 prospects, 4
// exports, 5 settings, 6 companies. These numbers are written out in set_page, in closeEvent and
// in the signal links below, so moving or inserting a page means revising them all.
void MainWindow::_build_ui()
{
    auto* central = new QWidget;
    auto* layout = new QHBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* sidebar = new QWidget;
    sidebar->setObjectName(QStringLiteral("sidebar"));
    sidebar->setAttribute(Qt::WA_StyledBackground, true);
    auto* column = new QVBoxLayout(sidebar);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* brand = new QWidget;
    brand->setObjectName(QStringLiteral("brandBlock"));
    auto* brand_layout = new QVBoxLayout(brand);
    brand_layout->setContentsMargins(12, 8, 12, 12);
    brand_layout->setSpacing(2);
    auto* logo = new QLabel;
    logo->setObjectName(QStringLiteral("brandLogo"));
    logo->setAlignment(Qt::AlignCenter);
    logo->setFixedHeight(112);
    const auto logo_path = settings::APP_LOGO_PATH();
    // A missing picture, or one Qt cannot decode, leaves the label empty at its fixed height, and
    // the name below stays in place.
    if (std::filesystem::exists(logo_path)) {
        QPixmap pixmap(QString::fromStdString(path_utf8(logo_path)));
        // The picture is fitted into a 108-pixel square without being distorted, so one of 216 x
        // 108 becomes 108 x 54.
        if (!pixmap.isNull()) logo->setPixmap(pixmap.scaled(108, 108, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }
    auto* name = new QLabel(QString::fromUtf8(settings::APP_NAME));
    name->setObjectName(QStringLiteral("brandName"));
    name->setAlignment(Qt::AlignCenter);
    name->setWordWrap(true);
    brand_layout->addWidget(logo);
    brand_layout->addWidget(name);
    column->addWidget(brand);

    stack = new QStackedWidget;
    stack->setObjectName(QStringLiteral("pageStack"));

    // The pages receive a callable and not a ready service: each call builds one from the settings
    // of that moment, so a new key or timeout applies to the next service without rebuilding the
    // pages.
    ServiceFactory factory = [this] { return _service_factory(); };
    dashboard = new DashboardPage(companies, nullptr, false);
    search = new SearchPage(factory, prospects, watch_repository);
    // Read when first shown: the window opens without waiting for the lists of a large store.
    watches = new WatchesPage(watch_repository, factory, prospects, nullptr, FirstLoad::AtFirstRefresh);
    prospects_page = new ProspectsPage(prospects, nullptr, FirstLoad::AtFirstRefresh);
    exports = new ExportsPage(companies, prospects);
    settings_page = new SettingsPage(settings);
    companies_page = new CompaniesPage(prospects);
    // The settings page gets one answer for several kinds of work. background_work_ is tested
    // before it is called because calling an empty std::function throws; it is looked up at each
    // call, so the application may install its probe after the window is built.
    settings_page->set_work_probe(
        [this] { return work_running() || WritingWork::running() || (background_work_ && background_work_()); });

    // This array and the labels below run in parallel, and the loop's bound of 7 is the length of
    // both. Their order sets the page indexes.
    const QWidget* pages[] = {dashboard, search, watches, prospects_page, exports, settings_page, companies_page};
    const char* labels[] = {"Tableau de bord", "Recherche", "Veilles", "Prospects", "Exports", "Parametres", "Entreprises"};
    for (int i = 0; i < 7; ++i) {
        auto* button = new QPushButton(QString::fromLatin1(labels[i]));
        button->setObjectName(QStringLiteral("navButton"));
        button->setCheckable(true);
        button->setAccessibleName(button->text());
        // The index is captured by value, so each button keeps its own number once the loop has
        // moved on.
        connect(button, &QPushButton::clicked, this, [this, i] { set_page(i); });
        // Ctrl+1 to Ctrl+7 show the pages in the order of the column.
        auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | static_cast<Qt::Key>(Qt::Key_1 + i)), this);
        connect(shortcut, &QShortcut::activated, this, [this, i] { set_page(i); });
        // For i = 3 the shortcut's key is Key_1 + 3, so Ctrl+4, and the tooltip reads "Prospects
        // (Ctrl+4)".
        button->setToolTip(QStringLiteral("%1 (Ctrl+%2)").arg(button->text()).arg(i + 1));
        column->addWidget(button);
        nav_buttons.push_back(button);
        // The stack becomes the page's parent and deletes it with the window. The cast is needed
        // because the array holds const pointers while addWidget takes a mutable one.
        stack->addWidget(const_cast<QWidget*>(pages[i]));
    }
    column->addStretch(1);
    // Ctrl+Q closes the window the way its close button does (unsaved changes, running work).
    auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    quit->setObjectName(QStringLiteral("quitShortcut"));
    connect(quit, &QShortcut::activated, this, &QWidget::close);

    layout->addWidget(sidebar);
    auto* right = new QVBoxLayout;
    right->setContentsMargins(0, 0, 0, 0);
    right->setSpacing(0);
    // Hidden at first, the banner takes no height above the pages until the connection is lost.
    right->addWidget(_build_connection_banner());
    right->addWidget(stack, 1);
    layout->addLayout(right, 1);
    setCentralWidget(central);

    // Folders and failures of the daily copy, as they came.
    background_status = plain_label();
    background_status->setObjectName(QStringLiteral("backgroundStatus"));
    statusBar()->addWidget(background_status, 1);
    // The user's writes waiting their turn behind a worker's save, then done.
    write_status = new QLabel;
    write_status->setObjectName(QStringLiteral("writeStatus"));
    statusBar()->addPermanentWidget(write_status);
    // Who is connected to the shared store: each person has a role of their own on the server.
    // A local file has one user, and the line shows nothing.
    connected_user = new QLabel;
    connected_user->setObjectName(QStringLiteral("connectedUser"));
    // The name is only information: a failure to read it is logged, the label stays empty and
    // hidden, and the window still opens.
    try {
        if (const std::string user = dialect::connected_user(*conn); !user.empty())
            connected_user->setText(QStringLiteral("Connecte : %1").arg(QString::fromStdString(user)));
    } catch (const std::exception& error) {
        get_logger()->error("Lecture de l'utilisateur connecte impossible : {}", error.what());
    }
    connected_user->setVisible(!connected_user->text().isEmpty());
    statusBar()->addPermanentWidget(connected_user);
    // The line is empty until the first signal, counts the waiting writes while there are some,
    // and changes to the saved message when the count is back to zero.
    connect(writer, &StoreWriter::pending_changed, this, [this](int count) {
        write_status->setText(count > 0 ? QStringLiteral("Enregistrement en attente : %1 modification(s)...").arg(count)
                                        : QStringLiteral("Modifications enregistrees."));
    });

    // The stack already shows its first widget, so this call serves to check the matching button
    // and to refresh the dashboard.
    set_page(0);

    // Every way to the settings from a missing key lands on the key field itself.
    const auto open_key_settings = [this] {
        set_page(5);
        settings_page->focus_api_key();
    };
    connect(dashboard, &DashboardPage::search_requested, this, [this] { set_page(1); });
    connect(dashboard, &DashboardPage::settings_requested, this, open_key_settings);
    // Read at each display of the figures: a key entered meanwhile takes the line away.
    dashboard->set_key_probe([this] {
        // A store that cannot be read counts as having no key, so the exception does not escape
        // into the dashboard's display.
        try {
            return !resolve_api_key(settings).empty();
        } catch (const std::exception&) {
            return false;
        }
    });
    connect(search, &SearchPage::search_requested, dashboard, &DashboardPage::refresh);
    connect(search, &SearchPage::settings_requested, this, open_key_settings);
    connect(search, &SearchPage::watch_saved, this, &MainWindow::_watch_saved);
    connect(watches, &WatchesPage::search_requested, this, [this] { set_page(1); });
    connect(watches, &WatchesPage::settings_requested, this, open_key_settings);
    // Watches and prospects share data shown on other pages, so a change made here is read again
    // there even when those pages are not on screen.
    connect(watches, &WatchesPage::changed, this, [this] {
        dashboard->refresh();
        prospects_page->refresh();
    });
    connect(watches, &WatchesPage::run_completed, this, &MainWindow::_notify_watch_result);
    connect(prospects_page, &ProspectsPage::changed, dashboard, &DashboardPage::refresh);
    // The tables' marks of the prospects follow every change of the prospects.
    connect(prospects_page, &ProspectsPage::changed, marks, &ProspectMarks::refresh);
    connect(watches, &WatchesPage::changed, marks, &ProspectMarks::refresh);
    connect(companies_page, &CompaniesPage::changed, this, [this] {
        dashboard->refresh();
        prospects_page->refresh();
    });
    marks->refresh();

    // The prospects' alerts: opened from the dashboard, marks on the prospects page, the check.
    connect(dashboard, &DashboardPage::company_requested, this,
            [this](const Row& company) { CompanyDialog::open_modal(company, prospects, dashboard); });
    connect(dashboard, &DashboardPage::alerts_seen, prospects_page, &ProspectsPage::refresh);
    // Called for each check, so the check uses the current settings. The BODACC service takes its
    // timeout from the Sirene service, which lets one setting govern both, and the check works on
    // conn like the searches.
    prospects_page->set_check_factory([this] {
        auto sirene = _service_factory()->sirene_service;
        return std::make_shared<ProspectCheckService>(conn, sirene, std::make_shared<BodaccService>(sirene->timeout()));
    });
    connect(prospects_page, &ProspectsPage::check_completed, this, &MainWindow::_notify_prospect_alerts);

    auto* find = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F), this);
    find->setObjectName(QStringLiteral("findShortcut"));
    connect(find, &QShortcut::activated, this, &MainWindow::_focus_page_filter);

    // These two calls stay last because they walk the widgets that exist at this moment. A button
    // or view added to the window afterwards keeps Qt's own handling of Return and Tab until they
    // are called again.
    return_presses_focused_button(this);
    tab_leaves_views(this);
}

// Creates the banner hidden and without a parent; the caller's layout adopts it. It is built for a
// local file too, so the code that writes to it needs no null test.
QWidget* MainWindow::_build_connection_banner()
{
    connection_banner = new QWidget;
    connection_banner->setObjectName(QStringLiteral("connectionBanner"));
    connection_banner->setAttribute(Qt::WA_StyledBackground, true);
    auto* row = new QHBoxLayout(connection_banner);
    row->setContentsMargins(16, 8, 16, 8);
    connection_banner_text = new QLabel;
    connection_banner_text->setObjectName(QStringLiteral("connectionBannerText"));
    connection_banner_text->setWordWrap(true);
    row->addWidget(connection_banner_text, 1);
    auto* again = new QPushButton(QStringLiteral("Reconnecter"));
    again->setObjectName(QStringLiteral("reconnectButton"));
    again->setAutoDefault(false);
    connect(again, &QPushButton::clicked, this, [this] {
        // Tested because the button is built before _listen_to_server runs, and store_changes
        // stays null on a local file or when listening could not start.
        if (store_changes) store_changes->reconnect_now();
    });
    row->addWidget(again);
    connection_banner->hide();
    return connection_banner;
}

void MainWindow::_listen_to_server()
{
    try {
        store_changes = new StoreChanges(conn->address(), this);
    } catch (const std::exception& error) {
        // The window works without it; other users' changes show when a page is read again.
        get_logger()->error("Ecoute des modifications du serveur impossible : {}", error.what());
        // The constructor threw before the assignment, so store_changes is still null, and none of
        // the links below may be made.
        return;
    }
    // This window's own writes are on screen already.
    store_changes->set_own_senders([this] {
        // Computed at each call and not stored once, because a PostgreSQL connection that is
        // opened again is served by a backend with another pid. With a stale number the window
        // would take its own writes for someone else's.
        return std::set<int>{conn->backend_pid(), ui_conn->backend_pid(), writer->backend_pid()};
    });
    store_changes->set_shared_connections({conn, ui_conn});
    connect(store_changes, &StoreChanges::changed, this, &MainWindow::_take_changes);
    connect(store_changes, &StoreChanges::connection_lost, this, &MainWindow::_connection_lost);
    connect(store_changes, &StoreChanges::connection_restored, this, &MainWindow::_connection_restored);
    connect(store_changes, &StoreChanges::retry_planned, this, [this](int delay_ms) {
        // The delay is rounded up to whole seconds: 1500 ms gives 2499 / 1000 = 2 and 200 ms gives
        // 1, so a short wait is not announced as 0 s.
        connection_banner_text->setText(
            QStringLiteral("Connexion au serveur perdue. Nouvelle tentative dans %1 s. Vos saisies sont gardees ; "
                           "aucune modification n'est enregistree avant le retour de la connexion.")
                .arg((delay_ms + 999) / 1000));
    });
    // A loss first met while writing is handed to store_changes, so the listener learns of it
    // without having to notice it on its own connection.
    connect(writer, &StoreWriter::connection_lost, store_changes, &StoreChanges::connection_failed);
}

// The map goes from a table's name to the ids changed in it. Ids listed under the three prospect
// tables are all taken as prospect ids and merged in a set: 4 under "prospects" with 4 and 9 under
// "prospect_tags" gives 4 and 9, so a prospect is passed on once.
void MainWindow::_take_changes(const std::map<std::string, std::set<std::int64_t>>& changes)
{
    std::set<std::int64_t> prospect_ids;
    for (const char* table : {"prospects", "prospect_activities", "prospect_tags"}) {
        if (auto found = changes.find(table); found != changes.end())
            prospect_ids.insert(found->second.begin(), found->second.end());
    }
    // For alerts and watches the table's presence is enough; the ids are not used.
    const bool alerts = changes.count("prospect_alerts") > 0;
    const bool watched = changes.count("watches") > 0 || changes.count("watch_results") > 0;
    // Told whether or not it is on screen, unlike the dashboard and the watches, which set_page
    // refreshes when they are shown.
    prospects_page->take_changes(prospect_ids, alerts);
    if (!prospect_ids.empty()) marks->refresh();
    // The dashboard reads again whichever table changed, without looking at the names.
    if (stack->currentWidget() == dashboard) dashboard->refresh();
    if (watched && stack->currentWidget() == watches) watches->refresh();
}

// Writes are refused before the banner appears, so the message that nothing is saved holds from
// the moment it can be read. The writer receives its own text, which tells the user about the
// refused change and not about the next attempt.
void MainWindow::_connection_lost()
{
    const QString refusal = QStringLiteral("Connexion au serveur perdue : la modification n'a pas ete enregistree. "
                                           "Vos saisies sont gardees ; reessayez une fois la connexion retablie.");
    writer->refuse_writes(refusal);
    connection_banner_text->setText(
        QStringLiteral("Connexion au serveur perdue. Nouvelle tentative automatique... Vos saisies sont gardees ; "
                       "aucune modification n'est enregistree avant le retour de la connexion."));
    connection_banner->show();
}

void MainWindow::_connection_restored()
{
    writer->refuse_writes(QString());
    connection_banner->hide();
    // What others changed meanwhile was not heard: the page on screen reads again (the others do
    // when shown).
    _refresh_current_page();
}

// Covers the same four pages as set_page; the search, exports and settings pages have no refresh
// here. The marks are read again whatever the page, since they serve the tables of several pages.
void MainWindow::_refresh_current_page()
{
    QWidget* page = stack->currentWidget();
    if (page == dashboard) dashboard->refresh();
    if (page == watches) watches->refresh();
    if (page == prospects_page) prospects_page->refresh();
    if (page == companies_page) companies_page->refresh();
    marks->refresh();
}

void MainWindow::_focus_page_filter()
{
    QWidget* page = stack->currentWidget();
    if (!page) return;
    // A page names its filter field with this property.
    for (auto* widget : page->findChildren<QWidget*>()) {
        // Visibility is judged relative to the page, so a marked field inside a hidden panel is
        // passed over and the loop goes on to the next one. A page without a visible marked field
        // leaves the focus where it was.
        if (!widget->property(PAGE_FILTER_PROPERTY).toBool() || !widget->isVisibleTo(page)) continue;
        widget->setFocus(Qt::ShortcutFocusReason);
        // Selecting the old content lets the next key typed replace it. A field that is neither a
        // line edit nor a spin box only takes the focus.
        if (auto* line = qobject_cast<QLineEdit*>(widget)) line->selectAll();
        if (auto* spin = qobject_cast<QAbstractSpinBox*>(widget)) spin->selectAll();
        return;
    }
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // A show event comes again each time the window is hidden and shown, and the opening state
    // must not undo what the user has chosen since.
    if (shown_once_) return;
    shown_once_ = true;
    // The flag is added to the current state, so other state bits are kept.
    if (open_maximized_) setWindowState(windowState() | Qt::WindowMaximized);
    // The window manager's real frame is known once shown.
    QTimer::singleShot(0, this, [this] { keep_frame_on_screen(*this); });
}

void MainWindow::_apply_style() { setStyleSheet(QString::fromUtf8(STYLE_SHEET)); }

// Shows a page and refreshes it, also when it is the one already on screen. An index outside the
// stack is ignored. If the user is on prospects, asks for page 0 and refuses to leave, index
// becomes 3 again, the stack does not move, and the rest of the method runs for page 3.
void MainWindow::set_page(int index)
{
    if (index < 0 || index >= stack->count()) return;
    // A click has already checked the button pressed; while the question below holds the page,
    // only the page on screen is marked.
    _mark_nav_button(stack->currentIndex());
    // Unsaved changes of a prospect are the user's to keep or drop before the page goes.
    if (stack->currentWidget() == prospects_page && index != 3 && !prospects_page->confirm_leave()) index = 3;
    stack->setCurrentIndex(index);
    _mark_nav_button(index);
    // The watches and prospects pages were built with FirstLoad::AtFirstRefresh and need a refresh
    // for their first read, so dropping these calls could leave them empty when shown.
    if (index == 0) dashboard->refresh();
    if (index == 2) watches->refresh();
    if (index == 3) prospects_page->refresh();
    if (index == 6) companies_page->refresh();
}

// Sets each button and not just the new one: the buttons are checkable without being exclusive, so
// a click on the current page's button unchecks it until this method checks it again.
void MainWindow::_mark_nav_button(int index)
{
    for (int i = 0; i < static_cast<int>(nav_buttons.size()); ++i) nav_buttons[static_cast<size_t>(i)]->setChecked(i == index);
}

void MainWindow::_watch_saved(std::int64_t watch_id)
{
    watches->refresh(watch_id);
    dashboard->refresh();
}

// Reads the key and the numbers through settings, hence through the interface's own connection,
// and returns a new service that works on conn. Services handed out earlier keep the values they
// were built with.
std::shared_ptr<CompanyService> MainWindow::_service_factory()
{
    // Resolved afresh at each call; a failing store counts as one giving no key.
    const std::string api_key = resolve_api_key(settings);
    // Reads a setting as a whole number. Blank text, text that does not start with a number, or a
    // value too large for an int gives the fallback: " 30 " gives 30 and "abc" gives the default.
    auto whole = [this](const char* key, int fallback) {
        const std::string text = trim(settings.get(key, ""));
        if (text.empty()) return fallback;
        try {
            return std::stoi(text);
        } catch (const std::exception&) {
            return fallback;
        }
    };
    auto sirene = std::make_shared<SireneService>(api_key, whole("timeout", settings::DEFAULT_TIMEOUT),
                                                  whole("page_size", settings::DEFAULT_PAGE_SIZE));
    return std::make_shared<CompanyService>(conn, sirene);
}

void MainWindow::show_background_status(const QString& text) { background_status->setText(text); }

// Decides once whether there is a tray; the notification methods test has_tray_icon first and do
// nothing without one.
void MainWindow::_setup_notifications()
{
    has_tray_icon = tray().available();
    if (has_tray_icon) tray().install(this, QString::fromUtf8(settings::APP_NAME));
}

void MainWindow::_notify_watch_result(const WatchRunResult& result)
{
    if (!has_tray_icon || result.new_count <= 0) return;
    QString title = QStringLiteral("Veille");
    // The name is read at the time of the message, so a watch that is no longer found keeps the
    // general title.
    try {
        if (auto watch = watch_repository.get(result.watch_id)) title = QString::fromStdString(watch->text("name"));
    } catch (const std::exception&) {
        // The title falls back to "Veille"; the notification itself must not fail.
    }
    tray().show_message(title, QStringLiteral("%1 nouvelle(s) entreprise(s) detectee(s).").arg(result.new_count), 6000);
}

void MainWindow::_notify_prospect_alerts(qint64 new_alerts)
{
    if (!has_tray_icon || new_alerts <= 0) return;
    tray().show_message(QStringLiteral("Alertes prospects"), QStringLiteral("%1 alerte(s) sur vos prospects").arg(new_alerts),
                        8000);
}

// Started by the constructor's timer, 1.5 s after the window is built. A failed read shows
// nothing, since a reminder is not worth disturbing the start.
void MainWindow::_notify_due_reminders()
{
    if (!has_tray_icon) return;
    Rows rows;
    try {
        rows = prospects.due_reminders(20);
    } catch (const std::exception&) {
        return;
    }
    if (rows.empty()) return;
    QStringList names;
    // Three names at most are spelled out: five rows read "5 relance(s) due(s) : A, B, C...",
    // while three rows end without the dots.
    for (size_t i = 0; i < rows.size() && i < 3; ++i) {
        QString name = QString::fromStdString(rows[i].text("legal_name"));
        // A company without a legal name is told by its SIRET, so the list has no empty place.
        if (name.isEmpty()) name = QString::fromStdString(rows[i].text("siret"));
        names << name;
    }
    const QString suffix = rows.size() > 3 ? QStringLiteral("...") : QString();
    // Names and suffix go through one arg() call with two strings, which fills %2 and %3 in a
    // single pass. With chained calls, a company name containing "%3" would be taken for a place
    // to fill.
    tray().show_message(QStringLiteral("Relances commerciales"),
                        QStringLiteral("%1 relance(s) due(s) : %2%3").arg(rows.size()).arg(names.join(QStringLiteral(", ")), suffix),
                        8000);
}

// Speaks for the pages only; the probe given to the settings page adds the other kinds of work.
// The pointers are tested because they are null until _build_ui has made the pages.
bool MainWindow::work_running() const
{
    return (search && search->work_running()) || (watches && watches->work_running()) ||
           (prospects_page && prospects_page->check_running());
}

// Two questions can keep the window open, unsaved changes first and running work second. Each
// refusal ignores the event and returns before anything is stopped or remembered.
void MainWindow::closeEvent(QCloseEvent* event)
{
    if (!prospects_page->confirm_leave()) {
        // Brings the unsaved changes into view. When the prospects page is already shown,
        // set_page(3) does not ask the question a second time.
        set_page(3);
        event->ignore();
        return;
    }
    if (work_running()) {
        const bool stop = dialogs().question(
            this, QStringLiteral("Travail en cours"),
            QStringLiteral("Une recherche ou une veille est en cours. L'arreter et quitter ? Rien de ce travail ne sera "
                           "enregistre."));
        if (!stop) {
            event->ignore();
            return;
        }
        search->stop_work();
        watches->stop_work();
    }
    // Done once closing is certain and before the base class handles the event, while the window
    // still has its place on screen.
    remember_window(*this);
    QMainWindow::closeEvent(event);
}

}  // namespace orsanel
