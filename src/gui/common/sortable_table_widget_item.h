#pragma once

#include <QTableWidgetItem>
#include <QVariant>

namespace orsanel {

// A table cell that sorts by a value of its own rather than by its text: scores as numbers,
// texts case-folded and compared on character codes, the same on every machine whatever its
// locale. Cells without a sort value fall back to the ordinary comparison by text.
class SortableTableWidgetItem : public QTableWidgetItem {
public:
    // One above Qt::UserRole, which holds the row's position in the page's list.
    static constexpr int SORT_ROLE = Qt::UserRole + 1;

    using QTableWidgetItem::QTableWidgetItem;

    // Full Unicode case folding: "Stra\u00DFe" and "STRASSE" give the same text.
    static QString sort_text(const QString& text);
    // A cell showing `text` and sorting by its full case folding.
    static SortableTableWidgetItem* text_cell(const QString& text);
    // A cell showing `text` and sorting by `number`.
    static SortableTableWidgetItem* number_cell(const QString& text, qlonglong number);

    // Refill a cell (one taken out of its table, so that no table hears of each change).
    void set_text_value(const QString& text);
    void set_number_value(const QString& text, qlonglong number);

    bool operator<(const QTableWidgetItem& other) const override;
};

}  // namespace orsanel
