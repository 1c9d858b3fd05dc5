#include "gui/watches/watch_dialog.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/common/multi_select.h"
#include "gui/common/page_helpers.h"
#include "gui/common/ui_seams.h"
#include "utils/clock.h"
#include "utils/helpers.h"
#include "utils/naf_codes.h"

namespace orsanel {

namespace {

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

// A line of the period's choice: the radio button, then its own controls, each after its word.
QWidget* period_line(QRadioButton* choice, std::initializer_list<QWidget*> parts)
{
    auto* line = new QWidget;
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(choice);
    for (QWidget* part : parts) layout->addWidget(part);
    layout->addStretch(1);
    return line;
}

// A word before a control, as its buddy: the control's label for the keyboard and screen readers.
QLabel* word_for(const char* text, QWidget* control)
{
    auto* label = new QLabel(QString::fromLatin1(text));
    label->setBuddy(control);
    return label;
}

}  // namespace

QString day_month_year(const QDate& date) { return date.toString(QStringLiteral("dd/MM/yyyy")); }

QString sliding_period_text(std::int64_t days)
{
    return days == 1 ? QStringLiteral("1 dernier jour") : QStringLiteral("%1 derniers jours").arg(days);
}

QString period_dates_text(const QDate& start, const QDate& end)
{
    return QStringLiteral("du %1 au %2").arg(day_month_year(start), day_month_year(end));
}

WatchEditDialog::WatchEditDialog(const Row& watch, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("watchEditDialog"));
    setWindowTitle(QStringLiteral("Modifier la veille"));
    resize(720, 320);

    name_ = new QLineEdit(qtext(watch.text("name")));
    name_->setObjectName(QStringLiteral("watchName"));
    name_->setAccessibleName(QStringLiteral("Nom"));

    // A sliding watch opens on the period a run would search today, so that choosing a fixed
    // period starts from it; a fixed one keeps its window, the length it would slide with.
    const auto [start, end] = WatchRepository::date_range_for(watch);
    const std::int64_t window = WatchRepository::window_of(watch);
    period_sliding_ = new QRadioButton(QStringLiteral("Periode glissante"));
    period_sliding_->setObjectName(QStringLiteral("watchPeriodSliding"));
    window_days_ = new QSpinBox;
    window_days_->setObjectName(QStringLiteral("watchWindowDays"));
    window_days_->setAccessibleName(QStringLiteral("Nombre de jours de la periode glissante"));
    // A longer window stored earlier is kept as it is, never cut behind the user's back.
    window_days_->setRange(1, static_cast<int>(std::max<std::int64_t>(MAX_WINDOW_DAYS, window)));
    window_days_->setValue(static_cast<int>(window));
    window_days_->setMinimumWidth(90);
    // A number typed, or stepped with the arrow keys: the style sheet's frame leaves no room for
    // the spin buttons.
    window_days_->setButtonSymbols(QAbstractSpinBox::NoButtons);
    period_fixed_ = new QRadioButton(QStringLiteral("Periode fixe"));
    period_fixed_->setObjectName(QStringLiteral("watchPeriodFixed"));
    period_group_ = new QButtonGroup(this);
    period_group_->addButton(period_sliding_);
    period_group_->addButton(period_fixed_);
    QRadioButton* chosen = WatchRepository::fixed_range_of(watch) ? period_fixed_ : period_sliding_;
    chosen->setChecked(true);
    // Tab enters the choice at the chosen period and the arrows move within it: the other button
    // is no tab stop (Qt moves the stop to whichever button takes the focus).
    QRadioButton* other = chosen == period_fixed_ ? period_sliding_ : period_fixed_;
    other->setFocusPolicy(static_cast<Qt::FocusPolicy>(other->focusPolicy() & ~Qt::TabFocus));
    date_start_ = date_edit(start, "watchDateStart", QStringLiteral("Date debut"));
    date_end_ = date_edit(end, "watchDateEnd", QStringLiteral("Date fin"));
    period_note_ = new QLabel;
    period_note_->setObjectName(QStringLiteral("watchPeriodNote"));
    period_note_->setWordWrap(true);
    // Both choices start their controls at the same place.
    const int choice_width = std::max(period_sliding_->sizeHint().width(), period_fixed_->sizeHint().width());
    period_sliding_->setMinimumWidth(choice_width);
    period_fixed_->setMinimumWidth(choice_width);

    departments_ = make_department_picker();
    departments_->set_values(qt_list(WatchRepository::_decode_values(watch.get("departments"))));
    naf_codes_ = make_naf_picker();
    naf_codes_->set_values(qt_list(WatchRepository::_decode_values(watch.get("naf_codes"))));

    active_only_ = new QCheckBox(QStringLiteral("Uniquement les etablissements actifs"));
    active_only_->setObjectName(QStringLiteral("watchActiveOnly"));
    active_only_->setChecked(watch.get("active_only").truthy());
    headquarters_only_ = new QCheckBox(QStringLiteral("Uniquement les sieges"));
    headquarters_only_->setObjectName(QStringLiteral("watchHeadquartersOnly"));
    headquarters_only_->setChecked(watch.get("headquarters_only").truthy());

    auto* form = new QFormLayout;
    auto row = [&](const char* text, QWidget* field) {
        auto* label = new QLabel(QString::fromLatin1(text));
        label->setBuddy(field);
        form->addRow(label, field);
    };
    row("Nom", name_);
    auto* period_label = new QLabel(QStringLiteral("Periode"));
    period_label->setBuddy(period_sliding_);
    form->addRow(period_label, period_line(period_sliding_, {word_for("les", window_days_), window_days_,
                                                            new QLabel(QStringLiteral("derniers jours"))}));
    form->addRow(QString(), period_line(period_fixed_, {word_for("du", date_start_), date_start_,
                                                       word_for("au", date_end_), date_end_}));
    form->addRow(QString(), period_note_);
    row("Departements", departments_);
    row("Activites APE", naf_codes_);
    // The search also asks for the chosen codes' counterparts in the other nomenclature.
    auto* naf_note = new QLabel;
    naf_note->setObjectName(QStringLiteral("watchNafNote"));
    auto show_note = [naf_note](const QStringList& codes) { naf_note->setText(qtext(naf_counterparts_note(std_list(codes)))); };
    show_note(naf_codes_->values());
    connect(naf_codes_, &MultiSelectButton::selection_changed, naf_note, show_note);
    form->addRow(QString(), naf_note);
    form->addRow(QString(), active_only_);
    form->addRow(QString(), headquarters_only_);

    buttons_ = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel);
    buttons_->setObjectName(QStringLiteral("watchDialogButtons"));
    // The standard buttons keep their roles; their texts follow the interface's language.
    buttons_->button(QDialogButtonBox::Save)->setObjectName(QStringLiteral("watchSaveButton"));
    buttons_->button(QDialogButtonBox::Save)->setText(QStringLiteral("Enregistrer"));
    buttons_->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("watchCancelButton"));
    buttons_->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Annuler"));

    // The controls of the period not chosen look out of use (the window's style sheet would paint
    // them as any field).
    setStyleSheet(QStringLiteral("QDateEdit:disabled, QSpinBox:disabled { color: #94a3b8; background: #f1f5f9; }"));

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons_);
    level_form_labels(form);

    // The keyboard walks the form in reading order; a disabled control is skipped.
    QWidget* order[] = {name_,      period_sliding_, window_days_,       period_fixed_,
                        date_start_, date_end_,      departments_,       naf_codes_,
                        active_only_, headquarters_only_, buttons_->button(QDialogButtonBox::Save),
                        buttons_->button(QDialogButtonBox::Cancel)};
    for (size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);

    connect(period_group_, &QButtonGroup::buttonToggled, this, [this] { show_period(); });
    connect(window_days_, &QSpinBox::valueChanged, this, [this] { show_period(); });
    connect(date_start_, &QDateEdit::dateChanged, this, [this] { show_period(); });
    connect(date_end_, &QDateEdit::dateChanged, this, [this] { show_period(); });
    show_period();

    connect(buttons_, &QDialogButtonBox::accepted, this, &WatchEditDialog::save);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void WatchEditDialog::show_period()
{
    const bool slides = sliding();
    window_days_->setEnabled(slides);
    date_start_->setEnabled(!slides);
    date_end_->setEnabled(!slides);
    const QDate today = current_time().date();
    if (slides) {
        period_note_->setText(QStringLiteral("Une execution aujourd'hui cherche les creations %1 ; la periode avance avec la date du jour.")
                                 .arg(period_dates_text(today.addDays(-window_days_->value()), today)));
        return;
    }
    const QDate start = date_start_->date();
    const QDate end = date_end_->date();
    if (start > end) {
        period_note_->setText(QStringLiteral("La date de debut doit etre anterieure ou egale a la date de fin."));
    } else if (end < today) {
        period_note_->setText(QStringLiteral("Periode terminee le %1 : chaque execution cherche encore les creations %2. "
                                            "Une periode glissante suit les nouvelles creations.")
                                 .arg(day_month_year(end), period_dates_text(start, end)));
    } else {
        period_note_->setText(QStringLiteral("Chaque execution cherche les creations %1.").arg(period_dates_text(start, end)));
    }
}

void WatchEditDialog::save()
{
    const QString title = QStringLiteral("Modifier la veille");
    if (name_->text().trimmed().isEmpty()) {
        dialogs().warning(this, title, QStringLiteral("Le nom de la veille est obligatoire."));
        return;
    }
    if (!sliding() && date_start_->date() > date_end_->date()) {
        dialogs().warning(this, title, QStringLiteral("La date de debut doit etre anterieure ou egale a la date de fin."));
        return;
    }
    accept();
}

WatchValues WatchEditDialog::values() const
{
    WatchValues values;
    values.name = name_->text().trimmed().toStdString();
    if (sliding()) {
        // Empty dates make the watch slide; its window is the days chosen.
        values.date_start = std::string();
        values.date_end = std::string();
        values.date_window_days = Value(static_cast<long long>(window_days_->value()));
    } else {
        values.date_start = iso_date(date_start_->date());
        values.date_end = iso_date(date_end_->date());
        values.date_window_days =
            Value(static_cast<long long>(std::max<qint64>(date_start_->date().daysTo(date_end_->date()), 1)));
    }
    values.departments = std_list(departments_->values());
    values.naf_codes = std_list(naf_codes_->values());
    values.active_only = active_only_->isChecked();
    values.headquarters_only = headquarters_only_->isChecked();
    return values;
}

}  // namespace orsanel
