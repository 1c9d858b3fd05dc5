/*
 * Serves a page's records to a table view through an index, order_, that maps view rows to
 * records. Sorting reorders order_ and leaves records_ in place, so a record's index stays valid
 * until the next set_records. Cell texts come from the text_ callback or the record's own value,
 * and the same texts are displayed and compared when sorting. configure_record_view then ties a
 * view to the model.
 */
#include "gui/common/record_table_model.h"

#include <algorithm>
#include <numeric>

#include <QHeaderView>

#include "gui/common/code_texts.h"

namespace orsanel {

RecordTableModel::RecordTableModel(std::vector<RecordColumn> columns, QObject* parent)
    : QAbstractTableModel(parent), columns_(std::move(columns))
{
}

QString RecordTableModel::value_text(const Row& record, const RecordColumn& column)
{
    return QString::fromStdString(record.text(column.key));
}

QString RecordTableModel::cell(const Row& record, const RecordColumn& column) const
{
    return text_ ? text_(record, column) : value_text(record, column);
}

// Starts from the identity order: three records give 0, 1, 2. Pointers from record_at and indexes
// from before the call must not be used afterwards.
void RecordTableModel::set_records(Rows records)
{
    beginResetModel();
    records_ = std::move(records);
    order_.resize(records_.size());
    std::iota(order_.begin(), order_.end(), 0);
    endResetModel();
    // The last sort is applied again so that new records keep the user's order; with no sort yet,
    // sort_column_ is -1 and the given order stands. It comes after endResetModel because sort
    // sends layout signals of its own, which must not fall inside a reset.
    if (sort_column_ >= 0) sort(sort_column_, sort_order_);
}

const Row* RecordTableModel::record_at(int row) const
{
    const int index = record_index_at(row);
    return index < 0 ? nullptr : &records_[static_cast<size_t>(index)];
}

// Every lookup by row goes through here; -1 means the row is outside the table.
int RecordTableModel::record_index_at(int row) const
{
    if (row < 0 || row >= static_cast<int>(order_.size())) return -1;
    return order_[static_cast<size_t>(row)];
}

void RecordTableModel::refresh_roles()
{
    // With no records, the last row would be -1 and the indexes invalid.
    if (records_.empty()) return;
    emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

void RecordTableModel::refresh_row(int row)
{
    if (row < 0 || row >= rowCount()) return;
    emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

int RecordTableModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a cell, and cells of a flat table have no children.
    return parent.isValid() ? 0 : static_cast<int>(order_.size());
}

int RecordTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant RecordTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid()) return {};
    const int record_index = record_index_at(index.row());
    if (record_index < 0 || index.column() >= static_cast<int>(columns_.size())) return {};
    const Row& record = records_[static_cast<size_t>(record_index)];
    switch (role) {
    case Qt::DisplayRole:
        return cell(record, columns_[static_cast<size_t>(index.column())]);
    case Qt::ToolTipRole: {
        // A code's cell says what the code means; any other cell repeats its text, whole.
        const RecordColumn& column = columns_[static_cast<size_t>(index.column())];
        const QString tip = code_tool_tip(record, column.key);
        return tip.isEmpty() ? cell(record, column) : tip;
    }
    // The record index is the same in every column, so a selection can be traced to its record
    // from any cell, whatever the sort.
    case Qt::UserRole:
        return record_index;
    default:
        // The role_ callback is asked only for roles not handled above; it cannot replace the
        // display text, the tool tip or the record index.
        return role_ ? role_(record, role) : QVariant();
    }
}

void RecordTableModel::set_header_tool_tip(int column, const QString& tip)
{
    if (column < 0 || column >= static_cast<int>(columns_.size())) return;
    // header_tips_ is empty until the first tip is set, which is why headerData checks its size.
    // Resizing keeps the tips already given.
    header_tips_.resize(columns_.size());
    header_tips_[static_cast<size_t>(column)] = tip;
    emit headerDataChanged(Qt::Horizontal, column, column);
}

QVariant RecordTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    const bool ours = orientation == Qt::Horizontal && (role == Qt::DisplayRole || role == Qt::ToolTipRole);
    // Row headers and other roles keep Qt's defaults.
    if (!ours) return QAbstractTableModel::headerData(section, orientation, role);
    if (section < 0 || section >= static_cast<int>(columns_.size())) return {};
    const auto index = static_cast<size_t>(section);
    if (role == Qt::ToolTipRole) {
        if (index >= header_tips_.size() || header_tips_[index].isEmpty()) return {};
        return header_tips_[index];
    }
    return columns_[index].header;
}

// Compares texts, not numbers: "10" comes before "9" in ascending order. An unknown column is
// ignored and leaves the remembered sort unchanged.
void RecordTableModel::sort(int column, Qt::SortOrder order)
{
    if (column < 0 || column >= static_cast<int>(columns_.size())) return;
    sort_column_ = column;
    sort_order_ = order;
    // Must come before the persistent indexes are listed, since views may create some in answer to
    // this signal.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Persistent indexes (selection, current cell) follow their records to their new rows.
    const auto old = persistentIndexList();
    std::vector<int> old_records;
    old_records.reserve(static_cast<size_t>(old.size()));
    // Rows are turned into record indexes now, while order_ still describes the old layout.
    for (const auto& idx : old) old_records.push_back(record_index_at(idx.row()));

    // Each text is made once, not once per comparison.
    std::vector<QString> keys(records_.size());
    for (size_t i = 0; i < records_.size(); ++i) keys[i] = cell(records_[i], columns_[static_cast<size_t>(column)]);
    // Being stable and starting from the current order, the sort keeps the previous sort among
    // equal texts. Descending swaps the operands rather than negating the test, so equal keys
    // still compare as not less, as the algorithm requires.
    std::stable_sort(order_.begin(), order_.end(), [&](int a, int b) {
        const auto& ka = keys[static_cast<size_t>(a)];
        const auto& kb = keys[static_cast<size_t>(b)];
        return order == Qt::AscendingOrder ? ka < kb : kb < ka;
    });

    if (!old.isEmpty()) {
        // The inverse of order_: if order_ becomes 2, 0, 1, then row_of is 1, 2, 0, and a selected
        // cell of record 2 moves to row 0.
        std::vector<int> row_of(records_.size());
        for (size_t r = 0; r < order_.size(); ++r) row_of[static_cast<size_t>(order_[r])] = static_cast<int>(r);
        QModelIndexList updated;
        for (qsizetype i = 0; i < old.size(); ++i) {
            const int rec = old_records[static_cast<size_t>(i)];
            updated << (rec < 0 ? QModelIndex() : index(row_of[static_cast<size_t>(rec)], old[i].column()));
        }
        changePersistentIndexList(old, updated);
    }
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

}  // namespace orsanel

namespace orsanel {

void configure_record_view(QTableView* view, RecordTableModel* model, const std::vector<RecordColumn>& columns,
                           bool sortable)
{
    // Comes first: the header has sections to resize only once the model is set. The view does not
    // take ownership of the model.
    view->setModel(model);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Turning sorting on sorts at once by the header's current sort section, so the model already
    // has a sort column when set_records is later called. With false, no sort is triggered here
    // and clicks on the header do not sort.
    view->setSortingEnabled(sortable);
    view->verticalHeader()->hide();
    view->verticalHeader()->setDefaultSectionSize(28);
    view->setWordWrap(false);
    auto* header = view->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setStretchLastSection(true);
    for (int i = 0; i < static_cast<int>(columns.size()); ++i) header->resizeSection(i, columns[static_cast<size_t>(i)].width);
}

}  // namespace orsanel
