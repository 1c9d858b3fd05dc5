#pragma once

#include <cstdint>

#include <QTableWidget>
#include <QWidget>

#include "database/repositories/company_repository.h"

namespace orsanel {

// The company dialog's timeline: the registry's changes, the prospect's events and the
// announcements as the store dates them, a changed field named by its label.
class HistoryTab : public QWidget {
    Q_OBJECT
public:
    HistoryTab(CompanyRepository repository, std::int64_t company_id, QWidget* parent = nullptr);

    void load_history();

private:
    CompanyRepository repository_;
    std::int64_t company_id_;
    QTableWidget* history_table_ = nullptr;
};

}  // namespace orsanel
