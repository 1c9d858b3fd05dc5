#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <QString>
#include <QWidget>

#include "database/connection.h"
#include "database/repositories/company_browser.h"

namespace orsanel {

// The status line of an addition of many companies: "9 prospect(s) ajoute(s), 1 deja present(s)",
// with the units refused and the companies gone when there are any.
QString prospect_batch_text(const ProspectBatchOutcome& outcome);

// Which companies to add, worked out on the thread that writes, inside the addition's transaction.
using CompanyIdsOf = std::function<std::vector<std::int64_t>(const std::shared_ptr<Connection>& conn)>;
// Gets the status text and the ids added once the addition is through; a failure has been shown
// in a box by then and gets empty text and no ids.
using ProspectBatchDone = std::function<void(const QString& status, const std::vector<std::int64_t>& added)>;

// Makes the companies prospects in one transaction, through the window's store writer (at once
// on `direct` when none is installed), so that the page never waits for the store. Units in
// partial diffusion are left out, with a box saying why; the marks of the prospects are updated.
// `page` shows the boxes and must outlive the call's end, or the end is dropped.
void add_companies_to_prospects(QWidget* page, CompanyIdsOf ids_of, std::shared_ptr<Connection> direct,
                                ProspectBatchDone done);

// The same for ids known now.
void add_companies_to_prospects(QWidget* page, std::vector<std::int64_t> company_ids, std::shared_ptr<Connection> direct,
                                ProspectBatchDone done);

}  // namespace orsanel
