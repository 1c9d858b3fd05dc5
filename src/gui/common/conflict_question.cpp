/*
 * Asks the user what to do when a record was changed by someone else in the meantime. The
 * conflict's message, the changed fields if known and the effect of each answer make up the
 * question, and the index of the chosen button becomes a ConflictChoice.
 */
#include "gui/common/conflict_question.h"

#include "gui/common/ui_seams.h"
#include "utils/logger.h"

namespace orsanel {

QString conflict_text(const VersionConflict& conflict, const QStringList& changed_fields)
{
    QString text = QString::fromStdString(conflict.what());
    if (!changed_fields.isEmpty())
        text += QStringLiteral("\nChamps modifies : %1.").arg(changed_fields.join(QStringLiteral(", ")));
    text += QStringLiteral(
        "\n\nGarder leur version : vos modifications sont abandonnees.\nRemplacer par la mienne : vos modifications "
        "remplacent les leurs.\nAnnuler : rien n'est enregistre, vos modifications restent a l'ecran.");
    return text;
}

// The order matters: ask_conflict() reads answer 0 as Theirs and 1 as Mine.
QStringList conflict_choices()
{
    return {QStringLiteral("Garder leur version"), QStringLiteral("Remplacer par la mienne"), QStringLiteral("Annuler")};
}

ConflictChoice ask_conflict(QWidget* parent, const VersionConflict& conflict, const QStringList& changed_fields)
{
    get_logger()->warn("Modification concurrente : {}", conflict.what());
    const int choice = dialogs().choose(parent, QStringLiteral("Modification concurrente"),
                                        conflict_text(conflict, changed_fields), conflict_choices());
    if (choice == 0) return ConflictChoice::Theirs;
    if (choice == 1) return ConflictChoice::Mine;
    // Any other index, whatever it is, falls on the answer that writes nothing.
    return ConflictChoice::Cancel;
}

}  // namespace orsanel
