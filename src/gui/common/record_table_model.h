#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QAbstractTableModel>
#include <QString>
#include <QTableView>

#include "utils/row.h"

namespace orsanel {

// One column of a record table: its header and the record key it shows.
struct RecordColumn {
    QString header;
    std::string key;
    int width = 120;  // starting width in pixels; the user may resize
};

// The records of a page (search or watch results, up to tens of thousands) as a table model:
// cells are made only for the rows on screen, where a widget item per cell costs seconds.
// Sorting compares cell texts, as a table of text items would, and keeps each row's record:
// the record index of a row is under Qt::UserRole of every cell. GUI thread only.
class RecordTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // `text` gives a cell's text; the default shows the value's text, empty for missing or null.
    using CellText = std::function<QString(const Row& record, const RecordColumn& column)>;
    using CellRole = std::function<QVariant(const Row& record, int role)>;

    explicit RecordTableModel(std::vector<RecordColumn> columns, QObject* parent = nullptr);

    void set_cell_text(CellText text) { text_ = std::move(text); }
    // Extra roles (background, font...) per record, for highlighting.
    void set_cell_role(CellRole role) { role_ = std::move(role); }
    // What a column shows, as its header's tool tip.
    void set_header_tool_tip(int column, const QString& tip);

    void set_records(Rows records);
    void clear() { set_records({}); }
    const Rows& records() const { return records_; }
    // The record shown at a view row, or nullptr.
    const Row* record_at(int row) const;
    int record_index_at(int row) const;
    // Redraws every cell (after a change of the extra roles).
    void refresh_roles();
    // Redraws the cells of one view row; a row outside the table is ignored.
    void refresh_row(int row);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    void sort(int column, Qt::SortOrder order) override;

    static QString value_text(const Row& record, const RecordColumn& column);

private:
    QString cell(const Row& record, const RecordColumn& column) const;

    std::vector<RecordColumn> columns_;
    Rows records_;
    std::vector<int> order_;  // view row -> record index
    CellText text_;
    CellRole role_;
    std::vector<QString> header_tips_;  // by column; empty for none
    int sort_column_ = -1;
    Qt::SortOrder sort_order_ = Qt::DescendingOrder;
};

// A read-only table view of whole rows with the columns' starting widths, sorted on click
// unless `sortable` is false (the records then keep the order they were given in).
void configure_record_view(QTableView* view, RecordTableModel* model, const std::vector<RecordColumn>& columns,
                           bool sortable = true);

}  // namespace orsanel
