/*
 * Turns a caught exception into one French message for the user. failure_text looks at the
 * exception's dynamic type: a filesystem error gives the folder and a short reason chosen by
 * reason_text, while another exception gives its own what() text.
 */
#include "gui/failure_text.h"

#include <filesystem>
#include <system_error>

#include "utils/helpers.h"

namespace orsanel {

namespace {

// Comparing with std::errc goes through portable error conditions, so one test covers the matching
// native codes of each platform. An unlisted code falls through to the system's own message.
QString reason_text(const std::error_code& code)
{
    if (code == std::errc::permission_denied || code == std::errc::operation_not_permitted) {
        return QStringLiteral("acces refuse");
    }
    if (code == std::errc::read_only_file_system) return QStringLiteral("support en lecture seule");
    if (code == std::errc::no_space_on_device) return QStringLiteral("disque plein");
    if (code == std::errc::not_a_directory || code == std::errc::file_exists) {
        return QStringLiteral("un fichier occupe la place d'un dossier du chemin");
    }
    if (code == std::errc::no_such_file_or_directory) return QStringLiteral("dossier introuvable");
    if (code == std::errc::filename_too_long) return QStringLiteral("chemin trop long");
    return QString::fromStdString(code.message());
}

}  // namespace

QString failure_text(const std::exception& error)
{
    // The pointer form of dynamic_cast gives null instead of throwing when the error is of another
    // type.
    if (const auto* fs_error = dynamic_cast<const std::filesystem::filesystem_error*>(&error)) {
        const QString path = QString::fromStdString(path_utf8(fs_error->path1()));
        return QStringLiteral("le dossier %1 ne peut pas etre ecrit (%2).").arg(path, reason_text(fs_error->code()));
    }
    return QString::fromStdString(error.what());
}

}  // namespace orsanel
