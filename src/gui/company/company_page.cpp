/*
 * Puts the company, its BODACC announcements and its history in the three tabs of one dialog.
 * Changes made in the first two tabs reload the history through signals. open_modal() creates the
 * dialog, runs it and normally deletes it afterwards; if a BODACC fetch is still running, the
 * dialog is hidden instead and deletes itself when the tab reports idle.
 */
#include "gui/company/company_page.h"

#include <QTabBar>
#include <QVBoxLayout>

#include "database/repositories/bodacc_repository.h"
#include "database/repositories/company_repository.h"
#include "gui/company/bodacc_tab.h"
#include "gui/company/history_tab.h"
#include "gui/common/keyboard.h"
#include "gui/common/page_helpers.h"
#include "gui/common/ui_seams.h"

namespace orsanel {

CompanyDialog::CompanyDialog(Row company_, ProspectRepository prospects, QWidget* parent)
    : QDialog(parent), company(std::move(company_)), prospects_(std::move(prospects))
{
    setObjectName(QStringLiteral("companyDialog"));
    const QString name = qtext(company.text("legal_name"));
    setWindowTitle(name.isEmpty() ? QStringLiteral("Fiche entreprise") : name);
    resize(860, 620);

    const std::int64_t id = company.integer("id");
    company_tab_ = new CompanyTab(company, prospects_);
    bodacc_tab_ = new BodaccTab(BodaccRepository(prospects_.conn), id, qtext(company.text("siren")));
    history_tab_ = new HistoryTab(CompanyRepository(prospects_.conn), id);
    auto* layout = new QVBoxLayout(this);
    tabs_ = new QTabWidget;
    tabs_->setObjectName(QStringLiteral("companyTabs"));
    // The tabs are created without a parent; addTab makes the tab widget their owner.
    tabs_->addTab(company_tab_, QStringLiteral("Entreprise"));
    tabs_->addTab(bodacc_tab_, QStringLiteral("BODACC"));
    tabs_->addTab(history_tab_, QStringLiteral("Historique"));
    layout->addWidget(tabs_);

    connect(company_tab_, &CompanyTab::prospects_changed, history_tab_, &HistoryTab::load_history);
    connect(bodacc_tab_, &BodaccTab::stored, history_tab_, &HistoryTab::load_history);
    // bodacc_idle goes out while the dialog still exists. The deletion is deferred because the
    // tab, a child of this dialog, is still in the middle of emitting idle.
    connect(bodacc_tab_, &BodaccTab::idle, this, [this] {
        emit bodacc_idle();
        if (delete_when_idle_) deleteLater();
    });

    bodacc_tab_->load_bodacc();
    history_tab_->load_history();
    // Return right after the dialog opens must not add the company to the prospects.
    return_presses_focused_button(this);
    tab_leaves_views(this);
    tabs_->tabBar()->setFocus();
}

CompanyDialog::~CompanyDialog() = default;

void CompanyDialog::open_modal(const Row& company, const ProspectRepository& prospects, QWidget* parent)
{
    // Made on the heap, since the dialog may have to outlive this call.
    auto* dialog = new CompanyDialog(company, prospects, parent);
    run_modal(*dialog);
    if (dialog->bodacc_tab_->fetching()) {
        // Dismissed by a route that cannot be refused (Escape): finish and store the fetch first.
        dialog->hide();
        // Both settings are in place before control returns to the event loop, where the fetch's
        // result is delivered: the flag gets the dialog deleted, and the dismissal sends a failure
        // to the log.
        dialog->delete_when_idle_ = true;
        dialog->bodacc_tab_->set_dismissed();
    } else {
        delete dialog;
    }
}

void CompanyDialog::closeEvent(QCloseEvent* event)
{
    if (bodacc_tab_->fetching()) {
        dialogs().information(this, QStringLiteral("BODACC"), QStringLiteral("Attendez la fin de l'actualisation BODACC."));
        // Keeps the dialog open; without this the close would go on after the message.
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

}  // namespace orsanel
