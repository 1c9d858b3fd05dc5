#include "gui/exports_page.h"

#include <QVBoxLayout>

#include "gui/page_helpers.h"

namespace orsanel {

ExportsPage::ExportsPage(CompanyRepository company_repository_, ProspectRepository prospect_repository_,
                         QWidget* parent)
    : QWidget(parent),
      company_repository(std::move(company_repository_)),
      prospect_repository(std::move(prospect_repository_))
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(page_title(QStringLiteral("Exports")));
    layout->addStretch(1);
}

}  // namespace orsanel
