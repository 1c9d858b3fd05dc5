/*
 * Builds the option lists for departments and NAF codes, and the button and dialog that pick from
 * them. The button holds the options and the chosen codes; a click runs the dialog on them, and
 * accepted codes go back through set_values, which normalises them before selection_changed is
 * emitted. In the dialog, filtering only hides rows, so ticks survive a change of the search text.
 * Codes travel as each item's Qt::UserRole data and are not parsed back from the shown text.
 */
#include "gui/common/multi_select.h"

#include <set>

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "gui/common/ui_seams.h"
#include "utils/code_labels.h"
#include "utils/naf_codes.h"
#include "utils/text_fold.h"

namespace orsanel {

// Built on the first call and shared by reference until the program ends, so the names are looked
// up once. Initialisation of a function-local static is thread-safe.
const SelectOptions& department_options()
{
    static const SelectOptions options = [] {
        SelectOptions list;
        // Named from the departments' list; a code that list lacks (or a list that cannot be
        // read) shows alone, and stays selectable.
        auto add = [&list](const QString& code) {
            const std::string name = code_label(CodeKind::Department, code.toStdString());
            // With no name the label equals the code, which the dialog's constructor tests so as
            // not to show the code twice.
            list.emplace_back(code, name.empty() ? code : QString::fromStdString(name));
        };
        // Codes are padded to two digits, so 1 gives "01". There is no "20": "2A" and "2B" take
        // its place between "19" and "21".
        for (int i = 1; i <= 19; ++i) add(QStringLiteral("%1").arg(i, 2, 10, QLatin1Char('0')));
        add(QStringLiteral("2A"));
        add(QStringLiteral("2B"));
        for (int i = 21; i <= 95; ++i) add(QString::number(i));
        for (int i = 971; i <= 976; ++i) add(QString::number(i));
        return list;
    }();
    return options;
}

// Both lists are loaded again at each call and returned by value. The suffix is part of the label,
// so the filter line searches it too.
SelectOptions naf_options()
{
    // NAF 2025, the APE nomenclature from 2027, first; the former codes stay for the watches and
    // searches that name them.
    SelectOptions list;
    for (const auto& [code, label] : load_naf_2025_codes())
        list.emplace_back(QString::fromStdString(code), QString::fromStdString(label) + QStringLiteral(" (NAF 2025)"));
    for (const auto& [code, label] : load_naf_codes())
        list.emplace_back(QString::fromStdString(code),
                          QString::fromStdString(label) + QStringLiteral(" (ancienne nomenclature NAF rev. 2)"));
    return list;
}

MultiSelectDialog::MultiSelectDialog(const QString& title, const SelectOptions& options, const QStringList& selected,
                                     QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(title);
    resize(660, 560);
    auto* layout = new QVBoxLayout(this);

    // Created without a parent; adding it to the dialog's layout makes the dialog its owner. The
    // same goes for the list and the buttons below.
    search = new QLineEdit;
    search->setObjectName(QStringLiteral("pickerSearch"));
    search->setPlaceholderText(QStringLiteral("Rechercher un code ou un libelle"));
    search->setAccessibleName(QStringLiteral("Rechercher un code ou un libelle"));
    layout->addWidget(search);

    list = new QListWidget;
    list->setObjectName(QStringLiteral("pickerList"));
    list->setUniformItemSizes(true);
    // Gives a quick lookup for each option. A selected code that matches no option gets no row,
    // and so is absent from selected_values.
    const std::set<QString> chosen(selected.begin(), selected.end());
    folded_.reserve(options.size());
    for (const auto& [code, label] : options) {
        const QString text = label == code ? code : code + QStringLiteral(" - ") + label;
        // Passing the list to the constructor appends the item, so row i is options[i].
        auto* item = new QListWidgetItem(text, list);
        item->setData(Qt::UserRole, code);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // The box is drawn only once a check state has been set, hence the explicit Unchecked.
        item->setCheckState(chosen.count(code) ? Qt::Checked : Qt::Unchecked);
        // Pushed in row order: apply_filter reads folded_[i] for row i, so the list must not be
        // sorted or have rows added or removed without the same change here.
        folded_.push_back(search_key(text));
    }
    layout->addWidget(list, 1);

    auto* row = new QHBoxLayout;
    auto* select_shown_button = new QPushButton(QStringLiteral("Selectionner les resultats affiches"));
    select_shown_button->setObjectName(QStringLiteral("pickerSelectShown"));
    auto* clear_button = new QPushButton(QStringLiteral("Effacer la selection"));
    clear_button->setObjectName(QStringLiteral("pickerClear"));
    row->addWidget(select_shown_button);
    row->addWidget(clear_button);
    row->addStretch(1);
    layout->addLayout(row);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->setObjectName(QStringLiteral("pickerButtons"));
    layout->addWidget(buttons);

    connect(search, &QLineEdit::textChanged, this, &MultiSelectDialog::apply_filter);
    connect(select_shown_button, &QPushButton::clicked, this, &MultiSelectDialog::select_shown);
    connect(clear_button, &QPushButton::clicked, this, &MultiSelectDialog::clear_selection);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// Hides the rows whose folded text lacks the folded query; a blank query shows them all. Both
// sides must go through search_key, or they would not compare. A checked row that gets hidden
// stays checked.
void MultiSelectDialog::apply_filter(const QString& text)
{
    // Case and accents aside: "rhone" finds "69 - Rhone", "elevage" finds "Élevage ...".
    const QString query = search_key(text.trimmed());
    // Only rows whose state changes are touched, so typing stays quick on the 732 NAF codes.
    list->setUpdatesEnabled(false);
    for (int i = 0; i < list->count(); ++i) {
        const bool hide = !query.isEmpty() && !folded_[static_cast<size_t>(i)].contains(query);
        if (list->isRowHidden(i) != hide) list->setRowHidden(i, hide);
    }
    list->setUpdatesEnabled(true);
}

// Adds to the ticks already there and removes none, so results can be gathered over several
// searches: filter, select, filter again, select again. With no filter it ticks every row, which
// set_values stores as an empty selection.
void MultiSelectDialog::select_shown()
{
    for (int i = 0; i < list->count(); ++i) {
        if (!list->isRowHidden(i)) list->item(i)->setCheckState(Qt::Checked);
    }
}

// Hidden rows are unticked too, or codes out of sight would still be returned.
void MultiSelectDialog::clear_selection()
{
    for (int i = 0; i < list->count(); ++i) list->item(i)->setCheckState(Qt::Unchecked);
}

// The code is read from Qt::UserRole because the item's text may also carry the label.
QStringList MultiSelectDialog::selected_values() const
{
    QStringList values;
    for (int i = 0; i < list->count(); ++i) {
        const auto* item = list->item(i);
        if (item->checkState() == Qt::Checked) values << item->data(Qt::UserRole).toString();
    }
    return values;
}

// selection_ starts empty, so the button shows empty_text until codes are set.
MultiSelectButton::MultiSelectButton(const QString& title_, const QString& empty_text_, SelectOptions options_,
                                     QWidget* parent)
    : QPushButton(parent), title(title_), empty_text(empty_text_), options(std::move(options_))
{
    setObjectName(QStringLiteral("selectorButton"));
    setAccessibleName(title);
    update_text();
    connect(this, &QPushButton::clicked, this, &MultiSelectButton::open_dialog);
}

// Walks the options rather than the given values, so the result follows option order, holds no
// repeats and drops unknown codes: "75", "01", "75", "ZZ" gives "01", "75" for departments. It
// does not emit selection_changed; only open_dialog does.
void MultiSelectButton::set_values(const QStringList& values)
{
    const std::set<QString> wanted(values.begin(), values.end());
    QStringList selection;
    for (const auto& option : options) {
        if (wanted.count(option.first)) selection << option.first;
    }
    // Everything chosen is the same as no restriction: with the 102 departments all ticked,
    // selection_ becomes empty and the button shows empty_text again.
    if (!options.empty() && static_cast<size_t>(selection.size()) == options.size()) selection.clear();
    selection_ = selection;
    update_text();
}

// A cancelled dialog leaves the selection as it was. The signal carries values(), read after
// set_values, so listeners get the normalised list; it is emitted on acceptance even if nothing
// changed.
void MultiSelectButton::open_dialog()
{
    MultiSelectDialog dialog(title, options, selection_, this);
    if (run_modal(dialog) != QDialog::Accepted) return;
    set_values(dialog.selected_values());
    emit selection_changed(values());
}

// Must follow each change of selection_. Up to three codes are written out, as "01, 69, 75"; four
// give "4 selections", with the detail left to the tool tip.
void MultiSelectButton::update_text()
{
    if (selection_.isEmpty()) {
        setText(empty_text);
        setToolTip(QString());
        return;
    }
    if (selection_.size() <= 3) {
        setText(selection_.join(QStringLiteral(", ")));
    } else {
        setText(QStringLiteral("%1 selections").arg(selection_.size()));
    }
    QStringList lines;
    for (const auto& code : selection_) {
        // The tool tip stops at 30 codes: a selection of 31 or more shows 30 lines and then "...".
        // This also bounds the label searches through the options below.
        if (lines.size() == 30) {
            lines << QStringLiteral("...");
            break;
        }
        QString label;
        for (const auto& option : options) {
            if (option.first == code) {
                label = option.second;
                break;
            }
        }
        lines << code + QStringLiteral(" - ") + label;
    }
    setToolTip(lines.join(QLatin1Char('\n')));
}

// The button has no parent yet; the caller must place it in a layout or otherwise own it. It keeps
// its own copy of the shared options.
MultiSelectButton* make_department_picker()
{
    return new MultiSelectButton(QStringLiteral("Choisir les departements"), QStringLiteral("Tous les departements"),
                                 department_options());
}

MultiSelectButton* make_naf_picker()
{
    return new MultiSelectButton(QStringLiteral("Choisir les activites APE"), QStringLiteral("Toutes les activites APE"),
                                 naf_options());
}

}  // namespace orsanel
