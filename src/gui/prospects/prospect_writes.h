#pragma once

#include <exception>
#include <functional>

#include <QObject>
#include <QString>
#include <QWidget>

#include "database/repositories/prospect_repository.h"
#include "gui/common/conflict_question.h"

namespace orsanel {

// The writes the prospects page and its parts make to the stored prospects, and how their
// failures are told. GUI thread only.

// A row on screen may name a prospect removed meanwhile (from the company dialog): the write
// would change nothing, so the user is told instead. The check and the write are one
// transaction, so that a removal cannot land between them.
void on_existing_prospect(ProspectRepository& repository, qint64 prospect_id, const std::function<void()>& write);

// Runs a write of the user's: on the window's writer when there is one (`after` or `failed`
// follows once it is through, unless `receiver` is gone by then), else at once. False when a
// write made at once failed.
bool write_prospects(QObject* receiver, ProspectRepository& repository, std::function<void(ProspectRepository&)> write,
                     std::function<void()> after, std::function<void(const std::exception&)> failed);

// Shows a failed repository call to the user under `title` and writes it to the log. True when
// it failed because the prospect is gone: then the caller lets it leave the page.
bool report_prospect_failure(QWidget* parent, const QString& title, const std::exception& error);

}  // namespace orsanel
