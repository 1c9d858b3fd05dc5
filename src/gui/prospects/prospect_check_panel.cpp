#include "gui/prospects/prospect_check_panel.h"

#include <QHBoxLayout>

#include "gui/page_helpers.h"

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
}

ProspectCheckPanel::~ProspectCheckPanel()
{
    if (check_thread_) {
        check_monitor_->cancel();
        check_thread_->quit();
        check_thread_->wait();
    }
}

void ProspectCheckPanel::check_now()
{
    if (check_thread_ || !check_factory_) return;
    std::shared_ptr<ProspectCheckService> service;
    try {
        service = check_factory_();
    } catch (const std::exception& error) {
        check_status_->setText(QStringLiteral("Verification impossible : ") + QString::fromStdString(error.what()));
        return;
    }
    check_monitor_ = std::make_shared<SearchMonitor>();
    check_thread_ = new QThread(this);
    auto* worker = new ProspectCheckWorker(std::move(service), check_monitor_);
    worker->moveToThread(check_thread_);
    connect(check_thread_, &QThread::started, worker, &ProspectCheckWorker::run);
    connect(worker, &ProspectCheckWorker::progress, this, [this](int stage, qint64 received, int wait_seconds) {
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
    connect(worker, &ProspectCheckWorker::cancelled, check_thread_, &QThread::quit);
    connect(worker, &ProspectCheckWorker::finished, check_thread_, &QThread::quit);
    connect(worker, &ProspectCheckWorker::failed, check_thread_, &QThread::quit);
    connect(check_thread_, &QThread::finished, worker, &QObject::deleteLater);
    connect(check_thread_, &QThread::finished, check_thread_, &QObject::deleteLater);
    connect(check_thread_, &QThread::finished, this, [this] {
        check_thread_ = nullptr;
        check_now_btn_->setEnabled(true);
        cancel_check_btn_->setEnabled(false);
    });
    check_now_btn_->setEnabled(false);
    cancel_check_btn_->setEnabled(true);
    check_status_->setText(QStringLiteral("Verification des prospects en cours..."));
    check_thread_->start();
}

void ProspectCheckPanel::cancel_check()
{
    if (!check_thread_) return;
    check_monitor_->cancel();
    cancel_check_btn_->setEnabled(false);
    check_status_->setText(QStringLiteral("Annulation en cours..."));
}

}  // namespace orsanel
