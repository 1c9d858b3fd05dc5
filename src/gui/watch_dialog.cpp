/*
 * Builds the form for one watch, fills it from the stored row and hands the edited values back.
 * The constructor decodes the row into widgets, the Save button goes through save, which refuses
 * an empty name or reversed dates, and values turns the widgets back into a WatchValues. The
 * caller reads values only after the dialog was accepted, since values itself checks nothing.
 */
#include "gui/watch_dialog.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/multi_select.h"
#include "gui/page_helpers.h"
#include "gui/ui_seams.h"
#include "utils/helpers.h"
#include "utils/naf_codes.h"

namespace orsanel {

namespace {

// The edit has no parent here; it gets one when the form that holds it is laid into the dialog.
// The object name must be Latin-1 text.
QDateEdit* date_edit(const QDate& date, const char* name, const QString& accessible)
{
    auto* edit = new QDateEdit(date);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setAccessibleName(accessible);
    edit->setCalendarPopup(true);
    edit->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
    edit->setMinimumWidth(170);
    // A date needs no more room than that; the form would otherwise stretch it across the dialog.
    edit->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return edit;
}

}  // namespace

WatchEditDialog::WatchEditDialog(const Row& watch, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("watchEditDialog"));
    setWindowTitle(QStringLiteral("Modifier la veille"));
    resize(720, 320);

    name = new QLineEdit(qtext(watch.text("name")));
    name->setObjectName(QStringLiteral("watchName"));
    name->setAccessibleName(QStringLiteral("Nom"));

    // The range comes from WatchRepository and not from the raw columns, so the dialog starts from
    // the same dates as the page's table shows for this watch.
    const auto [start, end] = WatchRepository::date_range_for(watch);
    date_start = date_edit(start, "watchDateStart", QStringLiteral("Date debut"));
    date_end = date_edit(end, "watchDateEnd", QStringLiteral("Date fin"));

    departments = new MultiSelectButton(QStringLiteral("Choisir les departements"),
                                        QStringLiteral("Tous les departements"), department_options());
    // The stored code list is decoded here and goes back as a plain list in values; the
    // repository's own encoding stays out of the dialog.
    departments->set_values(qt_list(WatchRepository::_decode_values(watch.get("departments"))));
    naf_codes = new MultiSelectButton(QStringLiteral("Choisir les activites APE"),
                                      QStringLiteral("Toutes les activites APE"), naf_options());
    naf_codes->set_values(qt_list(WatchRepository::_decode_values(watch.get("naf_codes"))));

    active_only = new QCheckBox(QStringLiteral("Uniquement les etablissements actifs"));
    active_only->setObjectName(QStringLiteral("watchActiveOnly"));
    active_only->setChecked(watch.get("active_only").truthy());
    headquarters_only = new QCheckBox(QStringLiteral("Uniquement les sieges"));
    headquarters_only->setObjectName(QStringLiteral("watchHeadquartersOnly"));
    headquarters_only->setChecked(watch.get("headquarters_only").truthy());

    auto* form = new QFormLayout;
    // Captures the local form by reference, so it can only be used inside this constructor.
    auto row = [&](const char* text, QWidget* field) {
        auto* label = new QLabel(QString::fromLatin1(text));
        label->setBuddy(field);
        form->addRow(label, field);
    };
    row("Nom", name);
    row("Date debut", date_start);
    row("Date fin", date_end);
    row("Departements", departments);
    row("Activites APE", naf_codes);
    // The search also asks for the chosen codes' counterparts in the other nomenclature.
    auto* naf_note = new QLabel;
    naf_note->setObjectName(QStringLiteral("watchNafNote"));
    auto show_note = [naf_note](const QStringList& codes) { naf_note->setText(qtext(naf_counterparts_note(std_list(codes)))); };
    // set_values ran before the connection below exists, so the note for the stored codes has to
    // be written once by hand. Afterwards selection_changed keeps it up to date.
    show_note(naf_codes->values());
    connect(naf_codes, &MultiSelectButton::selection_changed, naf_note, show_note);
    form->addRow(QString(), naf_note);
    form->addRow(QString(), active_only);
    form->addRow(QString(), headquarters_only);

    buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel);
    buttons->setObjectName(QStringLiteral("watchDialogButtons"));
    // The standard buttons keep their roles; their texts follow the interface's language.
    buttons->button(QDialogButtonBox::Save)->setObjectName(QStringLiteral("watchSaveButton"));
    buttons->button(QDialogButtonBox::Save)->setText(QStringLiteral("Enregistrer"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("watchCancelButton"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Annuler"));

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    // Called once all the rows are in the form, so that every label is there to be levelled.
    level_form_labels(form);

    connect(buttons, &QDialogButtonBox::accepted, this, &WatchEditDialog::save);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void WatchEditDialog::save()
{
    const QString title = QStringLiteral("Modifier la veille");
    // Trimmed just as in values, so a name made only of spaces is refused instead of being stored
    // empty.
    if (name->text().trimmed().isEmpty()) {
        dialogs().warning(this, title, QStringLiteral("Le nom de la veille est obligatoire."));
        return;
    }
    // Equal dates pass: a range of a single day is allowed.
    if (date_start->date() > date_end->date()) {
        dialogs().warning(this, title, QStringLiteral("La date de debut doit etre anterieure ou egale a la date de fin."));
        return;
    }
    accept();
}

WatchValues WatchEditDialog::values() const
{
    WatchValues values;
    values.name = name->text().trimmed().toStdString();
    values.date_start = iso_date(date_start->date());
    values.date_end = iso_date(date_end->date());
    // The window is the distance between the two dates, with a floor of 1: from the 1st to the
    // 31st of a month gives 30, while the same day twice gives 0 and is raised to 1.
    values.date_window_days = Value(static_cast<long long>(std::max<qint64>(date_start->date().daysTo(date_end->date()), 1)));
    values.departments = std_list(departments->values());
    values.naf_codes = std_list(naf_codes->values());
    values.active_only = active_only->isChecked();
    values.headquarters_only = headquarters_only->isChecked();
    return values;
}

}  // namespace orsanel
