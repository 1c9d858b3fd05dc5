#pragma once

#include <utility>
#include <vector>

#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QString>
#include <QStringList>

namespace orsanel {

// One choice of a picker: its code and its label.
using SelectOption = std::pair<QString, QString>;
using SelectOptions = std::vector<SelectOption>;

// The department codes offered by the pickers: "01".."19", "2A", "2B", "21".."95", "971".."976",
// each labelled with its name as the interface writes it ("69", "Rhone").
const SelectOptions& department_options();
// The NAF codes and labels, in file order.
SelectOptions naf_options();

// A modal list of check boxes with a filter line.
class MultiSelectDialog : public QDialog {
    Q_OBJECT
public:
    MultiSelectDialog(const QString& title, const SelectOptions& options, const QStringList& selected,
                      QWidget* parent = nullptr);

    // The checked codes in option order, hidden items included.
    QStringList selected_values() const;

    QLineEdit* search = nullptr;
    QListWidget* list = nullptr;

    void apply_filter(const QString& text);
    void select_shown();
    void clear_selection();

private:
    std::vector<QString> folded_;  // each item's text as search_key gives it, computed once
};

// A button summing up a selection; a click opens the picker dialog. An empty selection means
// no restriction, and so does a selection of every option, which is stored empty.
class MultiSelectButton : public QPushButton {
    Q_OBJECT
public:
    MultiSelectButton(const QString& title, const QString& empty_text, SelectOptions options,
                      QWidget* parent = nullptr);

    QStringList values() const { return selection_; }
    void set_values(const QStringList& values);
    // Opens the dialog modally; applies and emits on acceptance.
    void open_dialog();

    QString title;
    QString empty_text;
    SelectOptions options;

signals:
    void selection_changed(const QStringList& values);

private:
    void update_text();
    QStringList selection_;
};

// The two pickers of the filters (search, companies page, watches): departments and APE codes.
MultiSelectButton* make_department_picker();
MultiSelectButton* make_naf_picker();

}  // namespace orsanel
