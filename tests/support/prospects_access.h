#pragma once

#include <string>
#include <utility>
#include <vector>

#include <QLabel>
#include <QList>
#include <QString>

#include "gui/prospects/kanban_list_widget.h"
#include "gui/prospects/prospect_board.h"
#include "gui/prospects/prospects_page.h"
#include "utils/row.h"

namespace orsanel {

// What the prospects tests read of the board that no object name reaches: its columns in
// status order.
class ProspectBoardTestAccess {
public:
    static const std::vector<std::pair<QString, KanbanListWidget*>>& lists(const ProspectBoard& board)
    {
        return board.kanban_lists;
    }
    static const std::vector<std::pair<QString, QLabel*>>& counts(const ProspectBoard& board)
    {
        return board.kanban_counts;
    }
};

// What the prospects tests read or run of the page that no widget shows: the list it holds, the
// board's columns, and a move as the board's drop hands it over.
class ProspectsPageTestAccess {
public:
    static const Rows& rows(const ProspectsPage& page) { return page.rows; }
    static const std::vector<std::pair<QString, KanbanListWidget*>>& kanban_lists(const ProspectsPage& page)
    {
        return ProspectBoardTestAccess::lists(*page.board_);
    }
    static const std::vector<std::pair<QString, QLabel*>>& kanban_counts(const ProspectsPage& page)
    {
        return ProspectBoardTestAccess::counts(*page.board_);
    }
    static void kanban_moved(ProspectsPage& page, const QList<qint64>& prospect_ids, const QString& status)
    {
        page._kanban_moved(prospect_ids, status);
    }
};

}  // namespace orsanel
