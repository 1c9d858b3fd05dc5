/*
 * Builds a two-row bar of filter widgets and turns their state into one CompanyBrowseFilter on
 * demand. The constructor creates the widgets, lays them out, sets the tab order and connects them
 * last, so that a user's change reaches the outside as the signal changed, which carries no
 * values. A listener gets the values by calling filter(), which reads the widgets afresh; no copy
 * of the filter is kept here. The two dates count only while their checkbox is on.
 */
#include "gui/companies/company_filter_bar.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

#include "gui/common/multi_select.h"
#include "gui/common/page_helpers.h"
#include "utils/clock.h"
#include "utils/helpers.h"
#include "utils/validators.h"

namespace orsanel {

CompanyFilterBar::CompanyFilterBar(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("companyFilterBar"));
    text_ = new QLineEdit;
    text_->setObjectName(QStringLiteral("companyText"));
    text_->setPlaceholderText(QStringLiteral("Nom, nom commercial, SIREN, SIRET ou commune"));
    text_->setClearButtonEnabled(true);
    text_->setMinimumWidth(260);
    departments_ = make_department_picker();
    departments_->setMinimumWidth(170);
    activities_ = make_naf_picker();
    activities_->setMinimumWidth(220);

    dates_ = new QCheckBox(QStringLiteral("Creees du"));
    dates_->setObjectName(QStringLiteral("companyDatesEnabled"));
    // One reading of the clock serves both fields: on 2024-03-15 the window starts as 2023-03-15
    // to 2024-03-15. From a 29 February, addYears(-1) gives 28 February.
    const QDate today = current_time().date();
    auto make_date = [](const QDate& date, const char* name) {
        auto* edit = new QDateEdit(date);
        edit->setObjectName(QString::fromLatin1(name));
        edit->setCalendarPopup(true);
        edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        edit->setMinimumWidth(130);
        // Matches the checkbox, which starts unchecked; its toggled handler below enables both
        // fields together.
        edit->setEnabled(false);
        return edit;
    };
    from_ = make_date(today.addYears(-1), "companyDateFrom");
    to_ = make_date(today, "companyDateTo");
    from_->setAccessibleName(QStringLiteral("Creees a partir du"));
    to_->setAccessibleName(QStringLiteral("Creees jusqu'au"));

    state_ = new QComboBox;
    state_->setObjectName(QStringLiteral("companyState"));
    state_->setAccessibleName(QStringLiteral("Etat"));
    // filter() casts the chosen index straight to CompanyBrowseFilter::State, so these entries
    // must stay in the order of that enum's values.
    state_->addItems({QStringLiteral("Actives et fermees"), QStringLiteral("Actives"), QStringLiteral("Fermees")});
    prospect_ = new QComboBox;
    prospect_->setObjectName(QStringLiteral("companyProspect"));
    prospect_->setAccessibleName(QStringLiteral("Prospect ou non"));
    // The same rule ties these entries to CompanyBrowseFilter::Prospect.
    prospect_->addItems({QStringLiteral("Prospects ou non"), QStringLiteral("Prospects"), QStringLiteral("Non prospects")});

    auto labelled = [](const char* text, QWidget* buddy) {
        auto* label = new QLabel(QString::fromLatin1(text));
        label->setBuddy(buddy);
        return label;
    };
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    auto* first = new QHBoxLayout;
    first->addWidget(labelled("Recherche", text_));
    first->addWidget(text_, 2);
    first->addWidget(labelled("Departement", departments_));
    first->addWidget(departments_);
    first->addWidget(labelled("Activite APE", activities_));
    first->addWidget(activities_, 1);
    auto* second = new QHBoxLayout;
    second->addWidget(dates_);
    second->addWidget(from_);
    second->addWidget(labelled("au", to_));
    second->addWidget(to_);
    second->addSpacing(12);
    second->addWidget(labelled("Etat", state_));
    second->addWidget(state_);
    second->addWidget(labelled("Prospect", prospect_));
    second->addWidget(prospect_);
    second->addStretch(1);
    // The widgets were made without a parent; joining the grid installed on this bar gives them
    // one, and so an owner.
    grid->addLayout(first, 0, 0);
    grid->addLayout(second, 1, 0);

    // Done after the layouts, because Qt needs both widgets of a pair to be in the same window.
    setTabOrder(text_, departments_);
    setTabOrder(departments_, activities_);
    setTabOrder(activities_, dates_);
    setTabOrder(dates_, from_);
    setTabOrder(from_, to_);
    setTabOrder(to_, state_);
    setTabOrder(state_, prospect_);

    // Connected last, so that the setup above emits nothing: addItems on an empty combo box
    // already moves its index from -1 to 0.
    connect(text_, &QLineEdit::textChanged, this, &CompanyFilterBar::changed);
    connect(departments_, &MultiSelectButton::selection_changed, this, &CompanyFilterBar::changed);
    connect(activities_, &MultiSelectButton::selection_changed, this, &CompanyFilterBar::changed);
    connect(dates_, &QCheckBox::toggled, this, [this](bool on) {
        from_->setEnabled(on);
        to_->setEnabled(on);
        emit changed();
    });
    // While the box is unchecked the dates stay out of the filter, so a change to them is not
    // announced.
    connect(from_, &QDateEdit::dateChanged, this, [this] {
        if (dates_->isChecked()) emit changed();
    });
    connect(to_, &QDateEdit::dateChanged, this, [this] {
        if (dates_->isChecked()) emit changed();
    });
    connect(state_, &QComboBox::currentIndexChanged, this, &CompanyFilterBar::changed);
    connect(prospect_, &QComboBox::currentIndexChanged, this, &CompanyFilterBar::changed);
}

CompanyBrowseFilter CompanyFilterBar::filter() const
{
    CompanyBrowseFilter filter;
    // Spaces alone count as no text.
    filter.text = text_->text().trimmed().toStdString();
    filter.departments = std_list(departments_->values());
    filter.naf_codes = std_list(activities_->values());
    if (dates_->isChecked()) {
        // Only an active window is checked, so reversed dates behind an unchecked box do not make
        // filter() throw.
        validate_date_range(from_->date(), to_->date());
        filter.created_from = iso_date(from_->date());
        filter.created_to = iso_date(to_->date());
    }
    // Each box holds three entries with the first one current from the start, so both indexes are
    // 0, 1 or 2.
    filter.state = static_cast<CompanyBrowseFilter::State>(state_->currentIndex());
    filter.prospect = static_cast<CompanyBrowseFilter::Prospect>(prospect_->currentIndex());
    return filter;
}

void CompanyFilterBar::focus_text()
{
    text_->setFocus();
    // Typing then replaces the earlier text instead of adding to it.
    text_->selectAll();
}

}  // namespace orsanel
