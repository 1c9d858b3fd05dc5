/*
 * Settles which database the program runs on through a loop around three callbacks. Each pass
 * tries the server; an empty answer leads straight to the local file, while an exception becomes a
 * message put to the user, whose answer repeats the pass, switches to the local file or ends the
 * start-up.
 */
#include "app/store_startup.h"

#include <exception>
#include <utility>

#include <QString>
#include <QStringList>

#include "config/store_config.h"
#include "database/store_address.h"
#include "gui/common/ui_seams.h"
#include "utils/logger.h"

namespace orsanel {

namespace {

const char* const FAILURE_PREFIX = "La base partagee ne peut pas etre ouverte : ";

}  // namespace

std::optional<OpenedStore> open_store_at_startup(const std::function<std::optional<Database>()>& open_server,
                                                 const std::function<Database()>& open_local,
                                                 const std::function<StoreFailureChoice(const std::string&)>& ask)
{
    while (true) {
        std::string message;
        // Stays true when open_server throws, which is how the code after the try tells a failed
        // server from one that was not chosen.
        bool server_chosen = true;
        try {
            std::optional<Database> server = open_server();
            if (server) return OpenedStore{std::move(*server), std::nullopt};
            server_chosen = false;
        } catch (const std::exception& error) {
            message = FAILURE_PREFIX + std::string(error.what());
        }
        // Outside the catch: the local file's own failure is not the server's.
        if (!server_chosen) return OpenedStore{open_local(), std::nullopt};
        // Without a window the caller's fatal path logs it.
        if (!ask) throw StoreConfigError(message);
        get_logger()->error("{}", message);
        switch (ask(message)) {
        case StoreFailureChoice::Retry:
            get_logger()->info("Nouvel essai d'ouverture de la base partagee");
            // Goes to the next pass of the while loop, with a fresh message and flag.
            continue;
        case StoreFailureChoice::Local:
            get_logger()->warn("Base locale utilisee pour cette session a la place de la base partagee");
            // An exception from open_local leaves the function here, so a failing local file does
            // not bring the question back.
            return OpenedStore{open_local(), message};
        case StoreFailureChoice::Quit:
            return std::nullopt;
        }
    }
}

StoreFailureChoice ask_store_failure(QWidget* parent, const std::string& message)
{
    const int choice = dialogs().choose(
        parent, QStringLiteral("Base partagee indisponible"),
        QString::fromStdString(message) +
            QStringLiteral("\n\nReessayez, demarrez sur la base locale de ce poste pour cette session seulement, ou "
                           "quittez Orsanel."),
        {QStringLiteral("Reessayer"), QStringLiteral("Demarrer sur la base locale"), QStringLiteral("Quitter")});
    // The numbers follow the order of the button labels above; whatever is neither 0 nor 1 counts
    // as quitting.
    if (choice == 0) return StoreFailureChoice::Retry;
    if (choice == 1) return StoreFailureChoice::Local;
    return StoreFailureChoice::Quit;
}

Database open_server_database(const ServerConnection& server)
{
    return Database(StoreAddress::postgres(server.conninfo, server.password));
}

}  // namespace orsanel
