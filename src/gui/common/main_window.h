#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <memory>
#include <vector>

#include <QLabel>
#include <QSize>
#include <QMainWindow>
#include <QPushButton>
#include <QStackedWidget>

#include "database/connection.h"
#include "database/repositories/company_repository.h"
#include "database/repositories/prospect_repository.h"
#include "database/repositories/settings_repository.h"
#include "database/repositories/watch_repository.h"
#include "services/watch_service.h"

namespace orsanel {

class DashboardPage;
class SearchPage;
class WatchesPage;
class ProspectsPage;
class ExportsPage;
class SettingsPage;
class CompaniesPage;
class ProspectMarks;
class StoreWriter;
class StoreChanges;

// The one window of the interactive mode: the navigation column, the seven pages and the links
// between them, the service factory and the tray notifications. GUI thread only.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(std::shared_ptr<Connection> conn, QWidget* parent = nullptr);

    // The work behind the window (dashboard figures, prospect scores, the daily copy) starts after
    // its first paint, or after this long when the window is not painted (hidden, in tests).
    static constexpr int BACKGROUND_START_MS = 200;

    std::shared_ptr<CompanyService> _service_factory();
    void set_page(int index);
    void _watch_saved(std::int64_t watch_id);
    void _notify_watch_result(const WatchRunResult& result);
    void _notify_due_reminders();
    // After a check of the prospects that found any: "{n} alerte(s) sur vos prospects".
    void _notify_prospect_alerts(qint64 new_alerts);
    // A line about work the application does on its own (the daily backup at start).
    void show_background_status(const QString& text);
    // Tells whether such work is under way; a restore waits for it as for a search.
    void set_background_work_probe(std::function<bool()> probe) { background_work_ = std::move(probe); }
    bool work_running() const;

    // The shared connection: the workers' searches and runs save through it.
    std::shared_ptr<Connection> conn;
    // The interface's own connection on the same file: with the WAL journal its reads never
    // wait for a worker's save, and the user's own writes wait for it without failing.
    std::shared_ptr<Connection> ui_conn;
    CompanyRepository companies;
    ProspectRepository prospects;
    WatchRepository watch_repository;
    SettingsRepository settings;

    QStackedWidget* stack = nullptr;
    std::vector<QPushButton*> nav_buttons;
    DashboardPage* dashboard = nullptr;
    SearchPage* search = nullptr;
    WatchesPage* watches = nullptr;
    ProspectsPage* prospects_page = nullptr;
    ExportsPage* exports = nullptr;
    SettingsPage* settings_page = nullptr;
    CompaniesPage* companies_page = nullptr;
    // Which companies are prospects, for the tables that mark them.
    ProspectMarks* marks = nullptr;
    QLabel* background_status = nullptr;
    // Runs the user's writes off the GUI thread; installed for every page while the window lives.
    StoreWriter* writer = nullptr;
    QLabel* write_status = nullptr;
    // On a server: what other users change, and the connection's loss and return (null on a
    // local file).
    StoreChanges* store_changes = nullptr;
    // "Reconnecter" and what is going on, while the server is away.
    QWidget* connection_banner = nullptr;
    QLabel* connection_banner_text = nullptr;
    QLabel* connected_user = nullptr;
    bool has_tray_icon = false;

    static const char* const STYLE_SHEET;
    // The size the window opens at on a first start, frame excluded, within the screen's room.
    static constexpr QSize PREFERRED_SIZE{1280, 760};
    // The frame a window manager adds (sides, title bar), reserved before it is known.
    static constexpr QSize FRAME_ALLOWANCE{8, 38};

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void _build_ui();
    QWidget* _build_connection_banner();
    void _listen_to_server();
    // Takes other users' changes into the pages: the prospects page reads those rows again; the
    // dashboard and the watches, when on screen, read again (the others do when shown).
    void _take_changes(const std::map<std::string, std::set<std::int64_t>>& changes);
    void _connection_lost();
    void _connection_restored();
    void _refresh_current_page();
    void _apply_style();
    void _setup_notifications();
    // Checks the navigation button of page `index` alone.
    void _mark_nav_button(int index);

    // Ctrl+F: the cursor in the filter field of the page shown, when it has one.
    void _focus_page_filter();

    std::function<bool()> background_work_;
    // The window was maximised when it last closed; it opens so once shown.
    bool open_maximized_ = false;
    bool shown_once_ = false;
};

}  // namespace orsanel
