/*
 * Runs a prospect check on a worker and turns the worker's signals into one status line and two
 * buttons that are enabled in turn. check_now gets a service from the factory, wraps it in a
 * worker with a monitor from run_, connects the signals and only then starts it; finished,
 * cancelled or failed ends the run. run_ is the state shared by these steps: it blocks a second
 * check while one is running and takes the cancel request.
 */
#include "gui/prospects/prospect_check_panel.h"

#include <QHBoxLayout>

#include "gui/common/page_helpers.h"

namespace orsanel {

ProspectCheckPanel::ProspectCheckPanel(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("prospectCheck"));
    check_now_btn_ = new QPushButton(QStringLiteral("Verifier maintenant"));
    check_now_btn_->setObjectName(QStringLiteral("checkProspectsButton"));
    check_now_btn_->setToolTip(QStringLiteral("Relit vos prospects dans Sirene et le BODACC et signale ce qui a change"));
    cancel_check_btn_ = new QPushButton(QStringLiteral("Annuler"));
    cancel_check_btn_->setObjectName(QStringLiteral("cancelCheckButton"));
    cancel_check_btn_->setEnabled(false);
    // It may carry a registry's message.
    check_status_ = plain_label();
    check_status_->setObjectName(QStringLiteral("checkStatus"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(check_now_btn_);
    row->addWidget(cancel_check_btn_);
    row->addWidget(check_status_, 1);
    connect(check_now_btn_, &QPushButton::clicked, this, &ProspectCheckPanel::check_now);
    connect(cancel_check_btn_, &QPushButton::clicked, this, &ProspectCheckPanel::cancel_check);
    // The buttons go back to idle in this one callback; the handlers for the three outcomes leave
    // them alone.
    run_.on_cleared([this] {
        check_now_btn_->setEnabled(true);
        cancel_check_btn_->setEnabled(false);
    });
}

// Stopping here, in the destructor body, matters: the child widgets are deleted later, by the base
// class, so the callbacks of run_ still find them.
ProspectCheckPanel::~ProspectCheckPanel() { run_.stop(); }

void ProspectCheckPanel::check_now()
{
    if (run_.running() || !check_factory_) return;
    std::shared_ptr<ProspectCheckService> service;
    try {
        // A factory that throws leaves the panel idle: no worker exists yet and the buttons are
        // unchanged, so the user can try again.
        service = check_factory_();
    } catch (const std::exception& error) {
        check_status_->setText(QStringLiteral("Verification impossible : ") + QString::fromStdString(error.what()));
        return;
    }
    auto* worker = new ProspectCheckWorker(std::move(service), run_.prepare());
    connect(worker, &ProspectCheckWorker::progress, this, [this](int stage, qint64 received, int wait_seconds) {
        // The stage crosses the signal as an int. One without a case here leaves the text as it
        // was.
        switch (static_cast<SearchProgress::Stage>(stage)) {
        case SearchProgress::Stage::Fetching:
            check_status_->setText(QStringLiteral("Verification Sirene : %1 etablissement(s) recu(s)...").arg(received));
            break;
        case SearchProgress::Stage::Waiting:
            check_status_->setText(QStringLiteral("Quota Sirene atteint : attente de %1 s...").arg(wait_seconds));
            break;
        case SearchProgress::Stage::Saving:
            check_status_->setText(QStringLiteral("Enregistrement des resultats..."));
            break;
        }
    });
    connect(worker, &ProspectCheckWorker::finished, this, [this](qint64 new_alerts, const QString& failures) {
        QString text = QStringLiteral("Verification terminee : %1 nouvelle(s) alerte(s).").arg(new_alerts);
        if (!failures.isEmpty()) text += QStringLiteral(" Echec partiel - ") + failures;
        check_status_->setText(text);
        emit check_completed(new_alerts);
    });
    connect(worker, &ProspectCheckWorker::cancelled, this,
            [this] { check_status_->setText(QStringLiteral("Verification annulee : rien n'a ete enregistre.")); });
    connect(worker, &ProspectCheckWorker::failed, this,
            [this](const QString& message) { check_status_->setText(QStringLiteral("Verification impossible : ") + message); });
    check_now_btn_->setEnabled(false);
    cancel_check_btn_->setEnabled(true);
    check_status_->setText(QStringLiteral("Verification des prospects en cours..."));
    run_.start(worker, &ProspectCheckWorker::run, &ProspectCheckWorker::finished, &ProspectCheckWorker::failed,
               &ProspectCheckWorker::cancelled);
}

void ProspectCheckPanel::cancel_check()
{
    // This only asks. The closing text comes from whichever outcome signal arrives, and the start
    // button stays disabled until run_ is cleared.
    if (!run_.running()) return;
    run_.cancel();
    cancel_check_btn_->setEnabled(false);
    check_status_->setText(QStringLiteral("Annulation en cours..."));
}

}  // namespace orsanel
