/*
 * Shows one prospect in two tabs and saves the editable one under a version check. fill loads a
 * row and keeps the editable texts in detail_loaded_, the baseline that dirty compares the fields
 * with. _save_detail moves the baseline and the version forward before the write is through; its
 * callbacks then confirm them or put them back. A version conflict goes to _settle_conflict, which
 * reloads, saves again or keeps the typed text. The lists of texts built or read by these methods
 * share one order of ten entries, so a new field has to be added to each of them at the same
 * position.
 */
#include "gui/prospects/prospect_detail.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include <QFormLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "gui/common/code_texts.h"
#include "gui/common/page_helpers.h"
#include "gui/prospects/prospect_texts.h"
#include "gui/prospects/prospect_writes.h"
#include "gui/prospects/reminder_field.h"
#include "gui/prospects/score_text.h"
#include "gui/common/ui_seams.h"
#include "utils/logger.h"
#include "utils/validators.h"

namespace orsanel {

namespace {

struct CompanyField {
    const char* key;
    const char* label;
};

// The key names the field in company_fields_ and is not always a column: fill makes "naf" from
// naf_code and naf_label, and reads "company_status" from status. fill looks fields up with at(),
// which throws for a key missing from this table.
constexpr CompanyField COMPANY_FIELDS[] = {
    {"legal_name", "Raison sociale"},       {"trade_name", "Nom commercial"},   {"siren", "SIREN"},
    {"siret", "SIRET"},                     {"creation_date", "Date creation"}, {"activity_start_date", "Debut activite"},
    {"naf", "Activite APE"},                {"address", "Adresse"},             {"postal_code", "Code postal"},
    {"city", "Commune"},                    {"department", "Departement"},      {"region", "Region"},
    {"legal_form", "Forme juridique"},      {"employee_range", "Tranche effectif"}, {"is_headquarters", "Siege"},
    {"company_status", "Etat entreprise"},
};

QString row_text(const Row& row, const char* key) { return display_text(row.get(key)); }

// The whole-row scroll area of a tab.
QScrollArea* scrolled(QWidget* content)
{
    auto* area = new QScrollArea;
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    // The area takes ownership of the content, and being resizable it lets the content follow its
    // width.
    area->setWidget(content);
    return area;
}

}  // namespace

ProspectDetail::ProspectDetail(ProspectRepository repository, QWidget* parent)
    : QTabWidget(parent), repository_(std::move(repository))
{
    setObjectName(QStringLiteral("detailsTabs"));
    addTab(scrolled(_company_tab()), QStringLiteral("Entreprise"));
    addTab(scrolled(_qualification_tab()), QStringLiteral("Qualification"));
}

QWidget* ProspectDetail::_company_tab()
{
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->addWidget(section_title(QStringLiteral("Informations entreprise")));
    auto* form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    for (const auto& field : COMPANY_FIELDS) {
        auto* edit = new QLineEdit;
        edit->setReadOnly(true);
        edit->setObjectName(QStringLiteral("field_") + QString::fromLatin1(field.key));
        auto* label = new QLabel(QString::fromLatin1(field.label));
        label->setBuddy(edit);
        form->addRow(label, edit);
        company_fields_[field.key] = edit;
    }
    level_form_labels(form);
    layout->addLayout(form);
    layout->addStretch(1);
    return content;
}

QWidget* ProspectDetail::_qualification_tab()
{
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->addWidget(section_title(QStringLiteral("Qualification et prochaine action")));
    elsewhere_notice_ = new QWidget;
    elsewhere_notice_->setObjectName(QStringLiteral("changedElsewhereNotice"));
    elsewhere_notice_->setAttribute(Qt::WA_StyledBackground, true);
    auto* notice_layout = new QHBoxLayout(elsewhere_notice_);
    notice_layout->setContentsMargins(8, 6, 8, 6);
    auto* notice_text = new QLabel(QStringLiteral("Modifie par un autre utilisateur pendant votre saisie : vos "
                                                  "modifications sont gardees tant que vous ne choisissez pas."));
    notice_text->setWordWrap(true);
    notice_layout->addWidget(notice_text, 1);
    auto* theirs = new QPushButton(QStringLiteral("Afficher leur version"));
    theirs->setObjectName(QStringLiteral("showTheirVersionButton"));
    theirs->setAutoDefault(false);
    connect(theirs, &QPushButton::clicked, this, [this] {
        // fill gets a copy because it resets elsewhere_row_ before it has finished reading its
        // row; a reference to the stored row would dangle halfway through.
        if (elsewhere_row_) fill(Row(*elsewhere_row_), false);
    });
    notice_layout->addWidget(theirs);
    elsewhere_notice_->hide();
    layout->addWidget(elsewhere_notice_);

    score_ = new QLabel(QStringLiteral("0 / 100"));
    score_->setObjectName(QStringLiteral("prospectScore"));
    score_criteria_ = plain_label();
    score_criteria_->setObjectName(QStringLiteral("scoreCriteria"));
    score_criteria_->setAccessibleName(QStringLiteral("Criteres du score"));
    score_criteria_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    score_criteria_->setWordWrap(true);
    status_ = new QComboBox;
    status_->setObjectName(QStringLiteral("prospectStatus"));
    status_->addItems(status_texts());
    priority_ = new QComboBox;
    priority_->setObjectName(QStringLiteral("prospectPriority"));
    priority_->addItems(priority_texts());
    // The user's own list names.
    tags_label_ = plain_label(QStringLiteral("Aucune"));
    tags_label_->setObjectName(QStringLiteral("tagsLabel"));
    tags_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    tags_label_->setWordWrap(true);
    auto line = [](const char* name) {
        auto* edit = new QLineEdit;
        edit->setObjectName(QString::fromLatin1(name));
        return edit;
    };
    contact_name_ = line("contactName");
    contact_email_ = line("contactEmail");
    contact_phone_ = line("contactPhone");
    website_ = line("website");
    next_action_ = line("nextAction");
    reminder_enabled_ = new QCheckBox(QStringLiteral("Programmer un rappel"));
    reminder_enabled_->setObjectName(QStringLiteral("reminderEnabled"));
    reminder_at_ = make_reminder_field(QStringLiteral("reminderAt"));
    notes_ = new QTextEdit;
    notes_->setObjectName(QStringLiteral("notes"));
    notes_->setAcceptRichText(false);
    // Tab leaves the notes as it leaves every other field: a tab character has no use there, and
    // a field that Tab cannot leave traps the keyboard.
    notes_->setTabChangesFocus(true);
    notes_->setPlaceholderText(QStringLiteral("Notes commerciales"));
    notes_->setMaximumHeight(90);
    connect(reminder_enabled_, &QCheckBox::toggled, reminder_at_, &QWidget::setEnabled);
    assigned_to_ = new QComboBox;
    assigned_to_->setObjectName(QStringLiteral("assignedTo"));
    // A local file has one user: no owner to choose.
    team_ = repository_.conn && repository_.conn->is_postgres();
    if (team_) {
        // The blank first item stands for no owner. It is also the item that _set_detail_texts
        // falls back on.
        assigned_to_->addItem(QString());
        try {
            for (const auto& user : repository_.team_users()) assigned_to_->addItem(qtext(user));
        } catch (const std::exception& error) {
            // A failed read leaves the list short but the editor usable: the owner of a shown
            // prospect is added to the list when it is missing.
            get_logger()->error("Lecture des utilisateurs impossible : {}", error.what());
        }
    }

    auto* form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    auto row = [form](const char* label, QWidget* field) {
        auto* text = new QLabel(QString::fromLatin1(label));
        text->setBuddy(field);
        form->addRow(text, field);
        field->setAccessibleName(QString::fromLatin1(label));
    };
    row("Score", score_);
    row("Criteres du score", score_criteria_);
    row("Statut", status_);
    row("Priorite", priority_);
    row("Listes", tags_label_);
    row("Attribue a", assigned_to_);
    // The label exists only once its row is in the form, so it is looked up after that. Without a
    // team both are hidden, yet the combo box stays in the form, and _detail_texts can read it as
    // an empty text in either case.
    assigned_label_ = qobject_cast<QLabel*>(form->labelForField(assigned_to_));
    assigned_to_->setVisible(team_);
    if (assigned_label_) assigned_label_->setVisible(team_);
    row("Contact", contact_name_);
    row("E-mail", contact_email_);
    row("Telephone", contact_phone_);
    row("Site web", website_);
    row("Prochaine action", next_action_);
    form->addRow(QString(), reminder_enabled_);
    row("Date du rappel", reminder_at_);
    row("Notes", notes_);
    level_form_labels(form);
    layout->addLayout(form);

    save_btn_ = new QPushButton(QStringLiteral("Enregistrer le prospect"));
    save_btn_->setObjectName(QStringLiteral("saveProspectButton"));
    save_btn_->setToolTip(QStringLiteral("Enregistrer le prospect (Ctrl+S)"));
    connect(save_btn_, &QPushButton::clicked, this, &ProspectDetail::save_current);
    layout->addWidget(save_btn_);
    layout->addStretch(1);
    return content;
}

QStringList ProspectDetail::_detail_texts() const
{
    // An unticked reminder counts as an empty text whatever date the field still holds, so the
    // hidden leftover date never makes the prospect look edited.
    return {status_->currentText(),  priority_->currentText(), contact_name_->text(), contact_email_->text(),
            contact_phone_->text(),  website_->text(),         next_action_->text(),
            reminder_enabled_->isChecked() ? reminder_text(*reminder_at_) : QString(), notes_->toPlainText(),
            assigned_to_->currentText()};
}

// The comparison is on the texts, so an edit undone by hand is no longer a change. With no
// prospect shown there is nothing to lose, and the answer is false.
bool ProspectDetail::dirty() const { return detail_id_ && _detail_texts() != detail_loaded_; }

// With keep_edits, the company facts, score and lists are refreshed but the baseline and the
// version are left alone. The next save is then still made on the version the user's edits started
// from, and a change made by someone else in between is not silently overwritten.
void ProspectDetail::fill(const Row& row, bool keep_edits)
{
    setEnabled(true);
    auto set_field = [this](const char* key, const QString& text) {
        QLineEdit* edit = company_fields_.at(key);
        edit->setText(text);
        // Setting the text puts the cursor at its end, which would scroll a long value out of
        // view; this shows its beginning.
        edit->setCursorPosition(0);
    };
    for (const char* key : {"legal_name", "trade_name", "siren", "siret", "creation_date", "activity_start_date",
                            "address", "postal_code", "city", "department", "region", "legal_form", "employee_range"}) {
        set_field(key, row_text(row, key));
    }
    // Empty parts are left out before joining, so a code without a label shows with no dangling
    // dash.
    QStringList naf;
    for (const char* key : {"naf_code", "naf_label"}) {
        if (QString part = row_text(row, key); !part.isEmpty()) naf << part;
    }
    set_field("naf", naf.join(QStringLiteral(" - ")));
    set_field("is_headquarters", row.get("is_headquarters").truthy() ? QStringLiteral("Oui") : QStringLiteral("Non"));
    set_field("company_status", row_text(row, "status"));
    // The codes say what they mean on hover; the fields keep the codes.
    for (const auto& [field, key] : {std::pair{"legal_form", "legal_form"}, std::pair{"employee_range", "employee_range"},
                                     std::pair{"department", "department"}, std::pair{"address", "address"},
                                     std::pair{"company_status", "status"}}) {
        // In each pair the first name is the field and the second the column; they differ only for
        // company_status.
        company_fields_.at(field)->setToolTip(plain_tooltip(code_tool_tip(row, key)));
    }

    score_->setText(QStringLiteral("%1 / 100").arg(row.integer("prospect_score")));
    const QString explanation = score_explanation(row);
    score_criteria_->setText(explanation);
    score_->setToolTip(plain_tooltip(explanation));
    const qint64 id = row.integer("prospect_id");
    try {
        QStringList names;
        for (const auto& name : repository_.tags_for_prospect(id)) names << qtext(name);
        tags_label_->setText(names.isEmpty() ? QStringLiteral("Aucune") : names.join(QStringLiteral(", ")));
    } catch (const std::exception& error) {
        // The lists are secondary: when they cannot be read the rest of the prospect is still
        // shown.
        tags_label_->setText(QStringLiteral("Aucune"));
        get_logger()->error("Lecture des listes impossible : {}", error.what());
    }
    // Sent before detail_id_ and the editable fields change, so a directly connected slot must
    // rely on the id it receives and not on shown_id().
    emit shown(id);
    if (keep_edits) return;
    elsewhere_row_.reset();
    elsewhere_notice_->hide();

    auto or_else = [](QString value, const char* fallback) {
        return value.isEmpty() ? QString::fromLatin1(fallback) : value;
    };
    // A save of this prospect still waiting for its turn is what it holds already.
    const auto waiting = waiting_saves_.find(id);
    // An empty status or priority gets a default because a text that is not an item would leave
    // the previous prospect's choice in the combo box.
    _set_detail_texts(waiting != waiting_saves_.end()
                          ? waiting->second.texts
                          : QStringList{or_else(qtext(row.text("prospect_status")), "nouveau"),
                                        or_else(qtext(row.text("prospect_priority")), "normale"),
                                        qtext(row.text("contact_name")), qtext(row.text("contact_email")),
                                        qtext(row.text("contact_phone")), qtext(row.text("website")),
                                        qtext(row.text("next_action")), qtext(row.text("reminder_at")),
                                        qtext(row.text("notes")), qtext(row.text("assigned_to"))});
    // While a save of the shown prospect waits, detail_version_ is already the one that save will
    // give. Say the row was read at 4 and a save is waiting: the field holds 5, and taking 4 again
    // from the row would make the next save conflict with the user's own write. When another
    // prospect was shown before, the field holds that one's version and has to be replaced.
    if (waiting == waiting_saves_.end() || detail_id_ != id) detail_version_ = row.integer("prospect_version");
    detail_id_ = id;
    // Read back from the widgets and not taken from the row, since a widget may not hold the exact
    // text it was given: an unknown status or an unreadable reminder would otherwise count as an
    // unsaved change at once.
    detail_loaded_ = _detail_texts();
}

void ProspectDetail::changed_elsewhere(const Row& row)
{
    // The baseline and the version stay as they were, so a later save is still made on the version
    // that was read.
    elsewhere_row_ = row;
    elsewhere_notice_->show();
}

bool ProspectDetail::shows_changed_elsewhere() const { return elsewhere_row_.has_value(); }

void ProspectDetail::clear()
{
    // The fields keep their last texts, only disabled; without an id they can be neither dirty nor
    // saved. fill enables them again.
    forget();
    setEnabled(false);
}

void ProspectDetail::forget()
{
    elsewhere_row_.reset();
    elsewhere_notice_->hide();
    // Saves still waiting keep their entry in waiting_saves_, and their callbacks compare ids, so
    // they leave the baseline alone after this.
    detail_id_.reset();
    detail_loaded_.clear();
}

void ProspectDetail::_set_detail_texts(const QStringList& texts)
{
    // The indexes below are fixed, so a list of any other length is ignored; the empty baseline
    // left by forget is one.
    if (texts.size() != 10) return;
    // A value that is not an item leaves its combo box as it was.
    for (auto [combo, text] : {std::pair{status_, texts[0]}, std::pair{priority_, texts[1]}}) {
        if (int index = combo->findText(text); index >= 0) combo->setCurrentIndex(index);
    }
    contact_name_->setText(texts[2]);
    contact_email_->setText(texts[3]);
    contact_phone_->setText(texts[4]);
    website_->setText(texts[5]);
    next_action_->setText(texts[6]);
    // A reminder that does not read as one unticks the box and leaves the field as it was.
    const QDateTime when = QDateTime::fromString(texts[7], QString::fromLatin1(REMINDER_FORMAT));
    reminder_enabled_->setChecked(!texts[7].isEmpty() && when.isValid());
    if (when.isValid()) reminder_at_->setDateTime(when);
    notes_->setPlainText(texts[8]);
    // An owner who is not among the team's users (a role since removed) still shows.
    if (team_ && assigned_to_->findText(texts[9]) < 0) assigned_to_->addItem(texts[9]);
    // findText gives -1 when there is no match, which becomes 0, the blank item. Without a team
    // the combo box is empty and this has no effect.
    assigned_to_->setCurrentIndex(std::max(0, assigned_to_->findText(texts[9])));
}

bool ProspectDetail::settle_unsaved(const QString& next)
{
    if (!dirty()) return true;
    QString name = company_fields_.at("legal_name")->text();
    // A prospect without a legal name is named by its SIRET in the question.
    if (name.isEmpty()) name = company_fields_.at("siret")->text();
    QString text = QStringLiteral("Les modifications du prospect %1 ne sont pas enregistrees.").arg(name);
    if (!next.isEmpty()) text += QStringLiteral(" Vous allez afficher %1.").arg(next);
    // A modal question still lets other events through, and asking() lets the code they reach know
    // that it is open.
    asking_ = true;
    const auto choice = dialogs().save_changes(this, QStringLiteral("Prospect"), text);
    asking_ = false;
    switch (choice) {
    case Dialogs::SaveChoice::Save:
        // Asked while the table changes its selection: the list is read again after that.
        return _save_detail(true);
    case Dialogs::SaveChoice::Discard:
        // The fields go back to what was read or saved last (a save still waiting included).
        _set_detail_texts(detail_loaded_);
        return true;
    case Dialogs::SaveChoice::Cancel:
        break;
    }
    return false;
}

void ProspectDetail::save_current() { _save_detail(false); }

bool ProspectDetail::_save_detail(bool queue_refresh, std::optional<qint64> version)
{
    if (!detail_id_) return false;
    const qint64 id = *detail_id_;
    std::string email;
    try {
        // Checked before any state changes, so a refusal leaves the baseline, the version and the
        // count of saves untouched.
        email = validate_email(contact_email_->text().toStdString());
    } catch (const std::invalid_argument& error) {
        // Nothing is saved and every field keeps what the user typed.
        dialogs().warning(this, QStringLiteral("Prospect"), QString::fromStdString(error.what()));
        contact_email_->setFocus();
        return false;
    }
    // The e-mail written is the validator's result, while the baseline keeps the field's own text.
    // Without a team the owner is a null value, distinct from the empty text a team sends for no
    // owner.
    const Row values{{"status", status_->currentText().toStdString()},
                     {"priority", priority_->currentText().toStdString()},
                     {"contact_name", contact_name_->text().toStdString()},
                     {"contact_email", email},
                     {"contact_phone", contact_phone_->text().toStdString()},
                     {"website", website_->text().toStdString()},
                     {"next_action", next_action_->text().toStdString()},
                     {"reminder_at", reminder_enabled_->isChecked() ? reminder_text(*reminder_at_).toStdString() : ""},
                     {"notes", notes_->toPlainText().toStdString()},
                     {"assigned_to", team_ ? Value(assigned_to_->currentText().toStdString()) : Value()}};
    // Shown at version 4, a first save is made on 4 and sets detail_version_ to 5, so a second one
    // asked right away is made on 5. A conflict passes its own version in instead, to write over
    // the newer row.
    const qint64 read_version = version.value_or(detail_version_);
    // A second save asked while this one waits is made on the version this one gives.
    detail_version_ = read_version + 1;
    // The values are in hand from here: the fields count as saved while the write waits its
    // turn, and go back to unsaved if it fails. What is typed meanwhile is not part of it.
    const QStringList before = detail_loaded_;
    const QStringList saved_texts = _detail_texts();
    detail_loaded_ = saved_texts;
    // Saving is the user's choice of their own version over another user's change.
    elsewhere_row_.reset();
    elsewhere_notice_->hide();
    ++detail_saves_pending_;
    const int save = ++detail_saves_made_;
    // A newer save of the same prospect replaces the entry. If save 7 is followed by save 8, the
    // end of 7 finds number 8 and leaves the entry alone; only the end of 8 removes it.
    waiting_saves_[id] = {save, saved_texts};
    // True for the last save asked for this prospect, which then no longer waits.
    auto last_of_prospect = [this, id, save] {
        const auto waiting = waiting_saves_.find(id);
        if (waiting == waiting_saves_.end() || waiting->second.number != save) return false;
        waiting_saves_.erase(waiting);
        return true;
    };
    // The callbacks hold copies because they may run after this method has returned. The write
    // itself uses only those copies and the repository passed to it, no widget and no member.
    return write_prospects(
        this, repository_,
        [id, values, read_version](ProspectRepository& repo) {
            on_existing_prospect(repo, id, [&] { repo.update_details(id, values, read_version); });
        },
        [this, id, saved_texts, last_of_prospect, queue_refresh, read_version] {
            --detail_saves_pending_;
            // Once through, what it saved is what the detail is measured against, whatever the
            // reading that follows shows; a later save of the same prospect is the one that counts.
            if (last_of_prospect() && detail_id_ == id) detail_loaded_ = saved_texts;
            emit saved(queue_refresh);
        },
        [this, id, before, saved_texts, last_of_prospect, read_version](const std::exception& error) {
            --detail_saves_pending_;
            // Called for its effect: it drops the waiting entry, so that fill no longer shows
            // texts that were never stored. A newer save keeps its own entry.
            last_of_prospect();
            if (detail_id_ == id) {
                // With the former baseline back, the fields count as unsaved again. If the user
                // has moved to another prospect, its baseline and version are not touched.
                detail_loaded_ = before;
                detail_version_ = read_version;
            }
            // A conflict is a question for the user and not an error to report, so it is sorted
            // out first and returns.
            if (const auto* conflict = dynamic_cast<const VersionConflict*>(&error)) {
                _settle_conflict(id, *conflict, saved_texts);
                return;
            }
            if (report_prospect_failure(this, QStringLiteral("Prospect"), error)) emit prospect_gone();
        });
}

void ProspectDetail::_settle_conflict(qint64 id, const VersionConflict& conflict, const QStringList& typed)
{
    // Which of the fields they changed, against what this window read.
    static const char* const LABELS[] = {"Statut", "Priorite", "Contact", "E-mail", "Telephone", "Site web",
                                         "Prochaine action", "Date du rappel", "Notes", "Attribue a"};
    const Row& theirs = conflict.current;
    const QStringList theirs_texts{qtext(theirs.text("prospect_status")), qtext(theirs.text("prospect_priority")),
                                   qtext(theirs.text("contact_name")),    qtext(theirs.text("contact_email")),
                                   qtext(theirs.text("contact_phone")),   qtext(theirs.text("website")),
                                   qtext(theirs.text("next_action")),     qtext(theirs.text("reminder_at")),
                                   qtext(theirs.text("notes")),           qtext(theirs.text("assigned_to"))};
    QStringList changed;
    // The failure callback has already put the baseline back, so for the prospect still shown this
    // compares their texts with what was read before the save, not with what the user typed. Index
    // 9, the owner, is skipped without a team because its field is hidden.
    for (int i = 0; i < theirs_texts.size() && i < detail_loaded_.size(); ++i) {
        if (theirs_texts[i] != detail_loaded_[i] && (i != 9 || team_)) changed << QString::fromLatin1(LABELS[i]);
    }
    const ConflictChoice choice = ask_conflict(this, conflict, changed);
    // The user may have moved to another prospect while the save waited: only the one shown is
    // filled in again.
    const bool shown_here = detail_id_ == id;
    switch (choice) {
    case ConflictChoice::Theirs:
        if (shown_here) {
            fill(theirs, false);
            // Set again after fill, which keeps the old version when another save of this prospect
            // is waiting.
            detail_version_ = conflict.current_version;
        }
        // Sent even when another prospect is shown, since the list has to show their change too.
        emit saved(true);
        break;
    case ConflictChoice::Mine:
        if (shown_here) {
            _set_detail_texts(typed);
            // Made on their version: if they reached 6, this save is made on 6 and expects to give
            // 7. One more change by someone else in between brings the question back. It is
            // skipped when another prospect is shown, because _save_detail reads the fields on
            // screen.
            _save_detail(true, conflict.current_version);
        }
        break;
    case ConflictChoice::Cancel:
        // Nothing written; what was typed stays, unsaved, measured against their version.
        if (shown_here) {
            _set_detail_texts(typed);
            // With their texts as the baseline, only what differs from theirs counts as unsaved,
            // and the next save is made on their version, so this same change does not raise the
            // question again.
            detail_loaded_ = theirs_texts;
            detail_version_ = conflict.current_version;
        }
        break;
    }
}

}  // namespace orsanel
