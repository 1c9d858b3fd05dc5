#pragma once

#include <string>

#include <QString>

#include "utils/row.h"

namespace orsanel {

// What the codes of a company row mean, where a person reads them: tool tips of the cells and
// fields that show a code, and the company dialog's one-line summary. The row keeps its codes.

// The street type of the establishment's address as Sirene gave it (`typeVoieEtablissement` of
// `raw_source`), with its label: "BD - Boulevard"; empty when the record names none or names
// one the list does not know (the address already shows it as written).
QString street_type_text(const Row& company);

// The tool tip of a cell or field showing the column `key` of `company`: for `legal_form`,
// `employee_range`, `department` the code with its label ("5710 - SAS, societe par actions
// simplifiee"), for `status` "A - active" or "F - fermee", for `address` the address then its
// street type on a second line. Empty for other columns and for an empty value; a code that no
// list knows reads as itself.
QString code_tool_tip(const Row& company, const std::string& key);

// "SAS, societe par actions simplifiee | 1 ou 2 salaries | active | siege": the legal form, the
// headcount band, the state and head office or "etablissement secondaire", each part left out
// when the row has no value for it, a code no list knows shown as itself.
QString company_summary(const Row& company);

}  // namespace orsanel
