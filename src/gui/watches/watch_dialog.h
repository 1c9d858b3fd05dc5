#pragma once

#include <cstdint>

#include <QButtonGroup>
#include <QCheckBox>
#include <QDate>
#include <QDateEdit>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>

#include "database/repositories/watch_repository.h"
#include "utils/row.h"

namespace orsanel {

class MultiSelectButton;

// A date as the watches show it: 05/03/2024.
QString day_month_year(const QDate& date);
// "7 derniers jours" ("1 dernier jour"): the period of a sliding watch in words.
QString sliding_period_text(std::int64_t days);
// "du 01/10/2026 au 02/01/2027".
QString period_dates_text(const QDate& start, const QDate& end);

// Edits one stored watch: name, period (sliding over the last days, or fixed between two dates),
// departments, NAF activities and the two check boxes. Writes nothing itself: its caller stores
// values() after acceptance. GUI thread only.
class WatchEditDialog : public QDialog {
    Q_OBJECT
public:
    // The longest sliding window offered; a stored watch with a longer one keeps it.
    static constexpr int MAX_WINDOW_DAYS = 3650;

    explicit WatchEditDialog(const Row& watch, QWidget* parent = nullptr);

    // The values as entered, in the form WatchRepository::update takes: a sliding watch with
    // empty dates and its number of days, a fixed one with its two dates.
    WatchValues values() const;
    // The Save button: checks the name and, for a fixed period, the date order, then accepts; a
    // failed check shows its warning and leaves everything as entered.
    void save();
    bool sliding() const { return period_sliding_->isChecked(); }

private:
    friend class WatchEditDialogTestAccess;

    // Enables the controls of the chosen period and says what a run today would search.
    void show_period();

    QButtonGroup* period_group_ = nullptr;
    QLineEdit* name_ = nullptr;
    QRadioButton* period_sliding_ = nullptr;
    QSpinBox* window_days_ = nullptr;
    QRadioButton* period_fixed_ = nullptr;
    QDateEdit* date_start_ = nullptr;
    QDateEdit* date_end_ = nullptr;
    QLabel* period_note_ = nullptr;
    MultiSelectButton* departments_ = nullptr;
    MultiSelectButton* naf_codes_ = nullptr;
    QCheckBox* active_only_ = nullptr;
    QCheckBox* headquarters_only_ = nullptr;
    QDialogButtonBox* buttons_ = nullptr;
};

}  // namespace orsanel
