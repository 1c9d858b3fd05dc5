#pragma once

#include <string>
#include <utility>
#include <vector>

#include <QAbstractScrollArea>
#include <QEvent>
#include <QFormLayout>
#include <QLabel>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTableWidget>
#include <QTableWidgetItem>
#include <QTextDocument>

#include "utils/value.h"

namespace orsanel {

// The title label at the top of a page, styled by the application's style sheet.
inline QLabel* page_title(const QString& text, QWidget* parent = nullptr)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("pageTitle"));
    return label;
}

inline QLabel* section_title(const QString& text, QWidget* parent = nullptr)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("sectionTitle"));
    return label;
}

// When a page reads its data first: at once, or at its first refresh (the main window refreshes a
// page each time it is shown, so that a page not yet looked at costs nothing at start-up).
enum class FirstLoad { Now, AtFirstRefresh };

inline QString qtext(const std::string& text) { return QString::fromStdString(text); }

// A tool tip that reads as `text` does: Qt renders a tool tip that looks like markup as rich
// text, so outside text (a company name, a registry's words) that does is given escaped, with
// its line breaks.
inline QString plain_tooltip(const QString& text)
{
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpacePre) : text;
}

// A label for outside text (a company name, a note, a registry's message): never read as markup.
inline QLabel* plain_label(const QString& text = QString())
{
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Code lists between the pickers (QStringList) and the filters and stored values (std::vector).
inline QStringList qt_list(const std::vector<std::string>& values)
{
    QStringList list;
    for (const auto& v : values) list << QString::fromStdString(v);
    return list;
}

inline std::vector<std::string> std_list(const QStringList& values)
{
    std::vector<std::string> list;
    for (const auto& v : values) list.push_back(v.toStdString());
    return list;
}

// A stored value as the interface shows it: empty for missing, null, empty text or zero.
inline QString display_text(const Value& value)
{
    if (value.is_null()) return {};
    if (const std::string* text = value.text_ptr()) return QString::fromUtf8(text->data(), static_cast<qsizetype>(text->size()));
    if (value.is_number() && value.as_real() == 0.0) return {};
    return QString::fromStdString(value.as_text());
}

// Keeps a form's labels level with their one-line fields: each label is as tall as its field,
// with its text centred. A field's height is known only once the window's style sheet has
// reached it (pages are built before they join the window), so it is taken again whenever the
// field is shown or restyled.
class LabelLeveller : public QObject {
public:
    LabelLeveller(QLabel* label, QWidget* field) : QObject(label), label_(label), field_(field)
    {
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        field->installEventFilter(this);
        level();
    }

    bool eventFilter(QObject*, QEvent* event) override
    {
        const auto type = event->type();
        if (type == QEvent::Show || type == QEvent::StyleChange || type == QEvent::FontChange) level();
        return false;
    }

private:
    void level()
    {
        if (field_) label_->setMinimumHeight(field_->sizeHint().height());
    }

    QLabel* label_;
    QPointer<QWidget> field_;
};

// The rows of `form` whose label stands beside a one-line field (not a field of several lines,
// such as notes), as label and field.
inline std::vector<std::pair<QLabel*, QWidget*>> one_line_rows(QFormLayout* form)
{
    std::vector<std::pair<QLabel*, QWidget*>> rows;
    for (int row = 0; row < form->rowCount(); ++row) {
        QLayoutItem* label_item = form->itemAt(row, QFormLayout::LabelRole);
        QLayoutItem* field_item = form->itemAt(row, QFormLayout::FieldRole);
        auto* label = label_item ? qobject_cast<QLabel*>(label_item->widget()) : nullptr;
        QWidget* field = field_item ? field_item->widget() : nullptr;
        if (label && field && !qobject_cast<QAbstractScrollArea*>(field)) rows.emplace_back(label, field);
    }
    return rows;
}

// Levels the label of every one-line row of `form`; a label beside several lines stays at their top.
inline void level_form_labels(QFormLayout* form)
{
    for (auto [label, field] : one_line_rows(form)) new LabelLeveller(label, field);
}

}  // namespace orsanel
