/*
 * Runs the actions on the selected prospects: delete, bulk edit, add to or remove from a list, and
 * export. Each action asks selected_ids_ for the selection, stops with a message when it is empty,
 * and finds the matching records in rows_, the page's list held by reference. Bulk and list
 * changes send the version each prospect was read at, and get back the ids left unchanged because
 * of a conflict. written is emitted before the result message, so directly connected slots may
 * already have replaced rows_ when the conflict names are looked up.
 */
#include "gui/prospects/prospect_selection_actions.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <utility>

#include <QHBoxLayout>
#include <QSet>

#include "config/settings.h"
#include "database/repositories/settings_repository.h"
#include "exports/excel_export.h"
#include "exports/staged_file.h"
#include "gui/common/failure_text.h"
#include "gui/common/page_helpers.h"
#include "gui/prospects/bulk_action_dialog.h"
#include "gui/prospects/prospect_writes.h"
#include "gui/common/ui_seams.h"
#include "utils/clock.h"
#include "utils/helpers.h"
#include "utils/logger.h"

namespace orsanel {

namespace {

// What a user reads when a file cannot be written where the settings point.
QString export_failure_text(const std::exception& error, const std::filesystem::path& folder)
{
    // The folder is fine, the workbook of that name is not: the file is named.
    if (dynamic_cast<const FileReplaceError*>(&error)) return QStringLiteral("Impossible d'exporter : ") + failure_text(error);
    // A file system error is answered with the folder and what to do about it, instead of the
    // system's own text.
    if (dynamic_cast<const std::filesystem::filesystem_error*>(&error)) {
        return QStringLiteral("Impossible d'ecrire dans le dossier d'export %1. Choisissez un autre dossier dans les "
                              "parametres.")
            .arg(QString::fromStdString(path_utf8(folder)));
    }
    return QString::fromStdString(error.what());
}

}  // namespace

// rows_ refers to the page's list and is not a copy, so a new reading is seen here without any
// call. The constructor connects the buttons and leaves them disabled until show_count reports a
// selection.
ProspectSelectionActions::ProspectSelectionActions(ProspectRepository repository,
                                                   std::function<QList<qint64>()> selected_ids, const Rows& rows,
                                                   QWidget* parent)
    : QWidget(parent), repository_(std::move(repository)), selected_ids_(std::move(selected_ids)), rows_(rows)
{
    setObjectName(QStringLiteral("selectionActions"));
    auto button = [this](const char* text, const char* name) {
        // The captions are read as Latin-1: an accented letter saved as UTF-8 would show as two
        // wrong characters.
        auto* b = new QPushButton(QString::fromLatin1(text), this);
        b->setObjectName(QString::fromLatin1(name));
        return b;
    };
    // Made and connected here but not added to row_, since the page places it through
    // delete_button().
    delete_btn_ = button("Supprimer la selection", "dangerButton");
    bulk_btn_ = button("Actions groupees", "bulkButton");
    add_tag_btn_ = button("Ajouter a une liste", "addTagButton");
    remove_tag_btn_ = button("Retirer d'une liste", "removeTagButton");
    export_selection_btn_ = button("Exporter la selection", "exportSelectionButton");
    selection_label_ = new QLabel(QStringLiteral("0 selectionne"));
    selection_label_->setObjectName(QStringLiteral("selectionLabel"));
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(0, 0, 0, 0);
    row_->addWidget(bulk_btn_);
    row_->addWidget(add_tag_btn_);
    row_->addWidget(remove_tag_btn_);
    row_->addWidget(export_selection_btn_);
    row_->addStretch(1);
    row_->addWidget(selection_label_);

    connect(delete_btn_, &QPushButton::clicked, this, &ProspectSelectionActions::delete_selected);
    connect(bulk_btn_, &QPushButton::clicked, this, &ProspectSelectionActions::bulk_edit);
    connect(add_tag_btn_, &QPushButton::clicked, this, &ProspectSelectionActions::add_tag_to_selection);
    connect(remove_tag_btn_, &QPushButton::clicked, this, &ProspectSelectionActions::remove_tag_from_selection);
    connect(export_selection_btn_, &QPushButton::clicked, this, &ProspectSelectionActions::export_selection);
    for (auto* b : {delete_btn_, bulk_btn_, add_tag_btn_, remove_tag_btn_, export_selection_btn_}) b->setEnabled(false);
}

// The last two items of the row are the stretch and the count. With the six items of the
// constructor the widget goes in at 4, after the export button; the next one goes in at 5, so
// widgets keep the order they were added in.
void ProspectSelectionActions::add_trailing(QWidget* widget)
{
    // Before the stretch: the count stays at the end of the row.
    row_->insertWidget(row_->count() - 2, widget);
}

// Must be called when the selection changes, as nothing here watches it. The actions still check
// the selection themselves, since they can be called without a button.
void ProspectSelectionActions::show_count(qsizetype count)
{
    selection_label_->setText(QStringLiteral("%1 selectionne(s)").arg(count));
    for (auto* b : {delete_btn_, bulk_btn_, add_tag_btn_, remove_tag_btn_, export_selection_btn_}) b->setEnabled(count > 0);
}

void ProspectSelectionActions::delete_selected()
{
    // Taken once, before the question, so the prospects deleted are the ones that were counted in
    // it.
    const auto ids = selected_ids_();
    if (!_has_selection(ids, QStringLiteral("Supprimer les prospects"))) return;
    if (!dialogs().question(this, QStringLiteral("Supprimer les prospects"),
                            QStringLiteral("Supprimer definitivement %1 prospect(s) selectionne(s) ?").arg(ids.size()))) {
        return;
    }
    // The selection holds prospect ids but remove_many takes company ids, so the rows translate
    // one into the other. A selected id that has no row in rows_ is passed over.
    const QSet<qint64> chosen(ids.begin(), ids.end());
    std::vector<std::int64_t> company_ids;
    for (const auto& row : rows_) {
        if (chosen.contains(row.integer("prospect_id"))) company_ids.push_back(row.integer("id"));
    }
    try {
        // No versions are sent here, unlike the bulk and list actions: a prospect changed by
        // someone else since the reading is not reported as a conflict.
        repository_.remove_many(company_ids);
    } catch (const std::exception& error) {
        _report_failure(QStringLiteral("Supprimer les prospects"), error);
        return;
    }
    emit written(true);
}

void ProspectSelectionActions::bulk_edit()
{
    const QString title = QStringLiteral("Actions groupees");
    const auto ids = selected_ids_();
    if (!_has_selection(ids, title)) return;
    // The user names are an extra for the dialog. When they cannot be read the error is logged and
    // the dialog opens with an empty list.
    std::vector<std::string> users;
    try {
        users = repository_.team_users();
    } catch (const std::exception& error) {
        get_logger()->error("Lecture des utilisateurs impossible : {}", error.what());
    }
    BulkActionDialog dialog(static_cast<int>(ids.size()), this, users);
    if (run_modal(dialog) != QDialog::Accepted) return;
    CheckedOutcome outcome;
    try {
        // Versions are looked up once the dialog is accepted, from rows_ as it stands then.
        outcome = repository_.bulk_update_checked(_versioned(ids), dialog.values());
    } catch (const std::exception& error) {
        _report_failure(title, error);
        return;
    }
    // When each selected prospect is in conflict, changed is 0 and written(false) goes out: no
    // stored prospect changed, but the list still has to be read again.
    emit written(outcome.changed > 0);
    if (outcome.conflicts.empty()) {
        dialogs().information(this, title, QStringLiteral("%1 prospect(s) mis a jour.").arg(outcome.changed));
        return;
    }
    dialogs().warning(this, QStringLiteral("Modification concurrente"),
                      QStringLiteral("%1 prospect(s) mis a jour.").arg(outcome.changed) + _conflicts_text(outcome));
}

// Pairs the ids with their versions in the order of the selection. An id that is not in rows_ is
// still sent, with version 0, so the result has as many entries as the selection.
std::vector<VersionedId> ProspectSelectionActions::_versioned(const QList<qint64>& ids) const
{
    std::vector<VersionedId> prospects;
    for (auto id : ids) {
        const auto row = std::find_if(rows_.begin(), rows_.end(),
                                      [id](const Row& candidate) { return candidate.integer("prospect_id") == id; });
        prospects.push_back({id, row == rows_.end() ? 0 : row->integer("prospect_version")});
    }
    return prospects;
}

// Starts with a line break because bulk_edit appends it to its own sentence; the list actions trim
// it away.
QString ProspectSelectionActions::_conflicts_text(const CheckedOutcome& outcome) const
{
    QStringList names;
    for (auto id : outcome.conflicts) {
        const auto row = std::find_if(rows_.begin(), rows_.end(),
                                      [id](const Row& candidate) { return candidate.integer("prospect_id") == id; });
        // The number in the message counts these conflicts too. With three conflicts and one row
        // missing, it says 3 and names two companies.
        if (row == rows_.end()) continue;
        // Who changed it last as this window read it: the conflict's author is read with the list again.
        names << qtext(row->text("legal_name"));
    }
    // The number is put in first and the names last, so a "%1" inside a company name is not taken
    // for a place to fill.
    return QStringLiteral("\nModification concurrente : %1 prospect(s) modifie(s) par un autre utilisateur depuis votre "
                          "lecture n'ont pas ete changes : %2. La liste est relue ; refaites l'action sur eux si besoin.")
        .arg(outcome.conflicts.size())
        .arg(names.join(QStringLiteral(", ")));
}

void ProspectSelectionActions::add_tag_to_selection()
{
    const QString title = QStringLiteral("Liste personnalisee");
    const auto ids = selected_ids_();
    if (!_has_selection(ids, title)) return;
    const auto name = dialogs().get_text(this, title, QStringLiteral("Nom de la liste :"), QString());
    // A cancelled dialog and a blank name both end here, before any write.
    if (!name || name->trimmed().isEmpty()) return;
    CheckedOutcome outcome;
    try {
        // The name goes to the repository as typed; trimming above serves the blank test alone.
        outcome = repository_.add_tag_checked(_versioned(ids), name->toStdString());
    } catch (const std::invalid_argument& error) {
        // invalid_argument is caught ahead of std::exception, its base class. Its text is shown to
        // the user as it is, without going through _report_failure.
        dialogs().warning(this, title, QString::fromStdString(error.what()));
        return;
    } catch (const std::exception& error) {
        _report_failure(title, error);
        return;
    }
    emit written(true);
    // Success shows no message here; the dialog appears for conflicts alone.
    if (!outcome.conflicts.empty())
        dialogs().warning(this, QStringLiteral("Modification concurrente"), _conflicts_text(outcome).trimmed());
}

void ProspectSelectionActions::remove_tag_from_selection()
{
    const QString title = QStringLiteral("Retirer d'une liste");
    const auto ids = selected_ids_();
    if (!_has_selection(ids, title)) return;
    QStringList names;
    try {
        // Read at each call, so that a list created a moment ago can be chosen.
        for (const auto& tag : repository_.list_tags()) names << qtext(tag.text("name"));
    } catch (const std::exception& error) {
        _report_failure(title, error);
        return;
    }
    // A choice among no names would make no sense, so the user is told and nothing is written.
    if (names.isEmpty()) {
        dialogs().information(this, title, QStringLiteral("Aucune liste n'existe encore."));
        return;
    }
    const auto name = dialogs().get_item(this, title, QStringLiteral("Liste :"), names, false);
    if (!name) return;
    CheckedOutcome outcome;
    try {
        // Checked against versions like the adding of a list, with the same warning for the
        // prospects left out.
        outcome = repository_.remove_tag_checked(_versioned(ids), name->toStdString());
    } catch (const std::exception& error) {
        _report_failure(title, error);
        return;
    }
    emit written(true);
    if (!outcome.conflicts.empty())
        dialogs().warning(this, QStringLiteral("Modification concurrente"), _conflicts_text(outcome).trimmed());
}

void ProspectSelectionActions::export_selection()
{
    const QString title = QStringLiteral("Export");
    const auto ids = selected_ids_();
    if (!_has_selection(ids, title)) return;
    // The set keeps the test per row cheap on a long list. Rows are copied in the order of rows_,
    // which is not the order the user may have sorted the table by.
    const QSet<qint64> chosen(ids.begin(), ids.end());
    Rows chosen_rows;
    for (const auto& row : rows_) {
        if (chosen.contains(row.integer("prospect_id"))) chosen_rows.push_back(row);
    }
    // None of the selected ids has a row in rows_: no file is written and no message is shown.
    if (chosen_rows.empty()) return;

    // Declared outside the try so that the failure message can name the folder. It stays empty if
    // the error comes before the setting is turned into a path.
    std::filesystem::path folder;
    try {
        // Read at each export, so that a folder chosen in the settings applies at once.
        std::string setting = SettingsRepository(repository_.conn).get("export_dir", path_utf8(settings::EXPORT_DIR()));
        // A setting stored as empty counts as no setting and gives the default folder.
        if (setting.empty()) setting = path_utf8(settings::EXPORT_DIR());
        folder = path_from_utf8(setting);
        // Seconds in the name keep successive exports apart, and dashes replace the colons that
        // Windows refuses in file names. An export at 14:07:09 ends in "_14-07-09.xlsx".
        const std::string stamp = current_time().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss")).toStdString();
        const auto written = export_companies(chosen_rows, folder / path_from_utf8("prospects_selection_" + stamp + ".xlsx"));
        // Shows the path that export_companies returned, not the one that was asked for.
        dialogs().information(this, title, QStringLiteral("Fichier cree : ") + QString::fromStdString(path_utf8(written)));
    } catch (const std::exception& error) {
        get_logger()->error("Export de la selection impossible : {}", error.what());
        dialogs().critical(this, title, export_failure_text(error, folder));
    }
}

bool ProspectSelectionActions::_has_selection(const QList<qint64>& ids, const QString& title)
{
    if (!ids.isEmpty()) return true;
    dialogs().warning(this, title, QStringLiteral("Selectionnez au moins un prospect."));
    return false;
}

void ProspectSelectionActions::_report_failure(const QString& title, const std::exception& error)
{
    // Failures of the writes end here, apart from a refused list name. A true result means that a
    // prospect no longer exists, and the page is told.
    if (report_prospect_failure(this, title, error)) emit prospect_gone();
}

}  // namespace orsanel
