#pragma once

#include <filesystem>
#include <vector>

#include <QString>

#include "gui/settings/settings_page.h"

namespace orsanel {

// What the settings page's tests reach that no widget shows: the scheduler a test replaces, the
// status text the automation tab computes, the backup rows as the page holds them, and a restore
// of a given file without its file chooser.
class SettingsPageTestAccess {
public:
    static SchedulerService& scheduler(SettingsPage& page) { return page.automation_tab_->scheduler_; }
    static QString scheduler_status_text(const SettingsPage& page) { return page.automation_tab_->_scheduler_status_text(); }
    static const std::vector<BackupEntry>& backup_rows(const SettingsPage& page) { return page.backup_tab_->backup_rows_; }
    static void restore_path(SettingsPage& page, const std::filesystem::path& path) { page.backup_tab_->_restore_path(path); }
};

}  // namespace orsanel
