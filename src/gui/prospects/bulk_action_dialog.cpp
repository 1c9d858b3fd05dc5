/*
 * Builds the dialog that edits several prospects at once and turns its fields into a Row of texts.
 * The constructor lays out the fields, each choice list starting on an entry whose data is empty,
 * and wires the buttons to accept or reject. Nothing is stored here: the caller reads values()
 * once the dialog is accepted, and an empty text there stands for no change. The assignee list
 * exists only when team users were given, so code using it must allow for a null pointer.
 */
#include "gui/prospects/bulk_action_dialog.h"

#include <QFormLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "database/repositories/prospect_repository.h"
#include "gui/common/page_helpers.h"
#include "gui/prospects/reminder_field.h"

namespace orsanel {

namespace {

// Takes a list whose elements offer data() and size(), so the repository's constants and a vector
// of std::string both fit. The first entry added becomes the current one, so an untouched list
// reports empty data.
template <typename Values>
QComboBox* unchanged_or(const Values& values, const char* name)
{
    auto* combo = new QComboBox;
    combo->setObjectName(QString::fromLatin1(name));
    combo->addItem(QStringLiteral("Ne pas modifier"), QString());
    for (auto value : values) {
        const QString text = QString::fromUtf8(value.data(), static_cast<int>(value.size()));
        combo->addItem(text, text);
    }
    return combo;
}

}  // namespace

BulkActionDialog::BulkActionDialog(int count, QWidget* parent, const std::vector<std::string>& team_users)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("bulkActionDialog"));
    setWindowTitle(QStringLiteral("Modifier %1 prospect(s)").arg(count));
    resize(430, 290);

    status = unchanged_or(ProspectRepository::STATUSES, "bulkStatus");
    priority = unchanged_or(ProspectRepository::PRIORITIES, "bulkPriority");
    reminder_enabled = new QCheckBox(QStringLiteral("Definir un rappel commun"));
    reminder_enabled->setObjectName(QStringLiteral("bulkReminderEnabled"));
    reminder_at = make_reminder_field(QStringLiteral("bulkReminderAt"));
    note = new QTextEdit;
    note->setObjectName(QStringLiteral("bulkNote"));
    note->setAcceptRichText(false);
    note->setTabChangesFocus(true);  // Tab goes on to the buttons: the dialog stays usable from the keyboard
    note->setPlaceholderText(QStringLiteral("Note a ajouter aux notes existantes"));
    note->setMaximumHeight(80);
    connect(reminder_enabled, &QCheckBox::toggled, reminder_at, &QWidget::setEnabled);

    // The fields are created without a parent; they become children of the dialog, which then
    // deletes them, when this form is added to the dialog's layout below.
    auto* form = new QFormLayout;
    auto row = [&](const char* label, QWidget* field) {
        auto* text = new QLabel(QString::fromLatin1(label));
        // addRow sets no buddy when it is given a ready-made label widget, so it is set by hand.
        text->setBuddy(field);
        form->addRow(text, field);
    };
    row("Statut", status);
    row("Priorite", priority);
    if (!team_users.empty()) {
        assigned_to = unchanged_or(team_users, "bulkAssignedTo");
        // "-": given to nobody.
        assigned_to->insertItem(1, QStringLiteral("Personne"), QStringLiteral("-"));
        row("Attribue a", assigned_to);
    }
    form->addRow(QString(), reminder_enabled);
    row("Date du rappel", reminder_at);
    row("Ajouter une note", note);
    note->setAccessibleName(QStringLiteral("Ajouter une note"));

    buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel);
    buttons->setObjectName(QStringLiteral("bulkButtons"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    level_form_labels(form);
}

Row BulkActionDialog::values() const
{
    // The box decides, not the date field: unticked, the date still held by the field is dropped
    // and the reminder text is empty.
    const QString reminder = reminder_enabled->isChecked() ? reminder_text(*reminder_at) : QString();
    // The lists are read through their item data, not their labels, which is how "Ne pas modifier"
    // comes out as empty text and "Personne" as "-". A note made only of spaces is trimmed to
    // empty. The "assigned_to" key is present even without the list, with empty text.
    return Row{{"status", status->currentData().toString().toStdString()},
               {"priority", priority->currentData().toString().toStdString()},
               {"reminder_at", reminder.toStdString()},
               {"note", note->toPlainText().trimmed().toStdString()},
               {"assigned_to", assigned_to ? assigned_to->currentData().toString().toStdString() : std::string()}};
}

}  // namespace orsanel
