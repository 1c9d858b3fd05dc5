/*
 * Shows a company's timeline in a read-only table of four columns. The constructor only prepares
 * an empty table; load_history reads the rows from the repository and fills it, and can be called
 * again to refresh it after a change.
 */
#include "gui/company/history_tab.h"

#include <QHeaderView>
#include <QVBoxLayout>

#include "gui/common/page_helpers.h"

namespace orsanel {

HistoryTab::HistoryTab(CompanyRepository repository, std::int64_t company_id, QWidget* parent)
    : QWidget(parent), repository_(std::move(repository)), company_id_(company_id)
{
    auto* layout = new QVBoxLayout(this);
    history_table_ = new QTableWidget(0, 4);
    history_table_->setObjectName(QStringLiteral("historyTable"));
    history_table_->setHorizontalHeaderLabels(
        {QStringLiteral("Date"), QStringLiteral("Source"), QStringLiteral("Evenement"), QStringLiteral("Details")});
    auto* header = history_table_->horizontalHeader();
    header->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(2, QHeaderView::Interactive);
    // Details takes the width left over by the other columns; with word wrap on, long text grows
    // downwards.
    header->setSectionResizeMode(3, QHeaderView::Stretch);
    history_table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    history_table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    history_table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    history_table_->setWordWrap(true);
    history_table_->verticalHeader()->hide();
    layout->addWidget(history_table_);
}

void HistoryTab::load_history()
{
    // An id of 0 skips the query and empties the table.
    const Rows rows = company_id_ != 0 ? repository_.company_history(company_id_) : Rows{};
    history_table_->setRowCount(static_cast<int>(rows.size()));
    int r = 0;
    for (const auto& row : rows) {
        QString title = qtext(row.text("title"));
        if (row.text("source") == "Modification") {
            // For a "Modification" the title holds a field's name, which is replaced by its label
            // if it has one and otherwise shown as it is.
            if (auto label = CompanyRepository::tracked_field_label(row.text("title"))) {
                title = QString::fromUtf8(label->data(), static_cast<int>(label->size()));
            }
        }
        // The table owns its items, and setItem deletes the one it replaces, so a reload does not
        // pile them up.
        history_table_->setItem(r, 0, new QTableWidgetItem(qtext(row.text("occurred_at"))));
        history_table_->setItem(r, 1, new QTableWidgetItem(qtext(row.text("source"))));
        history_table_->setItem(r, 2, new QTableWidgetItem(title));
        history_table_->setItem(r, 3, new QTableWidgetItem(qtext(row.text("description"))));
        ++r;
    }
    // Row heights depend on the wrapped text, so this comes after the filling.
    history_table_->resizeRowsToContents();
}

}  // namespace orsanel
