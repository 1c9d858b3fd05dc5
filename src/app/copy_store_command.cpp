#include "app/copy_store_command.h"

#include <cctype>
#include <exception>
#include <filesystem>
#include <memory>
#include <string_view>

#include "database/database.h"
#include "config/settings.h"
#include "config/store_config.h"
#include "utils/helpers.h"
#include "utils/logger.h"

namespace orsanel {

namespace {

constexpr const char* PASSWORD_REFUSED =
    "L'adresse du serveur contient un mot de passe, que la ligne de commande montrerait a tous les utilisateurs du "
    "poste : retirez-le de l'adresse et donnez-le par la variable d'environnement PGPASSWORD (ou le fichier de mots "
    "de passe de PostgreSQL).";

// The server's schema is made by Database when the database is empty; libpq finds the password
// in PGPASSWORD or its password file.
std::shared_ptr<Connection> open_server(const ServerConnection& server)
{
    return Database(StoreAddress::postgres(server.conninfo)).connect();
}

// The server named by `url` as libpq reads it, under the TLS rule of every server the program
// opens, and without a password.
ServerConnection checked_server(const std::string& url)
{
    std::string_view text = url;
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    if (text.empty()) {
        throw StoreCopyError(std::string("Indiquez l'adresse du serveur apres ") + COPY_STORE_ARGUMENT +
                             ", par exemple postgresql://orsanel@serveur/orsanel.");
    }
    // libpq's own reading of the address, with the TLS rule of every server the program opens.
    ServerConnection server;
    try {
        server = server_connection_from_url(url, std::string("L'adresse donnee a ") + COPY_STORE_ARGUMENT);
    } catch (const StoreConfigError& error) {
        throw StoreCopyError(error.what());
    }
    if (server.password) throw StoreCopyError(PASSWORD_REFUSED);
    return server;
}

}  // namespace

std::optional<std::string> copy_store_target(int argc, char** argv)
{
    const std::string flag = COPY_STORE_ARGUMENT;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == flag) return i + 1 < argc ? std::string(argv[i + 1]) : std::string();
        if (argument.rfind(flag + "=", 0) == 0) return argument.substr(flag.size() + 1);
    }
    return std::nullopt;
}

void check_server_url(const std::string& url) { (void)checked_server(url); }

StoreOpener server_store(const std::string& url)
{
    const ServerConnection server = checked_server(url);
    return {"le serveur \"" + server.description + "\"", [server] { return open_server(server); }};
}


int run_copy_store(const StoreOpener& source, const StoreOpener& target, std::ostream& out, std::ostream& err)
{
    auto log = get_logger();
    try {
        out << "Copie de " << source.description << " vers " << target.description << "..." << std::endl;
        // A line per table and per hundredth of the whole, not per page: a large file makes
        // thousands of pages.
        const StoreTable* table = nullptr;
        std::int64_t shown_percent = -1;
        auto show = [&](const StoreCopyProgress& progress) {
            if (progress.table_total == 0) return;
            const std::int64_t percent = progress.done * 100 / progress.total;
            const bool finished = progress.table_done == progress.table_total;
            if (progress.table == table && percent == shown_percent && !finished) return;
            table = progress.table;
            shown_percent = percent;
            out << "  " << progress_text(progress) << std::endl;
        };
        const StoreCopyResult result = copy_store(source, target, show);
        out << "Copie terminee : " << result_text(result) << "." << std::endl;
        log->info("Copie de la base vers {} terminee : {} lignes", target.description, result.total);
        return 0;
    } catch (const std::exception& error) {
        err << "Copie impossible : " << error.what() << std::endl;
        log->error("Copie de la base vers {} impossible : {}", target.description, error.what());
        return 1;
    }
}

int copy_store_main(const std::string& url, std::ostream& out, std::ostream& err)
{
    StoreOpener target;
    try {
        target = server_store(url);
    } catch (const StoreCopyError& error) {
        err << "Copie impossible : " << error.what() << std::endl;
        return 1;
    }
    const std::filesystem::path local = settings::DB_PATH();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(local, ec)) {
        err << "Copie impossible : la base locale \"" << path_utf8(local) << "\" n'existe pas." << std::endl;
        return 1;
    }
    return run_copy_store(local_store(local), target, out, err);
}

}  // namespace orsanel
