#pragma once

#include "gui/record_table_model.h"
#include "gui/search/search_page.h"

namespace orsanel {

// What the widget tests reach of the search page beyond its widgets: its results model, the rows
// of the last search, and the handling of a search's answer.
class SearchPageTestAccess {
public:
    static RecordTableModel* model(const SearchPage& page) { return page.model_; }
    static const SharedRows& rows(const SearchPage& page) { return page.rows_; }
    static void on_results(SearchPage& page, const SharedRows& rows) { page.on_results(rows); }
    static void open_selected(SearchPage& page) { page.open_selected(); }
};

}  // namespace orsanel
