#pragma once

#include "gui/common/multi_select.h"
#include "gui/common/record_table_model.h"
#include "gui/search/search_page.h"

namespace orsanel {

// What the widget tests reach of the search page beyond its widgets: its results model, the rows
// of the last search, the handling of a search's answer, and its two pickers.
class SearchPageTestAccess {
public:
    static RecordTableModel* model(const SearchPage& page) { return page.model_; }
    static const SharedRows& rows(const SearchPage& page) { return page.rows_; }
    static void on_results(SearchPage& page, const SharedRows& rows) { page.on_results(rows); }
    static void open_selected(SearchPage& page) { page.open_selected(); }
    // The two pickers share the picker buttons' object name, which the style sheet knows.
    static MultiSelectButton* departments(const SearchPage& page) { return page.departments_; }
    static MultiSelectButton* naf_codes(const SearchPage& page) { return page.naf_codes_; }
};

}  // namespace orsanel
