#pragma once

#include <QWidget>

#include "database/repositories/company_browser.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLineEdit;

namespace orsanel {

class MultiSelectButton;

// The filters of the companies page: a text, departments, activities (either nomenclature),
// a creation-date window, the state and whether the company is a prospect. Emits `changed`
// at each change. GUI thread only.
class CompanyFilterBar : public QWidget {
    Q_OBJECT
public:
    explicit CompanyFilterBar(QWidget* parent = nullptr);

    // The filters as set; throws std::invalid_argument when the dates are the wrong way round.
    CompanyBrowseFilter filter() const;
    // Puts the cursor in the text field.
    void focus_text();

signals:
    void changed();

private:
    friend class CompanyFilterBarTestAccess;

    QLineEdit* text_ = nullptr;
    MultiSelectButton* departments_ = nullptr;
    MultiSelectButton* activities_ = nullptr;
    QCheckBox* dates_ = nullptr;
    QDateEdit* from_ = nullptr;
    QDateEdit* to_ = nullptr;
    QComboBox* state_ = nullptr;
    QComboBox* prospect_ = nullptr;
};

}  // namespace orsanel
