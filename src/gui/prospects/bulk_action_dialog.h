#pragma once

#include <string>
#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDialog>
#include <QDialogButtonBox>
#include <QTextEdit>

#include "utils/row.h"

namespace orsanel {

// The changes to apply to several prospects at once: a status, a priority, a common reminder
// and a note added to each one's notes. Every field may be left as it is. GUI thread only.
class BulkActionDialog : public QDialog {
    Q_OBJECT
public:
    // `team_users` (a server's) adds "Attribue a"; none on a local file.
    explicit BulkActionDialog(int count, QWidget* parent = nullptr, const std::vector<std::string>& team_users = {});

    // `status`, `priority`, `reminder_at` ("yyyy-MM-dd HH:mm:ss") and `note` for
    // ProspectRepository::bulk_update; empty text leaves a field unchanged.
    Row values() const;

    QComboBox* status = nullptr;
    QComboBox* priority = nullptr;
    QComboBox* assigned_to = nullptr;  // nullptr on a local file
    QCheckBox* reminder_enabled = nullptr;
    QDateTimeEdit* reminder_at = nullptr;
    QTextEdit* note = nullptr;
    QDialogButtonBox* buttons = nullptr;
};

}  // namespace orsanel
