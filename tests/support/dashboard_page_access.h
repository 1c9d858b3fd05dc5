#pragma once

#include <QLabel>

#include "gui/dashboard/dashboard_page.h"
#include "gui/dashboard/figure_cards.h"

namespace orsanel {

// What the dashboard's tests reach that no object name tells apart: a figure by its key (the
// eight share the style sheet's name), and how many reads have come back.
class DashboardPageTestAccess {
public:
    static QLabel* figure(const DashboardPage& page, const char* key) { return page.figures_->cards_.at(key); }
    static int reads(const DashboardPage& page) { return page.reads_; }
};

}  // namespace orsanel
