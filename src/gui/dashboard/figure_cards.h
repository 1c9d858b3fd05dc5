#pragma once

#include <map>
#include <string>

#include <QLabel>
#include <QWidget>

#include "utils/row.h"

namespace orsanel {

// The dashboard's eight figures, each a card with its caption; a screen reader reads the caption
// and the figure together.
class FigureCards : public QWidget {
    Q_OBJECT
public:
    explicit FigureCards(QWidget* parent = nullptr);

    // The figures of the columns of `counts` that name a card; the others keep theirs.
    void show_counts(const Row& counts);

private:
    friend class DashboardPageTestAccess;

    std::map<std::string, QLabel*> cards_;
};

}  // namespace orsanel
