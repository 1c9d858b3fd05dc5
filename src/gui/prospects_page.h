#pragma once

#include <QWidget>

#include "database/repositories/prospect_repository.h"

namespace orsanel {

// The prospect pipeline: table with detail editor, and board.
class ProspectsPage : public QWidget {
    Q_OBJECT
public:
    explicit ProspectsPage(ProspectRepository repository, QWidget* parent = nullptr);

    void refresh();

    ProspectRepository repository;

signals:
    void changed();
};

}  // namespace orsanel
