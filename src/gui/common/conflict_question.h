#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include "database/version_conflict.h"

namespace orsanel {

// The answer to "Modification concurrente": the other's version stays (what was typed goes),
// the user's is written over it, or nothing is written and what was typed stays in view.
enum class ConflictChoice { Theirs, Mine, Cancel };
// Asks through the dialog seam, naming who changed the record, when, and (when known) which of
// the fields the user sees (`changed_fields`); closing the box is Annuler.
// The question's text and its three answers, in order.
QString conflict_text(const VersionConflict& conflict, const QStringList& changed_fields);
QStringList conflict_choices();
ConflictChoice ask_conflict(QWidget* parent, const VersionConflict& conflict, const QStringList& changed_fields = {});

}  // namespace orsanel
