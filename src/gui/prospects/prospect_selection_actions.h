#pragma once

#include <functional>

#include <QHBoxLayout>
#include <QLabel>
#include <QList>
#include <QPushButton>
#include <QWidget>

#include "database/repositories/prospect_repository.h"
#include "utils/row.h"

namespace orsanel {

// What the prospects page does to the prospects selected in the view that shows: the bulk row
// ("Actions groupees", "Ajouter a une liste", "Retirer d'une liste", "Exporter la selection",
// the count) and "Supprimer la selection", which the page lays in its filter row. GUI thread
// only.
class ProspectSelectionActions : public QWidget {
    Q_OBJECT
public:
    // `selected_ids` gives the selected prospects; `rows` is the page's list, which outlives this.
    ProspectSelectionActions(ProspectRepository repository, std::function<QList<qint64>()> selected_ids,
                             const Rows& rows, QWidget* parent = nullptr);

    // "Supprimer la selection", for the page's filter row.
    QPushButton* delete_button() const { return delete_btn_; }
    // A widget laid after the selection's actions (the page's calendar export).
    void add_trailing(QWidget* widget);
    // Shows how many prospects are selected; the actions need at least one.
    void show_count(qsizetype count);

    void delete_selected();
    void bulk_edit();
    void add_tag_to_selection();
    void remove_tag_from_selection();
    void export_selection();

signals:
    // An action wrote to the store (`changed`: it changed stored prospects); the list is to be
    // read again before anything else is shown.
    void written(bool changed);
    // A write failed because a prospect is gone.
    void prospect_gone();

private:
    // True when there is a selection; otherwise tells the user so.
    bool _has_selection(const QList<qint64>& ids, const QString& title);
    // The selected prospects with the versions the page read them at.
    std::vector<VersionedId> _versioned(const QList<qint64>& ids) const;
    // The rows a checked write left out, for its message.
    QString _conflicts_text(const CheckedOutcome& outcome) const;
    void _report_failure(const QString& title, const std::exception& error);

    ProspectRepository repository_;
    std::function<QList<qint64>()> selected_ids_;
    const Rows& rows_;
    QPushButton* delete_btn_ = nullptr;
    QPushButton* bulk_btn_ = nullptr;
    QPushButton* add_tag_btn_ = nullptr;
    QPushButton* remove_tag_btn_ = nullptr;
    QPushButton* export_selection_btn_ = nullptr;
    QLabel* selection_label_ = nullptr;
    QHBoxLayout* row_ = nullptr;
};

}  // namespace orsanel
