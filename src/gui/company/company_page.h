#pragma once

#include <QCloseEvent>
#include <QDialog>
#include <QTabWidget>

#include "database/repositories/prospect_repository.h"
#include "gui/company/bodacc_worker.h"
#include "gui/company/company_tab.h"
#include "utils/row.h"

namespace orsanel {

class BodaccTab;
class HistoryTab;

// One establishment in full: its fields, its BODACC announcements and its timeline, one tab each.
class CompanyDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* COMPANY_DIRECTORY_URL = CompanyTab::COMPANY_DIRECTORY_URL;

    CompanyDialog(Row company, ProspectRepository prospects, QWidget* parent = nullptr);
    ~CompanyDialog() override;

    // How every page opens it: modally, on the heap, with `parent` as owner. When it is dismissed
    // while a BODACC fetch runs, it stays alive (hidden) until the fetch has ended and been stored.
    static void open_modal(const Row& company, const ProspectRepository& prospects, QWidget* parent);

    // The company shown (every company column, `id` the company's).
    const Row company;

signals:
    // The fetch thread has finished and the dialog is idle again.
    void bodacc_idle();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    friend class CompanyDialogTestAccess;

    ProspectRepository prospects_;
    QTabWidget* tabs_ = nullptr;
    CompanyTab* company_tab_ = nullptr;
    BodaccTab* bodacc_tab_ = nullptr;
    HistoryTab* history_tab_ = nullptr;
    bool delete_when_idle_ = false;
};

}  // namespace orsanel
