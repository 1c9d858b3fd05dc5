#pragma once

#include <functional>
#include <optional>

#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <QWidget>

#include "database/repositories/prospect_repository.h"

namespace orsanel {

// The journal beside the detail editor: the interactions of the prospect the detail shows,
// newest first, and "Ajouter une interaction". GUI thread only.
class ProspectJournal : public QWidget {
    Q_OBJECT
public:
    // `shown_prospect` gives the prospect the detail shows, if any.
    ProspectJournal(ProspectRepository repository, std::function<std::optional<qint64>()> shown_prospect,
                    QWidget* parent = nullptr);

    void _refresh_history(qint64 prospect_id);
    void clear();
    // Asks for the report of an interaction of the shown prospect and stores it.
    void add_interaction();

signals:
    // An interaction was stored.
    void added();
    // A write failed because the prospect is gone.
    void prospect_gone();

private:
    ProspectRepository repository_;
    std::function<std::optional<qint64>()> shown_prospect_;
    QComboBox* event_type_ = nullptr;
    QPushButton* add_interaction_btn_ = nullptr;
    QListWidget* history_ = nullptr;
};

}  // namespace orsanel
