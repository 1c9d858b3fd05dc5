/*
 * Fills the table of stored watches from repository rows and tells which watch is selected.
 * show_watches() rebuilds every row, leaves the two date cells to set_period_cells(), and stores
 * each watch's id in the first cell, where selected_watch_id() reads it back. Columns are
 * addressed by number (2 and 3 for the dates, 5 for the activity codes, 8 for the unseen count),
 * so these numbers must follow any change in the order of HEADERS.
 */
#include "gui/watches/watch_table.h"

#include <QColor>
#include <QFont>
#include <QHeaderView>

#include "database/repositories/watch_repository.h"
#include "gui/common/page_helpers.h"
#include "gui/watches/watch_dialog.h"
#include "utils/clock.h"
#include "utils/helpers.h"
#include "utils/naf_codes.h"

namespace orsanel {

namespace {

const QColor NEW_COUNT_COLOUR(QStringLiteral("#b45309"));

const QString UNSEEN_COUNT_TIP = QStringLiteral(
    "Resultats pas encore marques comme vus, toutes executions confondues. Les \"nouvelle(s) entreprise(s)\" "
    "d'une execution sont celles qu'elle a trouvees pour la premiere fois.");

// The chosen codes, and that their counterparts in the other nomenclature are searched too.
QString naf_summary(const std::vector<std::string>& codes)
{
    // With no code chosen the cell says "Tous" and gets no note, as there are no codes to have
    // counterparts.
    const QString summary = _codes_summary(codes, QStringLiteral("Tous"));
    return codes.empty() ? summary : summary + QLatin1Char(' ') + qtext(naf_counterparts_note(codes));
}

// The two date cells of a watch: "7 derniers jours" over both for a sliding watch, else the two
// dates, the end saying so once it is past (such a watch searches the same days at every run).
void set_period_cells(QTableWidget* table, int row, const Row& watch, const QDate& today)
{
    auto* start_item = new QTableWidgetItem;
    auto* end_item = new QTableWidgetItem;
    // A value here means a fixed period; without one the watch slides and its dates are worked out
    // from today.
    if (const auto range = WatchRepository::fixed_range_of(watch)) {
        const auto [start, end] = *range;
        start_item->setText(day_month_year(start));
        // The comparison is strict, so a period that ends today still shows its plain end date and
        // only reads "terminee le" from the next day on.
        if (end < today) {
            end_item->setText(QStringLiteral("terminee le %1").arg(day_month_year(end)));
            const QString tip = QStringLiteral("Periode fixe terminee : chaque execution cherche encore les creations %1.")
                                    .arg(period_dates_text(start, end));
            start_item->setToolTip(tip);
            end_item->setToolTip(tip);
        } else {
            end_item->setText(day_month_year(end));
        }
    } else {
        const auto [start, end] = WatchRepository::date_range_for(watch, today);
        start_item->setText(sliding_period_text(WatchRepository::window_of(watch)));
        start_item->setToolTip(QStringLiteral("Periode glissante : aujourd'hui %1.").arg(period_dates_text(start, end)));
        // The start cell is stretched over both date columns. The end item stays empty behind it,
        // and show_watches() has to clear the span before the next fill.
        table->setSpan(row, 2, 1, 2);
    }
    // The table takes ownership of both items, which is why each branch above fills them but
    // neither deletes them.
    table->setItem(row, 2, start_item);
    table->setItem(row, 3, end_item);
}

}  // namespace

const QStringList WatchTable::HEADERS = {
    QStringLiteral("Nom"),         QStringLiteral("Etat"),     QStringLiteral("Date debut"),
    QStringLiteral("Date fin"),    QStringLiteral("Departement"), QStringLiteral("Code APE"),
    QStringLiteral("Derniere execution"), QStringLiteral("Resultats"), QStringLiteral("Nouveaux")};

QString _codes_summary(const std::vector<std::string>& values, const QString& empty_text)
{
    if (values.empty()) return empty_text;
    QStringList shown;
    for (size_t i = 0; i < values.size() && i < 3; ++i) shown << qtext(values[i]);
    QString text = shown.join(QStringLiteral(", "));
    // Three values or fewer leave nothing out and get no suffix; five values show three and "+2".
    if (values.size() > 3) text += QStringLiteral(" +%1").arg(values.size() - 3);
    return text;
}

WatchTable::WatchTable(QWidget* parent) : QTableWidget(0, static_cast<int>(HEADERS.size()), parent)
{
    setObjectName(QStringLiteral("watchTable"));
    setAccessibleName(QStringLiteral("Veilles enregistrees"));
    setHorizontalHeaderLabels(HEADERS);
    // The header item exists only once the labels are set, so this has to follow
    // setHorizontalHeaderLabels().
    horizontalHeaderItem(8)->setToolTip(UNSEEN_COUNT_TIP);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setStretchLastSection(true);
    verticalHeader()->hide();
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setWordWrap(false);
    setMinimumHeight(90);
    // "Date fin" has room for "terminee le 02/01/2027".
    const int widths[] = {175, 75, 90, 150, 110, 125, 150, 80, 80};
    // The widths are read up to HEADERS.size(), so a new column needs its own entry in the array.
    // The last one is only a starting width, since that section stretches.
    for (int i = 0; i < static_cast<int>(HEADERS.size()); ++i) setColumnWidth(i, widths[i]);
}

void WatchTable::show_watches(const Rows& watches, std::optional<std::int64_t> select_watch_id)
{
    // Keeps itemSelectionChanged silent while the rows are replaced. The caller must therefore
    // load the results of the new selection itself, as WatchesPage::refresh() does.
    const QSignalBlocker blocker(this);
    int wanted_row = -1;
    // Spans belong to row positions, not to watches: one left by a sliding watch would hide the
    // end date of a fixed watch now shown on that row.
    clearSpans();
    setRowCount(static_cast<int>(watches.size()));
    // Read once, so that all rows are judged against the same day even if midnight passes during
    // the fill.
    const QDate today = current_time().date();
    for (int r = 0; r < static_cast<int>(watches.size()); ++r) {
        const Row& watch = watches[static_cast<size_t>(r)];
        const std::int64_t id = watch.integer("id");
        const bool is_active = watch.get("active").truthy();
        if (select_watch_id && id == *select_watch_id) wanted_row = r;
        const std::string last_run = watch.text("last_run_at");
        const std::int64_t new_count = watch.integer("new_count");
        // One entry per column, in the order of HEADERS. The two empty ones hold the places of the
        // date cells so that the index stays equal to the column.
        const QString cells[] = {
            qtext(watch.text("name")),
            is_active ? QStringLiteral("Active") : QStringLiteral("Suspendue"),
            QString(),
            QString(),
            _codes_summary(WatchRepository::_decode_values(watch.get("departments")), QStringLiteral("France")),
            naf_summary(WatchRepository::_decode_values(watch.get("naf_codes"))),
            last_run.empty() ? QStringLiteral("Jamais") : qtext(last_run),
            QString::number(watch.integer("result_count")),
            QString::number(new_count)};
        set_period_cells(this, r, watch, today);
        for (int c = 0; c < static_cast<int>(HEADERS.size()); ++c) {
            // These cells were set by set_period_cells(); setting an item here would replace them
            // with empty text.
            if (c == 2 || c == 3) continue;
            auto* item = new QTableWidgetItem(cells[c]);
            // Only the first cell carries the id, whichever cell of the row is clicked.
            if (c == 0) item->setData(Qt::UserRole, QVariant::fromValue<qint64>(id));
            // The codes and their note are often wider than the column: whole in the tool tip.
            if (c == 5) item->setToolTip(cells[c]);
            if (c == 8 && new_count != 0) {
                QFont font = item->font();
                font.setBold(true);
                item->setFont(font);
                item->setForeground(NEW_COUNT_COLOUR);
            }
            setItem(r, c, item);
        }
    }
    // selectRow() also moves the current cell, on which selected_watch_id() relies. A wanted watch
    // that is no longer listed, for example just deleted, falls back to the first row.
    if (!watches.empty()) selectRow(wanted_row >= 0 ? wanted_row : 0);
}

std::optional<std::int64_t> WatchTable::selected_watch_id() const
{
    // The current row is -1 when the table has no current cell, as when it is empty.
    const int row = currentRow();
    if (row < 0) return std::nullopt;
    const auto* cell = item(row, 0);
    if (!cell) return std::nullopt;
    return cell->data(Qt::UserRole).toLongLong();
}

}  // namespace orsanel
