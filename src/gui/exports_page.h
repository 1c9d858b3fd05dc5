#pragma once

#include <QWidget>

#include "database/repositories/company_repository.h"
#include "database/repositories/prospect_repository.h"

namespace orsanel {

// Workbooks of companies or prospects, and the periodic report on demand.
class ExportsPage : public QWidget {
    Q_OBJECT
public:
    ExportsPage(CompanyRepository company_repository, ProspectRepository prospect_repository,
                QWidget* parent = nullptr);

    CompanyRepository company_repository;
    ProspectRepository prospect_repository;
};

}  // namespace orsanel
