#include "gui/watches_page.h"

#include <QVBoxLayout>

#include "gui/page_helpers.h"

namespace orsanel {

WatchesPage::WatchesPage(WatchRepository repository_, ServiceFactory service_factory_,
                         ProspectRepository prospect_repository_, QWidget* parent)
    : QWidget(parent),
      repository(std::move(repository_)),
      service_factory(std::move(service_factory_)),
      prospect_repository(std::move(prospect_repository_))
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(page_title(QStringLiteral("Veilles")));
    layout->addStretch(1);
    refresh();
}

void WatchesPage::refresh(std::optional<std::int64_t>) {}

}  // namespace orsanel
