#pragma once

#include "gui/company/bodacc_tab.h"
#include "gui/company/company_page.h"

namespace orsanel {

// What the company dialog's tests reach that no control offers: a BODACC fetch asked while one
// runs (its button is disabled then), whether one runs, and the announcements as held.
class CompanyDialogTestAccess {
public:
    static void fetch_bodacc(CompanyDialog& dialog) { dialog.bodacc_tab_->fetch_bodacc(); }
    static bool fetching(const CompanyDialog& dialog) { return dialog.bodacc_tab_->fetching(); }
    static const Rows& bodacc_rows(const CompanyDialog& dialog) { return dialog.bodacc_tab_->bodacc_rows_; }
};

}  // namespace orsanel
