#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QStringList>
#include <QTableWidget>

#include "utils/row.h"

namespace orsanel {

// "69, 75, 92 +1": the first three values, then how many are left out; `empty_text` for none.
QString _codes_summary(const std::vector<std::string>& values, const QString& empty_text);

// The stored watches, one a row: name, state, period, departments, activities, last run and
// counts, the unseen count in bold while any is left. GUI thread only.
class WatchTable : public QTableWidget {
    Q_OBJECT
public:
    static const QStringList HEADERS;

    explicit WatchTable(QWidget* parent = nullptr);

    // Shows `watches` and selects `select_watch_id` when listed, else the first row, without
    // announcing the selection.
    void show_watches(const Rows& watches, std::optional<std::int64_t> select_watch_id);
    std::optional<std::int64_t> selected_watch_id() const;
};

}  // namespace orsanel
