#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QThread>
#include <QWidget>

#include "database/repositories/company_repository.h"
#include "gui/dashboard/alerts_tab.h"
#include "gui/dashboard/dashboard_loader.h"
#include "utils/row.h"

namespace orsanel {

class DailyChart;
class FigureCards;

// Page 0: eight figures, the chart of recent creations and five tabs. Only reads, but for the
// alerts marked seen.
class DashboardPage : public QWidget {
    Q_OBJECT
public:
    // With `load_now` false the reads asked for wait until start_loading(): the main window starts
    // its readers once it has painted itself.
    explicit DashboardPage(CompanyRepository company_repository, QWidget* parent = nullptr, bool load_now = true);
    ~DashboardPage() override;
    void start_loading();

    // Re-reads everything in the background; `refreshed` follows once it is on screen. A refresh
    // asked while one runs is run once more after it, so the last state always shows.
    void refresh();
    // Tells whether an API key is stored; without one the page says where to enter it.
    void set_key_probe(std::function<bool()> probe) { key_probe_ = std::move(probe); }

signals:
    void refreshed();
    void load_requested();
    // "Rechercher maintenant": the search page to show.
    void search_requested();
    void settings_requested();
    // An alert's company to open (every company column, `id` the company's).
    void company_requested(const orsanel::Row& company);
    // Alerts were marked seen: the prospects' marks change.
    void alerts_seen();

private:
    friend class DashboardPageTestAccess;

    QWidget* _hint_box();
    QWidget* _daily_tab();
    void show_data(const std::shared_ptr<DashboardData>& data);
    void _show_hint(bool store_empty);
    void _show_chart(const DashboardData& data);
    void _show_latest(const Rows& rows);

    CompanyRepository company_repository_;
    FigureCards* figures_ = nullptr;
    DailyChart* chart_ = nullptr;
    QTableWidget* daily_ = nullptr;
    QTableWidget* departments_ = nullptr;
    QTableWidget* activities_ = nullptr;
    QTableWidget* pipeline_ = nullptr;
    QListWidget* latest_ = nullptr;
    AlertsTab* alerts_tab_ = nullptr;
    QWidget* hint_box_ = nullptr;
    QLabel* hint_ = nullptr;
    QPushButton* hint_settings_button_ = nullptr;
    QPushButton* hint_portal_button_ = nullptr;
    QLabel* error_label_ = nullptr;
    // How many reads have come back.
    int reads_ = 0;

    QThread loader_thread_;
    DashboardLoader* loader_ = nullptr;
    bool loading_ = false;
    bool again_ = false;
    std::shared_ptr<std::atomic<bool>> request_taken_ = std::make_shared<std::atomic<bool>>(false);
    std::function<bool()> key_probe_;
};

}  // namespace orsanel
