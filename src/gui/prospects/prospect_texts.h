#pragma once

#include <QString>
#include <QStringList>

#include "database/repositories/prospect_repository.h"

namespace orsanel {

// The pipeline's statuses and priorities as the page's combo boxes list them, in stored order.
template <typename Values>
QStringList prospect_texts(const Values& values)
{
    QStringList list;
    for (auto value : values) list << QString::fromUtf8(value.data(), static_cast<int>(value.size()));
    return list;
}

inline QStringList status_texts() { return prospect_texts(ProspectRepository::STATUSES); }
inline QStringList priority_texts() { return prospect_texts(ProspectRepository::PRIORITIES); }

}  // namespace orsanel
