#pragma once

#include <functional>

#include <QLabel>
#include <QTabWidget>
#include <QWidget>

#include "database/repositories/settings_repository.h"
#include "gui/settings/automation_tab.h"
#include "gui/settings/backup_tab.h"
#include "gui/settings/connection_tab.h"
#include "gui/settings/store_tab.h"

namespace orsanel {

// Page 6: the connection settings and the API key, the daily automation, the backups, and the
// store (local file or team server), one tab each. The key goes only to the operating system's credential store. Everything runs on the
// GUI thread, except the validation of backup copies not validated before. A successful restore
// ends the application.
class SettingsPage : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* SIRENE_API_PAGE_URL = ConnectionTab::SIRENE_API_PAGE_URL;
    static constexpr const char* TIMEOUT_MESSAGE = ConnectionTab::TIMEOUT_MESSAGE;
    static constexpr const char* WORK_RUNNING_MESSAGE = BackupTab::WORK_RUNNING_MESSAGE;

    explicit SettingsPage(SettingsRepository repository, QWidget* parent = nullptr);

    // Tells whether a search, a watch run or the daily backup is in progress (a restore must wait for it).
    void set_work_probe(std::function<bool()> probe) { backup_tab_->set_work_probe(std::move(probe)); }
    // What ends the application after a restore; by default QApplication::quit. Called from the
    // event loop once the restore's box has been closed.
    void set_quit_hook(std::function<void()> hook) { backup_tab_->set_quit_hook(std::move(hook)); }

    // Shows the connection tab with the focus in the API key field.
    void focus_api_key();
    void refresh_backups() { backup_tab_->refresh_backups(); }
    // What "Copier ma base locale vers le serveur" opens; the button stays disabled without it.
    void set_copy_to_server_handler(std::function<void()> handler)
    {
        store_tab_->set_copy_to_server_handler(std::move(handler));
    }
    // True while copies of the list are being validated on the worker thread.
    bool validating() const { return backup_tab_->validating(); }

private:
    friend class SettingsPageTestAccess;

    // Declared first: the tabs keep a reference to it.
    SettingsRepository repository_;
    QTabWidget* tabs_ = nullptr;
    ConnectionTab* connection_tab_ = nullptr;
    AutomationTab* automation_tab_ = nullptr;
    BackupTab* backup_tab_ = nullptr;
    StoreTab* store_tab_ = nullptr;
    QLabel* status_ = nullptr;
};

}  // namespace orsanel
