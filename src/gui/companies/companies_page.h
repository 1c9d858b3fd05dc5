#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include <QWidget>

#include "database/repositories/company_browser.h"
#include "database/repositories/prospect_repository.h"

class QLabel;
class QPushButton;
class QTableView;

namespace orsanel {

class CompanyFilterBar;
class CompanyTableModel;
class StoreReader;

// Page 7: every company of the local store, filtered and sorted, read a page at a time off the
// interface thread; a selection of any size becomes prospects at once, and the view goes to a
// workbook as shown. GUI thread only; `prospects` reads through the interface's connection.
class CompaniesPage : public QWidget {
    Q_OBJECT
public:
    explicit CompaniesPage(ProspectRepository prospects, QWidget* parent = nullptr);
    ~CompaniesPage() override;

    // Lists the companies at the first call, reads them again at the next ones (the store may
    // have changed meanwhile).
    void refresh();
    // Puts the cursor in the text filter.
    void focus_filter();

    // Excel's sheet holds 1,048,576 rows, the header included.
    static constexpr std::int64_t MAX_EXPORT_ROWS = 1'048'575;

signals:
    // Prospects were added from the page.
    void changed();

private:
    friend class CompaniesPageTestAccess;

    void apply_filter();
    void open_current();
    void add_selection();
    void export_view();
    void update_count();
    void update_actions();

    ProspectRepository prospects_;
    CompanyFilterBar* filter_bar_ = nullptr;
    QLabel* count_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* add_button_ = nullptr;
    QPushButton* export_button_ = nullptr;
    QTableView* table_ = nullptr;
    CompanyTableModel* model_ = nullptr;
    StoreReader* exporter_ = nullptr;
    bool listed_ = false;
    bool exporting_ = false;
};

}  // namespace orsanel
