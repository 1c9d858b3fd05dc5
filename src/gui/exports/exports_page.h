#pragma once

#include <filesystem>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include "database/repositories/company_repository.h"
#include "database/repositories/prospect_repository.h"

namespace orsanel {

// Page 5: every company (or every prospect) to one workbook, and the periodic report on demand,
// both into the export folder fixed when the page is built. Runs on the GUI thread.
class ExportsPage : public QWidget {
    Q_OBJECT
public:
    // The latest companies exported by "Tous les resultats".
    static constexpr int COMPANY_EXPORT_LIMIT = 10000;

    ExportsPage(CompanyRepository companies, ProspectRepository prospects, QWidget* parent = nullptr);

    void export_excel();
    void generate_report();
    void open_folder();

private:
    friend class ExportsPageTestAccess;

    CompanyRepository companies_;
    ProspectRepository prospects_;
    // The `export_dir` setting as it was when the page was built (empty: EXPORT_DIR).
    std::filesystem::path export_dir_;

    QComboBox* mode_ = nullptr;
    QComboBox* period_ = nullptr;
    QPushButton* export_button_ = nullptr;
    QPushButton* report_button_ = nullptr;
    QPushButton* open_folder_button_ = nullptr;
    QLabel* status_ = nullptr;
};

}  // namespace orsanel
