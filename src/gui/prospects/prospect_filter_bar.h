#pragma once

#include <string>
#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include "utils/row.h"

namespace orsanel {

// The filter row of the prospects page: status, priority and list filters, the search field,
// "Relances dues" and "Actualiser". It reads nothing itself: the page reads the list with what
// it holds. GUI thread only.
class ProspectFilterBar : public QWidget {
    Q_OBJECT
public:
    explicit ProspectFilterBar(QWidget* parent = nullptr);

    // What `list` of ProspectRepository takes.
    std::string status() const;
    std::string search() const;
    std::string priority() const;
    bool due_only() const;
    std::string tag() const;
    // "Mes prospects": only those given to the connected user (shown on a server only).
    bool mine_only() const;
    void set_team(bool team);
    // The five values above as one key, to tell whether two readings are of the same list.
    std::vector<std::string> key() const;
    // Any filter narrows the list.
    bool narrowed() const;

    // Lists the user's lists (rows of `list_tags`) with their counts, keeping the one chosen
    // when it is still there; announces nothing.
    void set_tags(const Rows& tags);
    // A widget laid at the end of the row (the page's delete button).
    void add_trailing(QWidget* widget);

signals:
    // A filter changed, Enter in the search field, or "Actualiser".
    void refresh_requested();
    // The search field's clear button (or the user) emptied it.
    void search_cleared();

private:
    QComboBox* status_filter_ = nullptr;
    QComboBox* priority_filter_ = nullptr;
    QComboBox* tag_filter_ = nullptr;
    QLineEdit* search_text_ = nullptr;
    QCheckBox* due_only_ = nullptr;
    QCheckBox* mine_only_ = nullptr;
    QPushButton* refresh_btn_ = nullptr;
};

}  // namespace orsanel
