#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <QDate>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStringList>
#include <QTableWidget>
#include <QThread>

#include "database/repositories/company_repository.h"
#include "utils/row.h"

namespace orsanel {

class DailyChart;

// Everything one refresh of the dashboard reads.
struct DashboardData {
    Row counts;
    Rows daily;
    Rows departments;
    Rows activities;
    Rows pipeline;
    Rows latest;
    Rows alerts;  // the prospects' alerts, newest first
    QDate today;
    QString error;  // the database's message when the reads failed
};

// Reads the dashboard's figures on a thread of its own, over a connection of its own, so that
// neither a million rows nor a worker's long save ever freezes the window.
class DashboardLoader : public QObject {
    Q_OBJECT
public:
    // `taken` is set when a requested read begins.
    DashboardLoader(CompanyRepository repository, std::shared_ptr<std::atomic<bool>> taken)
        : repository_(std::move(repository)), taken_(std::move(taken))
    {
    }
    static DashboardData read(CompanyRepository& repository);

public slots:
    void load();

signals:
    void loaded(std::shared_ptr<orsanel::DashboardData> data);

private:
    CompanyRepository repository_;
    std::shared_ptr<std::atomic<bool>> taken_;
};

// Page 0: eight figures, the chart of recent creations and five tabs. Only reads.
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

    CompanyRepository company_repository;
    QPushButton* search_now = nullptr;
    std::map<std::string, QLabel*> cards;
    QTableWidget* daily = nullptr;
    QTableWidget* departments = nullptr;
    QTableWidget* activities = nullptr;
    QTableWidget* pipeline = nullptr;
    QListWidget* latest = nullptr;
    DailyChart* chart = nullptr;
    QWidget* hint_box = nullptr;
    QLabel* hint = nullptr;
    QPushButton* hint_settings_button = nullptr;
    QPushButton* hint_portal_button = nullptr;
    // How many reads have come back.
    int reads = 0;
    // The "Alertes" tab: one row per alert (newest first, new ones highlighted), the first cell
    // holding the row's position in `alert_rows`; a double click or Return asks for the company.
    QTableWidget* alerts = nullptr;
    QPushButton* mark_alerts_seen = nullptr;
    Rows alert_rows;

    // Marks every alert seen, then reads again.
    void mark_alerts_as_seen();

    static QTableWidget* _table(const QStringList& headers);
    static void _fill(QTableWidget* table, const Rows& rows, const std::vector<std::string>& keys);

signals:
    void refreshed();
    void load_requested();
    void settings_requested();
    // An alert's company to open (every company column, `id` the company's).
    void company_requested(const orsanel::Row& company);
    // Alerts were marked seen: the prospects' marks change.
    void alerts_seen();

private:
    void show_data(const std::shared_ptr<DashboardData>& data);
    void _show_hint(bool store_empty);
    void show_alerts(const Rows& rows);

    QThread loader_thread_;
    DashboardLoader* loader_ = nullptr;
    bool loading_ = false;
    bool again_ = false;
    std::shared_ptr<std::atomic<bool>> request_taken_ = std::make_shared<std::atomic<bool>>(false);
    QLabel* error_label_ = nullptr;
    std::function<bool()> key_probe_;
};

}  // namespace orsanel

Q_DECLARE_METATYPE(std::shared_ptr<orsanel::DashboardData>)
Q_DECLARE_METATYPE(orsanel::Row)
