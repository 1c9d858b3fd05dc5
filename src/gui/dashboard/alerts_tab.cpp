/*
 * Lists the prospects' alerts in a table, asks for the company of an activated row and writes the
 * seen marks. The rows last given to show_alerts() are kept beside the table, and both activation
 * and marking work from that copy, so they act on what is displayed rather than on what the store
 * holds by then. Marking leaves the table as it is: it emits marked(), and the highlights go once
 * the alerts have been read again and handed back to show_alerts().
 */
#include "gui/dashboard/alerts_tab.h"

#include <cstdint>
#include <exception>
#include <vector>

#include <QColor>
#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QVBoxLayout>

#include "database/repositories/alert_repository.h"
#include "gui/common/page_helpers.h"
#include "gui/common/store_writer.h"

namespace orsanel {

AlertsTab::AlertsTab(std::shared_ptr<Connection> conn, QWidget* parent) : QWidget(parent), conn_(std::move(conn))
{
    qRegisterMetaType<Row>();
    setObjectName(QStringLiteral("alertsTab"));
    auto* alerts_layout = new QVBoxLayout(this);
    auto* alerts_row = new QHBoxLayout;
    auto* alerts_hint = new QLabel(QStringLiteral("Ce qui a change chez vos prospects : double-clic ou Entree ouvre la fiche."));
    alerts_hint->setWordWrap(true);
    alerts_row->addWidget(alerts_hint, 1);
    mark_alerts_seen_ = new QPushButton(QStringLiteral("Marquer comme vues"));
    mark_alerts_seen_->setObjectName(QStringLiteral("markAlertsSeenButton"));
    mark_alerts_seen_->setAutoDefault(false);
    mark_alerts_seen_->setEnabled(false);
    alerts_row->addWidget(mark_alerts_seen_);
    alerts_layout->addLayout(alerts_row);
    alerts_ = new QTableWidget(0, 4);
    alerts_->setObjectName(QStringLiteral("alertsTable"));
    alerts_->setAccessibleName(QStringLiteral("Alertes prospects"));
    alerts_->setHorizontalHeaderLabels(
        {QStringLiteral("Date"), QStringLiteral("Entreprise"), QStringLiteral("Alerte"), QStringLiteral("Detail")});
    alerts_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    alerts_->horizontalHeader()->setStretchLastSection(true);
    alerts_->setColumnWidth(0, 100);
    alerts_->setColumnWidth(1, 240);
    alerts_->setColumnWidth(2, 170);
    alerts_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    alerts_->setSelectionBehavior(QAbstractItemView::SelectRows);
    alerts_->setSelectionMode(QAbstractItemView::SingleSelection);
    alerts_->verticalHeader()->setVisible(false);
    // One line per alert; the whole detail is in the row's tooltip.
    alerts_->setWordWrap(false);
    alerts_layout->addWidget(alerts_, 1);

    // `activated` is a double click, or Return / Enter on the current row.
    connect(alerts_, &QAbstractItemView::activated, this, [this](const QModelIndex& index) {
        // Only column 0 carries the position, so whichever cell was activated, the first cell of
        // its row is the one to ask. The position is checked against the kept rows before it is
        // used as an index.
        const QTableWidgetItem* first = alerts_->item(index.row(), 0);
        if (!first) return;
        const int position = first->data(Qt::UserRole).toInt();
        if (position >= 0 && position < static_cast<int>(alert_rows_.size()))
            emit company_requested(alert_rows_[static_cast<size_t>(position)]);
    });
    connect(mark_alerts_seen_, &QPushButton::clicked, this, &AlertsTab::mark_alerts_as_seen);
}

// Replaces the whole content. The rows are copied first because the positions stored in the cells
// index that copy; table and copy must change together. An empty list leaves an empty table and a
// disabled button.
void AlertsTab::show_alerts(const Rows& rows)
{
    alert_rows_ = rows;
    alerts_->setRowCount(static_cast<int>(rows.size()));
    bool any_new = false;
    QFont bold = alerts_->font();
    bold.setBold(true);
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        const Row& row = rows[static_cast<size_t>(r)];
        QString name = QString::fromStdString(row.text("legal_name"));
        // An establishment without a legal name is shown by its SIRET, so the cell still
        // identifies it.
        if (name.isEmpty()) name = QString::fromStdString(row.text("siret"));
        const bool fresh = row.get("is_new").truthy();
        any_new = any_new || fresh;
        const QString texts[] = {QString::fromStdString(row.text("occurred_on")), name,
                                 QString::fromStdString(row.text("kind")), QString::fromStdString(row.text("detail"))};
        for (int c = 0; c < 4; ++c) {
            auto* item = new QTableWidgetItem(texts[c]);
            if (fresh) {
                item->setFont(bold);
                item->setBackground(QColor(QStringLiteral("#fef3c7")));
            }
            item->setToolTip(plain_tooltip(fresh ? QStringLiteral("Nouvelle alerte : ") + texts[3] : texts[3]));
            if (c == 0) item->setData(Qt::UserRole, r);
            // The table takes ownership of the item and deletes the one it replaces, so repeated
            // calls do not pile up items.
            alerts_->setItem(r, c, item);
        }
    }
    mark_alerts_seen_->setEnabled(any_new);
}

// Collects the ids of the new alerts on screen, then writes them through the writer or directly.
// Both ways end in the same `done`, which takes a null pointer for success and the caught
// exception for a failure.
void AlertsTab::mark_alerts_as_seen()
{
    // The alerts on screen only: one raised meanwhile by the daily task stays new.
    std::vector<std::int64_t> shown;
    for (const auto& row : alert_rows_)
        if (row.integer("is_new")) shown.push_back(row.integer("alert_id"));
    if (shown.empty()) return;
    // Disabled before the write is handed over, so a second click cannot submit the same ids while
    // the first waits. After a success it stays disabled until show_alerts() finds a new alert
    // again.
    mark_alerts_seen_->setEnabled(false);
    auto done = [this](std::exception_ptr failure) {
        if (failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& error) {
                emit mark_failed(QString::fromStdString(error.what()));
            }
            // Nothing was marked, so the user may try again.
            mark_alerts_seen_->setEnabled(true);
            return;
        }
        emit marked();
    };
    // The ids are captured by value: the write may run after this method has returned and its
    // local vector is gone.
    auto write = [shown](const std::shared_ptr<Connection>& conn) { AlertRepository(conn).mark_seen(shown); };
    // The user's writes wait on the window's writer, never on the GUI thread.
    if (StoreWriter* writer = store_writer()) return writer->submit(this, write, done);
    // Without a writer the write runs here, on the calling thread, and an exception is turned into
    // the pointer that `done` expects.
    try {
        write(conn_);
    } catch (...) {
        return done(std::current_exception());
    }
    done(nullptr);
}

}  // namespace orsanel
