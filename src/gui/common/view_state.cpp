/*
 * Carries a view's scroll position and selection over a rebuild of its rows. capture() runs before
 * the rebuild and restore() after it, each with a lookup between rows and ids, since a record's
 * row number may differ by then. select_rows() works from row numbers alone.
 */
#include "gui/common/view_state.h"

#include <QAbstractItemView>
#include <QItemSelection>
#include <QScrollBar>

namespace orsanel {

ViewAnchor ViewAnchor::capture(const QAbstractItemView& view, const std::function<qint64(int row)>& id_of_row)
{
    ViewAnchor anchor;
    anchor.vertical_ = view.verticalScrollBar()->value();
    anchor.horizontal_ = view.horizontalScrollBar()->value();
    const QModelIndex top = view.indexAt(QPoint(1, 1));
    if (top.isValid()) {
        anchor.top_id_ = id_of_row(top.row());
        anchor.top_offset_ = view.visualRect(top).top();
    }
    return anchor;
}

void ViewAnchor::restore(QAbstractItemView& view, const std::function<int(qint64 id)>& row_of_id) const
{
    const int row = top_id_ != 0 ? row_of_id(top_id_) : -1;
    if (row >= 0 && view.model()) {
        const QModelIndex index = view.model()->index(row, 0);
        view.scrollTo(index, QAbstractItemView::PositionAtTop);
        if (view.verticalScrollMode() == QAbstractItemView::ScrollPerPixel) {
            auto* bar = view.verticalScrollBar();
            // top_offset_ is zero or negative here: a top row cut by 7 pixels gives -7, so the bar
            // moves 7 further down.
            bar->setValue(bar->value() - top_offset_);
        }
    } else {
        view.verticalScrollBar()->setValue(vertical_);
    }
    view.horizontalScrollBar()->setValue(horizontal_);
}

void select_rows(QAbstractItemView& view, const std::vector<int>& rows)
{
    auto* model = view.model();
    if (rows.empty() || !model) return;
    const int last_column = model->columnCount() - 1;
    QItemSelection selection;
    size_t start = 0;
    for (size_t i = 1; i <= rows.size(); ++i) {
        // A run of consecutive rows becomes one range, and i goes one past the end to close the
        // last run: 2, 3, 4, 8 gives 2-4, then 8.
        if (i < rows.size() && rows[i] == rows[i - 1] + 1) continue;
        selection.select(model->index(rows[start], 0), model->index(rows[i - 1], last_column));
        start = i;
    }
    view.selectionModel()->select(selection, QItemSelectionModel::Select);
}

}  // namespace orsanel
