#include "gui/settings_page.h"

#include <QVBoxLayout>

#include "gui/page_helpers.h"

namespace orsanel {

SettingsPage::SettingsPage(SettingsRepository settings_, QWidget* parent) : QWidget(parent), settings(std::move(settings_))
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(page_title(QStringLiteral("Parametres")));
    layout->addStretch(1);
}

}  // namespace orsanel
