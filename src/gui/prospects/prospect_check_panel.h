#pragma once

#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include "gui/common/worker_run.h"
#include "gui/prospects/prospect_check_worker.h"

namespace orsanel {

// The daily check of the pipeline, on demand: "Verifier maintenant" runs it on a worker with its
// progress beside; "Annuler" stops it, saving nothing. GUI thread only.
class ProspectCheckPanel : public QWidget {
    Q_OBJECT
public:
    explicit ProspectCheckPanel(QWidget* parent = nullptr);
    // A running check is cut at its next step (nothing of it is saved) and waited for.
    ~ProspectCheckPanel() override;

    void set_check_factory(ProspectCheckFactory factory) { check_factory_ = std::move(factory); }
    void check_now();
    void cancel_check();
    bool check_running() const { return run_.running(); }

signals:
    // A check has ended with `new_alerts` alerts added.
    void check_completed(qint64 new_alerts);

private:
    ProspectCheckFactory check_factory_;
    WorkerRun run_{this};
    QPushButton* check_now_btn_ = nullptr;
    QPushButton* cancel_check_btn_ = nullptr;
    QLabel* check_status_ = nullptr;
};

}  // namespace orsanel
