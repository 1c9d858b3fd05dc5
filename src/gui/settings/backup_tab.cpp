/*
 * Lists the backup copies, makes one on demand and restores a chosen one, into the local file or
 * into the shared server database. A refresh fills backup_rows_ and the table in the same order,
 * then hands the unchecked copies to a worker thread, whose results come back as queued calls on
 * the GUI thread. Only the GUI thread touches the rows and the table; the cancel flag is what both
 * sides share. The selected copy and a file picked by hand meet in _restore_path, and a completed
 * restore ends by scheduling the quit hook.
 */
#include "gui/settings/backup_tab.h"

#include <exception>
#include <memory>

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMetaObject>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "config/settings.h"
#include "database/database.h"
#include "gui/common/failure_text.h"
#include "gui/settings/copy_store_dialog.h"
#include "gui/settings/settings_widgets.h"
#include "gui/common/ui_seams.h"
#include "utils/credential_store.h"
#include "utils/helpers.h"
#include "utils/logger.h"

namespace orsanel {

namespace fs = std::filesystem;
using settings_widgets::make_button;
using settings_widgets::path_text;
using settings_widgets::wrapped;

namespace {

// Qt separates the choices of a file dialog with ";;": database files come first, then every file.
const char* const BACKUP_FILTER = "Base SQLite (*.db);;Tous les fichiers (*)";

}  // namespace

// backups_ takes its path from repository_.conn, so repository_ must stay declared before it in
// the class: members are initialised in declaration order. The default hook quits the application
// until set_quit_hook replaces it.
BackupTab::BackupTab(SettingsRepository& repository, QWidget* parent)
    : QWidget(parent),
      repository_(repository),
      backups_(repository_.conn->path(), settings::BACKUP_DIR()),
      quit_hook_([] { QApplication::quit(); })
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(
        wrapped("Une sauvegarde est creee une fois par jour. La cle INSEE n'est jamais incluse dans les fichiers."));

    create_backup_button_ = make_button("Creer maintenant", "createBackupButton");
    restore_selected_button_ = make_button("Restaurer la selection", "restoreSelectedButton");
    restore_file_button_ = make_button("Choisir un fichier", "restoreFileButton");
    open_backup_folder_button_ = make_button("Ouvrir le dossier", "openBackupFolderButton");
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(create_backup_button_);
    buttons->addWidget(restore_selected_button_);
    buttons->addWidget(restore_file_button_);
    buttons->addStretch(1);
    buttons->addWidget(open_backup_folder_button_);
    layout->addLayout(buttons);

    backup_table_ = new QTableWidget(0, 4);
    backup_table_->setObjectName(QStringLiteral("backupTable"));
    backup_table_->setAccessibleName(QStringLiteral("Sauvegardes"));
    backup_table_->setHorizontalHeaderLabels(
        {QStringLiteral("Fichier"), QStringLiteral("Date"), QStringLiteral("Taille"), QStringLiteral("Etat")});
    backup_table_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column = 1; column < 4; ++column) {
        backup_table_->horizontalHeader()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    }
    // Whole rows, one at a time: a restore acts on a single copy, whichever column was clicked.
    backup_table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    backup_table_->setSelectionMode(QAbstractItemView::SingleSelection);
    backup_table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    backup_table_->verticalHeader()->setVisible(false);
    // Columns sized to their contents still need a margin around the text.
    backup_table_->setStyleSheet(QStringLiteral("QTableWidget::item { padding: 4px 10px; }"));
    layout->addWidget(backup_table_, 1);

    connect(create_backup_button_, &QPushButton::clicked, this, &BackupTab::create_backup);
    connect(restore_selected_button_, &QPushButton::clicked, this, [this] { restore_selected_backup(); });
    connect(restore_file_button_, &QPushButton::clicked, this, &BackupTab::restore_backup);
    connect(open_backup_folder_button_, &QPushButton::clicked, this,
            [this] { url_opener().open(QUrl::fromLocalFile(path_text(backups_.backup_dir))); });
    // A double click does the same as the button; the confirmation in _restore_path still stands
    // between it and the restore.
    connect(backup_table_, &QTableWidget::cellDoubleClicked, this, [this] { restore_selected_backup(); });
}

BackupTab::~BackupTab()
{
    // The worker's closure holds `this`, and the thread is a child of the tab; Qt aborts the
    // program when a running QThread is destroyed. The flag is set before the wait, or closing
    // would last until every remaining copy had been checked.
    if (validation_thread_) {
        validation_cancel_->store(true);
        validation_thread_->wait();
    }
}

// Rows and table are rebuilt together, so entry n of backup_rows_ is table row n. _show_validity
// relies on this, and sorting the table alone would break it.
void BackupTab::refresh_backups()
{
    // At once from the remembered validations; the others are checked on the worker thread.
    backup_rows_ = backups_.list_known_backups();
    backup_table_->clearContents();
    backup_table_->setRowCount(static_cast<int>(backup_rows_.size()));
    for (int row = 0; row < static_cast<int>(backup_rows_.size()); ++row) {
        const BackupEntry& entry = backup_rows_[static_cast<size_t>(row)];
        auto* name = new QTableWidgetItem(QString::fromStdString(entry.name));
        // The cell shows only the file name; the full path goes with it under Qt::UserRole.
        // Restores read it from there, and _show_validity compares it with a path converted by the
        // same path_text.
        name->setData(Qt::UserRole, path_text(entry.path));
        backup_table_->setItem(row, 0, name);
        // Sizes are divided by 1048576 and given two decimals: 5242880 bytes show as "5.00 Mo". An
        // unchecked copy shows as pending, whatever its valid flag holds.
        const QString cells[] = {
            entry.modified_at.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")),
            QString::number(static_cast<double>(entry.size) / 1048576.0, 'f', 2) + QStringLiteral(" Mo"),
            !entry.checked ? QStringLiteral("Verification...")
                           : entry.valid ? QStringLiteral("Valide") : QStringLiteral("Invalide"),
        };
        for (int column = 1; column < 4; ++column) {
            // cells starts at the second column, hence the shift by one: the state, column 3, is
            // cells[2].
            auto* item = new QTableWidgetItem(cells[column - 1]);
            item->setTextAlignment(Qt::AlignCenter);
            backup_table_->setItem(row, column, item);
        }
    }
    // The restore button then has a copy to act on at once. An empty list has no current row, and
    // restore_selected_backup returns.
    if (!backup_rows_.empty()) backup_table_->selectRow(0);
    _validate_unknown();
}

// At most one worker runs at a time. Several refreshes during one check just set the same two
// flags, so they lead to a single new run, which reads the list as it stands by then.
void BackupTab::_validate_unknown()
{
    if (validation_thread_) {
        // The list changed under the running check: it stops, and a new one starts after it.
        validation_cancel_->store(true);
        validate_again_ = true;
        return;
    }
    // The worker gets its own copy of the paths, because a refresh may replace backup_rows_ while
    // it runs.
    std::vector<fs::path> unknown;
    for (const auto& entry : backup_rows_) {
        if (!entry.checked) unknown.push_back(entry.path);
    }
    if (unknown.empty()) return;
    // Each run has a flag of its own, so a cancel meant for the previous run cannot stop this one.
    // Shared ownership keeps it alive for as long as the worker's closure needs it.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    validation_cancel_ = cancel;
    validation_thread_ = QThread::create([this, service = backups_, unknown, cancel] {
        for (const auto& path : unknown) {
            const auto result = service.check_backup(path, cancel.get());
            // Tested after the check and before its result is used: what an interrupted check
            // gives is no verdict and must not show as "Invalide".
            if (cancel->load()) return;
            // A file locked by another program counts as not valid, without being remembered.
            const bool valid = result.value_or(false);
            const QString shown = path_text(path);
            // Widgets may be touched only on the GUI thread, so the result is queued to it. It can
            // arrive after a refresh, which is why it carries the path and not a row number.
            QMetaObject::invokeMethod(this, [this, shown, valid] { _show_validity(shown, valid); }, Qt::QueuedConnection);
        }
    });
    validation_thread_->setParent(this);
    // The pointer is cleared before _validate_unknown is called again; otherwise that call would
    // see a running thread and only ask for another round. deleteLater leaves the deletion to the
    // event loop, after this signal has been handled.
    connect(validation_thread_, &QThread::finished, this, [this] {
        if (validation_thread_) validation_thread_->deleteLater();
        validation_thread_ = nullptr;
        if (validate_again_) {
            validate_again_ = false;
            _validate_unknown();
        }
    });
    validation_thread_->start();
}

// Looks the copy up by path, as the list may have changed since the check began. A path no longer
// listed matches no row, and the result is dropped.
void BackupTab::_show_validity(const QString& path, bool valid)
{
    for (int row = 0; row < backup_table_->rowCount(); ++row) {
        const QTableWidgetItem* first = backup_table_->item(row, 0);
        if (!first || first->data(Qt::UserRole).toString() != path) continue;
        backup_table_->item(row, 3)->setText(valid ? QStringLiteral("Valide") : QStringLiteral("Invalide"));
        BackupEntry& entry = backup_rows_[static_cast<size_t>(row)];
        entry.valid = valid;
        // The entry is updated with its cell, so a later pass over the same list does not check
        // this copy again.
        entry.checked = true;
    }
}

void BackupTab::create_backup()
{
    fs::path made;
    try {
        made = backups_.create_manual_backup(repository_.conn);
    } catch (const std::exception& error) {
        dialogs().critical(this, QStringLiteral("Sauvegarde"), failure_text(error));
        return;
    }
    // The list is refreshed before the dialog opens, so the new copy already stands in the table
    // while the user reads its path.
    refresh_backups();
    emit status_changed(QStringLiteral("Sauvegarde creee : ") + path_text(made.filename()));
    dialogs().information(this, QStringLiteral("Sauvegarde"), QStringLiteral("Sauvegarde creee dans :\n") + path_text(made));
}

void BackupTab::restore_selected_backup()
{
    const int row = backup_table_->currentRow();
    if (row < 0) return;
    const QTableWidgetItem* first = backup_table_->item(row, 0);
    if (!first) return;
    _restore_path(path_from_utf8(first->data(Qt::UserRole).toString().toStdString()));
}

void BackupTab::restore_backup()
{
    const auto chosen = dialogs().get_open_file_name(this, QStringLiteral("Restaurer une sauvegarde"),
                                                     path_text(backups_.backup_dir), QString::fromLatin1(BACKUP_FILTER));
    // No value and an empty path both mean that nothing was chosen, and the restore ends without a
    // message.
    if (!chosen || chosen->isEmpty()) return;
    _restore_path(path_from_utf8(chosen->toStdString()));
}

void BackupTab::_restore_path(const fs::path& path)
{
    // A running search or watch run writes through the connection the restore replaces, and the
    // quit that follows must not cut its thread: refused before asking, and again once confirmed.
    if (_work_running()) {
        dialogs().warning(this, QStringLiteral("Restauration"), QString::fromLatin1(WORK_RUNNING_MESSAGE));
        return;
    }
    // The server branch leaves before the question below, because it asks its own: there the data
    // is added to an empty database and not replaced.
    if (repository_.conn->is_postgres()) {
        _restore_to_server(path);
        return;
    }
    if (!dialogs().question(this, QStringLiteral("Restaurer la sauvegarde"),
                            QStringLiteral("Les donnees actuelles seront remplacees. Une sauvegarde de securite sera "
                                           "creee avant la restauration. Continuer ?"))) {
        return;
    }
    // Work may have started while the question stood open, so the first probe no longer counts.
    if (_work_running()) {
        dialogs().warning(this, QStringLiteral("Restauration"), QString::fromLatin1(WORK_RUNNING_MESSAGE));
        return;
    }

    fs::path safety;
    try {
        // Gives back the path of the safety copy, whose name is shown at the end. After a failure
        // the application stays open and no quit is scheduled.
        safety = backups_.restore(path, repository_.conn);
    } catch (const std::exception& error) {
        dialogs().critical(this, QStringLiteral("Restauration"), failure_text(error));
        return;
    }
    try {
        // The restored data may bring back legacy key rows. They are blanked only when the
        // credential store holds a key; without one they may be the only copy left.
        if (!get_api_key().empty()) {
            repository_.set(LEGACY_KEY_SETTING, "");
            repository_.set(LEGACY_TOKEN_SETTING, "");
        }
    } catch (const CredentialStoreError&) {
        // The restored data keeps its legacy rows; the next start migrates them.
    } catch (const std::exception& error) {
        // The data is already restored at this point, so a failed cleanup is logged and the user
        // is still told to restart.
        get_logger()->error("Nettoyage des anciennes cles apres restauration impossible : {}", error.what());
    }
    dialogs().information(this, QStringLiteral("Restauration terminee"),
                          QStringLiteral("Les donnees ont ete restaurees.\nSauvegarde de securite : %1\n\nL'application va "
                                         "se fermer. Relancez-la par un double-clic.")
                              .arg(path_text(safety.filename())));
    // No page is refreshed: the next start reads the restored data.
    QTimer::singleShot(0, this, quit_hook_);
}

void BackupTab::_restore_to_server(const fs::path& path)
{
    // Nothing of the shared data is replaced: the copy goes only into an empty database, with its
    // progress and "Annuler", and a refused or cancelled copy leaves the server as it was.
    if (!dialogs().question(this, QStringLiteral("Restaurer la sauvegarde"),
                            QStringLiteral("La sauvegarde sera copiee dans la base partagee, qui doit etre vide : une "
                                           "base qui contient deja des donnees est refusee et reste inchangee. "
                                           "Continuer ?"))) {
        return;
    }
    const StoreAddress address = repository_.conn->address();
    // The address is captured by value, so the dialog can open a connection through its own
    // Database object whenever it needs one, apart from repository_.conn.
    std::unique_ptr<CopyStoreDialog> dialog(CopyStoreDialog::backup_to_server(
        path, {address.describe(), [address] { return Database(address).connect(); }}, this));
    dialog->setObjectName(QStringLiteral("restoreToServerDialog"));
    dialog->exec();
    // copied() decides, not the result of exec: a dialog closed without a completed copy returns
    // here, and the application goes on.
    if (!dialog->copied()) return;
    dialogs().information(this, QStringLiteral("Restauration terminee"),
                          QStringLiteral("La sauvegarde a ete copiee sur le serveur.\n\nL'application va se fermer. "
                                         "Relancez-la par un double-clic."));
    // The zero delay lets this method return and destroy its dialog before the quit hook runs.
    QTimer::singleShot(0, this, quit_hook_);
}

}  // namespace orsanel
