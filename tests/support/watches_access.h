#pragma once

#include <optional>

#include <QTableView>

#include "gui/common/multi_select.h"
#include "gui/common/record_table_model.h"
#include "gui/watches/watch_dialog.h"
#include "gui/watches/watch_results_reader.h"
#include "gui/watches/watch_results_table.h"
#include "gui/watches/watches_page.h"
#include "utils/row.h"

namespace orsanel {

// What the widget tests read of the watches page beyond its widgets: the results as shown and
// whether they are still being read, and the actions without their button's own checks.
class WatchesPageTestAccess {
public:
    static const Rows& results(const WatchesPage& page) { return page.result_table_->records(); }
    static bool results_loading(const WatchesPage& page) { return page.reader_->loading(); }
    static std::optional<Row> selected_result(const WatchesPage& page) { return page.result_table_->current_record(); }
    static Rows selected_results(const WatchesPage& page) { return page.result_table_->selected_records(); }
    static RecordTableModel* result_model(const WatchesPage& page)
    {
        return static_cast<RecordTableModel*>(page.result_table_->model());
    }
    static void run_selected(WatchesPage& page) { page.run_selected(); }
    static void add_selected_prospect(WatchesPage& page) { page.add_selected_prospect(); }
};

// The results table's row under the pointer, and the redraw of one row.
class WatchResultsTableTestAccess {
public:
    static int hovered_row(const WatchResultsTable& table) { return table.hovered_row_; }
    static void redraw_row(WatchResultsTable& table, int row) { table._redraw_row(row); }
};

// The watch dialog's two pickers, which share the picker buttons' object name.
class WatchEditDialogTestAccess {
public:
    static MultiSelectButton* departments(const WatchEditDialog& dialog) { return dialog.departments_; }
    static MultiSelectButton* naf_codes(const WatchEditDialog& dialog) { return dialog.naf_codes_; }
};

}  // namespace orsanel
