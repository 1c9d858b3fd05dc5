#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QThread>
#include <QTimeEdit>
#include <QWidget>

#include "database/repositories/settings_repository.h"
#include "services/backup_service.h"
#include "services/scheduler_service.h"

namespace orsanel {

// Page 6: the connection settings and the API key, the daily automation, and the backups.
// The key goes only to the operating system's credential store. Everything runs on the GUI
// thread, except the validation of backup copies not validated before: the list shows at once
// and a worker thread fills their states in. A successful restore ends the application.
class SettingsPage : public QWidget {
    Q_OBJECT
public:
    // The Sirene API in the catalogue of the INSEE API portal, where a key is obtained.
    static constexpr const char* SIRENE_API_PAGE_URL =
        "https://portail-api.insee.fr/catalog/api/2ba0e549-5587-3ef1-9082-99cd865de66f";
    static constexpr const char* TIMEOUT_MESSAGE =
        "Le timeout doit etre positif et la taille de page comprise entre 100 et 1000.";
    static constexpr const char* WORK_RUNNING_MESSAGE =
        "Une recherche, une veille, une actualisation BODACC, un enregistrement ou la sauvegarde quotidienne est en "
        "cours : la restauration remplacerait les donnees qu'elle lit ou enregistre. Attendez qu'elle se termine (ou annulez-la), puis relancez la "
        "restauration. Rien n'a ete restaure.";

    explicit SettingsPage(SettingsRepository repository, QWidget* parent = nullptr);
    // Stops a validation in progress and waits for its thread.
    ~SettingsPage() override;

    // Tells whether a search, a watch run or the daily backup is in progress (a restore must wait for it).
    void set_work_probe(std::function<bool()> probe) { work_probe_ = std::move(probe); }
    // What ends the application after a restore; by default QApplication::quit. Called from the
    // event loop once the restore's box has been closed.
    void set_quit_hook(std::function<void()> hook) { quit_hook_ = std::move(hook); }

    std::string _load_api_key();
    QString _credential_status_text() const;
    void save();
    // Shows the connection tab with the focus in the API key field.
    void focus_api_key();
    void save_automation();
    // What the automation tab says of the daily run as the scheduler finds it.
    QString _scheduler_status_text() const;
    void refresh_backups();
    void create_backup();
    void restore_selected_backup();
    void restore_backup();
    void _restore_path(const std::filesystem::path& path);
    // True while copies of the list are being validated on the worker thread.
    bool validating() const { return validation_thread_ != nullptr; }

    SettingsRepository repository;
    BackupService backups;
    std::vector<BackupEntry> backup_rows;
    // The daily task's service; replaceable so that its Windows behaviour can be exercised.
    SchedulerService scheduler;

    QTabWidget* tabs = nullptr;
    QLabel* status = nullptr;
    QLineEdit* db_path = nullptr;
    QLineEdit* api_key = nullptr;
    QLabel* credential_status = nullptr;
    QLineEdit* timeout = nullptr;
    QLineEdit* page_size = nullptr;
    QLineEdit* export_dir = nullptr;
    QPushButton* open_api_page_button = nullptr;
    QPushButton* save_button = nullptr;
    QCheckBox* schedule_enabled = nullptr;
    QTimeEdit* schedule_time = nullptr;
    QCheckBox* auto_report = nullptr;
    QComboBox* report_interval = nullptr;
    QLabel* scheduler_status = nullptr;
    QPushButton* save_automation_button = nullptr;
    QPushButton* create_backup_button = nullptr;
    QPushButton* restore_selected_button = nullptr;
    QPushButton* restore_file_button = nullptr;
    QPushButton* open_backup_folder_button = nullptr;
    QTableWidget* backup_table = nullptr;

private:
    QWidget* _connection_tab();
    QWidget* _automation_tab();
    QWidget* _backup_tab();
    bool _work_running() const { return work_probe_ && work_probe_(); }
    void _validate_unknown();
    void _show_validity(const QString& path, bool valid);

    QPointer<QThread> validation_thread_;
    std::shared_ptr<std::atomic<bool>> validation_cancel_;
    bool validate_again_ = false;

    std::function<bool()> work_probe_;
    std::function<void()> quit_hook_;
};

}  // namespace orsanel
