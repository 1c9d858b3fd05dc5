#include "gui/common/conflict_question.h"

#include "gui/common/ui_seams.h"
#include "utils/logger.h"

namespace orsanel {

ConflictChoice ask_conflict(QWidget* parent, const VersionConflict& conflict, const QStringList& changed_fields)
{
    get_logger()->warn("Modification concurrente : {}", conflict.what());
    QString text = QString::fromStdString(conflict.what());
    if (!changed_fields.isEmpty())
        text += QStringLiteral("\nChamps modifies : %1.").arg(changed_fields.join(QStringLiteral(", ")));
    text += QStringLiteral(
        "\n\nGarder leur version : vos modifications sont abandonnees.\nRemplacer par la mienne : vos modifications "
        "remplacent les leurs.\nAnnuler : rien n'est enregistre, vos modifications restent a l'ecran.");
    const int choice = dialogs().choose(parent, QStringLiteral("Modification concurrente"), text,
                                        {QStringLiteral("Garder leur version"), QStringLiteral("Remplacer par la mienne"),
                                         QStringLiteral("Annuler")});
    if (choice == 0) return ConflictChoice::Theirs;
    if (choice == 1) return ConflictChoice::Mine;
    return ConflictChoice::Cancel;
}

}  // namespace orsanel
