#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QThread>
#include <QWidget>

#include "database/repositories/settings_repository.h"
#include "services/backup_service.h"

namespace orsanel {

// The settings page's backups: the list of copies, a manual backup, and the restore that ends
// the application. The list shows at once; a worker thread checks the copies not validated
// before and fills their states in.
class BackupTab : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* WORK_RUNNING_MESSAGE =
        "Une recherche, une veille, une actualisation BODACC, un enregistrement ou la sauvegarde quotidienne est en "
        "cours : la restauration remplacerait les donnees qu'elle lit ou enregistre. Attendez qu'elle se termine (ou annulez-la), puis relancez la "
        "restauration. Rien n'a ete restaure.";

    explicit BackupTab(SettingsRepository& repository, QWidget* parent = nullptr);
    // Stops a validation in progress and waits for its thread.
    ~BackupTab() override;

    void set_work_probe(std::function<bool()> probe) { work_probe_ = std::move(probe); }
    void set_quit_hook(std::function<void()> hook) { quit_hook_ = std::move(hook); }

    void refresh_backups();
    void create_backup();
    void restore_selected_backup();
    void restore_backup();
    // True while copies of the list are being validated on the worker thread.
    bool validating() const { return validation_thread_ != nullptr; }

signals:
    // What the page's status line says after a backup.
    void status_changed(const QString& text);

private:
    friend class SettingsPageTestAccess;

    void _restore_path(const std::filesystem::path& path);
    // On the team's server: the backup copied into its database, which must be empty.
    void _restore_to_server(const std::filesystem::path& path);
    bool _work_running() const { return work_probe_ && work_probe_(); }
    void _validate_unknown();
    void _show_validity(const QString& path, bool valid);

    SettingsRepository& repository_;
    BackupService backups_;
    std::vector<BackupEntry> backup_rows_;

    QPushButton* create_backup_button_ = nullptr;
    QPushButton* restore_selected_button_ = nullptr;
    QPushButton* restore_file_button_ = nullptr;
    QPushButton* open_backup_folder_button_ = nullptr;
    QTableWidget* backup_table_ = nullptr;

    QPointer<QThread> validation_thread_;
    std::shared_ptr<std::atomic<bool>> validation_cancel_;
    bool validate_again_ = false;

    std::function<bool()> work_probe_;
    std::function<void()> quit_hook_;
};

}  // namespace orsanel
