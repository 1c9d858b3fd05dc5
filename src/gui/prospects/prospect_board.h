#pragma once

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include <QLabel>
#include <QList>
#include <QScrollArea>

#include "gui/prospects/kanban_list_widget.h"
#include "utils/row.h"

namespace orsanel {

// The board of the prospects page: one column per pipeline status, one card per listed
// prospect. It holds no state of its own beyond what is on screen: `rebuild` lays the cards out
// again from the page's rows, keeping the user's selected cards, current card and scroll
// positions where those prospects are still listed. GUI thread only.
class ProspectBoard : public QScrollArea {
    Q_OBJECT
public:
    explicit ProspectBoard(QWidget* parent = nullptr);

    // Clears every column and adds one card per row of that status, in the order of `rows`.
    void rebuild(const Rows& rows);

    // Prospect ids of the selected cards, column by column in status order, each column top to
    // bottom, repeats removed.
    QList<qint64> selected_ids() const;

    // Moves the selected cards of every column one column left (-1) or right (+1) through the
    // columns' drop path; with no card selected anywhere, the current card of `focused`.
    void move_selected(int direction, KanbanListWidget* focused);

    // The card text and tooltip of a prospect row.
    static QString card_text(const Row& row);
    static QString card_tooltip(const Row& row);
    // What marks a prospect that is a unit in partial diffusion (kept from before such units
    // could no longer be added): a short mark and the explanation shown on hover.
    static QString masked_mark();
    static QString masked_explanation();

    // Marks the cards of the prospects of `alerted_companies` (company ids) among `rows`, the rows
    // the board was last rebuilt from.
    void mark_alerted(const Rows& rows, const std::set<std::int64_t>& alerted_companies);

signals:
    void prospect_moved(const QList<qint64>& prospect_ids, const QString& status);
    void card_activated(QListWidgetItem* card);
    void selection_changed();

private:
    friend class ProspectBoardTestAccess;

    // In the order of ProspectRepository::STATUSES.
    std::vector<std::pair<QString, KanbanListWidget*>> kanban_lists;
    std::vector<std::pair<QString, QLabel*>> kanban_counts;
};

}  // namespace orsanel
