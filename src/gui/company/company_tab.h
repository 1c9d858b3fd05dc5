#pragma once

#include <functional>

#include <QLabel>
#include <QLayout>
#include <QWidget>

#include "database/repositories/prospect_repository.h"
#include "utils/row.h"

namespace orsanel {

// The company dialog's first tab: every field of the establishment, and what can be done with
// it (prospects, copies of its numbers, an export, its official page).
class CompanyTab : public QWidget {
    Q_OBJECT
public:
    // The public company directory; its establishment pages are at "/etablissement/{siret}".
    static constexpr const char* COMPANY_DIRECTORY_URL = "https://annuaire-entreprises.data.gouv.fr";

    // `company` and `prospects` belong to the dialog and outlive the tab.
    CompanyTab(const Row& company, ProspectRepository& prospects, QWidget* parent = nullptr);

    void add_prospect();
    void remove_prospect();
    void export_one();

signals:
    // The company joined or left the prospects: its timeline has a new row.
    void prospects_changed();

private:
    QLayout* _buttons();
    // Adds or removes the prospect: on the window's writer when there is one, else at once.
    void _prospect_write(std::function<void(ProspectRepository&)> write, const QString& waiting, const QString& done,
                         const char* failure);

    const Row& company_;
    ProspectRepository& prospects_;
    // A write of the user's waiting its turn.
    QLabel* write_status_ = nullptr;
};

}  // namespace orsanel
