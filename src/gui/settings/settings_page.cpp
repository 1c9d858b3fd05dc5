/*
 * Assembles the settings page from four tabs above one shared status line. Three of the tabs send
 * their messages to that line, each new one replacing the last; the automation tab is not
 * connected to it here.
 */
#include "gui/settings/settings_page.h"

#include <QVBoxLayout>

#include "gui/common/page_helpers.h"

namespace orsanel {

SettingsPage::SettingsPage(SettingsRepository repository, QWidget* parent) : QWidget(parent), repository_(std::move(repository))
{
    setObjectName(QStringLiteral("settingsPage"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(page_title(QStringLiteral("Parametres")));
    tabs_ = new QTabWidget;
    tabs_->setObjectName(QStringLiteral("settingsTabs"));
    // The tabs are given the member, not the constructor's parameter, which has already been moved
    // from.
    connection_tab_ = new ConnectionTab(repository_);
    automation_tab_ = new AutomationTab(repository_);
    backup_tab_ = new BackupTab(repository_);
    // Takes no repository: its choice is kept in the store configuration, outside the settings
    // table.
    store_tab_ = new StoreTab;
    connection_tab_->setObjectName(QStringLiteral("connectionTab"));
    automation_tab_->setObjectName(QStringLiteral("automationTab"));
    backup_tab_->setObjectName(QStringLiteral("backupTab"));
    store_tab_->setObjectName(QStringLiteral("storeTab"));
    tabs_->addTab(connection_tab_, QStringLiteral("Connexion et fichiers"));
    tabs_->addTab(automation_tab_, QStringLiteral("Automatisation"));
    tabs_->addTab(backup_tab_, QStringLiteral("Sauvegardes"));
    tabs_->addTab(store_tab_, QStringLiteral("Base partagee"));
    layout->addWidget(tabs_, 1);
    status_ = new QLabel;
    status_->setObjectName(QStringLiteral("settingsStatus"));
    status_->setWordWrap(true);
    layout->addWidget(status_);
    connect(connection_tab_, &ConnectionTab::status_changed, status_, &QLabel::setText);
    connect(backup_tab_, &BackupTab::status_changed, status_, &QLabel::setText);
    connect(store_tab_, &StoreTab::status_changed, status_, &QLabel::setText);
    // Comes after the connections, so that a message sent while the list is filled would be shown.
    backup_tab_->refresh_backups();
}

void SettingsPage::focus_api_key()
{
    // The tab is brought forward first, as a field on a hidden tab cannot take the keyboard focus
    // at once.
    tabs_->setCurrentWidget(connection_tab_);
    connection_tab_->focus_api_key();
}

}  // namespace orsanel
