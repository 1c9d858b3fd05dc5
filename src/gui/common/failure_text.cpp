/*
 * Turns an exception from writing a file into a French sentence the user can act on.
 * failure_text() picks the sentence by exception type, and the two reason functions translate the
 * error code: one for a folder that cannot be written, one for a file that cannot be replaced.
 * Codes without a wording show their number, and other exceptions keep their own message.
 */
#include "gui/common/failure_text.h"

#include <filesystem>
#include <system_error>

#include "exports/staged_file.h"
#include "utils/helpers.h"

namespace orsanel {

namespace {

QString system_error_text(const std::error_code& code);

QString reason_text(const std::error_code& code)
{
    // Comparing with std::errc matches by meaning, so a platform's own error numbers are
    // recognised where the library maps them.
    if (code == std::errc::permission_denied || code == std::errc::operation_not_permitted) {
        return QStringLiteral("acces refuse");
    }
    if (code == std::errc::read_only_file_system) return QStringLiteral("support en lecture seule");
    if (code == std::errc::no_space_on_device) return QStringLiteral("disque plein");
    // Creating folders meets these codes when a plain file stands where the path needs a folder.
    if (code == std::errc::not_a_directory || code == std::errc::file_exists) {
        return QStringLiteral("un fichier occupe la place d'un dossier du chemin");
    }
    if (code == std::errc::no_such_file_or_directory) return QStringLiteral("dossier introuvable");
    if (code == std::errc::filename_too_long) return QStringLiteral("chemin trop long");
    return system_error_text(code);
}

// The system's own text is in English: its number is what helps.
QString system_error_text(const std::error_code& code)
{
    return QStringLiteral("erreur systeme %1").arg(code.value());
}

// The same code can call for other words here: permission_denied reads "acces refuse" for a
// folder, but for a replacement it may also mean that another program holds the file open.
QString replace_reason_text(const std::error_code& code)
{
    if (code == std::errc::is_a_directory || code == std::errc::directory_not_empty) {
        return QStringLiteral("un dossier porte ce nom");
    }
    if (code == std::errc::permission_denied || code == std::errc::operation_not_permitted ||
        code == std::errc::device_or_resource_busy || code == std::errc::text_file_busy) {
        return QStringLiteral("il est ouvert dans un autre programme, ou vous n'avez pas le droit de le remplacer");
    }
    if (code == std::errc::read_only_file_system) return QStringLiteral("support en lecture seule");
    if (code == std::errc::no_space_on_device) return QStringLiteral("disque plein");
    return system_error_text(code);
}

}  // namespace

QString failure_text(const std::exception& error)
{
    // Tested first, so a replacement failure gets this wording even if it would also match the
    // broader test below.
    if (const auto* replace_error = dynamic_cast<const FileReplaceError*>(&error)) {
        const QString path = QString::fromStdString(path_utf8(replace_error->path1()));
        return QStringLiteral("le fichier %1 ne peut pas etre remplace : %2. Fermez-le (ou liberez ce nom), puis "
                              "recommencez.")
            .arg(path, replace_reason_text(replace_error->code()));
    }
    if (const auto* fs_error = dynamic_cast<const std::filesystem::filesystem_error*>(&error)) {
        const QString path = QString::fromStdString(path_utf8(fs_error->path1()));
        // Passing both texts in one arg() call fills the markers in a single pass, so a path that
        // itself contains "%2" stays as it is.
        return QStringLiteral("le dossier %1 ne peut pas etre ecrit (%2).").arg(path, reason_text(fs_error->code()));
    }
    return QString::fromStdString(error.what());
}

}  // namespace orsanel
