#pragma once

#include <QCheckBox>
#include <QDateEdit>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>

#include "database/repositories/watch_repository.h"
#include "utils/row.h"

namespace orsanel {

class MultiSelectButton;

// Edits one stored watch: name, creation-date range, departments, NAF activities and the two
// check boxes. Writes nothing itself: its caller stores values() after acceptance. GUI thread only.
class WatchEditDialog : public QDialog {
    Q_OBJECT
public:
    explicit WatchEditDialog(const Row& watch, QWidget* parent = nullptr);

    // The values as entered, in the form WatchRepository::update takes.
    WatchValues values() const;
    // The Save button: checks the name and the date order, then accepts; a failed check shows
    // its warning and leaves everything as entered.
    void save();

    QLineEdit* name = nullptr;
    QDateEdit* date_start = nullptr;
    QDateEdit* date_end = nullptr;
    MultiSelectButton* departments = nullptr;
    MultiSelectButton* naf_codes = nullptr;
    QCheckBox* active_only = nullptr;
    QCheckBox* headquarters_only = nullptr;
    QDialogButtonBox* buttons = nullptr;
};

}  // namespace orsanel
