#pragma once

#include <optional>

#include <QTableView>

#include "utils/row.h"

namespace orsanel {

class RecordTableModel;

// The companies a watch found: whole rows, the unseen ones coloured, the row under the pointer
// highlighted, and Alt+click toggling one row in the selection. GUI thread only.
class WatchResultsTable : public QTableView {
    Q_OBJECT
public:
    explicit WatchResultsTable(QWidget* parent = nullptr);

    // The results shown, in table order.
    const Rows& records() const;
    void show_records(Rows records);
    void clear_records();
    std::optional<Row> current_record() const;
    // The selected results, in table order.
    Rows selected_records() const;

protected:
    bool viewportEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    friend class WatchResultsTableTestAccess;
    // The row under the pointer, or -1 once the pointer has left the table.
    void _set_hovered_row(int row);
    void _redraw_row(int row);

    RecordTableModel* model_ = nullptr;
    int hovered_row_ = -1;
};

}  // namespace orsanel
