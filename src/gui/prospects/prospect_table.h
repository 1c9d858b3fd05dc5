#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QList>
#include <QStringList>
#include <QTableWidget>

#include "gui/common/view_state.h"
#include "utils/row.h"

namespace orsanel {

// The table of the prospects page: one row per prospect of the page's rows, sortable, several
// rows selected at a time. Its cells point into the page's rows by position; a rebuild puts
// back what the user had in hand (current row, selection, scroll position) by prospect id.
// GUI thread only.
class ProspectTable : public QTableWidget {
    Q_OBJECT
public:
    // The 14 column titles (the last, the owner, shown on a server only).
    static const QStringList HEADERS;
    static constexpr int ALERT_MARK_ROLE = Qt::UserRole + 2;
    // On the first cell: the prospect is a unit in partial diffusion.
    static constexpr int MASKED_MARK_ROLE = Qt::UserRole + 3;

    // `rows` is the page's list; it outlives the table.
    explicit ProspectTable(const Rows& rows, QWidget* parent = nullptr);

    // The cells still show an earlier reading than the rows (the table was out of sight): until
    // the next rebuild no row is read through them.
    void set_pending() { pending_ = true; }
    bool pending() const { return pending_; }
    // Remembers what the user has in hand, for the next rebuild.
    void capture_state();
    // Fills the table from the rows, marks the prospects of `alerted` companies, and puts the
    // user's place back. `filters` names the list the rows are a reading of.
    void rebuild(const std::vector<std::string>& filters, const std::set<std::int64_t>& alerted);

    // The prospect row a table row shows, or nullptr.
    const Row* row_at(int table_row) const;
    // The prospect row of the current row.
    std::optional<Row> selected_row() const;
    std::optional<qint64> selected_prospect_id() const;
    // The prospect rows of the selected rows, in table order.
    Rows selected_rows() const;
    // Their prospect ids, repeats removed.
    QList<qint64> selected_prospect_ids() const;
    // Makes the row of this prospect current and alone selected, announcing nothing.
    void select_prospect(qint64 prospect_id);
    // The tool tip of a cell: what its code means where the cell shows one (the address's
    // street type), made when asked for, else the cell's own.
    QString cell_tool_tip(int table_row, int column) const;
    // Shows the owner column ("Attribue a"): on a server.
    void set_team(bool team);

protected:
    bool viewportEvent(QEvent* event) override;

signals:
    // Double click or Return on a row.
    void activated();

private:
    void _fill(const std::set<std::int64_t>& alerted);
    void _mark_alerted_rows(const std::set<std::int64_t>& alerted);
    std::vector<const Row*> _selected_table_rows() const;

    // What the user had in hand, by prospect id, for the next rebuild.
    struct State {
        std::optional<qint64> current_id;
        int current_position = -1;
        QList<qint64> selected_ids;
        ViewAnchor anchor;
        std::vector<std::string> filters;  // of the reading the table showed
    };
    const Rows& rows_;
    bool pending_ = false;
    State state_;
    std::vector<std::string> filters_;
};

}  // namespace orsanel
