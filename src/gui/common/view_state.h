#pragma once

#include <functional>
#include <vector>

#include <QtGlobal>

class QAbstractItemView;

namespace orsanel {

// Keeps an item view still across a rebuild of its rows, so that the page never jumps under
// the user's hand: the record shown at the top of the viewport stays at the top when it is
// still listed; otherwise the scroll bars keep their values. Records are named by an id that
// outlives the rows (0 names none). GUI thread only.
class ViewAnchor {
public:
    static ViewAnchor capture(const QAbstractItemView& view, const std::function<qint64(int row)>& id_of_row);
    // `row_of_id` gives the view row of a record, or -1.
    void restore(QAbstractItemView& view, const std::function<int(qint64 id)>& row_of_id) const;

private:
    qint64 top_id_ = 0;
    int top_offset_ = 0;
    int vertical_ = 0;
    int horizontal_ = 0;
};

// Selects these rows of the view (whole rows, ascending order expected) in one selection
// change, without touching the current index.
void select_rows(QAbstractItemView& view, const std::vector<int>& rows);

}  // namespace orsanel
