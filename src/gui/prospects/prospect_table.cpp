/*
 * Shows the page's rows, held by reference, in a table the user can sort. The first cell of each
 * line stores the position of its record in rows_, so row_at still finds the record after a sort
 * has moved the lines. A new reading takes two steps: capture_state notes the current prospect,
 * selection, scroll anchor and filters while rows_ still matches the cells, then rebuild refills
 * the table and puts them back by prospect id. While pending_ is set, row_at gives nothing, and
 * neither do the selection getters built on it.
 */
#include "gui/prospects/prospect_table.h"

#include <algorithm>
#include <unordered_map>

#include <QBrush>
#include <QColor>
#include <QHeaderView>
#include <QHelpEvent>
#include <QToolTip>
#include <QSet>
#include <QSignalBlocker>

#include "database/repositories/prospect_repository.h"
#include "gui/common/code_texts.h"
#include "gui/common/keyboard.h"
#include "gui/common/page_helpers.h"
#include "gui/prospects/prospect_board.h"
#include "gui/prospects/score_text.h"
#include "gui/common/sortable_table_widget_item.h"

namespace orsanel {

namespace {

// Row field shown by each column, in the order of HEADERS.
constexpr const char* COLUMN_FIELDS[] = {"legal_name", "siret",        "creation_date",  "address", "postal_code",
                                         "city",       "naf_code",     "prospect_score", "prospect_priority",
                                         "prospect_status", "next_action", "reminder_at", "last_contact_at",
                                         "assigned_to"};
// These indexes count from 0 in COLUMN_FIELDS: "address" is 3, "prospect_score" 7 and
// "assigned_to" 13. A column inserted before one of them shifts it.
constexpr int ADDRESS_COLUMN = 3;
constexpr int SCORE_COLUMN = 7;
// Starting widths that show a whole SIRET, a date and time, and the start of a name and an
// address; the user resizes from there.
constexpr int COLUMN_WIDTHS[] = {230, 130, 115, 210, 60, 130, 80, 60, 80, 110, 190, 150, 150, 120};
constexpr int OWNER_COLUMN = 13;

}  // namespace

// Fourteen titles, in step with COLUMN_FIELDS and COLUMN_WIDTHS. The table takes its column count
// from here while _fill loops over the fields, so the three lists must change together.
const QStringList ProspectTable::HEADERS = {
    QStringLiteral("Entreprise"), QStringLiteral("SIRET"),     QStringLiteral("Date creation"),
    QStringLiteral("Adresse"),    QStringLiteral("CP"),        QStringLiteral("Ville"),
    QStringLiteral("Code APE"),   QStringLiteral("Score"),     QStringLiteral("Priorite"),
    QStringLiteral("Statut"),     QStringLiteral("Prochaine action"), QStringLiteral("Rappel"),
    QStringLiteral("Dernier contact"), QStringLiteral("Attribue a")};

ProspectTable::ProspectTable(const Rows& rows, QWidget* parent)
    : QTableWidget(0, static_cast<int>(HEADERS.size()), parent), rows_(rows)
{
    setObjectName(QStringLiteral("prospectTable"));
    setAccessibleName(QStringLiteral("Prospects"));
    setHorizontalHeaderLabels(HEADERS);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setStretchLastSection(true);
    for (int c = 0; c < static_cast<int>(std::size(COLUMN_WIDTHS)); ++c) setColumnWidth(c, COLUMN_WIDTHS[c]);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setWordWrap(false);
    setStyleSheet(QStringLiteral("QTableWidget::item:selected { background: #0f766e; color: white; }"));
    // Fixed heights spare the view from measuring the cells of a long list; nothing wraps, so one
    // line is enough.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setMinimumSectionSize(22);
    verticalHeader()->setDefaultSectionSize(26);
    setMinimumHeight(100);
    setSortingEnabled(true);
    // Name order holds until the user clicks another header; _fill then sorts again by the user's
    // choice.
    sortByColumn(0, Qt::AscendingOrder);
    // activated carries no row: a listener finds the prospect through the current row.
    connect(this, &QTableWidget::cellDoubleClicked, this, &ProspectTable::activated);
    on_return(this, [this] { emit activated(); });
    // A local file has no owners: the column shows on a server only.
    setColumnHidden(OWNER_COLUMN, true);
}

// The column is hidden, not removed, so _fill goes on filling it and the indexes stay the same.
void ProspectTable::set_team(bool team) { setColumnHidden(OWNER_COLUMN, !team); }

// Has to run before rows_ is replaced, since the positions in the cells point into the reading
// they were filled from. The state is built apart and then moved in whole, so nothing from an
// earlier capture remains.
void ProspectTable::capture_state()
{
    State state;
    if (const Row* row = row_at(currentRow())) state.current_id = row->integer("prospect_id");
    // Kept beside the id as a fallback for when the prospect is gone from the next reading.
    state.current_position = currentRow();
    for (const Row* row : _selected_table_rows()) state.selected_ids << row->integer("prospect_id");
    // The anchor knows lines by prospect id; a line without a record counts as 0.
    state.anchor = ViewAnchor::capture(*this, [this](int r) {
        const Row* row = row_at(r);
        return row ? row->integer("prospect_id") : qint64(0);
    });
    // The filters of the list on display, as given to the last rebuild.
    state.filters = filters_;
    state_ = std::move(state);
}

void ProspectTable::rebuild(const std::vector<std::string>& filters, const std::set<std::int64_t>& alerted)
{
    _fill(alerted);
    // Must come before the loop below: while pending_ is set, row_at returns null for each line
    // and no prospect would be found again.
    pending_ = false;
    const State& state = state_;
    // The current prospect, or the row that took its place when it is gone and the list is the
    // same list; a new list starts at its first row.
    const bool same_list = !state.filters.empty() && state.filters == filters;
    // Kept for the next capture_state. The comparison above used the captured copy, which is empty
    // before the first capture and then never counts as the same list.
    filters_ = filters;

    // Built after the fill has sorted the table, so it gives the lines as displayed.
    std::unordered_map<qint64, int> table_row_of;
    for (int r = 0; r < rowCount(); ++r) {
        if (const Row* row = row_at(r)) table_row_of[row->integer("prospect_id")] = r;
    }
    auto row_of = [&table_row_of](qint64 id) {
        auto found = table_row_of.find(id);
        return found == table_row_of.end() ? -1 : found->second;
    };
    if (rows_.empty()) return;
    const int kept = state.current_id ? row_of(*state.current_id) : -1;
    int current = kept;
    if (current < 0) {
        current = same_list && state.current_position >= 0 ? std::min(state.current_position, rowCount() - 1) : 0;
    }
    std::vector<int> selected;
    // The old selection returns with the current prospect or not at all. When that one is gone,
    // the replacement line alone is selected.
    if (kept >= 0) {
        for (auto id : state.selected_ids) {
            if (int r = row_of(id); r >= 0) selected.push_back(r);
        }
        // The ids come in the old display order, and the new sort may have moved them.
        std::sort(selected.begin(), selected.end());
    }
    if (selected.empty()) selected.push_back(current);
    // The table's own signals are held back while current line and selection are restored, so the
    // caller has to refresh whatever follows the selection.
    QSignalBlocker blocker(this);
    // NoUpdate moves the current cell and leaves the selection to select_rows.
    selectionModel()->setCurrentIndex(model()->index(current, 0), QItemSelectionModel::NoUpdate);
    select_rows(*this, selected);
    if (kept >= 0 || same_list) state.anchor.restore(*this, row_of);
    // Comes after the anchor, which may have left the replacement line out of view.
    if (kept < 0) scrollTo(model()->index(current, 0), QAbstractItemView::EnsureVisible);
}

// Refills the cells from rows_ and sorts them, ending with no selection and no current cell;
// rebuild sets both. It does not use row_at, because pending_ may still be set here.
void ProspectTable::_fill(const std::set<std::int64_t>& alerted)
{
    const int row_count = static_cast<int>(rows_.size());
    const int column_count = static_cast<int>(std::size(COLUMN_FIELDS));
    // Rows of one reading share their column names: find each field's position once.
    std::vector<int> positions;
    for (const char* field : COLUMN_FIELDS) positions.push_back(rows_.empty() ? -1 : rows_.front().index_of(field));
    const int siret_position = rows_.empty() ? -1 : rows_.front().index_of("siret");
    // Static, so that value_at can return a reference to it for a field the reading does not have.
    static const Value missing;
    auto value_at = [](const Row& row, int position) -> const Value& {
        return position < 0 ? missing : row.values()[static_cast<size_t>(position)];
    };

    QSignalBlocker blocker(this);
    // With sorting on, placing a cell of the sorted column could move its line at once, and the
    // remaining cells would land on another prospect's line.
    setSortingEnabled(false);
    clearSelection();
    setCurrentItem(nullptr);
    // Done before the model is silenced, so that the view learns the new number of lines. Cells of
    // dropped lines are deleted.
    setRowCount(row_count);
    {
        // Cells are taken out, refilled and put back (cheaper than thousands of new ones), the
        // model holding back its notice per cell: the view is repainted once at the end and
        // the sort below announces the new layout.
        QSignalBlocker model_blocker(model());
        for (int r = 0; r < row_count; ++r) {
            const Row& row = rows_[static_cast<size_t>(r)];
            for (int c = 0; c < column_count; ++c) {
                const Value& value = value_at(row, positions[static_cast<size_t>(c)]);
                QString text = display_text(value);
                // A company without a name is shown by its SIRET, so the first column still
                // identifies it.
                if (c == 0 && text.isEmpty()) text = display_text(value_at(row, siret_position));
                const bool masked_name = c == 0 && ProspectRepository::is_masked_unit(row);
                // A masked unit whose row still carries another name gets the mark after it; a row
                // that already shows the masked name does not need it.
                if (masked_name && row.text("legal_name") != ProspectRepository::MASKED_NAME)
                    text += QStringLiteral(" (") + ProspectBoard::masked_mark().toLower() + QLatin1Char(')');
                // Every cell of this table is one of ours.
                auto* cell = static_cast<SortableTableWidgetItem*>(takeItem(r, c));
                // takeItem gives null for a line that was just added, so new cells are made for
                // those alone.
                if (!cell) cell = new SortableTableWidgetItem;
                if (c == SCORE_COLUMN) {
                    // The number goes along with the text because text order would put 100 before
                    // 20.
                    cell->set_number_value(text, value.as_int());
                    cell->setToolTip(plain_tooltip(score_explanation(row)));
                } else {
                    cell->set_text_value(text);
                }
                if (c == 0) {
                    // The link from line to record. It travels with the cell when the table is
                    // sorted, and row_at reads it.
                    cell->setData(Qt::UserRole, r);
                    // Cells are reused: the mark of the previous reading goes.
                    cell->setData(MASKED_MARK_ROLE, masked_name);
                    cell->setToolTip(masked_name ? ProspectBoard::masked_explanation() : QString());
                    cell->setForeground(masked_name ? QBrush(QColor(QStringLiteral("#6b7280"))) : QBrush());
                }
                // Hands the cell back to the table, which owns it again; a cell taken out and not
                // put back would leak.
                setItem(r, c, cell);
            }
        }
    }
    viewport()->update();
    // Enabling sorting sorts once by the column and order the user last chose.
    setSortingEnabled(true);
    clearSelection();
    setCurrentItem(nullptr);
    _mark_alerted_rows(alerted);
}

// Colours the lines of the companies in alert and resets those that were marked before. The set
// holds company ids, compared with the row's "id" and not with "prospect_id".
void ProspectTable::_mark_alerted_rows(const std::set<std::int64_t>& alerted_companies)
{
    static const QBrush marked(QColor(QStringLiteral("#fef3c7")));
    for (int r = 0; r < rowCount(); ++r) {
        // Run while the table is filled from the rows: the first cell's position is read directly.
        QTableWidgetItem* first = item(r, 0);
        if (!first) continue;
        const int position = first->data(Qt::UserRole).toInt();
        if (position < 0 || position >= static_cast<int>(rows_.size())) continue;
        const bool alerted = alerted_companies.count(rows_[static_cast<size_t>(position)].integer("id")) > 0;
        // Lines with neither an alert nor an old mark are left alone, which spares most of the
        // work when few companies are in alert.
        if (!alerted && !first->data(ALERT_MARK_ROLE).toBool()) continue;
        for (int c = 0; c < columnCount(); ++c) {
            if (QTableWidgetItem* cell = item(r, c)) cell->setBackground(alerted ? marked : QBrush());
        }
        first->setData(ALERT_MARK_ROLE, alerted);
        QString tip = alerted ? QStringLiteral("Nouvelle alerte : voir l'onglet Alertes du tableau de bord") : QString();
        // setToolTip replaces the explanation _fill gave a masked company, so it is added again. A
        // masked company in alert shows both texts, one per line.
        if (first->data(MASKED_MARK_ROLE).toBool())
            tip += (tip.isEmpty() ? QString() : QStringLiteral("\n")) + ProspectBoard::masked_explanation();
        first->setToolTip(tip);
    }
}

// Finds the record behind a displayed line, or null when there is none. The pointer leads into
// rows_ and must not be kept once the list is replaced.
const Row* ProspectTable::row_at(int table_row) const
{
    // A table waiting for its rebuild still points into the previous reading.
    if (table_row < 0 || pending_) return nullptr;
    auto* first = item(table_row, 0);
    if (!first) return nullptr;
    bool ok = false;
    // Without ok, a cell with no stored position would read as 0 and pass for the first record.
    const int position = first->data(Qt::UserRole).toInt(&ok);
    if (!ok || position < 0 || position >= static_cast<int>(rows_.size())) return nullptr;
    return &rows_[static_cast<size_t>(position)];
}

std::optional<Row> ProspectTable::selected_row() const
{
    const Row* row = row_at(currentRow());
    // A copy, so the caller may keep it after the next reading.
    return row ? std::optional<Row>(*row) : std::nullopt;
}

std::optional<qint64> ProspectTable::selected_prospect_id() const
{
    const Row* row = row_at(currentRow());
    if (!row) return std::nullopt;
    return row->integer("prospect_id");
}

std::vector<const Row*> ProspectTable::_selected_table_rows() const
{
    QModelIndexList indexes = selectionModel()->selectedRows();
    // selectedRows makes no promise about order; sorting gives the records from top to bottom as
    // displayed.
    std::sort(indexes.begin(), indexes.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    std::vector<const Row*> selected;
    for (const auto& index : indexes) {
        if (const Row* row = row_at(index.row())) selected.push_back(row);
    }
    return selected;
}

Rows ProspectTable::selected_rows() const
{
    Rows selected;
    for (const Row* row : _selected_table_rows()) selected.push_back(*row);
    return selected;
}

// A prospect that stands on several lines is given once, at its first place, so an action does not
// count it twice.
QList<qint64> ProspectTable::selected_prospect_ids() const
{
    QList<qint64> ids;
    QSet<qint64> seen;
    for (const Row* row : _selected_table_rows()) {
        const qint64 id = row->integer("prospect_id");
        if (!seen.contains(id)) {
            seen.insert(id);
            ids << id;
        }
    }
    return ids;
}

QString ProspectTable::cell_tool_tip(int table_row, int column) const
{
    const QTableWidgetItem* cell = item(table_row, column);
    if (!cell) return {};
    if (column == ADDRESS_COLUMN) {
        // Read from the record on demand: reading every prospect's record at each rebuild costs more.
        if (const Row* row = row_at(table_row)) {
            const QString tip = code_tool_tip(*row, "address");
            // With no text for the code, the cell's own tooltip is used below.
            if (!tip.isEmpty()) return plain_tooltip(tip);
        }
    }
    return cell->toolTip();
}

// Address tooltips are worked out when the mouse rests on the cell. The other columns go to the
// base class, which shows the tip stored in the cell.
bool ProspectTable::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QModelIndex index = indexAt(help->pos());
        if (index.isValid() && index.column() == ADDRESS_COLUMN) {
            const QString tip = cell_tool_tip(index.row(), index.column());
            if (tip.isEmpty()) {
                // Hides the tip of the cell the mouse came from, which would otherwise stay on
                // screen.
                QToolTip::hideText();
                event->ignore();
            } else {
                QToolTip::showText(help->globalPos(), tip, viewport(), visualRect(index));
            }
            return true;
        }
    }
    return QTableWidget::viewportEvent(event);
}

// Makes the first line of that prospect current and selects it alone. The table's signals are
// blocked, so the caller updates what depends on the selection; a prospect that is not listed
// changes nothing.
void ProspectTable::select_prospect(qint64 prospect_id)
{
    for (int r = 0; r < rowCount(); ++r) {
        const Row* shown = row_at(r);
        if (!shown || shown->integer("prospect_id") != prospect_id) continue;
        const QSignalBlocker blocker(this);
        selectionModel()->setCurrentIndex(model()->index(r, 0), QItemSelectionModel::NoUpdate);
        select_rows(*this, {r});
        return;
    }
}

}  // namespace orsanel
