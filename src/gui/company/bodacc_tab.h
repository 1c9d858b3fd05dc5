#pragma once

#include <cstdint>

#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QWidget>

#include "database/repositories/bodacc_repository.h"
#include "gui/common/worker_run.h"
#include "gui/company/bodacc_worker.h"
#include "gui/common/writing_work.h"
#include "utils/row.h"

namespace orsanel {

// The company dialog's BODACC announcements: those stored, and a fetch of the newest on a
// thread of its own, stored on the GUI thread when they come back.
class BodaccTab : public QWidget {
    Q_OBJECT
public:
    BodaccTab(BodaccRepository repository, std::int64_t company_id, QString siren, QWidget* parent = nullptr);

    void load_bodacc();
    void fetch_bodacc();
    void open_bodacc_source();
    bool fetching() const { return run_.running(); }
    // The dialog has been dismissed: a failure of the fetch is logged, not shown.
    void set_dismissed() { dismissed_ = true; }

signals:
    // Announcements were stored: the timeline has new rows.
    void stored();
    // The fetch thread has finished and the tab is idle again.
    void idle();

private:
    friend class CompanyDialogTestAccess;

    void on_bodacc_results(const orsanel::Rows& announcements);
    void on_bodacc_error(const QString& message);
    void _clear_bodacc_worker();

    BodaccRepository repository_;
    std::int64_t company_id_;
    QString siren_;
    Rows bodacc_rows_;
    bool dismissed_ = false;
    // Held from the fetch's start until its announcements are stored.
    WritingWork::Token writing_;

    QLabel* bodacc_status_ = nullptr;
    QPushButton* bodacc_refresh_btn_ = nullptr;
    QTableWidget* bodacc_table_ = nullptr;
    // Declared last, so destroyed first: only the dialog's destruction can get here during a
    // fetch, and its thread must end before the rest goes. What it brings is not stored then:
    // nobody is left to show it.
    WorkerRun run_{this};
};

}  // namespace orsanel
