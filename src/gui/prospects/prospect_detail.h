#pragma once

#include <map>
#include <optional>
#include <string>

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QTabWidget>
#include <QTextEdit>

#include "database/repositories/prospect_repository.h"
#include "utils/row.h"

namespace orsanel {

// The detail editor of the prospects page: the company facts of one prospect ("Entreprise") and
// its qualification ("Qualification"), which the user edits and saves. It knows what it read or
// saved last, so that it can tell unsaved changes and ask about them before they would be lost.
// GUI thread only.
class ProspectDetail : public QTabWidget {
    Q_OBJECT
public:
    explicit ProspectDetail(ProspectRepository repository, QWidget* parent = nullptr);

    // The prospect shown (it may no longer be the selected row).
    std::optional<qint64> shown_id() const { return detail_id_; }
    // The version the next save of the shown prospect is made on (the user's own writes waiting
    // included), and the version one of the page's own writes of it gives.
    qint64 shown_version() const { return detail_version_; }
    void note_own_write(qint64 prospect_id, qint64 version)
    {
        if (detail_id_ == prospect_id) detail_version_ = version;
    }
    // The fields differ from what was read or saved last.
    bool dirty() const;
    // The unsaved-changes question is on screen.
    bool asking() const { return asking_; }
    // Saves asked and not through yet.
    int saves_pending() const { return detail_saves_pending_; }

    // Shows `row`: every field, or (keep_edits) only those the user cannot edit.
    void fill(const Row& row, bool keep_edits);
    // Shows no prospect.
    void clear();
    // The prospect shown is gone: nothing is left to save.
    void forget();

    void save_current();
    // Another user changed the prospect shown while its fields are being edited here: what is
    // typed stays, a notice says so and offers their version (`row`, as stored now).
    void changed_elsewhere(const Row& row);
    bool shows_changed_elsewhere() const;
    // Asks about unsaved changes ("Vous allez afficher `next`" when not empty); false when the
    // user chose to keep them in view.
    bool settle_unsaved(const QString& next);

signals:
    // The prospect's fields are shown (the journal beside follows).
    void shown(qint64 prospect_id);
    // A save went through; the list is to be read again, at once or (queued) from the event loop.
    void saved(bool queued);
    // A write failed because the prospect is gone.
    void prospect_gone();

private:
    QWidget* _company_tab();
    QWidget* _qualification_tab();
    // The editable fields, as text, in one fixed order.
    QStringList _detail_texts() const;
    // Puts texts in the order of _detail_texts back into the editable fields.
    void _set_detail_texts(const QStringList& texts);
    // False when refused before writing. `version` is the one the save is made on (the one read
    // when not given).
    bool _save_detail(bool queue_refresh, std::optional<qint64> version = std::nullopt);
    // A save refused because someone else changed the prospect since it was read: asks, then
    // shows theirs, writes the user's over it, or keeps what was typed.
    void _settle_conflict(qint64 id, const VersionConflict& conflict, const QStringList& typed);

    ProspectRepository repository_;
    std::map<std::string, QLineEdit*> company_fields_;
    QWidget* elsewhere_notice_ = nullptr;
    std::optional<Row> elsewhere_row_;
    QLabel* score_ = nullptr;
    // The criteria that made the score, one a line.
    QLabel* score_criteria_ = nullptr;
    QComboBox* status_ = nullptr;
    QComboBox* priority_ = nullptr;
    QLabel* tags_label_ = nullptr;
    QLineEdit* contact_name_ = nullptr;
    QLineEdit* contact_email_ = nullptr;
    QLineEdit* contact_phone_ = nullptr;
    QLineEdit* website_ = nullptr;
    QLineEdit* next_action_ = nullptr;
    QCheckBox* reminder_enabled_ = nullptr;
    QDateTimeEdit* reminder_at_ = nullptr;
    QTextEdit* notes_ = nullptr;
    QPushButton* save_btn_ = nullptr;
    // The prospect's owner ("Attribue a"): on a server only.
    QLabel* assigned_label_ = nullptr;
    QComboBox* assigned_to_ = nullptr;
    bool team_ = false;
    // The version of the prospect shown as it was read or saved last.
    qint64 detail_version_ = 0;

    std::optional<qint64> detail_id_;
    QStringList detail_loaded_;
    bool asking_ = false;
    int detail_saves_pending_ = 0;
    // Saves asked so far, and the last one asked for each prospect while it waits (by prospect
    // id), with the texts it saves in the order of _detail_texts.
    int detail_saves_made_ = 0;
    struct WaitingSave {
        int number = 0;
        QStringList texts;
    };
    std::map<qint64, WaitingSave> waiting_saves_;
};

}  // namespace orsanel
