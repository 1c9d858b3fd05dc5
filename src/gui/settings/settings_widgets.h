/*
 * Builds buttons and wrapped labels without a parent: the layout that receives them gives them
 * one, and with it an owner.
 */
#pragma once

#include <filesystem>

#include <QLabel>
#include <QPushButton>
#include <QString>

#include "utils/helpers.h"

namespace orsanel::settings_widgets {

// Small builders the three settings tabs share.

inline QString path_text(const std::filesystem::path& path) { return QString::fromStdString(path_utf8(path)); }

// Both strings are read as Latin-1, so they should stay plain ASCII: a UTF-8 accent would show as
// two characters.
inline QPushButton* make_button(const char* text, const char* name)
{
    auto* button = new QPushButton(QString::fromLatin1(text));
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

inline QLabel* wrapped(const char* text)
{
    auto* label = new QLabel(QString::fromLatin1(text));
    label->setWordWrap(true);
    return label;
}

}  // namespace orsanel::settings_widgets
