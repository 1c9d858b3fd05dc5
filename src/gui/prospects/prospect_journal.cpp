/*
 * Shows the interactions of one prospect and stores new ones. The widget keeps no prospect id: it
 * asks the shown_prospect_ callback when an interaction is added and again once it is stored.
 * add_interaction collects the text, then hands write_prospects the write, what follows a success
 * and what follows a failure. The outcome reaches the owner through added or prospect_gone.
 */
#include "gui/prospects/prospect_journal.h"

#include <utility>

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "gui/common/page_helpers.h"
#include "gui/prospects/prospect_writes.h"
#include "gui/common/ui_seams.h"
#include "utils/logger.h"

namespace orsanel {

ProspectJournal::ProspectJournal(ProspectRepository repository, std::function<std::optional<qint64>()> shown_prospect,
                                 QWidget* parent)
    : QWidget(parent), repository_(std::move(repository)), shown_prospect_(std::move(shown_prospect))
{
    setObjectName(QStringLiteral("journal"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(section_title(QStringLiteral("Historique des echanges")));
    event_type_ = new QComboBox;
    event_type_->setObjectName(QStringLiteral("eventType"));
    event_type_->setAccessibleName(QStringLiteral("Type d'echange"));
    // These texts are also the stored event types, since add_interaction passes the current text
    // on. Rewording one changes what new entries hold.
    event_type_->addItems({QStringLiteral("appel"), QStringLiteral("email"), QStringLiteral("rendez-vous"),
                           QStringLiteral("note")});
    add_interaction_btn_ = new QPushButton(QStringLiteral("Ajouter une interaction"));
    add_interaction_btn_->setObjectName(QStringLiteral("addInteractionButton"));
    connect(add_interaction_btn_, &QPushButton::clicked, this, &ProspectJournal::add_interaction);
    auto* row = new QHBoxLayout;
    row->addWidget(event_type_);
    row->addWidget(add_interaction_btn_);
    row->addStretch(1);
    layout->addLayout(row);
    history_ = new QListWidget;
    history_->setObjectName(QStringLiteral("history"));
    history_->setAccessibleName(QStringLiteral("Historique des echanges"));
    history_->setWordWrap(true);
    history_->setSpacing(4);
    // Stretch 1 gives the history the height left under the button row.
    layout->addWidget(history_, 1);
}

// Clears first, so that a failed reading never leaves another prospect's entries on display. The
// failure goes to the log and not to a dialog.
void ProspectJournal::_refresh_history(qint64 prospect_id)
{
    history_->clear();
    try {
        for (const auto& entry : repository_.list_activities(prospect_id)) {
            // The three texts are filled in by one arg call, so a "%1" typed in a note is shown as
            // it is.
            history_->addItem(QStringLiteral("%1 | %2\n%3")
                                  .arg(qtext(entry.text("created_at")), qtext(entry.text("event_type")),
                                       qtext(entry.text("note"))));
        }
    } catch (const std::exception& error) {
        get_logger()->error("Lecture du journal impossible : {}", error.what());
    }
}

void ProspectJournal::clear() { history_->clear(); }

void ProspectJournal::add_interaction()
{
    // The journal is that of the prospect the detail shows.
    const auto id = shown_prospect_();
    // Nothing is asked when the detail shows no prospect.
    if (!id) return;
    const auto text = dialogs().get_multiline_text(this, QStringLiteral("Nouvelle interaction"),
                                                   QStringLiteral("Compte rendu :"), QString());
    // Blank text stores nothing, but a kept note is stored as typed, outer spaces included.
    if (!text || text->trimmed().isEmpty()) return;
    // The id was read before the dialog opened, and the write copies id, kind and note. The entry
    // goes to that prospect whatever the widgets show later.
    write_prospects(
        this, repository_,
        [id = *id, kind = event_type_->currentText().toStdString(), note = text->toStdString()](ProspectRepository& repo) {
            on_existing_prospect(repo, id, [&] { repo.add_activity(id, kind, note); });
        },
        [this, id = *id] {
            // Another prospect may be on display by now, and its history must not be replaced. An
            // empty optional never equals the id. added is emitted in both cases.
            if (shown_prospect_() == id) _refresh_history(id);
            emit added();
        },
        [this](const std::exception& error) {
            // A true result means that the prospect is gone, and the owner is told.
            if (report_prospect_failure(this, QStringLiteral("Nouvelle interaction"), error)) emit prospect_gone();
        });
}

}  // namespace orsanel
