#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <unordered_set>
#include <vector>

#include <QObject>
#include <QString>
#include <QVariant>

#include "database/store_address.h"

namespace orsanel {

class StoreReader;

// Which companies are prospects, for the tables that mark them (search results, watch results,
// the companies page). Read on a reader thread of its own; the tables repaint on `changed`.
// GUI thread only.
class ProspectMarks : public QObject {
    Q_OBJECT
public:
    ProspectMarks(StoreAddress database, QObject* parent = nullptr);
    ~ProspectMarks() override;

    bool contains(std::int64_t company_id) const { return ids_.count(company_id) > 0; }
    // Reads the set again; `changed` follows once it is in.
    void refresh();
    // Companies just made prospects, marked at once.
    void add(const std::vector<std::int64_t>& company_ids);

signals:
    void changed();

private:
    StoreReader* reader_ = nullptr;
    std::unordered_set<std::int64_t> ids_;
};

// The marks the window installs for its tables; nullptr (tests, tools) means none. GUI thread only.
ProspectMarks* prospect_marks();
void set_prospect_marks(ProspectMarks* marks);

// The accessible description of a marked row.
inline const char* const ALREADY_PROSPECT = "deja prospect";

// What a table cell of a company says for `role` when the company is a prospect: a pale tint
// with dark text (readable under the window's style and the plain light one alike) and the
// description "deja prospect"; nothing for other roles or other companies.
QVariant prospect_mark_role(bool is_prospect, int role);

}  // namespace orsanel
