#include "gui/prospects_page.h"

#include <QVBoxLayout>

#include "gui/page_helpers.h"

namespace orsanel {

ProspectsPage::ProspectsPage(ProspectRepository repository_, QWidget* parent)
    : QWidget(parent), repository(std::move(repository_))
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(page_title(QStringLiteral("Prospects")));
    layout->addStretch(1);
}

void ProspectsPage::refresh() {}

}  // namespace orsanel
