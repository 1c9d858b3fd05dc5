#pragma once

#include <string>
#include <vector>

#include <QLabel>
#include <QString>
#include <QStringList>
#include <QTableWidget>
#include <QTableWidgetItem>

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

inline QString qtext(const std::string& text) { return QString::fromStdString(text); }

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
    if (value.is_number() && value.as_real() == 0.0) return {};
    return QString::fromStdString(value.as_text());
}

}  // namespace orsanel
