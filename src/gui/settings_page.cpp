/*
 * Shows and saves the application's settings in three tabs: connection, automation and backups.
 * Each save writes to an outside system first, the credential store or the scheduler, and then to
 * the settings table, so that the stored rows can follow what really succeeded. The backup list is
 * drawn at once from known results, while a background thread checks the remaining files and posts
 * each answer back to the GUI thread. Restoring a backup is refused during other work and ends by
 * closing the application, so that the next start reads the restored data.
 */
#include "gui/settings_page.h"

#include <climits>
#include <exception>
#include <optional>

#include <QApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMetaObject>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "config/settings.h"
#include "gui/failure_text.h"
#include "gui/page_helpers.h"
#include "gui/ui_seams.h"
#include "utils/credential_store.h"
#include "utils/helpers.h"
#include "utils/logger.h"

namespace orsanel {

namespace fs = std::filesystem;

namespace {

// Paths pass through UTF-8 both ways, here and in path_from_utf8 when a row is restored, so
// accented file names survive the trip through the table.
QString path_text(const fs::path& path) { return QString::fromStdString(path_utf8(path)); }

// A whole number typed in a field: white space around it is ignored, empty text gives
// `fallback`; anything else (a fraction, letters, a number beyond int) gives nothing.
std::optional<int> read_whole(const QLineEdit* field, int fallback)
{
    // Only the form of the number is checked: " 45 " gives 45 and "-3" gives -3. Limits are left
    // to the caller.
    const QString text = field->text().trimmed();
    if (text.isEmpty()) return fallback;
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    if (!ok) return std::nullopt;
    return value;
}

QPushButton* make_button(const char* text, const char* name)
{
    auto* button = new QPushButton(QString::fromLatin1(text));
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

QLabel* wrapped(const char* text)
{
    auto* label = new QLabel(QString::fromLatin1(text));
    label->setWordWrap(true);
    return label;
}

// Two semicolons separate the choices offered by the file dialog.
const char* const BACKUP_FILTER = "Base SQLite (*.db);;Tous les fichiers (*)";

}  // namespace

// backups is built from repository.conn, so the class must declare repository before it: members
// are initialised in the order of their declaration, not of this list. The quit action is held as
// a function so that it can be replaced without touching the restore code.
SettingsPage::SettingsPage(SettingsRepository repository_, QWidget* parent)
    : QWidget(parent),
      repository(std::move(repository_)),
      backups(repository.conn->path(), settings::BACKUP_DIR()),
      quit_hook_([] { QApplication::quit(); })
{
    setObjectName(QStringLiteral("settingsPage"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(page_title(QStringLiteral("Parametres")));
    tabs = new QTabWidget;
    tabs->setObjectName(QStringLiteral("settingsTabs"));
    tabs->addTab(_connection_tab(), QStringLiteral("Connexion et fichiers"));
    tabs->addTab(_automation_tab(), QStringLiteral("Automatisation"));
    tabs->addTab(_backup_tab(), QStringLiteral("Sauvegardes"));
    layout->addWidget(tabs, 1);
    status = new QLabel;
    status->setObjectName(QStringLiteral("settingsStatus"));
    status->setWordWrap(true);
    layout->addWidget(status);
    // Comes last because it fills the table made by the backup tab and may start the validation
    // thread.
    refresh_backups();
}

SettingsPage::~SettingsPage()
{
    // The thread's function uses this page, so it must end before the page goes. Raising the flag
    // first keeps the wait short: the check receives it and the loop tests it after each file. The
    // flag exists whenever the thread does, as both are set together.
    if (validation_thread_) {
        validation_cancel_->store(true);
        validation_thread_->wait();
    }
}

QWidget* SettingsPage::_connection_tab()
{
    auto* tab = new QWidget;
    auto* layout = new QVBoxLayout(tab);

    db_path = new QLineEdit(path_text(repository.conn->path()));
    db_path->setObjectName(QStringLiteral("dbPath"));
    db_path->setReadOnly(true);
    api_key = new QLineEdit(QString::fromStdString(_load_api_key()));
    api_key->setObjectName(QStringLiteral("apiKey"));
    api_key->setEchoMode(QLineEdit::Password);
    credential_status = new QLabel(_credential_status_text());
    credential_status->setObjectName(QStringLiteral("credentialStatus"));
    // The stored texts are shown as they are, even if they are not numbers. Checking is left to
    // save, which also turns an emptied field back into the default.
    timeout = new QLineEdit(QString::fromStdString(repository.get("timeout", std::to_string(settings::DEFAULT_TIMEOUT))));
    timeout->setObjectName(QStringLiteral("timeout"));
    page_size =
        new QLineEdit(QString::fromStdString(repository.get("page_size", std::to_string(settings::DEFAULT_PAGE_SIZE))));
    page_size->setObjectName(QStringLiteral("pageSize"));
    export_dir = new QLineEdit(QString::fromStdString(repository.get("export_dir", path_utf8(settings::EXPORT_DIR()))));
    export_dir->setObjectName(QStringLiteral("exportDir"));

    auto* form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    form->addRow(QStringLiteral("Base locale"), db_path);
    form->addRow(QStringLiteral("Cle API INSEE"), api_key);
    form->addRow(QStringLiteral("Stockage de la cle"), credential_status);
    form->addRow(QStringLiteral("Timeout"), timeout);
    form->addRow(QStringLiteral("Taille page API"), page_size);
    form->addRow(QStringLiteral("Dossier export"), export_dir);
    level_form_labels(form);
    layout->addLayout(form);
    layout->addWidget(
        wrapped("Creez une application en mode simple sur le portail INSEE, souscrivez au plan Public de l'API Sirene, "
                "puis collez ici la cle API fournie dans l'onglet Souscriptions."));

    open_api_page_button = make_button("Ouvrir la page API Sirene", "openSirenePageButton");
    save_button = make_button("Enregistrer", "saveSettingsButton");
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(open_api_page_button);
    buttons->addStretch(1);
    buttons->addWidget(save_button);
    layout->addLayout(buttons);
    layout->addStretch(1);

    connect(open_api_page_button, &QPushButton::clicked, this,
            [] { url_opener().open(QUrl(QString::fromLatin1(SIRENE_API_PAGE_URL))); });
    connect(save_button, &QPushButton::clicked, this, &SettingsPage::save);
    return tab;
}

QWidget* SettingsPage::_automation_tab()
{
    auto* tab = new QWidget;
    auto* layout = new QVBoxLayout(tab);
    // The scheduler's kind decides the wording only; the widgets and the stored settings are the
    // same on both systems.
    const bool systemd = scheduler.kind() == SchedulerService::Kind::SystemdTimer;
    layout->addWidget(section_title(systemd ? QStringLiteral("Veilles automatiques") : QStringLiteral("Veilles automatiques Windows")));
    layout->addWidget(wrapped(systemd ? "Une minuterie systemd de votre session (orsanel.timer) lancera les veilles actives "
                                        "a l'heure choisie, meme lorsque l'application est fermee."
                                      : "Windows lancera les veilles actives a l'heure choisie, meme lorsque l'application "
                                        "est fermee."));

    schedule_enabled = new QCheckBox(QStringLiteral("Activer l'execution quotidienne"));
    schedule_enabled->setObjectName(QStringLiteral("scheduleEnabled"));
    schedule_enabled->setChecked(repository.get("schedule_enabled", "0") == "1");
    schedule_time = new QTimeEdit;
    schedule_time->setObjectName(QStringLiteral("scheduleTime"));
    schedule_time->setDisplayFormat(QStringLiteral("HH:mm"));
    // A stored text that is not a time, such as "25:00", gives an invalid QTime, and the field
    // then starts at 08:00, the same value as for a missing setting.
    QTime stored_time = QTime::fromString(QString::fromStdString(repository.get("schedule_time", "08:00")), QStringLiteral("HH:mm"));
    schedule_time->setTime(stored_time.isValid() ? stored_time : QTime(8, 0));
    auto_report = new QCheckBox(QStringLiteral("Generer periodiquement les rapports Excel et PDF"));
    auto_report->setObjectName(QStringLiteral("autoReport"));
    auto_report->setChecked(repository.get("auto_report", "0") == "1");
    report_interval = new QComboBox;
    report_interval->setObjectName(QStringLiteral("reportInterval"));
    // Each entry carries its number of days as data. save_automation stores that number and the
    // lookup below searches for it, so the visible wording can change freely.
    for (int days : {7, 30, 90}) report_interval->addItem(QStringLiteral("Tous les %1 jours").arg(days), days);
    QString interval_text = QString::fromStdString(trim(repository.get("report_interval_days", "30")));
    if (interval_text.isEmpty()) interval_text = QStringLiteral("30");
    bool interval_ok = false;
    const int interval = interval_text.toInt(&interval_ok);
    // A stored " 90 " is trimmed and selects the third entry, and an empty text counts as 30. A
    // number absent from the list, such as 45, or a text that is no number gives -1, and the first
    // entry, 7 days, is then selected.
    const int interval_index = interval_ok ? report_interval->findData(interval) : -1;
    report_interval->setCurrentIndex(interval_index >= 0 ? interval_index : 0);

    schedule_time->setMinimumWidth(120);
    report_interval->setMinimumWidth(200);
    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    form->addRow(QStringLiteral("Planification"), schedule_enabled);
    form->addRow(QStringLiteral("Heure quotidienne"), schedule_time);
    form->addRow(QStringLiteral("Rapports"), auto_report);
    form->addRow(QStringLiteral("Frequence"), report_interval);
    level_form_labels(form);
    layout->addLayout(form);

    scheduler_status = new QLabel(_scheduler_status_text());
    scheduler_status->setWordWrap(true);
    scheduler_status->setObjectName(QStringLiteral("schedulerStatus"));
    layout->addWidget(scheduler_status);
    save_automation_button = make_button("Enregistrer l'automatisation", "saveAutomationButton");
    auto* row = new QHBoxLayout;
    row->addWidget(save_automation_button);
    row->addStretch(1);
    layout->addLayout(row);
    layout->addStretch(1);

    connect(save_automation_button, &QPushButton::clicked, this, &SettingsPage::save_automation);
    return tab;
}

QWidget* SettingsPage::_backup_tab()
{
    auto* tab = new QWidget;
    auto* layout = new QVBoxLayout(tab);
    layout->addWidget(
        wrapped("Une sauvegarde est creee une fois par jour. La cle INSEE n'est jamais incluse dans les fichiers."));

    create_backup_button = make_button("Creer maintenant", "createBackupButton");
    restore_selected_button = make_button("Restaurer la selection", "restoreSelectedButton");
    restore_file_button = make_button("Choisir un fichier", "restoreFileButton");
    open_backup_folder_button = make_button("Ouvrir le dossier", "openBackupFolderButton");
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(create_backup_button);
    buttons->addWidget(restore_selected_button);
    buttons->addWidget(restore_file_button);
    buttons->addStretch(1);
    buttons->addWidget(open_backup_folder_button);
    layout->addLayout(buttons);

    backup_table = new QTableWidget(0, 4);
    backup_table->setObjectName(QStringLiteral("backupTable"));
    backup_table->setAccessibleName(QStringLiteral("Sauvegardes"));
    backup_table->setHorizontalHeaderLabels(
        {QStringLiteral("Fichier"), QStringLiteral("Date"), QStringLiteral("Taille"), QStringLiteral("Etat")});
    // The file name takes the width left over, while the three short columns fit their contents.
    backup_table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column = 1; column < 4; ++column) {
        backup_table->horizontalHeader()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    }
    backup_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // A restore acts on one file, so one row at a time can be selected.
    backup_table->setSelectionMode(QAbstractItemView::SingleSelection);
    backup_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    backup_table->verticalHeader()->setVisible(false);
    // Columns sized to their contents still need a margin around the text.
    backup_table->setStyleSheet(QStringLiteral("QTableWidget::item { padding: 4px 10px; }"));
    layout->addWidget(backup_table, 1);

    connect(create_backup_button, &QPushButton::clicked, this, &SettingsPage::create_backup);
    // The lambda drops the signal's arguments; the double click below uses the same handler, which
    // reads the current row itself.
    connect(restore_selected_button, &QPushButton::clicked, this, [this] { restore_selected_backup(); });
    connect(restore_file_button, &QPushButton::clicked, this, &SettingsPage::restore_backup);
    connect(open_backup_folder_button, &QPushButton::clicked, this,
            [this] { url_opener().open(QUrl::fromLocalFile(path_text(backups.backup_dir))); });
    connect(backup_table, &QTableWidget::cellDoubleClicked, this, [this] { restore_selected_backup(); });
    return tab;
}

std::string SettingsPage::_load_api_key()
{
    try {
        return migrate_legacy_api_key_for_settings_page(repository);
    } catch (const std::exception& error) {
        // A settings table that cannot be read leaves the field empty; the page still opens.
        get_logger()->error("Lecture de la cle API impossible : {}", error.what());
        return {};
    }
}

QString SettingsPage::_credential_status_text() const
{
    try {
        // Only the presence of a key is tested; its value is not put in the text.
        if (!get_api_key().empty()) {
            return QStringLiteral("Protegee par Windows (%1)").arg(QString::fromStdString(backend_name()));
        }
    } catch (const CredentialStoreError&) {
        // An unavailable store reads as an empty one here.
    }
    return QStringLiteral("Stockage Windows non initialise");
}

void SettingsPage::focus_api_key()
{
    // The tab is brought forward first, so that the field is visible when it takes the focus.
    // Index 0 is the connection tab because the constructor adds it first. Selecting the text lets
    // a pasted key replace the old one.
    tabs->setCurrentIndex(0);
    api_key->setFocus(Qt::OtherFocusReason);
    api_key->selectAll();
}

// Works in three steps: check the numbers, put the key in the secure store, then write the other
// settings. A bad number stops everything before the first write, whereas a store that fails stops
// only the key: the rest is still saved and the user is told which part was not.
void SettingsPage::save()
{
    const auto timeout_value = read_whole(timeout, settings::DEFAULT_TIMEOUT);
    const auto page_size_value = read_whole(page_size, settings::DEFAULT_PAGE_SIZE);
    // An empty field has already become its default here. The timeout must be at least 1 and the
    // page size between 100 and 1000, both included: 100 and 1000 pass, 99 and 1001 are refused.
    if (!timeout_value || !page_size_value || *timeout_value <= 0 || *page_size_value < 100 || *page_size_value > 1000) {
        dialogs().warning(this, QStringLiteral("Parametres"), QString::fromLatin1(TIMEOUT_MESSAGE));
        return;
    }
    const std::string key = trim(api_key->text().toStdString());

    std::optional<QString> store_failure;
    try {
        set_api_key(key);
        // The key is read back, because a store that accepts a write without keeping it would
        // otherwise be reported as a success. A difference is thrown so that it takes the same
        // path as a refused write. An emptied key has nothing to compare.
        if (!key.empty() && get_api_key() != key) {
            throw CredentialStoreError("La verification de la cle enregistree a echoue.");
        }
    } catch (const CredentialStoreError& error) {
        // Remembered instead of returned at once, since the settings below must still be written.
        store_failure = QString::fromStdString(error.what());
    }

    try {
        // One transaction: a failure leaves every setting as it was.
        std::vector<std::pair<std::string, std::string>> values{
            {"timeout", std::to_string(*timeout_value)},
            {"page_size", std::to_string(*page_size_value)},
            {"export_dir", trim(export_dir->text().toStdString())}};
        // If a key was typed and the store failed, the legacy rows are left out of the write.
        // Blanking them then could lose the one copy of a key still held there.
        if (!store_failure || key.empty()) {
            // The key is in the store (or the user asked for none): no plain copy may remain.
            values.emplace_back(LEGACY_KEY_SETTING, "");
            values.emplace_back(LEGACY_TOKEN_SETTING, "");
        }
        repository.set_many(values);
    } catch (const std::exception& error) {
        // The key may have reached the store before the settings failed, so the label is worked
        // out again on this path too.
        credential_status->setText(_credential_status_text());
        dialogs().critical(this, QStringLiteral("Parametres"),
                           QStringLiteral("Impossible d'enregistrer les parametres : ") + failure_text(error));
        return;
    }
    credential_status->setText(_credential_status_text());

    if (store_failure) {
        status->setText(QStringLiteral("Parametres enregistres sans la cle API : le stockage securise est indisponible."));
        dialogs().warning(this, QStringLiteral("Stockage securise indisponible"),
                          *store_failure +
                              QStringLiteral("\n\nLa cle API n'a pas ete enregistree. Les autres parametres (timeout, "
                                             "taille de page et dossier d'export) ont ete enregistres."));
        return;
    }
    status->setText(QStringLiteral("Parametres enregistres et cle protegee par Windows."));
    dialogs().information(this, QStringLiteral("Parametres"), QStringLiteral("Parametres enregistres."));
}

QString SettingsPage::_scheduler_status_text() const
{
    // The Windows wording depends only on whether a task is configured. For systemd there is a
    // third state, a tool that cannot be reached, which is tested before asking whether a timer is
    // configured.
    if (scheduler.kind() != SchedulerService::Kind::SystemdTimer)
        return scheduler.is_configured() ? QStringLiteral("Tache Windows detectee.") : QStringLiteral("Aucune tache Windows active.");
    // Where systemctl --user is absent the page says so; saving then writes nothing.
    if (!scheduler.available())
        return QStringLiteral("systemctl --user est absent ou injoignable sur ce systeme : l'execution quotidienne ne "
                              "peut pas etre programmee.");
    return scheduler.is_configured() ? QStringLiteral("Minuterie systemd detectee (orsanel.timer).")
                                     : QStringLiteral("Aucune minuterie systemd active.");
}

// Changes the system's task first and the settings second. If the task is refused, nothing has
// been stored yet; if storing fails, the task is set back from the old settings. Swapping the two
// steps would need a way to undo the stored values instead.
void SettingsPage::save_automation()
{
    const bool enabled = schedule_enabled->isChecked();
    // Hours and minutes with two digits, the same form that the tab parses when it is built: five
    // past eight is "08:05".
    const std::string time_text = schedule_time->time().toString(QStringLiteral("HH:mm")).toStdString();
    try {
        scheduler.configure(enabled, time_text);
    } catch (const std::exception& error) {
        // SchedulerError, or the tool that cannot be started at all: nothing is stored.
        const bool systemd = scheduler.kind() == SchedulerService::Kind::SystemdTimer;
        dialogs().critical(this, systemd ? QStringLiteral("Planification systemd") : QStringLiteral("Planification Windows"),
                           QString::fromStdString(error.what()));
        return;
    }
    try {
        repository.set_many({{"schedule_enabled", enabled ? "1" : "0"},
                             {"schedule_time", time_text},
                             {"auto_report", auto_report->isChecked() ? "1" : "0"},
                             {"report_interval_days", std::to_string(report_interval->currentData().toInt())}});
    } catch (const std::exception& error) {
        // The task goes back to what the stored settings say, so that the two never disagree.
        try {
            // The failed write left the old values in the table, so they are read from there and
            // not from the widgets. The defaults match those of the tab, for a table that has no
            // such rows yet.
            scheduler.configure(repository.get("schedule_enabled", "0") == "1", repository.get("schedule_time", "08:00"));
        } catch (const std::exception& restore_error) {
            // A failure here is only logged, so that the user still gets the message about the
            // first error below.
            get_logger()->error("Automatisation : retour de la tache impossible : {}", restore_error.what());
        }
        dialogs().critical(this, QStringLiteral("Automatisation"),
                           QStringLiteral("Impossible d'enregistrer l'automatisation : ") + failure_text(error));
        return;
    }
    const bool systemd = scheduler.kind() == SchedulerService::Kind::SystemdTimer;
    scheduler_status->setText(!enabled ? QStringLiteral("Planification desactivee.")
                              : systemd ? QStringLiteral("Minuterie systemd active.")
                                        : QStringLiteral("Tache Windows active."));
    dialogs().information(this, QStringLiteral("Automatisation"), QStringLiteral("Automatisation enregistree."));
}

// Rebuilds the whole table. Table row n and backup_rows[n] describe the same file, and
// _show_validity relies on that, so the two must be refilled together and the table must not be
// sorted on its own.
void SettingsPage::refresh_backups()
{
    // At once from the remembered validations; the others are checked on the worker thread.
    backup_rows = backups.list_known_backups();
    backup_table->clearContents();
    backup_table->setRowCount(static_cast<int>(backup_rows.size()));
    for (int row = 0; row < static_cast<int>(backup_rows.size()); ++row) {
        const BackupEntry& entry = backup_rows[static_cast<size_t>(row)];
        auto* name = new QTableWidgetItem(QString::fromStdString(entry.name));
        // The first cell carries the full path, because the name alone does not locate the file.
        // Both restoring a row and reporting a finished check read it from here.
        name->setData(Qt::UserRole, path_text(entry.path));
        backup_table->setItem(row, 0, name);
        // The texts for columns 1 to 3, hence the column - 1 below. Sizes are divided by 1024 *
        // 1024: 5242880 bytes show as "5.00 Mo". The check state is tested before the validity,
        // which means nothing for a file not yet checked.
        const QString cells[] = {
            entry.modified_at.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")),
            QString::number(static_cast<double>(entry.size) / 1048576.0, 'f', 2) + QStringLiteral(" Mo"),
            !entry.checked ? QStringLiteral("Verification...")
                           : entry.valid ? QStringLiteral("Valide") : QStringLiteral("Invalide"),
        };
        for (int column = 1; column < 4; ++column) {
            auto* item = new QTableWidgetItem(cells[column - 1]);
            item->setTextAlignment(Qt::AlignCenter);
            backup_table->setItem(row, column, item);
        }
    }
    // The first row is selected so that the restore button has a target at once; with no backup
    // there is no current row and the button does nothing.
    if (!backup_rows.empty()) backup_table->selectRow(0);
    _validate_unknown();
}

void SettingsPage::_validate_unknown()
{
    if (validation_thread_) {
        // The list changed under the running check: it stops, and a new one starts after it.
        validation_cancel_->store(true);
        // Remembered for the finished handler, which starts the new check. Waiting for the thread
        // here would freeze the window, and starting a second one would leave two checks running
        // over the same files.
        validate_again_ = true;
        return;
    }
    // Only the paths are copied out. The thread must not read backup_rows, which the GUI thread
    // may replace at any moment.
    std::vector<fs::path> unknown;
    for (const auto& entry : backup_rows) {
        if (!entry.checked) unknown.push_back(entry.path);
    }
    if (unknown.empty()) return;
    // Each run gets its own flag, shared by the page and the thread. The thread's copy keeps the
    // flag alive until it has finished, and a later run starts with a fresh one instead of an
    // already raised one.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    validation_cancel_ = cancel;
    // The thread works on its own copies of the backup service and the path list. The page pointer
    // serves only to post results, which is why the destructor waits for this thread.
    validation_thread_ = QThread::create([this, service = backups, unknown, cancel] {
        for (const auto& path : unknown) {
            const auto result = service.check_backup(path, cancel.get());
            // Once cancelled, the check may have stopped halfway, so its answer is dropped and the
            // remaining files are left for the next run.
            if (cancel->load()) return;
            // A file locked by another program counts as not valid, without being remembered.
            const bool valid = result.value_or(false);
            const QString shown = path_text(path);
            // Widgets belong to the GUI thread, so the result is queued to it. Qt discards calls
            // still waiting if the page is destroyed first.
            QMetaObject::invokeMethod(this, [this, shown, valid] { _show_validity(shown, valid); }, Qt::QueuedConnection);
        }
    });
    validation_thread_->setParent(this);
    // Runs on the GUI thread, since the page is the receiver. The pointer is cleared before the
    // restart; otherwise _validate_unknown would take the finished thread for a running one and
    // merely ask for another run.
    connect(validation_thread_, &QThread::finished, this, [this] {
        if (validation_thread_) validation_thread_->deleteLater();
        validation_thread_ = nullptr;
        if (validate_again_) {
            validate_again_ = false;
            // Reads backup_rows as it is now, so files whose results are known meanwhile are left
            // out and new ones are included.
            _validate_unknown();
        }
    });
    validation_thread_->start();
}

// Results are matched by path and not by row, because the list may have been rebuilt while the
// answer was queued. A path no longer listed changes nothing. The cell and the entry are updated
// together, so that a later validation pass does not check the file again.
void SettingsPage::_show_validity(const QString& path, bool valid)
{
    for (int row = 0; row < backup_table->rowCount(); ++row) {
        const QTableWidgetItem* first = backup_table->item(row, 0);
        if (!first || first->data(Qt::UserRole).toString() != path) continue;
        backup_table->item(row, 3)->setText(valid ? QStringLiteral("Valide") : QStringLiteral("Invalide"));
        BackupEntry& entry = backup_rows[static_cast<size_t>(row)];
        entry.valid = valid;
        entry.checked = true;
    }
}

void SettingsPage::create_backup()
{
    fs::path made;
    try {
        made = backups.create_manual_backup(repository.conn);
    } catch (const std::exception& error) {
        dialogs().critical(this, QStringLiteral("Sauvegarde"), failure_text(error));
        return;
    }
    // The list is reloaded before the success message, so the new file is already visible behind
    // the box.
    refresh_backups();
    status->setText(QStringLiteral("Sauvegarde creee : ") + path_text(made.filename()));
    dialogs().information(this, QStringLiteral("Sauvegarde"), QStringLiteral("Sauvegarde creee dans :\n") + path_text(made));
}

void SettingsPage::restore_selected_backup()
{
    // The current row is -1 when the table is empty or nothing is selected, and the call then ends
    // without a message.
    const int row = backup_table->currentRow();
    if (row < 0) return;
    const QTableWidgetItem* first = backup_table->item(row, 0);
    if (!first) return;
    _restore_path(path_from_utf8(first->data(Qt::UserRole).toString().toStdString()));
}

void SettingsPage::restore_backup()
{
    const auto chosen = dialogs().get_open_file_name(this, QStringLiteral("Restaurer une sauvegarde"),
                                                     path_text(backups.backup_dir), QString::fromLatin1(BACKUP_FILTER));
    // Closing the file dialog without a choice gives no value or an empty text; both end here,
    // before the restore question is asked.
    if (!chosen || chosen->isEmpty()) return;
    _restore_path(path_from_utf8(chosen->toStdString()));
}

// Restores one file, whether it came from the list or from the file dialog. Up to the call to
// restore, each refusal leaves the data as it was. After it, the application closes in any case,
// because the open pages still show the replaced data.
void SettingsPage::_restore_path(const fs::path& path)
{
    // A running search or watch run writes through the connection the restore replaces, and the
    // quit that follows must not cut its thread: refused before asking, and again once confirmed.
    if (_work_running()) {
        dialogs().warning(this, QStringLiteral("Restauration"), QString::fromLatin1(WORK_RUNNING_MESSAGE));
        return;
    }
    if (!dialogs().question(this, QStringLiteral("Restaurer la sauvegarde"),
                            QStringLiteral("Les donnees actuelles seront remplacees. Une sauvegarde de securite sera "
                                           "creee avant la restauration. Continuer ?"))) {
        return;
    }
    if (_work_running()) {
        dialogs().warning(this, QStringLiteral("Restauration"), QString::fromLatin1(WORK_RUNNING_MESSAGE));
        return;
    }

    fs::path safety;
    try {
        // Gives back the path of the safety copy made from the current data, whose name is shown
        // at the end so that the user can return to it. A failure is reported and the application
        // stays open.
        safety = backups.restore(path, repository.conn);
    } catch (const std::exception& error) {
        dialogs().critical(this, QStringLiteral("Restauration"), failure_text(error));
        return;
    }
    try {
        // An older backup may bring back a key in plain settings rows. They are blanked only if
        // the secure store holds a key; otherwise the restored rows may be the only copy. The
        // restore itself is already done, so a failure in this step does not stop the closing
        // message.
        if (!get_api_key().empty()) {
            repository.set(LEGACY_KEY_SETTING, "");
            repository.set(LEGACY_TOKEN_SETTING, "");
        }
    } catch (const CredentialStoreError&) {
        // The restored data keeps its legacy rows; the next start migrates them.
    } catch (const std::exception& error) {
        get_logger()->error("Nettoyage des anciennes cles apres restauration impossible : {}", error.what());
    }
    dialogs().information(this, QStringLiteral("Restauration terminee"),
                          QStringLiteral("Les donnees ont ete restaurees.\nSauvegarde de securite : %1\n\nL'application va "
                                         "se fermer. Relancez-la par un double-clic.")
                              .arg(path_text(safety.filename())));
    // No page is refreshed: the next start reads the restored data.
    QTimer::singleShot(0, this, quit_hook_);
}

}  // namespace orsanel
