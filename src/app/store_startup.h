#pragma once

#include <functional>
#include <optional>
#include <string>

#include "config/store_config.h"
#include "database/database.h"

class QWidget;

namespace orsanel {

// What the user chose when the team's server could not be opened.
enum class StoreFailureChoice { Retry, Local, Quit };

// The store the program runs on, and why it is the local file when the chosen server failed.
struct OpenedStore {
    Database db;
    // Set when the local file is used for this run only: the server's failure.
    std::optional<std::string> fallback_reason;
};

// Opens the store at start-up. `open_server` opens the server chosen in store.json or
// ORSANEL_DATABASE_URL, or gives nothing when the choice is the local file, which `open_local`
// then opens (its failures pass through, as before team mode). When the server cannot be opened
// (down, password, TLS, rights, a damaged store.json), `ask` is asked with the French message:
// retry (`open_server` again, reading the choice anew), the local file for this run, or quit
// (nothing returned). Without `ask` (the scheduled run) the failure is thrown as a
// StoreConfigError whose message says the server could not be opened. GUI thread.
std::optional<OpenedStore> open_store_at_startup(const std::function<std::optional<Database>()>& open_server,
                                                 const std::function<Database()>& open_local,
                                                 const std::function<StoreFailureChoice(const std::string&)>& ask);

// The question through the dialog seam: "Reessayer", "Demarrer sur la base locale", "Quitter";
// closing the box quits.
StoreFailureChoice ask_store_failure(QWidget* parent, const std::string& message);

// What the status line keeps while the local file stands in for the server.
inline constexpr const char* FALLBACK_STATUS =
    "Base locale utilisee pour cette session : la base partagee est indisponible.";

// The team's server as the engine opens it. Until the PostgreSQL engine is part of the program
// this says so (a StoreConfigError), and the start-up offers the local file.
Database open_server_database(const ServerConnection& server);

}  // namespace orsanel
