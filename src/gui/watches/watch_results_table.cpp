/*
 * Fills a table view from the records held by its RecordTableModel, and settles cell texts and
 * colours through two callbacks given to that model. The tints are not stored: they are worked out
 * when a role is asked for, from the record, the shared prospect marks and hovered_row_, so a
 * change in either of the last two must be followed by a refresh of the rows concerned. Mouse
 * events drive hovered_row_ and the selection, which current_record() and selected_records() turn
 * back into copies of records.
 */
#include "gui/watches/watch_results_table.h"

#include <algorithm>

#include <QColor>
#include <QEvent>
#include <QHeaderView>
#include <QMouseEvent>

#include "gui/common/page_helpers.h"
#include "gui/common/prospect_marks.h"
#include "gui/common/record_table_model.h"
#include "utils/helpers.h"

namespace orsanel {

namespace {

const QColor HOVER_BACKGROUND(QStringLiteral("#dff4f1"));
const QColor NEW_BACKGROUND(QStringLiteral("#fef3c7"));

// "Oui" and the watch's count stay until the user marks the results seen, over any number of
// runs; a run's own "nouvelle(s) entreprise(s)" are those it found first.
const QString UNSEEN_RESULT_TIP = QStringLiteral(
    "Oui : entreprise trouvee par cette veille et pas encore marquee comme vue (bouton \"Marquer comme vus\"), "
    "quelle que soit l'execution qui l'a trouvee.");

std::vector<RecordColumn> result_columns()
{
    // Starting widths that fit the page beside the navigation column; "Detection" takes the rest.
    return {{QStringLiteral("Nouveau"), "is_new", 80},         {QStringLiteral("Entreprise"), "legal_name", 200},
            {QStringLiteral("Date creation"), "creation_date", 110}, {QStringLiteral("Code APE"), "naf_code", 80},
            {QStringLiteral("Activite"), "naf_label", 210},    {QStringLiteral("Commune"), "city", 140},
            {QStringLiteral("Dept"), "department", 50},        {QStringLiteral("Detection"), "detected_at", 140}};
}

// A company without a name is shown by its siret, so its cell is not left blank.
QString result_cell_text(const Row& record, const RecordColumn& column)
{
    if (column.key == "is_new") return record.get("is_new").truthy() ? QStringLiteral("Oui") : QString();
    if (column.key == "legal_name") {
        const std::string name = record.text("legal_name");
        return qtext(name.empty() ? record.text("siret") : name);
    }
    return RecordTableModel::value_text(record, column);
}

}  // namespace

WatchResultsTable::WatchResultsTable(QWidget* parent) : QTableView(parent)
{
    setObjectName(QStringLiteral("resultTable"));
    setAccessibleName(QStringLiteral("Entreprises detectees par la veille"));
    const auto columns = result_columns();
    model_ = new RecordTableModel(columns, this);
    model_->set_cell_text(&result_cell_text);
    // Index 0 is "Nouveau" in result_columns(); moving that column means changing this index too.
    model_->set_header_tool_tip(0, UNSEEN_RESULT_TIP);
    // For the background the first match wins: hovered row, then prospect, then new result. The
    // other roles depend on the prospect mark alone.
    model_->set_cell_role([this](const Row& record, int role) -> QVariant {
        const ProspectMarks* marks = prospect_marks();
        const bool prospect = marks && marks->contains(record.integer("id"));
        if (role != Qt::BackgroundRole) return prospect_mark_role(prospect, role);
        // Compares addresses, not contents: it holds only for the model's own stored row, and two
        // equal records are still told apart.
        if (&record == model_->record_at(hovered_row_)) return HOVER_BACKGROUND;
        // The prospect's tint first: "Oui" still says the result is new.
        if (prospect) return prospect_mark_role(prospect, role);
        if (record.get("is_new").truthy()) return NEW_BACKGROUND;
        return {};
    });
    if (ProspectMarks* marks = prospect_marks()) connect(marks, &ProspectMarks::changed, model_, &RecordTableModel::refresh_roles);
    configure_record_view(this, model_, columns, false);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setMinimumSectionSize(20);
    verticalHeader()->setDefaultSectionSize(24);
    setStyleSheet(QStringLiteral("QTableView::item:selected { background: #0f766e; color: white; }"));

    // Without tracking, Qt reports moves only while a button is held, and `entered` would not
    // follow the pointer.
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    // `entered` comes only for a cell: the empty area below the last row emits nothing.
    connect(this, &QAbstractItemView::entered, this, [this](const QModelIndex& index) { _set_hovered_row(index.row()); });
}

const Rows& WatchResultsTable::records() const { return model_->records(); }

void WatchResultsTable::show_records(Rows records)
{
    model_->set_records(std::move(records));
    // selectRow() also makes row 0 current, so current_record() has a record to give right after a
    // fill.
    if (!model_->records().empty()) selectRow(0);
}

void WatchResultsTable::clear_records()
{
    // Reset before the rows go, so that no later record inherits the tint through an old row
    // number.
    hovered_row_ = -1;
    model_->clear();
}

std::optional<Row> WatchResultsTable::current_record() const
{
    const Row* record = model_->record_at(currentIndex().row());
    if (!record) return std::nullopt;
    return *record;
}

Rows WatchResultsTable::selected_records() const
{
    // Qt gives the selected rows in no promised order; sorting restores the table's: rows picked
    // as 5, 2, 9 come out as 2, 5, 9.
    QModelIndexList rows = selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    Rows selected;
    selected.reserve(static_cast<size_t>(rows.size()));
    for (const auto& index : rows) {
        if (const Row* record = model_->record_at(index.row())) selected.push_back(*record);
    }
    return selected;
}

bool WatchResultsTable::viewportEvent(QEvent* event)
{
    // Leaving the viewport enters no other cell, so the last row would otherwise keep its hover
    // tint.
    if (event->type() == QEvent::Leave) _set_hovered_row(-1);
    return QTableView::viewportEvent(event);
}

void WatchResultsTable::mousePressEvent(QMouseEvent* event)
{
    // Alt with a left click adds or removes one whole row and keeps the rest of the selection. Off
    // any row, the click gets the usual handling.
    if (event->button() == Qt::LeftButton && (event->modifiers() & Qt::AltModifier)) {
        const QModelIndex index = indexAt(event->position().toPoint());
        if (index.isValid()) {
            selectionModel()->select(index, QItemSelectionModel::Toggle | QItemSelectionModel::Rows);
            // NoUpdate moves the current cell without touching the selection just toggled. A row
            // toggled off is therefore still current: current_record() returns it while
            // selected_records() does not.
            selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
            event->accept();
            return;
        }
    }
    QTableView::mousePressEvent(event);
}

void WatchResultsTable::_set_hovered_row(int row)
{
    // Moving between cells of the same row ends here, without a redraw.
    if (row == hovered_row_) return;
    const int previous = hovered_row_;
    // Set before the redraws, because the role callback reads it: going from row 3 to row 5, row 3
    // must already count as left when it is refreshed.
    hovered_row_ = row;
    _redraw_row(previous);
    _redraw_row(row);
}

void WatchResultsTable::_redraw_row(int row)
{
    // The colour itself comes from the model's background role; this redraws the row.
    model_->refresh_row(row);
}

}  // namespace orsanel
