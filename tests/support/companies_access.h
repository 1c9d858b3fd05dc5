#pragma once

#include "gui/companies/companies_page.h"
#include "gui/companies/company_filter_bar.h"
#include "gui/common/multi_select.h"

namespace orsanel {

// The companies page's two pickers: they share the picker buttons' object name, which the style
// sheet knows.
class CompanyFilterBarTestAccess {
public:
    static MultiSelectButton* departments(const CompaniesPage& page) { return bar(page)->departments_; }
    static MultiSelectButton* activities(const CompaniesPage& page) { return bar(page)->activities_; }

    // A choice made as the picker's dialog makes it.
    static void choose(MultiSelectButton* picker, const QStringList& values)
    {
        picker->set_values(values);
        emit picker->selection_changed(picker->values());
    }

private:
    static CompanyFilterBar* bar(const CompaniesPage& page)
    {
        return page.findChild<CompanyFilterBar*>(QStringLiteral("companyFilterBar"));
    }
};

}  // namespace orsanel
